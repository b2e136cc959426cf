#!/usr/bin/env bats

# SPDX-FileCopyrightText: 2026 The Larkmoor developers
#
# SPDX-License-Identifier: MIT

# The container image, as podman loads and runs it. Build it and the .deb first:
#   cmake --workflow --preset image && cmake --workflow --preset package
# Running it needs root, or sudo.

load helpers

setup_file() {
  export state=$BATS_FILE_TMPDIR/podman
  note_podman_machine "$BATS_FILE_TMPDIR"
  export image deb
  image=build/package/$(artifact image) deb=build/package/$(artifact deb)
  built_by image "$image"
  built_by package "$deb"
  mkdir -p "$state/tmp" "$BATS_FILE_TMPDIR/image"
  tar -xf "$image" -C "$BATS_FILE_TMPDIR/image"
  skopeo inspect "oci-archive:$image" >"$BATS_FILE_TMPDIR/inspect"
}

# podman as this machine allows it: storage of its own, cgroupfs and runc, no network, and limits that it
# need not raise.
setup() {
  podman=("${sudo[@]}" podman --storage-driver vfs --root "$state/storage" --runroot "$state/run"
    --tmpdir "$state/tmp" --cgroup-manager=cgroupfs --runtime runc --events-backend file)
  run_image=("${podman[@]}" run --rm --network=none --pull=never --ulimit nofile=1024:1024
    --ulimit nproc=1024:1024)
}

# Removes what podman leaves: its storage, the cgroup folders it made and its cache; then checks that
# nothing of what it made is left.
teardown_file() {
  setup
  if [ -e "$state/storage" ]; then "${podman[@]}" rmi --all >/dev/null || true; fi
  remove_podman_state "$state" "$BATS_FILE_TMPDIR"
  assert_equal "$(podman_left "$BATS_FILE_TMPDIR")" ""
  [ ! -e "$state" ]
}

layer() { image_layer "$BATS_FILE_TMPDIR/image"; }

@test "the image has one layer, its architecture, its labels and no Env" {
  jq -e '.Layers | length == 1' "$BATS_FILE_TMPDIR/inspect"
  jq -e --arg version "$version" --arg arch "$debian_arch" --arg licence "$licence" '.Architecture == $arch and
    .Env == null and .Labels["org.opencontainers.image.version"] == $version and
    .Labels["org.opencontainers.image.licenses"] == $licence and
    (.Labels | has("org.opencontainers.image.title") and has("org.opencontainers.image.description") and
      has("org.opencontainers.image.created")) and
    .Labels["org.opencontainers.image.url"] == "https://larkmoor.invalid/" and
    .Labels["org.opencontainers.image.source"] == "https://larkmoor.invalid/git/larkmoor.git"' "$BATS_FILE_TMPDIR/inspect"
}

@test "any text in the release's description is quoted in the image's JSON" {
  local description='a "quoted" description, with a \ and a tab:	.'
  { grep -v -e '^DESCRIPTION=' -e '^IMAGE_PATH=' build/package/release-description &&
    printf 'DESCRIPTION=%s\nIMAGE_PATH=%s\n' "$description" "$BATS_TEST_TMPDIR/quoted.tar"; } >"$BATS_TEST_TMPDIR/description"
  bash release/oci-image.sh "$BATS_TEST_TMPDIR/description"
  run -0 skopeo inspect "oci-archive:$BATS_TEST_TMPDIR/quoted.tar"
  assert_equal "$(jq -r '.Labels["org.opencontainers.image.description"]' <<<"$output")" "$description"
}

@test "docker's manifest.json names the same image" {
  # docker load reads manifest.json, which skopeo reads for a docker archive.
  skopeo inspect "docker-archive:$image" |
    jq -e --arg version "$version" '.Labels["org.opencontainers.image.version"] == $version'
}

@test "the layer holds the .deb's program, the licences, the SBOM and the scanners' records, nothing else" {
  local files
  mapfile -t files < <(installed_files image usr/ modes)
  tar -tvzf "$(layer)" | awk '!/^d/ { print $1, $6 }' | same_files "the image's layer" "${files[@]}" \
    "-rw-r--r-- "{etc/{os-release,debian_version},var/lib/dpkg/status.d/{libc6-dev,libstdc++-12-dev,libgcc-12-dev}}
  tar -xzf "$(layer)" -C "$BATS_TEST_TMPDIR" "usr/$program_path"
  dpkg -x "$deb" "$BATS_TEST_TMPDIR/deb"
  cmp "$BATS_TEST_TMPDIR/usr/$program_path" "$BATS_TEST_TMPDIR/deb/usr/$program_path"
}

@test "every file in the archive and in its layer is dated as the image is" {
  local created
  created=$(jq -r '.Labels["org.opencontainers.image.created"]' "$BATS_FILE_TMPDIR/inspect")
  run -0 bash -c '{ tar -tvf "$1" --full-time && tar -tvzf "$2" --full-time; } | awk "{ print \$4, \$5 }" |
    sort -u' _ "$image" "$(layer)"
  assert_output "$(date -u -d "$created" '+%F %T')"
}

# The image in podman's storage, loaded by the README's block or, where a check runs alone, here.
image_loaded() {
  "${podman[@]}" image exists "larkmoor:$version" || "${podman[@]}" load --quiet --input "$image" >/dev/null
}

@test "the README's podman block loads it and runs it, with this machine's settings in podman's files" {
  podman_settings "$BATS_TEST_TMPDIR" "$state"
  run -0 "${sudo[@]}" env CONTAINERS_CONF="$BATS_TEST_TMPDIR/containers.conf" \
    CONTAINERS_STORAGE_CONF="$BATS_TEST_TMPDIR/storage.conf" bash -c "$(user_block \
    'Load and run it with podman, where Debian'"'"'s `podman` package is installed:')"
  assert_line --partial "Loaded image: "
  assert_line '  HOME=/'
}

@test "podman runs it with the environment it is given" {
  image_loaded
  run -0 "${run_image[@]}" -e FOO=bar "larkmoor:$version"
  assert_regex "$output" $'^\n  [^\n]'  # the listing's empty first line
  assert_line '  FOO=bar'
  assert_line '  HOME=/'
}

@test "it runs read-only as nobody" {
  image_loaded
  run -0 "${run_image[@]}" --read-only --user 65534:65534 "larkmoor:$version"
  assert_line '  HOME=/'
}

@test "a reader that stops early ends the run" {
  image_loaded
  local big
  big=$(head -c 100000 /dev/zero | tr '\0' v)
  run bash -c 'timeout 60 "$@" | head -c 1 >/dev/null; echo "${PIPESTATUS[0]}"' _ \
    "${run_image[@]}" -e "BIG=$big" "larkmoor:$version"
  refute_output 124
  # The removal of a container whose reader has gone is left to processes of podman's own (conmon, and
  # the cleanup that it starts), which name the storage on their command lines.
  local tries=0
  while pgrep -f -- "$state/" >/dev/null || [ -n "$("${podman[@]}" ps --all --quiet)" ]; do
    ((++tries <= 300)) || fail "podman's processes did not end"
    sleep 0.1
  done
}
