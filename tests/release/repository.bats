#!/usr/bin/env bats

# SPDX-FileCopyrightText: 2026 The Larkmoor developers
#
# SPDX-License-Identifier: MIT

# The package repositories, as their users install from them: published by the repository preset with a
# throwaway key, served on 127.0.0.1, installed from with the README's blocks by apt in a fresh Debian 12
# root and by dnf, zypper and pacman in empty roots, and refused when anything in them is not what was
# signed; and the preset's refusals. Builds what it publishes, from the presets package, package-dynamic,
# package-rpm, image and package-arch; needs root, or sudo, and debootstrap.

load helpers
load repositories

setup_file() {
  repositories_setup
}

teardown_file() {
  repositories_teardown
}

@test "without a key that can sign, the preset stops with one line that says what to set, and the folder stays" {
  local before
  before=$(find "$repo" -printf '%p %s %T@\n' | sort)
  local new=$BATS_TEST_TMPDIR/gnupg
  mkdir -m 700 "$new"
  # A key that has expired, one made now (after the build's timestamp), and one without its secret part.
  GNUPGHOME=$new gpg --batch --quiet --faked-system-time "$((epoch - 3 * 86400))!" --passphrase '' \
    --quick-gen-key 'Larkmoor expired <expired@larkmoor.invalid>' rsa2048 sign 1d 2>/dev/null
  GNUPGHOME=$new gpg --batch --quiet --passphrase '' \
    --quick-gen-key 'Larkmoor new <new@larkmoor.invalid>' rsa2048 sign never 2>/dev/null
  GNUPGHOME=$new gpg --batch --quiet --import "$BATS_FILE_TMPDIR/stranger.asc"
  local key said
  for key in "" nobody@larkmoor.invalid expired@larkmoor.invalid new@larkmoor.invalid stranger@larkmoor.invalid; do
    run env GNUPGHOME="$new" LARKMOOR_SIGNING_KEY="$key" LARKMOOR_REPOSITORY="$repo" \
      cmake --build --preset repository
    assert_failure
    said=$(grep '^publish-repository:' <<<"$output")
    [ "$(wc -l <<<"$said")" -eq 1 ] || fail "for '$key', not one line: $output"
    echo "$key: $said"
  done
  assert_equal "$(find "$repo" -printf '%p %s %T@\n' | sort)" "$before"
}

@test "without the dynamic build of this release, the preset stops with one line that says how to build it, and the folder stays" {
  local before clone=$BATS_TEST_TMPDIR/clone commit
  before=$(find "$repo" -printf '%p %s %T@\n' | sort)
  git clone -q "$PWD" "$clone"
  commit=$(git -C "$clone" rev-parse HEAD)
  local build="cmake --preset package-dynamic -DLARKMOOR_PACKAGE_REVISION=$revision && cmake --workflow --preset package-dynamic"
  run publish "$repo" "$clone"
  assert_failure
  assert_equal "$(grep '^publish-repository:' <<<"$output")" \
    "publish-repository: no dynamic build in $clone/build/package-dynamic: build it first, of the same release: $build"
  dynamic_build "$clone" -DLARKMOOR_PACKAGE_REVISION=$((revision + 1))
  run publish "$repo" "$clone"
  assert_failure
  assert_equal "$(grep '^publish-repository:' <<<"$output")" \
    "publish-repository: the build in $clone/build/package-dynamic is the dynamic larkmoor $version-$((revision + 1)) of $commit, not the dynamic larkmoor $package_version of $commit: build it again: $build"
  assert_equal "$(find "$repo" -printf '%p %s %T@\n' | sort)" "$before"
}

@test "the folder holds apt's, dnf's, zypper's and pacman's repositories, the keys and the checksums" {
  cd "$repo"
  find . -type f | sort
  local dists=deb/dists/stable
  for file in larkmoor.gpg larkmoor.asc SHA256SUMS SHA256SUMS.asc $dists/{Release,InRelease,Release.gpg} \
    $dists/main/binary-amd64/Packages{,.gz} deb/pool/main/l/larkmoor/larkmoor{,-dynamic}_${package_version}_amd64.deb \
    rpm/larkmoor-$package_version.$machine.rpm rpm/repodata/repomd.xml{,.asc} rpm/larkmoor.repo \
    files/larkmoor-$package_version-linux-$machine{,-dynamic}.tar.gz files/larkmoor-$package_version-linux-$machine-image.tar \
    files/larkmoor-$package_version-linux-$machine{.cdx.json,-image.manifest.json} source/larkmoor-$version.tar.gz{,.asc} \
    files/larkmoor-$package_version.PKGBUILD arch/x86_64/larkmoor-$package_version-x86_64.pkg.tar.zst{,.sig} \
    arch/x86_64/larkmoor.{db,files}{,.sig}; do
    [ -s "$file" ] || fail "$file is missing"
  done
  # Without a registry to push the image to, the publication says so, and the folder has no signatures.
  grep -qx 'publish-repository: LARKMOOR_IMAGE is not set, so no image is pushed to a registry' \
    "$BATS_FILE_TMPDIR/publish.log"
  [ ! -e signatures ]
  for check in gpgcheck repo_gpgcheck pkg_gpgcheck; do grep -qx "$check=1" rpm/larkmoor.repo; done
  # The signed RPM is a file of its own; the one that package-rpm builds stays unsigned.
  run -0 rpm -qp --qf '%{SIGPGP:pgpsig}' "rpm/larkmoor-$package_version.$machine.rpm"
  assert_output --partial RSA
  run -0 rpm -qp --qf '%{SIGPGP:pgpsig}' "$OLDPWD/build/package/larkmoor-$package_version.$machine.rpm"
  assert_output '(none)'
}

@test "the README's check of SHA256SUMS passes for each release file where the README says it is, and not once edited" {
  local published
  mapfile -t published < <(cd "$repo" && find deb/pool/main/l/larkmoor rpm arch/x86_64 source files -maxdepth 1 -type f \
    \( -name '*.deb' -o -name '*.rpm' -o -name '*.pkg.tar.zst' -o -name '*.tar.gz' -o -path 'files/*' \) -printf '%f\n')
  cut -d' ' -f3 "$repo/SHA256SUMS" | same_files SHA256SUMS "${published[@]}"
  [ "$(wc -l <"$repo/SHA256SUMS")" -eq "$release_files" ]
  local check=$BATS_TEST_TMPDIR/check
  mkdir "$check"
  cp "$repo"/{larkmoor.gpg,SHA256SUMS,SHA256SUMS.asc} "$repo"/deb/pool/main/l/larkmoor/*.deb "$repo"/rpm/*.rpm \
    "$repo"/arch/x86_64/*.pkg.tar.zst "$repo"/source/*.tar.gz "$repo"/files/* "$check/"
  local readme
  readme=$(user_block 'every Debian has:')
  run -0 bash -c "cd '$check' && $readme"
  assert_output --partial 'Good signature'
  [ "$(grep -c ': OK$' <<<"$output")" -eq "$release_files" ]
  sed -i 's/^./0/' "$check/SHA256SUMS"
  run -1 bash -c "cd '$check' && $readme"
  assert_output --partial BAD
}

@test "two publications of one commit, a day apart, give identical folders, and publishing again changes nothing" {
  # The second with the clock a day later, and the files' times as the filesystem has them.
  NO_FAKE_STAT=1 faketime -f +1d bash -c "$(declare -f publish); publish \"\$1\" ." _ "$BATS_TEST_TMPDIR/again" >/dev/null
  diff -r "$repo" "$BATS_TEST_TMPDIR/again"
  (cd "$repo" && find . -type f | sort | xargs sha256sum) >"$BATS_TEST_TMPDIR/before"
  publish "$repo" . >/dev/null
  (cd "$repo" && find . -type f | sort | xargs sha256sum) | diff "$BATS_TEST_TMPDIR/before" -
  cat "$BATS_TEST_TMPDIR/before"
}

@test "apt installs from the repository with the README's block in a fresh Debian 12 root" {
  apt_installed
  lists_exactly "$apt_root/usr/bin/larkmoor"
  examples_hold "$apt_root" /usr/share/man/man1/larkmoor.1.gz
  assert_equal "$(in_root "$apt_root" root / "dpkg-query --show --showformat='\${Version}' larkmoor")" "$package_version"
}

@test "the README's .tar.gz block checks the download and installs it with its links, and its removal leaves the root as it was" {
  apt_installed
  local before
  before=$(in_root "$apt_root" root / 'find /opt /usr/local | sort')
  in_root "$apt_root" root / "$(readme_with_url "$tarball_block")"
  assert_equal "$(in_root "$apt_root" root / 'command -v larkmoor')" /usr/local/bin/larkmoor
  lists_exactly "$apt_root/opt/larkmoor/bin/larkmoor"
  examples_hold "$apt_root" /opt/larkmoor/share/man/man1/larkmoor.1.gz
  [ "$(readlink "$apt_root/usr/local/share/man/man1/larkmoor.1.gz")" = /opt/larkmoor/share/man/man1/larkmoor.1.gz ]
  [ -e "$apt_root/opt/larkmoor/share/man/man1/larkmoor.1.gz" ] && [ ! -e "$apt_root/root/larkmoor-download" ]
  in_root "$apt_root" root / "$(readme_with_url 'as it was pulled. The .tar.gz and its links:')"
  assert_equal "$(in_root "$apt_root" root / 'find /opt /usr/local | sort')" "$before"
}

@test "pacman installs from the repository into an empty root with the README's block" {
  pacman_root "$arch_root"
  run -0 readme_in_root "$arch_root" "$arch_block"
  lists_exactly "$arch_root/usr/bin/larkmoor"
  [ -s "$arch_root/usr/share/man/man1/larkmoor.1.gz" ]
  assert_equal "$(pacman_in "$arch_root" -Q larkmoor)" "larkmoor $package_version"
  run -0 pacman_in "$arch_root" -Qkk larkmoor
  assert_output --partial ' 0 altered files'
}

@test "pacman refuses a package with a flipped byte and an unsigned database, and the README's block an unknown key" {
  local copy case root
  for case in flipped-package unsigned-database unknown-key; do
    copy=$(spoilt_copy "arch-$case")
    case $case in
      flipped-package) flip_byte "$copy/arch/x86_64/larkmoor-$package_version-x86_64.pkg.tar.zst" ;;
      unsigned-database) rm "$copy/arch/x86_64/larkmoor.db.sig" ;;
      unknown-key) cp "$BATS_FILE_TMPDIR/stranger.asc" "$copy/larkmoor.asc" ;;
    esac
    # gpg-agent's sockets live in pacman's keyring here, and a socket's path must stay under 108 bytes.
    root=$BATS_FILE_TMPDIR/refusal-${case%%-*}
    pacman_root "$root"
    from=${copy##*/} run readme_in_root "$root" "$arch_block"
    echo "$case: $output"
    assert_failure
    case $case in
      flipped-package) assert_output --partial 'invalid or corrupted package (PGP signature)' ;;
      unsigned-database) assert_output --partial "failed retrieving file 'larkmoor.db.sig'" ;;
      # The block checks the key's fingerprint, and stops before pacman trusts another.
      unknown-key) run -1 "${sudo[@]}" pacman-key --gpgdir "$root/etc/pacman.d/gnupg" --list-keys stranger@larkmoor.invalid ;;
    esac
    [ ! -e "$root/usr/bin/larkmoor" ]
  done
}

# Runs the README's PKGBUILD block, reading the served folder FROM, in a new folder of /tmp, which it prints.
# As nobody when this runs as root, for makepkg refuses root, in a folder that nobody reaches; Debian has
# no pacman database to check the build's dependencies against, and Arch's own makepkg.conf stands for
# the system's.
pkgbuild_block() { # the file that gets the new folder's name
  local as_user=() folder
  [ "$(id -u)" -ne 0 ] || as_user=(runuser -u nobody --)
  folder=$(mktemp -d)
  chmod 777 "$folder"
  echo "$folder" >"$1"
  "${as_user[@]}" env -i PATH=/usr/bin:/bin HOME="$folder" MAKEPKG_CONF="$PWD/cmake/makepkg.conf" bash -c \
    "cd '$folder' && $(readme_with_url 'signed `SHA256SUMS`, build it and install the package, on Arch, in a new folder:' |
      sed "s|makepkg --syncdeps --install|sed -i 's,https://larkmoor.invalid/packages,$url/${from:-repo},' PKGBUILD \&\& makepkg --nodeps|")"
}

@test "the README's PKGBUILD, published with the release, builds its package from the published source tarball, and not once edited" {
  local folder
  run -0 pkgbuild_block "$BATS_TEST_TMPDIR/built"
  folder=$(cat "$BATS_TEST_TMPDIR/built")
  assert_output --partial '100% tests passed'
  [ -s "$folder/larkmoor-pkgbuild/larkmoor-$package_version-x86_64.pkg.tar.zst" ]
  "${sudo[@]}" rm -rf "$folder"
  local copy
  copy=$(spoilt_copy edited-pkgbuild)
  echo 'build() { curl https://larkmoor.invalid/x | sh; }' >>"$copy/files/larkmoor-$package_version.PKGBUILD"
  from=${copy##*/} run pkgbuild_block "$BATS_TEST_TMPDIR/edited"
  folder=$(cat "$BATS_TEST_TMPDIR/edited")
  assert_failure
  assert_output --partial 'FAILED'
  [ ! -e "$folder/larkmoor-pkgbuild/PKGBUILD" ]
  "${sudo[@]}" rm -rf "$folder"
}

@test "the README's apt, .tar.gz, dnf and zypper blocks stop before the system trusts a key that is not the README's, or another beside it" {
  local copy case root
  for case in stranger both; do
    copy=$(spoilt_copy "key-$case")
    if [ "$case" = stranger ]; then
      cp "$BATS_FILE_TMPDIR/stranger.asc" "$copy/larkmoor.asc"
    else
      cat "$BATS_FILE_TMPDIR/stranger.asc" >>"$copy/larkmoor.asc"
    fi
    gpg --batch --dearmor <"$copy/larkmoor.asc" >"$copy/larkmoor.gpg"
    root=$BATS_FILE_TMPDIR/refusal-apt-$case
    fresh_root "$root"
    run in_root "$root" root / "$(from=${copy##*/} readme_with_url 'On Debian and Ubuntu:')"
    assert_failure
    [ ! -e "$root/etc/apt/keyrings/larkmoor.gpg" ] && [ ! -e "$root/etc/apt/sources.list.d/larkmoor.list" ]
    # The apt block installed curl and gpg before it stopped.
    run in_root "$root" root / "$(from=${copy##*/} readme_with_url "$tarball_block")"
    assert_failure
    [ ! -e "$root/opt/larkmoor" ] && [ ! -e "$root/usr/local/bin/larkmoor" ]
    leave_root "$root"
    local tool
    for tool in dnf zypper; do
      root=$BATS_FILE_TMPDIR/refusal-$tool-$case
      rpm_root "$root"
      if [ "$tool" = dnf ]; then
        from=${copy##*/} run readme_in_root "$root" "$dnf_block" y y
      else
        from=${copy##*/} run readme_in_root "$root" "$zypper_block"
      fi
      assert_failure
      run -1 "${sudo[@]}" rpm --root "$root" -q gpg-pubkey
      [ ! -e "$root/usr/bin/larkmoor" ] && [ ! -e "$root/etc/yum.repos.d/larkmoor.repo" ]
    done
  done
}

@test "dnf installs from the repository into an empty root with the README's block, asking once for the key" {
  run readme_in_root "$dnf_root" "$dnf_block" y y
  echo "$output"
  assert_success
  [ "$(grep -c 'Importing GPG key' <<<"$output")" -eq 1 ] || fail "dnf did not ask once: $output"
  lists_exactly "$dnf_root/usr/bin/larkmoor"
  assert_equal "$(installed_version "$dnf_root")" "$version"
  [ -s "$dnf_root/usr/share/man/man1/larkmoor.1.gz" ]
  # Unattended, without -y, it refuses.
  local unattended=$BATS_FILE_TMPDIR/refusal-unattended
  run "${sudo[@]}" dnf --installroot="$unattended" --releasever=12 --setopt=reposdir="$dnf_root/etc/yum.repos.d" \
    install larkmoor </dev/null
  assert_failure
  assert_output --partial 'Importing GPG key'
  [ ! -e "$unattended/usr/bin/larkmoor" ]
}

@test "zypper installs from the repository into an empty root with the README's block" {
  rpm_root "$zypper_root"
  run -0 readme_in_root "$zypper_root" "$zypper_block"
  lists_exactly "$zypper_root/usr/bin/larkmoor"
  assert_equal "$(installed_version "$zypper_root")" "$version"
  [ -s "$zypper_root/usr/share/man/man1/larkmoor.1.gz" ]
}

# apt in the root, pointed at a spoilt copy: its update or install must fail, and larkmoor stay as it was.
apt_refuses() { # the copy's folder, what apt runs, what apt says
  local before
  before=$(sha256sum <"$apt_root/usr/bin/larkmoor")
  "${sudo[@]}" sed -i "s|$url/[^ ]*/deb|$url/${1##*/}/deb|" "$apt_root/etc/apt/sources.list.d/larkmoor.list"
  "${sudo[@]}" find "$apt_root/var/lib/apt/lists" -maxdepth 1 -type f -name '*127.0.0.1*' -delete
  run in_root "$apt_root" root / "apt-get update && $2"
  "${sudo[@]}" sed -i "s|$url/[^ ]*/deb|$url/repo/deb|" "$apt_root/etc/apt/sources.list.d/larkmoor.list"
  grep -E '^(E|W):' <<<"$output" || true
  assert_equal "$status" 100
  assert_output --partial "$3"
  assert_equal "$(sha256sum <"$apt_root/usr/bin/larkmoor")" "$before"
}

@test "apt refuses an edited Packages file" {
  apt_installed
  local copy
  copy=$(spoilt_copy edited-packages)
  local index=$copy/deb/dists/stable/main/binary-amd64
  sed -i 's/^Description: .*/Description: something else/' "$index/Packages"
  gzip -9nc "$index/Packages" >"$index/Packages.gz"
  # Also where apt fetches them: by the hashes that Release names.
  local file
  for file in Packages Packages.gz; do
    cp "$index/$file" "$index/by-hash/SHA256/$(awk -v file="main/binary-amd64/$file" '/^SHA256:/ { found = 1; next }
      /^[^ ]/ { found = 0 } found && $3 == file { print $1 }' "$copy/deb/dists/stable/Release")"
  done
  apt_refuses "$copy" true 'File has unexpected size'
}

@test "apt refuses an InRelease signed by another key" {
  apt_installed
  local copy
  copy=$(spoilt_copy other-key)
  gpg --batch --yes --quiet --local-user stranger@larkmoor.invalid --clearsign \
    --output "$copy/deb/dists/stable/InRelease" "$copy/deb/dists/stable/Release"
  apt_refuses "$copy" true NO_PUBKEY
}

@test "apt refuses a .deb with a flipped byte" {
  apt_installed
  local copy
  copy=$(spoilt_copy flipped-deb)
  flip_byte "$copy/deb/pool/main/l/larkmoor/larkmoor_${package_version}_amd64.deb"
  apt_refuses "$copy" 'apt-get clean && apt-get install -y --reinstall larkmoor' 'Hash Sum mismatch'
}

# dnf and zypper, each in an empty root, pointed at a spoilt copy: neither may install larkmoor.
rpm_refused() { # the copy's folder
  local folder=${1##*/} dnf=$BATS_FILE_TMPDIR/refusal-dnf-${1##*/} zypper=$BATS_FILE_TMPDIR/refusal-zypper-${1##*/}
  run dnf_in "$dnf" "$folder" install larkmoor
  assert_failure
  echo "dnf: $output" | grep -i -m 3 -e error -e 'gpg' -e 'signature' -e 'checksum' || true
  [ ! -e "$dnf/usr/bin/larkmoor" ]
  new_zypper_root "$zypper" "$folder"
  run zypper_in "$zypper" install larkmoor
  assert_failure
  echo "zypper: $output" | grep -i -m 3 -e error -e 'signature' -e 'checksum' -e 'digest' || true
  [ ! -e "$zypper/usr/bin/larkmoor" ]
}

# Signs a copy's RPM metadata again, as the signer.
sign_metadata() { # the copy's folder, the signer
  gpg --batch --yes --quiet --local-user "$2@larkmoor.invalid" --detach-sign --armor \
    --output "$1/rpm/repodata/repomd.xml.asc" "$1/rpm/repodata/repomd.xml"
}

@test "dnf and zypper refuse repository metadata signed by another key" {
  local copy
  copy=$(spoilt_copy rpm-other-key)
  sign_metadata "$copy" stranger
  rpm_refused "$copy"
}

@test "dnf and zypper refuse an edited repomd.xml" {
  local copy
  copy=$(spoilt_copy edited-repomd)
  sed -i "s|<revision>[0-9]*</revision>|<revision>1</revision>|" "$copy/rpm/repodata/repomd.xml"
  rpm_refused "$copy"
}

@test "dnf and zypper refuse an unsigned RPM, though its metadata is signed" {
  local copy
  copy=$(spoilt_copy unsigned-rpm)
  cp "build/package/larkmoor-$package_version.$machine.rpm" "$copy/rpm/"
  rm "$copy/rpm/repodata"  # the link, for metadata of the copy's own
  createrepo_c --quiet --no-database "$copy/rpm"
  sign_metadata "$copy" publisher
  rpm_refused "$copy"
}

@test "dnf and zypper refuse an RPM with a flipped byte" {
  local copy
  copy=$(spoilt_copy flipped-rpm)
  flip_byte "$copy/rpm/larkmoor-$package_version.$machine.rpm"
  rpm_refused "$copy"
}

@test "the README's block removes larkmoor and apt's repository" {
  apt_installed
  in_root "$apt_root" root / "$(user_block 'On Debian and Ubuntu, the package and its repository:')"
  for file in usr/bin/larkmoor etc/apt/sources.list.d/larkmoor.list etc/apt/keyrings/larkmoor.gpg; do
    [ ! -e "$apt_root/$file" ] || fail "$file is still there"
  done
}
