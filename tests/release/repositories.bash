# SPDX-FileCopyrightText: 2026 The Larkmoor developers
#
# SPDX-License-Identifier: MIT

# shellcheck shell=bash disable=SC2034,SC2154  # the names that helpers.bash sets and the checks read

# What the checks of the package repositories share (repository.bats, upgrades.bats, interrupted.bats),
# each of which loads it after helpers: a throwaway key, the folder published by the repository preset
# and served on 127.0.0.1, the roots that apt, dnf, zypper and pacman install into, and the later
# release, built in a clone and published into the same folder.

# The file's key, server and served folder, which holds the release, published from the project; the
# roots' paths; the counts of the release's files.
repositories_setup() {
  export apt_root=$BATS_FILE_TMPDIR/apt-root dnf_root=$BATS_FILE_TMPDIR/dnf-root zypper_root=$BATS_FILE_TMPDIR/zypper-root
  export arch_root=$BATS_FILE_TMPDIR/arch-root
  throwaway_keys
  export served=$BATS_FILE_TMPDIR/served
  export repo=$served/repo
  serve "$served"
  build_and_publish . "$repo" >"$BATS_FILE_TMPDIR/publish.log"
  # The release's files, the image's manifest among them, which publishing takes out of the image for its
  # digest; one is a .deb.
  export release_files debs later_version
  later_version=$(next_version "$version")
  release_files=${#artifact_kinds[@]} debs=1
}

# Stops the server and the roots' agents, and removes the roots and the filesystems mounted for a check.
repositories_teardown() {
  stop_serving
  local folder root
  for folder in "$served"/fs-*; do
    if mountpoint -q "$folder"; then "${sudo[@]}" umount "$folder"; fi
  done
  for root in "$apt_root" "$apt_root"-* "$dnf_root" "$zypper_root" "$arch_root" "$BATS_FILE_TMPDIR"/refusal-*; do
    [ ! -d "$root" ] || stop_agents "$root"
    leave_root "$root"
  done
  gpgconf --kill all
}

# dnf with repo_gpgcheck leaves a gpg-agent running for each keyring it makes in the root's cache, and
# pacman-key a gpg-agent and a dirmngr for the root's keyring, which is in gpg's older form, pubring.gpg.
stop_agents() { # root
  local home
  while IFS= read -r home; do
    "${sudo[@]}" gpgconf --homedir "$home" --kill all
  done < <("${sudo[@]}" find "$1" \( -name pubring.kbx -o -name pubring.gpg \) -printf '%h\n' 2>/dev/null | sort -u)
}

# The README's block with the repository's address replaced by the local server's.
readme_with_url() {
  user_block "$1" | sed "s|https://larkmoor.invalid/packages|$url/${from:-repo}|g" | with_publisher_key
}

# The .repo file of a served folder, pointing at that folder, and at the key's file in ROOT if given,
# rather than at the system's.
repo_file() { # the repository's folder, root
  sed "s|^baseurl=.*|baseurl=$url/$1/rpm|; s|^gpgkey=file://|gpgkey=file://${2:-}|" "$served/$1/rpm/larkmoor.repo"
}

# The file of the release key that the published .repo names, where the README's blocks install it.
repo_key() { sed -n 's|^gpgkey=file://||p' "$repo/rpm/larkmoor.repo"; }

# dnf and zypper read the file that a repository names as its key on this system, even for another root:
# the keys that the root's repositories in FOLDER name by a path in /etc are made the root's files.
rooted_keys() { # root, folder
  local file
  for file in "$2"/*.repo; do
    [ ! -e "$file" ] || sed -i "s#^gpgkey=file:\(//\)\?/etc/#gpgkey=file://$1/etc/#" "$file"
  done
}

# The served folder's key, in a root, where the .repo names it.
root_key() { "${sudo[@]}" install -D -m 0644 "$served/$2/larkmoor.asc" "$1$(repo_key)"; } # root, the repository's folder

dnf_in() { # root, the repository's folder, dnf's arguments...
  local root=$1 folder=$2
  shift 2
  root_key "$root" "$folder"
  mkdir -p "$root/etc/yum.repos.d"
  repo_file "$folder" "$root" >"$root/etc/yum.repos.d/larkmoor.repo"
  "${sudo[@]}" dnf -y --installroot="$root" --releasever=12 --setopt=reposdir="$root/etc/yum.repos.d" "$@"
}

# A root for zypper that trusts the repository's key and knows the repository.
new_zypper_root() { # root, the repository's folder
  rpm_root "$1"
  root_key "$1" "$2"
  "${sudo[@]}" rpm --root "$1" --import "$1$(repo_key)"
  repo_file "$2" "$1" >"$BATS_FILE_TMPDIR/larkmoor.repo"
  zypper_in "$1" addrepo "$BATS_FILE_TMPDIR/larkmoor.repo"
}
zypper_in() { "${sudo[@]}" zypper --non-interactive --root "$1" "${@:2}"; } # root, zypper's arguments...

installed_version() { "${sudo[@]}" rpm --root "$1" -q --qf '%{VERSION}' larkmoor; } # root

# A copy of the repository to spoil, served beside it.
served_copy() { # name
  cp -a "$repo" "$served/$1"
  echo "$served/$1"
}

tarball_block='`/opt/larkmoor`, with links in `/usr/local` so that the shell, sudo and man find it:'

# Runs the README's block after LINE under a terminal, in the test's folder, with `sudo` standing for an
# empty root: each command it names works on the root rather than on this system, and a path in /etc that
# it names, or that a repository of dnf's or zypper's names as its key, is the root's. The block reads the
# served folder FROM, the repository by default.
readme_in_root() { # root, line, the answers to type
  local here=${BATS_TEST_TMPDIR:-$BATS_FILE_TMPDIR}
  local script=$here/readme.bash
  mkdir -p "$1/etc/yum.repos.d"
  cat >"$script" <<SCRIPT
export GNUPGHOME=$GNUPGHOME TMPDIR=$here
cd $here
$(declare -f rooted_keys)
sudo() {
  local command=\$1 arguments=() argument
  shift
  for argument; do [[ \$argument != /etc/* ]] || argument=$1\$argument; arguments+=("\$argument"); done
  case \$command in
    dnf) rooted_keys $1 $1/etc/yum.repos.d && dnf --installroot=$1 --releasever=12 --setopt=reposdir=$1/etc/yum.repos.d "\${arguments[@]}" ;;
    zypper) rooted_keys $1 $1/etc/zypp/repos.d && zypper --non-interactive --root $1 "\${arguments[@]}" ;;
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

dnf_block='both times; run unattended, with no terminal to ask on, dnf refuses to import a key unless given `-y`:'
zypper_block='Fedora, and into the rpm database first, so that zypper does not ask about it:'

# The root that apt installs into on RELEASE: apt_root on Debian 12, apt_root-RELEASE on another.
apt_root_of() { # release, bookworm unless named
  if [ "${1:-bookworm}" = bookworm ]; then echo "$apt_root"; else echo "$apt_root-$1"; fi
}

# The README's blocks, each run once in its root, for the checks that need larkmoor installed from the
# served folder as a user installs it; apt's in the root of a Debian release, Debian 12's unless named.
apt_installed() { # release, bookworm unless named
  local root
  root=$(apt_root_of "${1:-bookworm}")
  [ ! -d "$root" ] || return 0
  fresh_root "$root" "${1:-bookworm}"
  in_root "$root" root / "$(readme_with_url 'On Debian and Ubuntu:')"
}
dnf_installed() {
  [ ! -d "$dnf_root" ] || return 0
  readme_in_root "$dnf_root" "$dnf_block" y y >/dev/null
}
zypper_installed() {
  [ ! -d "$zypper_root" ] || return 0
  rpm_root "$zypper_root"
  readme_in_root "$zypper_root" "$zypper_block" >/dev/null
}
pacman_installed() {
  [ ! -d "$arch_root" ] || return 0
  pacman_root "$arch_root"
  readme_in_root "$arch_root" "$arch_block" >/dev/null
}

# The later release, its version raised in a clone, built there and published into the served folder, of
# which a copy as it was before stays in earlier/.
later_release() {
  [ ! -d "$BATS_FILE_TMPDIR/later" ] || return 0
  git clone -q "$PWD" "$BATS_FILE_TMPDIR/later"
  bump_version "$BATS_FILE_TMPDIR/later" "$later_version"
  cp -a "$repo" "$BATS_FILE_TMPDIR/earlier"
  build_and_publish "$BATS_FILE_TMPDIR/later" "$repo" >/dev/null
}

# The command that publishes the later release, already built, into a folder, for a shell of its own, and
# its run.
later_publication() { # folder
  printf '%s\npublish %q %q' "$(declare -f publish)" "$BATS_FILE_TMPDIR/later" "$1"
}
publish_later() { publish "$BATS_FILE_TMPDIR/later" "$1"; } # folder

# A served copy of the folder as it was before the later release.
earlier_copy() { # name
  cp -a "$BATS_FILE_TMPDIR/earlier" "$served/$1"
}

# apt, in the fresh root, updates from the served folder alone, and lists the versions it offers; a
# check reads the list to its end (grep, not grep -q), or apt-cache can be stopped by a closed pipe.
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
  local dists=$folder/$apt_folder/dists/stable arch=$folder/$pacman_folder
  gpgv --keyring "$folder/larkmoor.gpg" "$dists/InRelease"
  # The plain names of apt's indexes agree with InRelease, for clients that do not fetch by hash.
  local index sum
  for index in Packages Packages.gz; do
    sum=$(sha256sum <"$dists/main/binary-$debian_arch/$index" | cut -d' ' -f1)
    gpgv --keyring "$folder/larkmoor.gpg" --output - "$dists/InRelease" 2>/dev/null |
      grep -Eq "^ $sum +[0-9]+ main/binary-$debian_arch/$index\$" || fail "$index does not agree with InRelease"
  done
  gpgv --keyring "$folder/larkmoor.gpg" "$folder/$rpm_folder/repodata/repomd.xml.asc" "$folder/$rpm_folder/repodata/repomd.xml"
  gpgv --keyring "$folder/larkmoor.gpg" "$folder/SHA256SUMS.asc" "$folder/SHA256SUMS"
  gpgv --keyring "$folder/larkmoor.gpg" "$arch/larkmoor.db.sig" "$arch/larkmoor.db"
  gpgv --keyring "$folder/larkmoor.gpg" "$arch/larkmoor.files.sig" "$arch/larkmoor.files"
  local package
  package=$(tar -xzOf "$arch/larkmoor.db" --wildcards '*/desc' | sed -n '/^%FILENAME%$/{n;p}')
  gpgv --keyring "$folder/larkmoor.gpg" "$arch/$package.sig" "$arch/$package"
  (cd "$BATS_FILE_TMPDIR/earlier" && find "$apt_folder/pool" "$rpm_folder" "$pacman_folder" "$source_folder" "$files_folder" \
    -maxdepth 4 -type f \( -name '*.deb' -o -name '*.rpm' -o -name '*.pkg.tar.zst' -o -name '*.tar.gz' -o -path "$files_folder/*" \) \
    -exec sha256sum {} +) | (cd "$folder" && sha256sum -c --quiet)
  apt_reads "$1" | grep " $package_version " >/dev/null
  rpm_reads "$1"
}

# The served folder holds the later release too, and nothing of an unfinished publication.
finished() { # the served folder's name
  local folder=$served/$1
  whole "$1"
  apt_reads "$1" | grep " $later_version-$revision " >/dev/null
  [ "$(wc -l <"$folder/SHA256SUMS")" -eq $((2 * release_files)) ]
  assert_equal "$(find "$folder" -name '.publish-*')" ""
}
