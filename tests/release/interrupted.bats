#!/usr/bin/env bats

# SPDX-FileCopyrightText: 2026 The Larkmoor developers
#
# SPDX-License-Identifier: MIT

# Publications of a later release into a folder that holds the release, as its clients meet them when
# they do not end as planned: stopped by SIGTERM and SIGKILL at each moment that matters, two at once, and
# on a filesystem with room for the new release alone, or without it. Each must leave a folder that gpgv,
# apt, dnf and zypper read whole, and that the next publication finishes. Builds what it publishes, from
# the presets package, package-rpm, image and package-arch; needs root, or sudo, and debootstrap.

load helpers
load repositories

setup_file() {
  repositories_setup
  # apt reads the folders from a Debian root of its own.
  fresh_root "$apt_root"
  later_release
}

teardown_file() {
  repositories_teardown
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
  assert_line "publish-repository: another publication holds '$served/locked': wait until it ends, then publish again"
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
  "${sudo[@]}" mount -t tmpfs -o size=64m,mode=0755 tmpfs "$folder"
  "${sudo[@]}" cp -a "$BATS_FILE_TMPDIR/earlier/." "$folder/"
  "${sudo[@]}" head -c 20000000 /dev/urandom | "${sudo[@]}" tee "$folder/files/larkmoor-0.9.0-linux-$machine-image.tar" >/dev/null
  # An earlier release file, so SHA256SUMS names it, signed again by the publisher.
  local sums=$folder/checksums/current
  echo "$(sha256sum <"$folder/files/larkmoor-0.9.0-linux-$machine-image.tar" | cut -d' ' -f1)  larkmoor-0.9.0-linux-$machine-image.tar" |
    "${sudo[@]}" tee -a "$sums/SHA256SUMS" >/dev/null
  gpg --batch --quiet --yes --faked-system-time "$epoch!" --local-user publisher@larkmoor.invalid --detach-sign --armor \
    --output - "$sums/SHA256SUMS" 2>/dev/null | "${sudo[@]}" tee "$sums/SHA256SUMS.asc" >/dev/null
  used=$(df --block-size=1 --output=used "$folder" | tail -1)
  "${sudo[@]}" mount -o remount,size=$((used + $2)) "$folder"
}

# The bytes that the later release adds to a folder: its files, and room for the indexes.
later_release_bytes() {
  local bytes
  bytes=$(described_paths "$BATS_FILE_TMPDIR"/later/build/package | xargs -d '\n' stat -c %s | awk '{ total += $1 } END { print total }')
  echo $((bytes + 1000000))
}

@test "a folder on a filesystem of its own, with room for the new release but not for a copy of the earlier, is published into" {
  small_filesystem fs-room "$(later_release_bytes)"
  run publish_later "$served/fs-room"
  assert_success
  whole fs-room
  apt_reads fs-room | grep " $later_version-$revision " >/dev/null
  gpgv --keyring "$served/fs-room/larkmoor.gpg" "$served/fs-room/SHA256SUMS.asc" "$served/fs-room/SHA256SUMS"
  [ -s "$served/fs-room/files/larkmoor-0.9.0-linux-$machine-image.tar" ]
}

@test "without room for the new release, the publication says so in one line and loses nothing" {
  small_filesystem fs-full $(($(later_release_bytes) / 4))
  run publish_later "$served/fs-full"
  assert_failure
  assert_output --partial 'No space left on device'
  [ "$(grep -c '^publish-repository: ' <<<"$output")" -eq 1 ]
  whole fs-full
  [ -s "$served/fs-full/files/larkmoor-0.9.0-linux-$machine-image.tar" ]
}
