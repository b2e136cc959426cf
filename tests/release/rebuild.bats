#!/usr/bin/env bats

# SPDX-FileCopyrightText: 2026 The Larkmoor developers
#
# SPDX-License-Identifier: MIT

# Anyone can rebuild a release from what its folder publishes alone. The release is built in a fresh
# Debian 12 root from a clone, with the packages that the maintainers' document names for its presets, and
# published with a throwaway key; the document's rebuild block then runs, as it is written, in another
# fresh root with no clone, against the folder served on 127.0.0.1. Both roots are made from the mirror
# alike, so that the rebuild can install every package at the record's version, and an artifact that
# differs then takes in something that the record does not carry.

load helpers

setup_file() {
  throwaway_keys
  export built=$BATS_FILE_TMPDIR/built rebuilt=$BATS_FILE_TMPDIR/rebuilt served=$BATS_FILE_TMPDIR/served
  export record=$BATS_FILE_TMPDIR/record
  serve "$served"
  build_root "$built"
  local packages
  packages=$(preset_packages package package-rpm image package-arch)
  in_root "$built" root "" "apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq \
    --no-install-recommends $packages >/dev/null"
  "${sudo[@]}" git clone -q "$PWD" "$built/root/larkmoor"
  in_root "$built" root larkmoor 'for preset in package package-rpm image package-arch; do
      cmake --workflow --preset "$preset" >/dev/null || exit; done && cmake --build --preset package --target build-record >/dev/null'
  # The root's build, published from here, where its paths are under the root.
  local description=$BATS_FILE_TMPDIR/release-description
  sed "s|=/root/larkmoor/|=$built/root/larkmoor/|" "$built/root/larkmoor/build/package/release-description" >"$description"
  setup
  cp "$built_BUILD_RECORD_PATH" "$record"
  LARKMOOR_SIGNING_KEY=publisher@larkmoor.invalid LARKMOOR_REPOSITORY=$served/repo LARKMOOR_REPOSITORY_URL=$url/repo \
    bash release/publish-repository.sh "$description" "$PWD" >"$BATS_FILE_TMPDIR/publish.log"
}

# The root's release, as its build describes it, under the root: built_DEB_PATH and the rest.
setup() { read_release "$BATS_FILE_TMPDIR/release-description" built_; }

teardown_file() {
  stop_serving
  local root
  for root in "$built" "$rebuilt"; do
    if mountpoint -q "$root/proc"; then "${sudo[@]}" umount "$root/proc"; fi
    if mountpoint -q "$root"; then "${sudo[@]}" umount "$root"; fi
    leave_root "$root"
  done
  gpgconf --kill all
}

# A fresh root that is a mount point of its own, as a build machine's is, and as the Arch package's build
# as root needs for a mount namespace of its own.
build_root() { # folder
  fresh_root "$1"
  "${sudo[@]}" umount "$1/proc"
  "${sudo[@]}" mount --bind "$1" "$1"
  "${sudo[@]}" mount -t proc proc "$1/proc"
}

# The Debian packages that the presets need, as the maintainers' document's table of presets names them.
preset_packages() { # preset...
  local preset
  for preset; do
    sed -n "s/^| \`$preset\` | [^|]* | \`\([a-z0-9.+ -]*\)\` |\$/\1/p" doc/maintainers.md | tr -s ' ' '\n'
  done | sort -u | tr '\n' ' '
}

# The record's checksums: one line for each artifact, its checksum, size and name.
checksums() { awk '/^[^ ]/ { on = $0 == "Checksums-Sha256:"; next } on' "$record"; }

@test "the build record names every artifact that SHA256SUMS names, with its checksum, and the build's packages" {
  local name sum record_sum
  while read -r sum name; do
    [ "$name" != "${built_BUILD_RECORD##*/}" ] || continue
    record_sum=$(checksums | awk -v name="$name" '$3 == name { print $1 }')
    if [ "$name" = "$built_RPM" ]; then
      # The published RPM is signed; the record gives the one built, and the digests that both share.
      assert_equal "$record_sum" "$(sha256sum <"$built_RPM_PATH" | cut -d' ' -f1)"
      grep -qxF " $(rpm -qp --nosignature --qf '%{SHA256HEADER} %{PAYLOADDIGEST}' "$served/repo/rpm/$name") $name" "$record"
    else
      assert_equal "$record_sum" "$sum"
    fi
  done <"$served/repo/SHA256SUMS"
  # Every package that the presets need and the release that the root is, each at the root's version.
  local package missing=()
  for package in $(preset_packages package package-rpm image package-arch) g++-12 libc6-dev libstdc++-12-dev base-files; do
    awk -v entry=" $package (= $("${sudo[@]}" chroot "$built" dpkg-query -W -f '${Version}' "$package"))" \
      '$0 == entry || $0 == entry "," { found = 1 } END { exit !found }' "$record" ||
      missing+=("$package")
  done
  assert_equal "${missing[*]}" ""
  grep -qxF "Build-Distribution: debian 12 (bookworm)" "$record"
  grep -qxF "Source-Commit: $(git rev-parse HEAD)" "$record"
  grep -qxF "Build-Compile-Flags: $built_COMPILE_FLAGS" "$record"
  run -0 rpm -qp --nosignature --qf '%{OPTFLAGS}' "$served/repo/rpm/$built_RPM"
  assert_output "$built_COMPILE_FLAGS"
}

@test "the maintainers' rebuild block, in a fresh root with no clone, finds every published artifact identical" {
  build_root "$rebuilt"
  [ ! -e "$rebuilt/usr/bin/git" ]
  # The packages that the first root downloaded, which apt checks as it would a download.
  "${sudo[@]}" cp "$built"/var/cache/apt/archives/*.deb "$rebuilt/var/cache/apt/archives/"
  local rebuild
  rebuild=$(block doc/maintainers.md 'On Debian 12, as root or as a user with sudo, in a new folder:' |
    sed "s|https://larkmoor.invalid/packages|$url/repo|g" | with_publisher_key)
  run -0 in_root "$rebuilt" root "" "$rebuild"
  echo "$output"
  assert_line --regexp '^package: all [0-9]+ packages are the record.s$'
  local name count=0
  while read -r _ _ name; do
    assert_line --regexp "^identical: $(sed 's/[.+]/[&]/g' <<<"$name")( |$)"
    count=$((count + 1))
  done < <(checksums)
  assert_equal "$(grep -c '^identical: ' <<<"$output")" "$count"
}
