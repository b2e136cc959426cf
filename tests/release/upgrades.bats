#!/usr/bin/env bats

# SPDX-FileCopyrightText: 2026 The Larkmoor developers
#
# SPDX-License-Identifier: MIT

# The package repositories across releases: a later release, its version raised in a clone as
# doc/maintainers.md says, published into the folder that holds the release; apt, dnf, zypper and pacman,
# each of which installed the release with the README's block, apt in Debian 12 and 13 roots, upgrade to
# it, and to a rebuild of it (apt on Debian 12); a stale mirror, a second publication and the
# maintainers' upload. Builds what it publishes, from the presets package, package-rpm,
# image and package-arch; needs root, or sudo, and debootstrap.

load helpers
load repositories

setup_file() {
  repositories_setup
  apt_installed bookworm
  apt_installed trixie
  dnf_installed
  zypper_installed
  pacman_installed
  later_release
}

teardown_file() {
  repositories_teardown
}

@test "a later release, published into the same folder, adds to it" {
  run -0 grep -c '^Version: ' "$repo/deb/dists/stable/main/binary-$debian_arch/Packages"
  assert_output $((2 * debs))
  [ "$(wc -l <"$repo/SHA256SUMS")" -eq $((2 * release_files)) ]
}

# A Debian source tree of the release, whose watch file is the maintainers' and whose upstream key is the
# folder's, for uscan.
watched_tree() { # the served folder's name
  local tree=$BATS_TEST_TMPDIR/$1/larkmoor-$version
  mkdir -p "$tree/debian/upstream"
  cp "$served/$1/larkmoor.asc" "$tree/debian/upstream/signing-key.asc"
  printf 'larkmoor (%s-1) unstable; urgency=medium\n\n  * Packaged.\n\n -- %s  %s\n' "$version" \
    'A Packager <packager@larkmoor.invalid>' "$(date -u -R -d "@$(git log -1 --format=%ct)")" >"$tree/debian/changelog"
  tests/release/block doc/maintainers.md "\`debian/upstream/signing-key.asc\`, the key that the README's fingerprint names:" |
    sed "s|https://larkmoor.invalid/packages/|$url/$1/|" >"$tree/debian/watch"
  echo "$tree"
}

@test "the source page lists each release's tarball and signature, newest first, and uscan fetches the later one with the maintainers' watch line and checks it" {
  run -0 grep -o 'href="[^"]*"' "$repo/source/index.html"
  local later earlier
  later=$(artifact source-tarball "$later_version") earlier=$(artifact source-tarball)
  assert_output "href=\"$later\"
href=\"$later.asc\"
href=\"$earlier\"
href=\"$earlier.asc\""
  gpgv --keyring "$repo/larkmoor.gpg" "$repo/source/$later"{.asc,}
  local tree
  tree=$(watched_tree repo)
  run -0 bash -c 'cd "$1" && uscan --no-conf --verbose --destdir ..' _ "$tree"
  assert_output --partial "Newest version of larkmoor on remote site is $later_version, local version is $version"
  assert_output --partial 'Good signature'
  cmp "${tree%/*}/larkmoor_$later_version.orig.tar.gz" "$repo/source/$later"
  # A tarball whose signature is another file's is refused.
  local copy
  copy=$(served_copy forged-source)
  cp "$copy/SHA256SUMS.asc" "$copy/source/$later.asc"
  tree=$(watched_tree forged-source)
  run bash -c 'cd "$1" && uscan --no-conf --verbose --destdir ..' _ "$tree"
  assert_failure
  assert_output --partial 'OpenPGP signature did not verify'
  [ ! -e "${tree%/*}/larkmoor_$later_version.orig.tar.gz" ]
}

@test "the later release's packages, whose changelogs hold both releases, pass lintian and rpmlint with no first upload's override" {
  local later=$BATS_FILE_TMPDIR/later
  read_release "$later/build/package/release-description" later_
  assert_equal "$later_RELEASE" "$later_version-$revision"
  run -0 --separate-stderr lintian -I --pedantic "$later_DEB_PATH"
  assert_output ""
  # Only the static-pie program's override is left.
  run -0 bash -c 'dpkg-deb --fsys-tarfile "$1" | tar -xOf - ./usr/share/lintian/overrides/larkmoor' _ "$later_DEB_PATH"
  refute_output --partial initial-upload-closes-no-bugs
  run -0 rpmlint -c "$later/build/package/rpmlint.toml" "$later_RPM_PATH"
  assert_output --partial ' 0 errors, 0 warnings'
  assert_equal "$(rpm -qp --changelog "$later_RPM_PATH" | grep -c '^\* ')" 2
}

@test "apt upgrades to the later release on Debian 12 and 13, and still offers the earlier one" {
  local release root
  for release in bookworm trixie; do
    root=$(apt_root_of "$release")
    run -0 in_root "$root" root / 'apt-get update -qq && apt-get upgrade -y && apt-cache madison larkmoor'
    echo "$release:"
    grep -e '^Unpacking larkmoor' -e '^Setting up larkmoor' -e ' | ' <<<"$output"
    assert_output --regexp "larkmoor \| +${later_version//./\\.}-$revision \|"
    assert_output --regexp "larkmoor \| +$package_version \|"
    assert_equal "$(in_root "$root" root / "dpkg-query --show --showformat='\${Version}' larkmoor")" "$later_version-$revision"
    lists_exactly "$root/usr/$program_path"
  done
}

@test "dnf upgrades to the later release, and removes it" {
  dnf_in "$dnf_root" repo upgrade --refresh larkmoor
  assert_equal "$(installed_version "$dnf_root")" "$later_version"
  lists_exactly "$dnf_root/usr/$program_path"
  dnf_in "$dnf_root" repo remove larkmoor
  [ ! -e "$dnf_root/usr/$program_path" ]
}

@test "zypper upgrades to the later release, and removes it" {
  zypper_in "$zypper_root" refresh
  zypper_in "$zypper_root" update larkmoor
  assert_equal "$(installed_version "$zypper_root")" "$later_version"
  lists_exactly "$zypper_root/usr/$program_path"
  zypper_in "$zypper_root" remove larkmoor
  [ ! -e "$zypper_root/usr/$program_path" ]
}

@test "pacman upgrades to the later release, and the README's block removes it, its repository and the key" {
  pacman_in "$arch_root" -Syu
  assert_equal "$(pacman_in "$arch_root" -Q larkmoor)" "larkmoor $later_version-$revision"
  lists_exactly "$arch_root/usr/$program_path"
  run -0 readme_in_root "$arch_root" '`/etc/pacman.conf` and the key:'
  [ ! -e "$arch_root/usr/$program_path" ]
  run -1 grep -F larkmoor "$arch_root/etc/pacman.conf"
  run -1 "${sudo[@]}" pacman-key --gpgdir "$arch_root/etc/pacman.d/gnupg" --list-keys publisher@larkmoor.invalid
}

@test "publishing the later release again changes nothing in a folder that holds two releases" {
  local before
  before=$(cd "$repo" && find . ! -type d -printf '%p %s %T@ %l\n' | sort && find . -type f -exec sha256sum {} + | sort)
  publish_later "$repo" >/dev/null
  assert_equal "$(cd "$repo" && find . ! -type d -printf '%p %s %T@ %l\n' | sort &&
    find . -type f -exec sha256sum {} + | sort)" "$before"
}

@test "apt and dnf still update from a stale InRelease and repomd.xml, as a lagging mirror serves them" {
  cp -a "$repo" "$served/stale"
  cp -a "$BATS_FILE_TMPDIR"/earlier/deb/dists/stable/{InRelease,Release,Release.gpg} "$served/stale/deb/dists/stable/"
  ln -sfn "$(readlink "$BATS_FILE_TMPDIR/earlier/rpm/repodata")" "$served/stale/rpm/repodata"
  run apt_reads stale
  echo "$output"
  assert_success
  assert_output --regexp "larkmoor \| +${package_version//./\\.} \|"
  refute_output --partial "$later_version"
  dnf_in "$BATS_FILE_TMPDIR/refusal-dnf-stale" stale install larkmoor
  assert_equal "$(installed_version "$BATS_FILE_TMPDIR/refusal-dnf-stale")" "$version"
}

@test "the maintainers' upload copies the published folder to a host that holds the earlier release" {
  earlier_copy uploaded
  local upload
  upload=$(block doc/maintainers.md 'ever deleted, and rsync writes each file under a temporary name and renames it into place:' |
    sed "s|~/larkmoor-packages/|$repo/|g; s|larkmoor.invalid:/srv/packages/|$served/uploaded/|g")
  bash -c "$upload"
  diff -r "$repo" "$served/uploaded"
  finished uploaded
}

@test "a rebuild of the later release, revision 2, publishes beside revision 1, and apt, dnf, zypper and pacman upgrade to it" {
  local rebuild=$later_version-2
  apt_reads repo >/dev/null  # apt's lists hold the index before the rebuild, whose timestamp is the same
  (cd "$BATS_FILE_TMPDIR/later" && cmake --preset package -DLARKMOOR_PACKAGE_REVISION=2 >/dev/null)
  build_and_publish "$BATS_FILE_TMPDIR/later" "$repo" >/dev/null
  for deb in "$(artifact deb "$later_version-$revision")" "$(artifact deb "$rebuild")"; do
    [ -s "$repo/deb/pool/main/l/larkmoor/$deb" ] || fail "$deb is not published"
  done
  whole repo
  # As a system's apt updates, keeping the lists it has.
  run -0 in_root "$apt_root" root / 'export APT_CONFIG=/etc/apt/check.conf && apt-get update -qq 2>&1 &&
    apt-cache madison larkmoor'
  assert_output --regexp "larkmoor \| +${rebuild//./\\.} \|"
  in_root "$apt_root" root / "export APT_CONFIG=/etc/apt/check.conf && apt-get install -qq -y larkmoor=$later_version-$revision \
    >/dev/null && apt-get upgrade -qq -y >/dev/null"
  assert_equal "$(in_root "$apt_root" root / "dpkg-query --show --showformat='\${Version}' larkmoor")" "$rebuild"
  dnf_in "$dnf_root" repo install "larkmoor-$later_version-$revision"
  dnf_in "$dnf_root" repo upgrade --refresh larkmoor
  assert_equal "$("${sudo[@]}" rpm --root "$dnf_root" -q --qf '%{VERSION}-%{RELEASE}' larkmoor)" "$rebuild"
  zypper_in "$zypper_root" refresh
  zypper_in "$zypper_root" install "larkmoor=$later_version-$revision"
  zypper_in "$zypper_root" update larkmoor
  assert_equal "$("${sudo[@]}" rpm --root "$zypper_root" -q --qf '%{VERSION}-%{RELEASE}' larkmoor)" "$rebuild"
  # pacman's root, with the repository added again where the README's block removed it, then revision 1
  # from its file, which stays published beside the rebuild.
  grep -qx '\[larkmoor\]' "$arch_root/etc/pacman.conf" || run -0 readme_in_root "$arch_root" "$arch_block"
  pacman_in "$arch_root" -U "$repo/arch/$machine/$(artifact arch-package "$later_version-$revision")"
  pacman_in "$arch_root" -Syu
  assert_equal "$(pacman_in "$arch_root" -Q larkmoor)" "larkmoor $rebuild"
}
