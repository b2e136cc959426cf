# SPDX-FileCopyrightText: 2026 The Larkmoor developers
#
# SPDX-License-Identifier: MIT

# What the release checks share; each of them loads it with `load helpers`.
# shellcheck disable=SC2034  # the names that the checks read
bats_require_minimum_version 1.5.0
bats_load_library bats-support
bats_load_library bats-assert
set -o pipefail
cd "$BATS_TEST_DIRNAME/../.." || exit 1

# shellcheck source=release/release.bash
source release/release.bash
# shellcheck source=tests/release/expectations.bash
source tests/release/expectations.bash
# Where the publisher puts each family in the served folder, as its rows name it (FAMILY_folder in
# release/publish/): the checks take the layout from them, and keep what they expect to find there.
for family in apt rpm pacman source files checksums registry; do
  if [ -e "release/publish/$family.bash" ]; then
    folder=$(sed -n "s/^${family}_folder=//p" "release/publish/$family.bash")
    printf -v "${family}_folder" '%s' "${folder//\$ARCH_ARCHITECTURE/$machine}"
  fi
done
unset family folder
# The release that the package preset's build describes, configured first in a clone where it is not:
# its description (release_VERSION and the rest), and the version and configured revision, which are all
# that the checks take from it, and the release that packages name by them. A root that holds only the
# examples has no build to describe.
# shellcheck disable=SC2154  # read_release names them
read_built_release() {
  read_release build/package/release-description release_ || return
  version=$release_VERSION revision=$release_PACKAGE_REVISION
  package_version=$version-$revision
}
if [ -e CMakeLists.txt ] && [ ! -e build/package/release-description ]; then cmake --preset package >/dev/null; fi
if [ -e build/package/release-description ]; then read_built_release; fi

# The paths of the artifacts that the builds in the folders describe, one per line.
described_paths() { # build folder...
  local folder
  for folder; do awk '/^[A-Z_]+_PATH=/ { print substr($0, index($0, "=") + 1) }' "$folder/release-description"; done
}
sudo=()
[ "$(id -u)" -eq 0 ] || sudo=(sudo)

# The command block that follows the line LINE of a Markdown file.
block() { tests/release/block "$@"; } # file, line

# The block that follows the line LINE of the users' documents, the README and doc/install.md, which hold
# that line once between them.
user_block() { # line
  local files
  files=$(grep -l -x -F -- "$1" README.md doc/install.md || true)
  [ "$(wc -w <<<"$files")" -eq 1 ] || fail "the users' documents hold the line '$1' in ${files:-no file}, not in one"
  block "$files" "$1"
}

# Publishes the release built in SOURCE into FOLDER as the publisher does, with the throwaway publisher's
# key, for the served folder's address where a server of the test's serves it (url/repo), and with the
# publisher's environment given, which overrides those.
publish() { # source, folder, the publisher's environment (VAR=VALUE)...
  local address=()
  [ -z "${url:-}" ] || address=(LARKMOOR_REPOSITORY_URL="$url/repo")
  (cd "$1" && env LARKMOOR_SIGNING_KEY=publisher@larkmoor.invalid LARKMOOR_REPOSITORY="$2" "${address[@]}" "${@:3}" \
    cmake --build --preset repository)
}

# Builds the release in SOURCE, its packages and image, as the repository preset's workflow does, then
# publishes it as publish does.
build_and_publish() { # source, folder, the publisher's environment (VAR=VALUE)...
  (cd "$1" && cmake --preset package >/dev/null && cmake --build --preset package >/dev/null &&
    cpack --preset release >/dev/null) && publish "$@"
}

# Fails unless each file exists, naming the preset that builds it.
built_by() { # preset, files...
  local preset=$1 file
  shift
  for file in "$@"; do
    [ -e "$file" ] || fail "$file is missing: build it first with cmake --workflow --preset $preset"
  done
}

# The program lists exactly the environment that it is given.
lists_exactly() { # program
  run -0 bash -c 'env -i A=1 B=2 "$1" | od -An -tx1 | tr -d " \n"' _ "$1"
  assert_output 0a2020413d310a2020423d320a0a
}

# In a Debian root where larkmoor is installed, the README's sample and the manual's examples hold as
# they are written, and the manual page is at MANUAL.
examples_hold() { # root, the manual page's path in it
  [ -s "$1$2" ] || fail "the install put no manual page at $2"
  # With the root's own environment alone: a TMPDIR of this machine's is no folder there.
  "${sudo[@]}" chroot "$1" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin DEBIAN_FRONTEND=noninteractive bash -c \
    'command -v bats >/dev/null || { apt-get update -qq &&
      apt-get install -qq -y --no-install-recommends bats bats-assert bats-support >/dev/null; }'
  "${sudo[@]}" rm -rf "$1/root/examples"
  "${sudo[@]}" mkdir "$1/root/examples"
  tar -cf - release/release.bash README.md doc/larkmoor.1.in tests/release/{examples.bats,helpers.bash,expectations.bash} |
    "${sudo[@]}" tar -xf - -C "$1/root/examples"
  run -0 in_root "$1" root examples 'bats tests/release/examples.bats'
  refute_line --regexp '^not ok'
}

# The paths on standard input, one per line, are exactly the expected ones.
same_files() { # what, expected...
  local what=$1
  shift
  diff -u --label expected --label found <(printf '%s\n' "$@" | sort) <(sort) ||
    fail "$what does not hold exactly the files expected (- expected, + found, above)"
}

# A fresh Debian root of RELEASE, bookworm (Debian 12) unless named, such as trixie (Debian 13), made by
# debootstrap from the mirror that this machine's apt reads, once, and copied for each use, with its /proc
# mounted; leave_root unmounts and removes it. Each release is made once in a run of bats, or once in all
# of them where LARKMOOR_ROOT_CACHE names a folder of the caller's own, that no one else can write, to
# keep it in.
fresh_root() { # folder, release
  local release=${2:-bookworm}
  local cache=${LARKMOOR_ROOT_CACHE:-$BATS_RUN_TMPDIR}/$release.tar mirror=()
  if [ ! -e "$cache" ]; then
    [ ! -e /etc/apt/sources.list.d/debian.sources ] ||
      mapfile -t mirror < <(awk '$1 == "URIs:" { print $2; exit }' /etc/apt/sources.list.d/debian.sources)
    "${sudo[@]}" debootstrap --variant=minbase "$release" "$BATS_RUN_TMPDIR/$release" "${mirror[@]}" >/dev/null
    "${sudo[@]}" tar -C "$BATS_RUN_TMPDIR/$release" -cf - . >"$cache.made"
    mv "$cache.made" "$cache"
    "${sudo[@]}" rm -rf --one-file-system "$BATS_RUN_TMPDIR/$release"
  fi
  "${sudo[@]}" mkdir "$1"
  "${sudo[@]}" tar -C "$1" -xf "$cache"
  "${sudo[@]}" mount -t proc proc "$1/proc"
}

leave_root() { # folder
  [ -n "$1" ] && [ -d "$1" ] || return 0  # never the host's own /proc
  if mountpoint -q "$1/proc"; then "${sudo[@]}" umount "$1/proc"; fi
  "${sudo[@]}" rm -rf --one-file-system "$1"
}

# Runs commands in a root as a user, with only the environment of a login (its PATH as Debian's login
# sets it), in the folder FOLDER of the user's home.
in_root() { # root, user, folder, commands
  local home=/root path=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin
  [ "$2" = root ] || home=/home/$2 path=/usr/local/bin:/usr/bin:/bin:/usr/games
  "${sudo[@]}" chroot "$1" runuser -u "$2" -- env -i PATH="$path" HOME="$home" TERM=dumb \
    LARKMOOR_FRESH_ROOT=yes bash -c "cd ~/$3 && $4"
}

# An empty root whose rpm database holds one package, as a system holds more than larkmoor: zypper 1.14.42
# cannot read an rpm database that removing its last package empties.
rpm_root() { # root
  local here=${BATS_TEST_TMPDIR:-$BATS_FILE_TMPDIR}
  printf '%s\n' 'Name: placeholder' 'Version: 1' 'Release: 1' 'Summary: the rest of a system' 'License: MIT' \
    'BuildArch: noarch' '%description' 'the rest of a system' '%files' >"$here/placeholder.rpmbuild"
  rpmbuild -bb --quiet --define "_topdir $here/placeholder" "$here/placeholder.rpmbuild"
  "${sudo[@]}" rpm --root "$1" --initdb
  "${sudo[@]}" rpm --root "$1" -i "$here"/placeholder/RPMS/noarch/placeholder-*.rpm
}

# The file of the one layer of an image archive that has been unpacked into FOLDER.
image_layer() { # folder
  local manifest
  manifest=$(jq -r '.manifests[0].digest' "$1/index.json" | cut -d: -f2)
  echo "$1/blobs/sha256/$(jq -r '.layers[0].digest' "$1/blobs/sha256/$manifest" | cut -d: -f2)"
}

# The release after VERSION: its last number raised.
next_version() { echo "${1%.*}.$((${1##*.} + 1))"; } # version

# Raises the version of the clone in FOLDER to NEW as doc/maintainers.md says, and commits: project() and
# the documents' versions by release/raise-version.sh, and a heading in CHANGELOG.md above the release
# before, which gets its date (the build's timestamp).
bump_version() { # folder, new version
  local date
  date=$(date -u -d "@$(git -C "$1" log -1 --format=%ct)" +%F)
  "$1/release/raise-version.sh" "$2"
  sed -i "0,/^## $version\$/s//## $2\n\n- A later release.\n\n## $version ($date)/" "$1/CHANGELOG.md"
  git -C "$1" -c user.name=release -c user.email=release@larkmoor.invalid commit -q -am "Release $2"
}

# Throwaway keys in a keyring of the file's own, GNUPGHOME: the publisher's, and a stranger's, whose public
# key is in stranger.asc. They are made a day before the build's timestamp, epoch, which dates every
# signature.
throwaway_keys() {
  export GNUPGHOME=$BATS_FILE_TMPDIR/gnupg epoch
  epoch=$(git log -1 --format=%ct)
  mkdir -m 700 "$GNUPGHOME"
  local who
  for who in publisher stranger; do
    gpg --batch --quiet --faked-system-time "$((epoch - 86400))!" --passphrase '' \
      --quick-gen-key "Larkmoor $who <$who@larkmoor.invalid>" rsa3072 sign never 2>/dev/null
  done
  gpg --batch --export --armor stranger@larkmoor.invalid >"$BATS_FILE_TMPDIR/stranger.asc"
  export publisher_fingerprint
  publisher_fingerprint=$(fingerprint_of publisher@larkmoor.invalid)
}

fingerprint_of() { gpg --with-colons --list-keys "$1" | awk -F: '$1 == "fpr" { print $10; exit }'; } # e-mail

# The README's text on standard input with the release key's fingerprint, which the README gives once in
# words and in each block that checks the key, replaced by the throwaway publisher's, as the checks
# replace the address.
with_publisher_key() {
  local readme_key
  readme_key=$(sed -n 's/.* one key, whose fingerprint is `\([0-9A-F]\{40\}\)`.*/\1/p' README.md)
  [ -n "$readme_key" ] || fail "README.md gives no fingerprint of the release key"
  sed "s/$readme_key/$publisher_fingerprint/g"
}

# Serves a folder on 127.0.0.1, on a free port, at the address url; stop_serving stops it.
serve() { # folder
  mkdir -p "$1"
  python3 -m http.server --bind 127.0.0.1 --directory "$1" 0 >"$BATS_FILE_TMPDIR/server.log" 2>&1 3>&- &
  echo $! >"$BATS_FILE_TMPDIR/server.pid"
  started "$BATS_FILE_TMPDIR/server.log" 'port [0-9]' 'the server'
  export url
  url=http://127.0.0.1:$(sed -n 's/.* port \([0-9]*\) .*/\1/p' "$BATS_FILE_TMPDIR/server.log")
}
stop_serving() { stop_process "$BATS_FILE_TMPDIR/server.pid"; }

# Waits until a daemon's log has a line that matches PATTERN, which it writes once it listens.
started() { # log, pattern, the daemon's name
  local tries=0
  until grep -q "$2" "$1"; do
    ((++tries <= 100)) || fail "$3 did not start: $(cat "$1")"
    sleep 0.1
  done
}

# podman's settings for this machine in its own files, containers.conf and storage.conf in FOLDER, which
# CONTAINERS_CONF and CONTAINERS_STORAGE_CONF name: storage in STATE, cgroupfs and runc, no network, and
# limits that it need not raise.
podman_settings() { # folder, state
  mkdir -p "$2/tmp"
  printf '%s\n' '[containers]' 'default_ulimits = ["nofile=1024:1024", "nproc=1024:1024"]' 'netns = "none"' \
    '[engine]' 'cgroup_manager = "cgroupfs"' 'events_logger = "file"' 'runtime = "runc"' \
    "tmp_dir = \"$2/tmp\"" >"$1/containers.conf"
  printf '%s\n' '[storage]' 'driver = "vfs"' "graphroot = \"$2/storage\"" "runroot = \"$2/run\"" >"$1/storage.conf"
}

# The cgroup folders that podman makes with cgroupfs, in every controller: libpod_parent, which every
# podman on the machine shares, and the folders in it.
podman_cgroups() {
  find /sys/fs/cgroup -maxdepth 2 -type d -name 'libpod_parent*' -exec find {} -type d \; | sort
}

# The cgroup folders that podman made since BEFORE, a file of podman_cgroups, and that no process is in:
# another podman on the machine may use the same ones, and they are its.
podman_cgroups_left() { # before
  local folder
  comm -13 "$1" <(podman_cgroups) | while IFS= read -r folder; do
    [ -n "$(find "$folder" -name cgroup.procs -exec cat {} + 2>/dev/null)" ] || echo "$folder"
  done
}

# The cache that podman and skopeo keep for root, whatever their storage, and the folders that hold it.
podman_cache=(/var/lib/containers /var/lib/containers/cache /var/lib/containers/cache/blob-info-cache-v1.boltdb)

# Notes in FOLDER, before a file's podman first runs, what of podman's on the machine is not the file's:
# the cgroup folders that are there, and which of the cache's paths are not.
note_podman_machine() { # folder
  podman_cgroups >"$1/cgroups"
  local path
  for path in "${podman_cache[@]}"; do [ -e "$path" ] || echo "$path"; done >"$1/cache-absent"
}

# What podman made since note_podman_machine noted FOLDER and is still there: cgroup folders that no
# process is in, and the cache's paths.
podman_left() { # folder
  podman_cgroups_left "$1/cgroups"
  local path
  while IFS= read -r path; do [ ! -e "$path" ] || echo "$path"; done <"$1/cache-absent"
}

# Removes what podman leaves once its images are gone: its storage in STATE, and what it made since
# note_podman_machine noted FOLDER: the cgroup folders that no process is in, deepest first, and the
# cache's paths, a folder only once another podman leaves nothing in it.
remove_podman_state() { # state, folder
  "${sudo[@]}" rm -rf --one-file-system "$1"
  local folder path
  podman_cgroups_left "$2/cgroups" | sort -r | while IFS= read -r folder; do "${sudo[@]}" rmdir "$folder"; done
  tac "$2/cache-absent" | while IFS= read -r path; do
    if [ -f "$path" ]; then "${sudo[@]}" rm -f "$path"; elif [ -d "$path" ]; then "${sudo[@]}" rmdir --ignore-fail-on-non-empty "$path"; fi
  done
}

# Stops the process whose pid a file holds, and waits until it has ended.
stop_process() { # pid file
  [ -e "$1" ] || return 0
  local pid tries=0
  pid=$(cat "$1")
  "${sudo[@]}" kill "$pid" 2>/dev/null || true
  while "${sudo[@]}" kill -0 "$pid" 2>/dev/null; do
    ((++tries <= 300)) || break
    sleep 0.1
  done
}

# A docker daemon of the file's own, with its data, state and socket in FOLDER and no network;
# stop_dockerd stops it by its pid and removes what it made. What it makes outside its folder, unless it
# was there before: containerd's shim writes to /run/docker and /run/containerd whatever the exec root, and
# the daemon makes cgroup folders.
start_dockerd() { # folder
  export daemon=$1 left_before
  left_before=$(docker_leftovers)
  mkdir "$daemon"
  "${sudo[@]}" dockerd --iptables=false --ip6tables=false --bridge=none --storage-driver=vfs \
    --exec-opt native.cgroupdriver=cgroupfs --data-root "$daemon/data" --exec-root "$daemon/exec" \
    --pidfile "$daemon/docker.pid" -H "unix://$daemon/docker.sock" >"$daemon/dockerd.log" 2>&1 3>&- &
  local tries=0
  until docker version >/dev/null 2>&1; do
    ((++tries <= 300)) || fail "dockerd did not start: $(tail -5 "$daemon/dockerd.log")"
    sleep 0.1
  done
}

# Debian's client, whatever else is on the PATH, talking to the file's daemon, with the login in
# DOCKER_CONFIG when it is set; Debian 12 has no buildx, so docker builds with its classic builder.
docker() {
  "${sudo[@]}" env DOCKER_BUILDKIT=0 ${DOCKER_CONFIG:+DOCKER_CONFIG="$DOCKER_CONFIG"} /usr/bin/docker \
    -H "unix://$daemon/docker.sock" "$@"
}

# What docker leaves outside its own folder, one path a line.
docker_leftovers() {
  find /run/docker /run/containerd -maxdepth 0 2>/dev/null || true
  find /sys/fs/cgroup -maxdepth 2 -type d -name 'docker*' 2>/dev/null || true
}

stop_dockerd() {
  [ -d "${daemon:-}" ] || return 0
  stop_process "$daemon/docker.pid"
  local path
  while IFS= read -r path; do
    if [[ $path == /sys/fs/cgroup/* ]]; then
      "${sudo[@]}" find "$path" -depth -type d -exec rmdir {} + 2>/dev/null || true
    else
      "${sudo[@]}" rm -rf --one-file-system "$path"
    fi
  done < <(comm -13 <(echo "$left_before") <(docker_leftovers))
  "${sudo[@]}" rm -rf --one-file-system "$daemon"
}

# Flips one byte in the middle of a file.
flip_byte() { # file
  local at=$(($(stat -c %s "$1") / 2)) byte
  byte=$(od -An -tu1 -j "$at" -N1 "$1")
  # shellcheck disable=SC2059  # the format is the byte's octal escape
  printf "$(printf '\\%03o' $((byte ^ 1)))" | dd of="$1" bs=1 seek="$at" conv=notrunc status=none
}
