#!/usr/bin/env bats

# SPDX-FileCopyrightText: 2026 The Larkmoor developers
#
# SPDX-License-Identifier: MIT

# The container image, as docker loads, runs and builds on it, with a docker daemon of the file's own: its
# data, state and socket in a temporary folder, no network, and stopped at the end, leaving nothing.
# Build the image first: cmake --workflow --preset image. Needs root, or sudo, and Debian's docker.io.

load helpers

setup_file() {
  export image
  image=build/package/$(artifact image)
  built_by image "$image"
  start_dockerd "$BATS_FILE_TMPDIR/docker"
}

# Stops the daemon by its pid, with the images that the checks made, and checks that it leaves nothing
# behind.
teardown_file() {
  local id
  for id in $(docker image ls --quiet | sort -u); do docker rmi --force "$id" >/dev/null; done
  stop_dockerd
  [ ! -e "$daemon" ]
  assert_equal "$(docker_leftovers)" "$left_before"
}

# The image in the daemon, loaded by the README's block or, where a check runs alone, here.
image_loaded() {
  docker image inspect "larkmoor:$version" >/dev/null 2>&1 || docker load --quiet --input "$image" >/dev/null
}

@test "the README's docker block loads the image archive and runs it" {
  # Debian's client, talking to this file's daemon.
  run -0 "${sudo[@]}" env PATH=/usr/bin:/bin DOCKER_HOST="unix://$daemon/docker.sock" \
    bash -c "$(user_block 'one, for root and the `docker` group):')"
  assert_line "Loaded image: larkmoor:$version"
  assert_line '  HOME=/'
}

@test "docker runs it with the environment it is given" {
  image_loaded
  run -0 docker run --rm --network=none -e FOO=bar "larkmoor:$version"
  assert_regex "$output" $'^\n  [^\n]'  # the listing's empty first line
  assert_line '  FOO=bar'
  assert_line '  HOME=/'
}

@test "docker runs it read-only as nobody" {
  image_loaded
  run -0 docker run --rm --network=none --read-only --user 65534:65534 "larkmoor:$version"
  assert_line '  HOME=/'
}

@test "the README's COPY --from puts the program into another image, built by the classic builder" {
  image_loaded
  local context=$BATS_TEST_TMPDIR/context
  mkdir "$context"
  {
    echo 'FROM scratch'
    user_block 'To put the program into another image:'
    echo 'ENTRYPOINT ["/usr/local/bin/larkmoor"]'
  } >"$context/Dockerfile"
  grep -q '^COPY --from=larkmoor.invalid/larkmoor:' "$context/Dockerfile"
  # The registry's name for the image loaded here, so that the classic builder finds it without a pull.
  docker tag "larkmoor:$version" "larkmoor.invalid/larkmoor:$version"
  docker build --network=none --tag larkmoor-copy "$context"
  run -0 docker run --rm --network=none -e FOO=bar larkmoor-copy
  assert_line '  FOO=bar'
}
