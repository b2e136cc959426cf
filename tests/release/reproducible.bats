#!/usr/bin/env bats

# SPDX-FileCopyrightText: 2026 The Larkmoor developers
#
# SPDX-License-Identifier: MIT

# The same sources give the same bytes: every package, the image and the program of a dynamic build,
# built in two fresh clones of the project's last commit, the second with the clock a day later
# (faketime), in two time zones and by two users (the second is nobody when this runs as root, and root,
# through sudo, when it runs as a user; makepkg runs as an unused id for root).

load helpers

artifacts=(build/package/larkmoor build/dynamic/larkmoor)
for kind in deb tarball rpm image sbom source-tarball arch-package pkgbuild; do artifacts+=("build/package/$(artifact "$kind")"); done

# Clones the project into FOLDER and builds everything there as USER, in time zone TZ, with the clock
# moved by OFFSET (as faketime reads it), then prints the checksums of what it built. The files' own
# times stay as the filesystem has them (NO_FAKE_STAT), as a build a day later would find them.
build_all() { # folder, user, time zone, offset
  git clone -q "$PWD" "$1"
  local as_user=(runuser -u "$2" --)
  if [ "$2" = "$(id -un)" ]; then as_user=(); else "${sudo[@]}" chown -R "$2": "$1"; fi
  (cd "$1" && "${sudo[@]}" "${as_user[@]}" env HOME="$1" TZ="$3" NO_FAKE_STAT=1 faketime -f "$4" bash -c \
    'for preset in package package-rpm image package-arch; do cmake --workflow --preset "$preset" >/dev/null; done &&
      cmake -S . -B build/dynamic -DLARKMOOR_STATIC=OFF -DBUILD_TESTING=OFF >/dev/null && cmake --build build/dynamic >/dev/null' &&
    sha256sum "${artifacts[@]}")
}

setup_file() {
  local other=nobody
  [ "$(id -u)" -eq 0 ] || other=root
  # The other user's clone is in a folder that user can reach.
  export first=$BATS_FILE_TMPDIR/first second
  second=$(mktemp -d)
  chmod 755 "$second"
  build_all "$first" "$(id -un)" UTC +0 >"$BATS_FILE_TMPDIR/first.sha256"
  build_all "$second/clone" "$other" Pacific/Kiritimati +1d >"$BATS_FILE_TMPDIR/second.sha256"
}

teardown_file() {
  "${sudo[@]}" rm -rf --one-file-system "$second"
}

@test "two builds, a day apart, in two time zones and by two users, give the same bytes" {
  cat "$BATS_FILE_TMPDIR/first.sha256"
  run -0 diff "$BATS_FILE_TMPDIR/first.sha256" "$BATS_FILE_TMPDIR/second.sha256"
  [ "$(wc -l <"$BATS_FILE_TMPDIR/first.sha256")" -eq "${#artifacts[@]}" ]
}

@test "the packages built by a user are owned by root, as the first build's are" {
  run -0 bash -c 'tar -tvzf "$1"/build/package/*-linux-*.tar.gz --numeric-owner | awk "\$2 != \"0/0\""' _ "$second/clone"
  assert_output ""
}

@test "sources with no history at all, neither .git nor a git archive's commit, are dated by the fixed timestamp" {
  local copy=$BATS_TEST_TMPDIR/copy
  mkdir "$copy"
  git ls-files -z | xargs -0 cp --parents -t "$copy"
  cmake -S "$copy" -B "$copy/build" -DBUILD_TESTING=OFF >/dev/null
  grep -q '  Tue, 22 Dec 2026 00:00:00 +0000$' "$copy/build/changelog"
}

@test "sources unpacked from the source tarball build the Arch package from that tarball, and from no other" {
  local tarball unpacked=$BATS_TEST_TMPDIR/unpacked
  tarball=$first/build/package/$(artifact source-tarball)
  mkdir "$unpacked"
  tar -xzf "$tarball" -C "$unpacked"
  local sources=$unpacked/larkmoor-$version
  cmake -S "$sources" -B "$sources/build" -DBUILD_TESTING=OFF -DLARKMOOR_SOURCE_TARBALL="$tarball" >/dev/null
  run -0 grep -E '^(SOURCE_TARBALL|ARCH_PACKAGE|PKGBUILD)=' "$sources/build/release-description"
  assert_equal "${#lines[@]}" 3
  # A tarball of other sources: the same tree, of another commit.
  sed -i 's/^\([0-9]*\) [0-9a-f]*$/\1 0123456789abcdef0123456789abcdef01234567/' "$sources/release/source-commit"
  tar -C "$unpacked" -czf "$BATS_TEST_TMPDIR/other.tar.gz" "larkmoor-$version"
  tar -xzf "$tarball" -C "$unpacked"
  run -1 cmake -S "$sources" -B "$BATS_TEST_TMPDIR/other" -DBUILD_TESTING=OFF -DLARKMOOR_SOURCE_TARBALL="$BATS_TEST_TMPDIR/other.tar.gz"
  output=$(tr -s ' \n' ' ' <<<"$output")  # as cmake wraps its errors
  assert_output --partial "LARKMOOR_SOURCE_TARBALL=$BATS_TEST_TMPDIR/other.tar.gz is not the tarball of these sources, $(artifact source-tarball): give the one that they were unpacked from"
}

@test "the caller's SOURCE_DATE_EPOCH dates the packages" {
  SOURCE_DATE_EPOCH=1 cmake -S . -B "$BATS_TEST_TMPDIR/epoch" -DBUILD_TESTING=OFF >/dev/null
  grep -q '^ -- .*  Thu, 01 Jan 1970 00:00:01 +0000$' "$BATS_TEST_TMPDIR/epoch/changelog"
}

@test "configuring another user's clone, which git refuses, stops with one line that says how to mark it safe" {
  run -1 env HOME="$BATS_TEST_TMPDIR" cmake -S "$second/clone" -B "$BATS_TEST_TMPDIR/refused" -DBUILD_TESTING=OFF
  output=$(tr -s ' \n' ' ' <<<"$output")  # as cmake wraps its errors
  assert_output --partial "as it belongs to another user: build as that user, or mark it safe with git config --global --add safe.directory $second/clone"
}

@test "an edit to the changelog is built without a fresh configure" {
  local clone=$BATS_TEST_TMPDIR/clone
  git clone -q "$PWD" "$clone"
  cmake -S "$clone" -B "$clone/build" -DBUILD_TESTING=OFF >/dev/null
  cmake --build "$clone/build" --target documents >/dev/null
  sed -i '0,/^- /s//- An item added since the configure.\n- /' "$clone/CHANGELOG.md"
  cmake --build "$clone/build" --target documents >/dev/null
  grep -q 'An item added since the configure' "$clone/build/changelog"
}
