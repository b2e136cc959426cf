#!/usr/bin/env bats

# SPDX-FileCopyrightText: 2026 The Larkmoor developers
#
# SPDX-License-Identifier: MIT

# The package repositories, as apt, dnf and zypper use them: published by the repository preset with a
# throwaway key, served on 127.0.0.1, installed from, upgraded to a later release published into the same
# folder, and refused when anything in them is not what was signed. Builds what it publishes; needs root,
# or sudo, and debootstrap.

load helpers

setup_file() {
  export apt_root=$BATS_FILE_TMPDIR/apt-root dnf_root=$BATS_FILE_TMPDIR/dnf-root zypper_root=$BATS_FILE_TMPDIR/zypper-root
  export arch_root=$BATS_FILE_TMPDIR/arch-root
  throwaway_keys
  export served=$BATS_FILE_TMPDIR/served
  export repo=$served/repo
  serve "$served"
  dynamic_build .
  publish "$repo" . >"$BATS_FILE_TMPDIR/publish.log"
  # The release's files, as the build made them, each with its .sha256 file.
  export release_files debs later_version
  later_version=$(next_version "$version")
  # and the image's manifest, which publishing takes out of the image for its digest.
  release_files=$(($(find build/package build/package-dynamic -maxdepth 1 -type f \( -name "larkmoor*[-_]${version}[-_]*" \
    -o -name "larkmoor-$version.tar.gz" \) ! -name '*.sha256' | wc -l) + 1))
  debs=$(find build/package build/package-dynamic -maxdepth 1 -name "larkmoor*_${package_version}_*.deb" | wc -l)
}

teardown_file() {
  stop_serving
  for folder in "$served"/fs-*; do
    if mountpoint -q "$folder"; then "${sudo[@]}" umount "$folder"; fi
  done
  leave_root "$apt_root"
  for root in "$dnf_root" "$zypper_root" "$arch_root" "$BATS_FILE_TMPDIR"/refusal-*; do
    [ ! -d "$root" ] || stop_agents "$root"
  done
  gpgconf --kill all
  "${sudo[@]}" rm -rf --one-file-system "$dnf_root" "$zypper_root" "$arch_root" "$BATS_FILE_TMPDIR"/refusal-*
}

# dnf with repo_gpgcheck leaves a gpg-agent running for each keyring it makes in the root's cache, and
# pacman-key a gpg-agent and a dirmngr for the root's keyring, which is in gpg's older form, pubring.gpg.
stop_agents() { # root
  local home
  while IFS= read -r home; do
    "${sudo[@]}" gpgconf --homedir "$home" --kill all
  done < <("${sudo[@]}" find "$1" \( -name pubring.kbx -o -name pubring.gpg \) -printf '%h\n' 2>/dev/null | sort -u)
}

# Publishes the project in SOURCE, as the publisher, into FOLDER, for the server's address of the repository.
publish() { # folder, source
  (cd "$2" && LARKMOOR_SIGNING_KEY=publisher@larkmoor.invalid LARKMOOR_REPOSITORY=$1 \
    LARKMOOR_REPOSITORY_URL=$url/repo cmake --workflow --preset repository)
}

# The README's block with the repository's address replaced by the local server's.
readme_with_url() {
  user_block "$1" | sed "s|https://larkmoor.invalid/packages|$url/${from:-repo}|g" | with_publisher_key
}

# The .repo file of a served folder, pointing at that folder.
repo_file() { # the repository's folder
  sed "s|^baseurl=.*|baseurl=$url/$1/rpm|; s|^gpgkey=.*|gpgkey=$url/$1/larkmoor.asc|" "$served/$1/rpm/larkmoor.repo"
}

dnf_in() { # root, the repository's folder, dnf's arguments...
  local root=$1 folder=$2
  shift 2
  mkdir -p "$root/etc/yum.repos.d"
  repo_file "$folder" >"$root/etc/yum.repos.d/larkmoor.repo"
  "${sudo[@]}" dnf -y --installroot="$root" --releasever=12 --setopt=reposdir="$root/etc/yum.repos.d" "$@"
}

# A root for zypper that trusts the repository's key and knows the repository.
new_zypper_root() { # root, the repository's folder
  rpm_root "$1"
  "${sudo[@]}" rpm --root "$1" --import "$served/$2/larkmoor.asc"
  repo_file "$2" >"$BATS_FILE_TMPDIR/larkmoor.repo"
  zypper_in "$1" addrepo "$BATS_FILE_TMPDIR/larkmoor.repo"
}
zypper_in() { "${sudo[@]}" zypper --non-interactive --root "$1" "${@:2}"; } # root, zypper's arguments...

installed_version() { "${sudo[@]}" rpm --root "$1" -q --qf '%{VERSION}' larkmoor; } # root

# A copy of the repository to spoil, served beside it.
spoilt_copy() { # name
  cp -a "$repo" "$served/$1"
  echo "$served/$1"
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
  fresh_root "$apt_root"
  in_root "$apt_root" root / "$(readme_with_url 'On Debian and Ubuntu:')"
  lists_exactly "$apt_root/usr/bin/larkmoor"
  examples_hold "$apt_root" /usr/share/man/man1/larkmoor.1.gz
  assert_equal "$(in_root "$apt_root" root / "dpkg-query --show --showformat='\${Version}' larkmoor")" "$package_version"
}

tarball_block='`/opt/larkmoor`, with links in `/usr/local` so that the shell, sudo and man find it:'

@test "the README's .tar.gz block checks the download and installs it with its links, and its removal leaves the root as it was" {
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

# Runs the README's block after LINE under a terminal, in the test's folder, with `sudo` standing for an
# empty root: each command it names works on the root rather than on this system, and a path in /etc that
# it names is the root's. The block reads the served folder FROM, the repository by default.
readme_in_root() { # root, line, the answers to type
  local script=$BATS_TEST_TMPDIR/readme.bash
  mkdir -p "$1/etc/yum.repos.d"
  cat >"$script" <<SCRIPT
export GNUPGHOME=$GNUPGHOME
cd $BATS_TEST_TMPDIR
sudo() {
  local command=\$1 arguments=() argument
  shift
  for argument; do [[ \$argument != /etc/* ]] || argument=$1\$argument; arguments+=("\$argument"); done
  case \$command in
    dnf) dnf --installroot=$1 --releasever=12 --setopt=reposdir=$1/etc/yum.repos.d "\${arguments[@]}" ;;
    zypper) zypper --non-interactive --root $1 "\${arguments[@]}" ;;
    rpm) rpm --root $1 "\${arguments[@]}" ;;
    pacman) pacman --noconfirm --root $1 --dbpath $1/var/lib/pacman --cachedir $1/var/cache/pacman/pkg \
      --config $1/etc/pacman.conf --gpgdir $1/etc/pacman.d/gnupg "\${arguments[@]}" ;;
    pacman-key) pacman-key --gpgdir $1/etc/pacman.d/gnupg "\${arguments[@]}" ;;
    *) "\$command" "\${arguments[@]}" ;;
  esac
}
$(readme_with_url "$2")
SCRIPT
  printf '%s\n' "${@:3}" | "${sudo[@]}" script -qec "bash $script" /dev/null
}

# An empty root for pacman, as an installed Arch has it: a pacman.conf with its options and nothing else,
# and a keyring of its own.
pacman_root() { # root
  "${sudo[@]}" mkdir -p "$1/var/lib/pacman" "$1/var/cache/pacman/pkg" "$1/etc/pacman.d"
  printf '%s\n' '[options]' 'Architecture = auto' | "${sudo[@]}" tee "$1/etc/pacman.conf" >/dev/null
  "${sudo[@]}" pacman-key --gpgdir "$1/etc/pacman.d/gnupg" --init >/dev/null 2>&1
}
pacman_in() { # root, pacman's arguments...
  "${sudo[@]}" pacman --noconfirm --root "$1" --dbpath "$1/var/lib/pacman" --cachedir "$1/var/cache/pacman/pkg" \
    --config "$1/etc/pacman.conf" --gpgdir "$1/etc/pacman.d/gnupg" "${@:2}"
}
arch_block='partial upgrade:'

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
        from=${copy##*/} run readme_in_root "$root" 'both times; run unattended, with no terminal to ask on, dnf refuses to import a key unless given `-y`:' y y
      else
        from=${copy##*/} run readme_in_root "$root" 'On openSUSE, which comes with curl and gpg, the key is imported first, so that zypper does not ask about it:'
      fi
      assert_failure
      run -1 "${sudo[@]}" rpm --root "$root" -q gpg-pubkey
      [ ! -e "$root/usr/bin/larkmoor" ] && [ ! -e "$root/etc/yum.repos.d/larkmoor.repo" ]
    done
  done
}

@test "dnf installs from the repository into an empty root with the README's block, asking once for the key" {
  run readme_in_root "$dnf_root" 'both times; run unattended, with no terminal to ask on, dnf refuses to import a key unless given `-y`:' y y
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
  run -0 readme_in_root "$zypper_root" 'On openSUSE, which comes with curl and gpg, the key is imported first, so that zypper does not ask about it:'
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
  local copy
  copy=$(spoilt_copy other-key)
  gpg --batch --yes --quiet --local-user stranger@larkmoor.invalid --clearsign \
    --output "$copy/deb/dists/stable/InRelease" "$copy/deb/dists/stable/Release"
  apt_refuses "$copy" true NO_PUBKEY
}

@test "apt refuses a .deb with a flipped byte" {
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

@test "a later release, published into the same folder, adds to it" {
  git clone -q "$PWD" "$BATS_FILE_TMPDIR/later"
  bump_version "$BATS_FILE_TMPDIR/later" "$later_version"
  dynamic_build "$BATS_FILE_TMPDIR/later"
  cp -a "$repo" "$BATS_FILE_TMPDIR/earlier"
  publish "$repo" "$BATS_FILE_TMPDIR/later" >/dev/null
  run -0 grep -c '^Version: ' "$repo/deb/dists/stable/main/binary-amd64/Packages"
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
  assert_output "href=\"larkmoor-$later_version.tar.gz\"
href=\"larkmoor-$later_version.tar.gz.asc\"
href=\"larkmoor-$version.tar.gz\"
href=\"larkmoor-$version.tar.gz.asc\""
  gpgv --keyring "$repo/larkmoor.gpg" "$repo/source/larkmoor-$later_version.tar.gz"{.asc,}
  local tree
  tree=$(watched_tree repo)
  run -0 bash -c 'cd "$1" && uscan --no-conf --verbose --destdir ..' _ "$tree"
  assert_output --partial "Newest version of larkmoor on remote site is $later_version, local version is $version"
  assert_output --partial 'Good signature'
  cmp "${tree%/*}/larkmoor_$later_version.orig.tar.gz" "$repo/source/larkmoor-$later_version.tar.gz"
  # A tarball whose signature is another file's is refused.
  local copy
  copy=$(spoilt_copy forged-source)
  cp "$copy/SHA256SUMS.asc" "$copy/source/larkmoor-$later_version.tar.gz.asc"
  tree=$(watched_tree forged-source)
  run bash -c 'cd "$1" && uscan --no-conf --verbose --destdir ..' _ "$tree"
  assert_failure
  assert_output --partial 'OpenPGP signature did not verify'
  [ ! -e "${tree%/*}/larkmoor_$later_version.orig.tar.gz" ]
}

@test "the later release's packages, whose changelogs hold both releases, pass lintian and rpmlint with no first upload's override" {
  local later=$BATS_FILE_TMPDIR/later
  read_release "$later/build/package/release-description" later_
  read_release "$later/build/package-dynamic/release-description" later_dynamic_
  assert_equal "$later_RELEASE $later_dynamic_RELEASE" "$later_version-$revision $later_version-$revision"
  for deb in "$later_DEB_PATH" "$later_dynamic_DEB_PATH"; do
    run -0 --separate-stderr lintian -I --pedantic "$deb"
    assert_output ""
  done
  # Only the static-pie program's override is left.
  run -0 dpkg-deb -c "$later_dynamic_DEB_PATH"
  refute_output --partial lintian/overrides
  run -0 bash -c 'dpkg-deb --fsys-tarfile "$1" | tar -xOf - ./usr/share/lintian/overrides/larkmoor' _ "$later_DEB_PATH"
  refute_output --partial initial-upload-closes-no-bugs
  run -0 rpmlint -c "$later/build/package/rpmlint.toml" "$later_RPM_PATH"
  assert_output --partial ' 0 errors, 0 warnings'
  assert_equal "$(rpm -qp --changelog "$later_RPM_PATH" | grep -c '^\* ')" 2
}

@test "apt upgrades to the later release, and still offers the earlier one" {
  run -0 in_root "$apt_root" root / 'apt-get update -qq && apt-get upgrade -y && apt-cache madison larkmoor'
  grep -e '^Unpacking larkmoor' -e '^Setting up larkmoor' -e ' | ' <<<"$output"
  assert_output --regexp "larkmoor \| +${later_version//./\\.}-$revision \|"
  assert_output --regexp "larkmoor \| +$package_version \|"
  assert_equal "$(in_root "$apt_root" root / "dpkg-query --show --showformat='\${Version}' larkmoor")" "$later_version-$revision"
  lists_exactly "$apt_root/usr/bin/larkmoor"
}

@test "the README's block removes larkmoor and apt's repository" {
  in_root "$apt_root" root / "$(user_block 'On Debian and Ubuntu, the package and its repository:')"
  for file in usr/bin/larkmoor etc/apt/sources.list.d/larkmoor.list etc/apt/keyrings/larkmoor.gpg; do
    [ ! -e "$apt_root/$file" ] || fail "$file is still there"
  done
}

@test "dnf upgrades to the later release, and removes it" {
  dnf_in "$dnf_root" repo upgrade --refresh larkmoor
  assert_equal "$(installed_version "$dnf_root")" "$later_version"
  lists_exactly "$dnf_root/usr/bin/larkmoor"
  dnf_in "$dnf_root" repo remove larkmoor
  [ ! -e "$dnf_root/usr/bin/larkmoor" ]
}

@test "zypper upgrades to the later release, and removes it" {
  zypper_in "$zypper_root" refresh
  zypper_in "$zypper_root" update larkmoor
  assert_equal "$(installed_version "$zypper_root")" "$later_version"
  lists_exactly "$zypper_root/usr/bin/larkmoor"
  zypper_in "$zypper_root" remove larkmoor
  [ ! -e "$zypper_root/usr/bin/larkmoor" ]
}

@test "pacman upgrades to the later release, and the README's block removes it, its repository and the key" {
  pacman_in "$arch_root" -Syu
  assert_equal "$(pacman_in "$arch_root" -Q larkmoor)" "larkmoor $later_version-$revision"
  lists_exactly "$arch_root/usr/bin/larkmoor"
  run -0 readme_in_root "$arch_root" '`/etc/pacman.conf` and the key:'
  [ ! -e "$arch_root/usr/bin/larkmoor" ]
  run -1 grep -F larkmoor "$arch_root/etc/pacman.conf"
  run -1 "${sudo[@]}" pacman-key --gpgdir "$arch_root/etc/pacman.d/gnupg" --list-keys publisher@larkmoor.invalid
}

# The command that publishes the later release, already built, into a folder, and its run.
later_publication() { # folder
  printf 'cd %q && LARKMOOR_SIGNING_KEY=publisher@larkmoor.invalid LARKMOOR_REPOSITORY=%q LARKMOOR_REPOSITORY_URL=%q %s' \
    "$BATS_FILE_TMPDIR/later" "$1" "$url/repo" 'cmake --build --preset repository'
}
publish_later() { bash -c "$(later_publication "$1")"; } # folder

# A served copy of the folder as it was before the later release.
earlier_copy() { # name
  cp -a "$BATS_FILE_TMPDIR/earlier" "$served/$1"
}

# apt, in the fresh root, updates from the served folder alone, and lists the versions it offers.
apt_reads() { # the served folder's name
  "${sudo[@]}" mkdir -p "$apt_root/etc/apt/keyrings"
  "${sudo[@]}" cp "$served/$1/larkmoor.gpg" "$apt_root/etc/apt/keyrings/check.gpg"
  echo "deb [signed-by=/etc/apt/keyrings/check.gpg] $url/$1/deb stable main" |
    "${sudo[@]}" tee "$apt_root/etc/apt/check.list" >/dev/null
  "${sudo[@]}" mkdir -p "$apt_root/etc/apt/check.d"
  printf '%s\n' 'Dir::Etc::SourceList "/etc/apt/check.list";' 'Dir::Etc::SourceParts "/etc/apt/check.d";' |
    "${sudo[@]}" tee "$apt_root/etc/apt/check.conf" >/dev/null
  "${sudo[@]}" find "$apt_root/var/lib/apt/lists" -maxdepth 1 -type f -name '*127.0.0.1*' -delete
  in_root "$apt_root" root / 'export APT_CONFIG=/etc/apt/check.conf && apt-get update -qq 2>&1 &&
    apt-cache madison larkmoor'
}

# dnf and zypper, each in an empty root, read the served folder's metadata, signed.
rpm_reads() { # the served folder's name
  local dnf zypper
  dnf=$(mktemp -d "$BATS_FILE_TMPDIR/refusal-read-XXXX")
  zypper=$(mktemp -d "$BATS_FILE_TMPDIR/refusal-read-XXXX")
  dnf_in "$dnf" "$1" makecache >/dev/null
  new_zypper_root "$zypper" "$1" >/dev/null
  zypper_in "$zypper" refresh >/dev/null
}

# The served folder is whole: its signed indexes verify, apt, dnf and zypper read it, and every release
# file of the earlier release is there as it was.
whole() { # the served folder's name
  local folder=$served/$1
  gpgv --keyring "$folder/larkmoor.gpg" "$folder/deb/dists/stable/InRelease"
  # The plain names of apt's indexes agree with InRelease, for clients that do not fetch by hash.
  local index sum
  for index in Packages Packages.gz; do
    sum=$(sha256sum <"$folder/deb/dists/stable/main/binary-$debian_arch/$index" | cut -d' ' -f1)
    gpgv --keyring "$folder/larkmoor.gpg" --output - "$folder/deb/dists/stable/InRelease" 2>/dev/null |
      grep -Eq "^ $sum +[0-9]+ main/binary-$debian_arch/$index\$" || fail "$index does not agree with InRelease"
  done
  gpgv --keyring "$folder/larkmoor.gpg" "$folder/rpm/repodata/repomd.xml.asc" "$folder/rpm/repodata/repomd.xml"
  gpgv --keyring "$folder/larkmoor.gpg" "$folder/SHA256SUMS.asc" "$folder/SHA256SUMS"
  gpgv --keyring "$folder/larkmoor.gpg" "$folder/arch/x86_64/larkmoor.db.sig" "$folder/arch/x86_64/larkmoor.db"
  gpgv --keyring "$folder/larkmoor.gpg" "$folder/arch/x86_64/larkmoor.files.sig" "$folder/arch/x86_64/larkmoor.files"
  local package
  package=$(tar -xzOf "$folder/arch/x86_64/larkmoor.db" --wildcards '*/desc' | sed -n '/^%FILENAME%$/{n;p}')
  gpgv --keyring "$folder/larkmoor.gpg" "$folder/arch/x86_64/$package.sig" "$folder/arch/x86_64/$package"
  (cd "$BATS_FILE_TMPDIR/earlier" && find deb/pool rpm arch source files -maxdepth 4 -type f \( -name '*.deb' -o -name '*.rpm' \
    -o -name '*.pkg.tar.zst' -o -name '*.tar.gz' -o -path 'files/*' \) -exec sha256sum {} +) | (cd "$folder" && sha256sum -c --quiet)
  apt_reads "$1" | grep -q " $package_version "
  rpm_reads "$1"
}

# The served folder holds the later release too, and nothing of an unfinished publication.
finished() { # the served folder's name
  local folder=$served/$1
  whole "$1"
  apt_reads "$1" | grep -q " $later_version-$revision "
  [ "$(wc -l <"$folder/SHA256SUMS")" -eq $((2 * release_files)) ]
  assert_equal "$(find "$folder" -name '.publish-*')" ""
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

# Publishes the later release into a served folder, stopped by SIGNAL to its whole process group: either
# just before it renames the file whose path ends in AT into place (an mv of the test's own sees each
# rename), or after AT seconds. What a killed publisher leaves in its temporary folder is the test's.
stopped_publish() { # the served folder's name, signal, at
  local bin=$BATS_TEST_TMPDIR/bin
  mkdir -p "$bin"
  export TMPDIR=$BATS_TEST_TMPDIR
  printf '%s\n' '#!/bin/bash' 'for target; do :; done' \
    '[[ $target != */"$STOP_AT" ]] || kill -s "$STOP_WITH" 0' 'exec /bin/mv "$@"' >"$bin/mv"
  chmod +x "$bin/mv"
  if [[ $3 == [0-9]* ]]; then
    setsid bash -c "$(later_publication "$served/$1")" >/dev/null 2>&1 &
    local group=$!
    sleep "$3"
    kill -s "$2" -- "-$group" 2>/dev/null || true
    wait "$group" || true
  else
    PATH=$bin:$PATH STOP_AT=$3 STOP_WITH=$2 setsid --wait bash -c "$(later_publication "$served/$1")" \
      >/dev/null 2>&1 || true
  fi
}

@test "a publication stopped at any moment, by SIGTERM or SIGKILL, leaves a folder that apt, dnf and zypper read whole, and the next one finishes it" {
  local signal at
  for signal in TERM KILL; do
    for at in Release Release.gpg InRelease repodata db/current checksums/current SHA256SUMS 0.5 1.2; do
      local name=stopped-$signal-${at//\//-}
      earlier_copy "$name"
      stopped_publish "$name" "$signal" "$at"
      echo "stopped by SIG$signal at $at"
      whole "$name"
      publish_later "$served/$name" >/dev/null
      finished "$name"
    done
  done
}

@test "one publication at a time: another stops at once with one line, and two at once leave the folder whole" {
  earlier_copy locked
  exec 8>>"$served/locked/.publish.lock"
  flock 8
  run publish_later "$served/locked"
  exec 8>&-
  assert_failure
  assert_line "publish-repository: another publication holds $served/locked: wait until it ends, then publish again"
  earlier_copy together
  local first second
  publish_later "$served/together" >"$BATS_TEST_TMPDIR/first" 2>&1 &
  first=$!
  publish_later "$served/together" >"$BATS_TEST_TMPDIR/second" 2>&1 &
  second=$!
  wait "$first" || grep -q 'another publication holds' "$BATS_TEST_TMPDIR/first"
  wait "$second" || grep -q 'another publication holds' "$BATS_TEST_TMPDIR/second"
  whole together
  publish_later "$served/together" >/dev/null
  finished together
}

# A filesystem of its own, mounted on a served folder that holds the earlier release and an earlier file
# of 20 MB, with room for ROOM bytes more.
small_filesystem() { # the served folder's name, room
  local folder=$served/$1 used
  mkdir "$folder"
  "${sudo[@]}" mount -t tmpfs -o size=64m tmpfs "$folder"
  "${sudo[@]}" cp -a "$BATS_FILE_TMPDIR/earlier/." "$folder/"
  "${sudo[@]}" head -c 20000000 /dev/urandom | "${sudo[@]}" tee "$folder/files/larkmoor-0.9.0-linux-x86_64-image.tar" >/dev/null
  # An earlier release file, so SHA256SUMS names it, signed again by the publisher.
  local sums=$folder/checksums/current
  echo "$(sha256sum <"$folder/files/larkmoor-0.9.0-linux-x86_64-image.tar" | cut -d' ' -f1)  larkmoor-0.9.0-linux-x86_64-image.tar" |
    "${sudo[@]}" tee -a "$sums/SHA256SUMS" >/dev/null
  gpg --batch --quiet --yes --faked-system-time "$epoch!" --local-user publisher@larkmoor.invalid --detach-sign --armor \
    --output - "$sums/SHA256SUMS" 2>/dev/null | "${sudo[@]}" tee "$sums/SHA256SUMS.asc" >/dev/null
  used=$(df --block-size=1 --output=used "$folder" | tail -1)
  "${sudo[@]}" mount -o remount,size=$((used + $2)) "$folder"
}

# The bytes that the later release adds to a folder: its files, and room for the indexes.
later_release_bytes() {
  local bytes
  bytes=$(cd "$BATS_FILE_TMPDIR/later" && find build/package build/package-dynamic -maxdepth 1 -type f \
    \( -name "larkmoor*[-_]${later_version}[-_]*" -o -name "larkmoor-$later_version.tar.gz" \) ! -name '*.sha256' -printf '%s\n' | awk '{ total += $1 } END { print total }')
  echo $((bytes + 1000000))
}

@test "a folder on a filesystem of its own, with room for the new release but not for a copy of the earlier, is published into" {
  small_filesystem fs-room "$(later_release_bytes)"
  run publish_later "$served/fs-room"
  assert_success
  whole fs-room
  apt_reads fs-room | grep -q " $later_version-$revision "
  gpgv --keyring "$served/fs-room/larkmoor.gpg" "$served/fs-room/SHA256SUMS.asc" "$served/fs-room/SHA256SUMS"
  [ -s "$served/fs-room/files/larkmoor-0.9.0-linux-x86_64-image.tar" ]
}

@test "without room for the new release, the publication says so in one line and loses nothing" {
  small_filesystem fs-full $(($(later_release_bytes) / 4))
  run publish_later "$served/fs-full"
  assert_failure
  assert_output --partial 'No space left on device'
  [ "$(grep -c '^publish-repository: ' <<<"$output")" -eq 1 ]
  whole fs-full
  [ -s "$served/fs-full/files/larkmoor-0.9.0-linux-x86_64-image.tar" ]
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
  dynamic_build "$BATS_FILE_TMPDIR/later" -DLARKMOOR_PACKAGE_REVISION=2
  publish "$repo" "$BATS_FILE_TMPDIR/later" >/dev/null
  for deb in larkmoor{,-dynamic}_{"$later_version-$revision","$rebuild"}_amd64.deb; do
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
  zypper_in "$zypper_root" install "larkmoor=$later_version-$revision"
  zypper_in "$zypper_root" refresh
  zypper_in "$zypper_root" update larkmoor
  assert_equal "$("${sudo[@]}" rpm --root "$zypper_root" -q --qf '%{VERSION}-%{RELEASE}' larkmoor)" "$rebuild"
  # pacman's root, from which the README's block removed the repository: added again, then revision 1
  # from its file, which stays published beside the rebuild.
  run -0 readme_in_root "$arch_root" "$arch_block"
  pacman_in "$arch_root" -U "$repo/arch/x86_64/larkmoor-$later_version-$revision-x86_64.pkg.tar.zst"
  pacman_in "$arch_root" -Syu
  assert_equal "$(pacman_in "$arch_root" -Q larkmoor)" "larkmoor $rebuild"
}
