#!/usr/bin/env bats

# SPDX-FileCopyrightText: 2026 The Larkmoor developers
#
# SPDX-License-Identifier: MIT

# The container image, as docker loads, runs and builds on it, with a docker daemon of the file's own: its
# data, state and socket in a temporary folder, no network, and stopped at the end, leaving nothing.
# Build the image first: cmake --workflow --preset image. Needs root, or sudo, and Debian's docker.io.

load helpers

setup_file() {
  # What dockerd makes outside its own folder, unless it was there before: containerd's shim writes to
  # /run/docker and /run/containerd whatever the exec root, and the daemon makes cgroup folders.
  export daemon=$BATS_FILE_TMPDIR/docker left_before
  left_before=$(leftovers)
  export image=build/package/larkmoor-$package_version-linux-$machine-image.tar
  built_by image "$image"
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

teardown_file() {
  stop_daemon
}

# Debian's client, whatever else is on the PATH, talking to this file's daemon; Debian 12 has no buildx,
# so docker builds with its classic builder.
docker() { "${sudo[@]}" env DOCKER_BUILDKIT=0 /usr/bin/docker -H "unix://$daemon/docker.sock" "$@"; }

# What docker leaves outside its own folder, one path a line.
leftovers() {
  find /run/docker /run/containerd -maxdepth 0 2>/dev/null || true
  find /sys/fs/cgroup -maxdepth 2 -type d -name 'docker*' 2>/dev/null || true
}

# Stops the daemon by its pid and removes what it made.
stop_daemon() {
  [ -d "${daemon:-}" ] || return 0
  if [ -e "$daemon/docker.pid" ]; then
    local pid tries=0
    pid=$(cat "$daemon/docker.pid")
    "${sudo[@]}" kill "$pid" || true
    while "${sudo[@]}" kill -0 "$pid" 2>/dev/null; do
      ((++tries <= 300)) || break
      sleep 0.1
    done
  fi
  local path
  while IFS= read -r path; do
    if [[ $path == /sys/fs/cgroup/* ]]; then
      "${sudo[@]}" find "$path" -depth -type d -exec rmdir {} + 2>/dev/null || true
    else
      "${sudo[@]}" rm -rf --one-file-system "$path"
    fi
  done < <(comm -13 <(echo "$left_before") <(leftovers))
  "${sudo[@]}" rm -rf --one-file-system "$daemon"
}

@test "the README's docker block loads the image archive and runs it" {
  # Debian's client, talking to this file's daemon.
  run -0 "${sudo[@]}" env PATH=/usr/bin:/bin DOCKER_HOST="unix://$daemon/docker.sock" \
    bash -c "$(block README.md 'one, for root and the `docker` group):')"
  assert_line "Loaded image: larkmoor:$version"
  assert_line '  HOME=/'
}

@test "docker runs it with the environment it is given" {
  run -0 docker run --rm --network=none -e FOO=bar "larkmoor:$version"
  assert_regex "$output" $'^\n  [^\n]'  # the listing's empty first line
  assert_line '  FOO=bar'
  assert_line '  HOME=/'
}

@test "docker runs it read-only as nobody" {
  run -0 docker run --rm --network=none --read-only --user 65534:65534 "larkmoor:$version"
  assert_line '  HOME=/'
}

@test "the README's COPY --from puts the program into another image, built by the classic builder" {
  local context=$BATS_TEST_TMPDIR/context
  mkdir "$context"
  {
    echo 'FROM scratch'
    block README.md 'To put the program into another image:'
    echo 'ENTRYPOINT ["/usr/local/bin/larkmoor"]'
  } >"$context/Dockerfile"
  grep -q '^COPY --from=' "$context/Dockerfile"
  docker build --network=none --tag larkmoor-copy "$context"
  run -0 docker run --rm --network=none -e FOO=bar larkmoor-copy
  assert_line '  FOO=bar'
}

@test "dockerd stops by its pid and leaves nothing behind" {
  docker rmi larkmoor-copy "larkmoor:$version"
  stop_daemon
  [ ! -e "$daemon" ]
  assert_equal "$(leftovers)" "$left_before"
}
