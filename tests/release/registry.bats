#!/usr/bin/env bats

# SPDX-FileCopyrightText: 2026 The Larkmoor developers
#
# SPDX-License-Identifier: MIT

# The image on a registry, as podman, docker and a Pod manifest take it: pushed and signed by the
# repository preset with a throwaway key into a registry of the file's own, on 127.0.0.1 with TLS from a
# throwaway CA and a throwaway login, its signatures served from the repository folder. Builds what it
# publishes; needs root, or sudo, and Debian's docker-registry, podman, skopeo and docker.io.

load helpers

setup_file() {
  throwaway_keys
  export served=$BATS_FILE_TMPDIR/served state=$BATS_FILE_TMPDIR/podman
  export repo=$served/repo later=$BATS_FILE_TMPDIR/later
  note_podman_machine "$BATS_FILE_TMPDIR"
  serve "$served"
  mkdir "$BATS_FILE_TMPDIR/home"
  podman_settings "$BATS_FILE_TMPDIR" "$state"
  start_registry
  export image
  image=build/package/$(artifact image)
  publish_with_image . >"$BATS_FILE_TMPDIR/publish.log"
  start_dockerd "$BATS_FILE_TMPDIR/docker"
  docker login --username publisher --password-stdin "$registry" <"$BATS_FILE_TMPDIR/tls/password" >/dev/null
  export digest
  digest=$(tar -xOf "$image" index.json | jq -r '.manifests[0].digest')
  signature_settings
}

# Stops the daemons and removes what they made: podman's storage, the cgroup folders it made and its
# cache, docker's, the registry and its certificates; then checks that nothing of it is left.
teardown_file() {
  if [ -e "$state/storage" ]; then
    podman pod rm --all --force >/dev/null || true
    podman rmi --all --force >/dev/null || true
  fi
  remove_podman_state "$state" "$BATS_FILE_TMPDIR"
  stop_dockerd
  stop_serving
  stop_process "$BATS_FILE_TMPDIR/registry.pid"
  local folder
  for folder in /etc/containers/certs.d /etc/docker/certs.d; do
    "${sudo[@]}" rm -rf "$folder/${registry:-none}"
  done
  for folder in $made_folders; do "${sudo[@]}" rmdir "$folder" 2>/dev/null || true; done
  gpgconf --kill all
  assert_equal "$(docker_leftovers)" "$left_before"
  assert_equal "$(podman_left "$BATS_FILE_TMPDIR")" ""
  [ ! -e "$state" ] && [ ! -e /etc/containers/certs.d/"$registry" ] && [ ! -e /etc/docker/certs.d/"$registry" ]
  run pgrep -f -- "$BATS_FILE_TMPDIR"
  assert_failure
}

# The registry, with a certificate from a throwaway CA that podman, skopeo and docker trust for its
# address alone, and a throwaway login that skopeo and podman read from REGISTRY_AUTH_FILE.
start_registry() {
  local tls=$BATS_FILE_TMPDIR/tls
  mkdir "$tls"
  openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=larkmoor-throwaway-ca -keyout "$tls/ca.key" \
    -out "$tls/ca.crt" 2>/dev/null
  openssl req -newkey rsa:2048 -nodes -subj /CN=127.0.0.1 -keyout "$tls/registry.key" -out "$tls/registry.csr" 2>/dev/null
  openssl x509 -req -days 1 -in "$tls/registry.csr" -CA "$tls/ca.crt" -CAkey "$tls/ca.key" -CAcreateserial \
    -extfile <(echo subjectAltName=IP:127.0.0.1) -out "$tls/registry.crt" 2>/dev/null
  htpasswd -Bbn publisher "$(openssl rand -hex 16 | tee "$tls/password")" >"$tls/htpasswd"
  cat >"$BATS_FILE_TMPDIR/registry.yml" <<CONFIG
version: 0.1
log: {level: info}
storage: {filesystem: {rootdirectory: $BATS_FILE_TMPDIR/registry}}
http:
  addr: 127.0.0.1:0
  tls: {certificate: $tls/registry.crt, key: $tls/registry.key}
auth: {htpasswd: {realm: larkmoor, path: $tls/htpasswd}}
CONFIG
  docker-registry serve "$BATS_FILE_TMPDIR/registry.yml" >"$BATS_FILE_TMPDIR/registry.log" 2>&1 3>&- &
  echo $! >"$BATS_FILE_TMPDIR/registry.pid"
  started "$BATS_FILE_TMPDIR/registry.log" 'listening on 127.0.0.1:[0-9]' 'the registry'
  export registry repository REGISTRY_AUTH_FILE=$BATS_FILE_TMPDIR/auth.json DOCKER_CONFIG=$BATS_FILE_TMPDIR/docker-config
  registry=127.0.0.1:$(sed -n 's/.*listening on 127.0.0.1:\([0-9]*\).*/\1/p' "$BATS_FILE_TMPDIR/registry.log")
  repository=$registry/larkmoor
  local folder
  export made_folders=""
  for folder in /etc/containers/certs.d /etc/docker/certs.d; do
    [ -e "$folder" ] || made_folders+=" $folder"
    "${sudo[@]}" install -D -m 0644 "$tls/ca.crt" "$folder/$registry/ca.crt"
  done
  skopeo login --username publisher --password-stdin "$registry" <"$tls/password" >/dev/null
}

# Builds and publishes the release in SOURCE into the served folder, and its image into the registry.
publish_with_image() { # source, the publisher's environment (VAR=VALUE)...
  build_and_publish "$1" "$repo" LARKMOOR_IMAGE="$repository" "${@:2}"
}

# The registry's tags, each with the digest of the image it names, one a line.
tags() {
  local tag
  for tag in $(skopeo list-tags "docker://$repository" | jq -r '.Tags[]' | sort -V); do
    echo "$tag sha256:$(skopeo inspect --raw "docker://$repository:$tag" | sha256sum | cut -d' ' -f1)"
  done
}

# The environment in which podman and docker run as this machine allows them, with the registry's login
# and podman's settings for the signatures under the home HOME: storage of its own, cgroupfs and runc, no
# network and limits that it need not raise, all from its files, so that the README's blocks run as written.
containers_env() {
  "${sudo[@]}" env PATH=/usr/bin:/bin HOME="$BATS_FILE_TMPDIR/home" REGISTRY_AUTH_FILE="$REGISTRY_AUTH_FILE" \
    CONTAINERS_CONF="$BATS_FILE_TMPDIR/containers.conf" CONTAINERS_STORAGE_CONF="$BATS_FILE_TMPDIR/storage.conf" \
    DOCKER_HOST="unix://${daemon:-none}/docker.sock" DOCKER_CONFIG="$DOCKER_CONFIG" "$@"
}
podman() { containers_env podman "$@"; }


# The README's block with the registry's name and the repository's address replaced by the local ones.
readme_here() {
  user_block "$1" | sed "s|larkmoor.invalid/larkmoor|$repository|g; s|https://larkmoor.invalid/packages|$url/repo|g" |
    with_publisher_key
}

# The README's signature settings for podman, with the home HOME and the folder pki for /etc.
signature_settings() {
  local home=$BATS_FILE_TMPDIR/home
  readme_here 'are kept:' | sed "s|/etc/pki/containers|$BATS_FILE_TMPDIR/pki|g;
    s|/etc/containers/registries.d|$home/.config/containers/registries.d|g" >"$BATS_FILE_TMPDIR/key-block"
  bash "$BATS_FILE_TMPDIR/key-block"
  readme_here 'Name the signatures'"'"' address in `/etc/containers/registries.d/larkmoor.yaml`:' \
    >"$home/.config/containers/registries.d/larkmoor.yaml"
  readme_here "(Debian's accepts every image, the \`default\` below):" |
    sed "s|/etc/pki/containers|$BATS_FILE_TMPDIR/pki|g" >"$BATS_FILE_TMPDIR/policy.json"
}

# The later release, its version raised in a clone and built there.
later_clone() {
  [ ! -d "$later" ] || return 0
  git clone -q "$PWD" "$later"
  bump_version "$later" "$(next_version "$version")"
}

# Pulls an image from the registry under a signature policy, from nothing held before.
pull() { # policy, tag
  podman rmi --all --force >/dev/null
  podman pull --quiet --signature-policy "$1" "$repository:$2"
}

@test "the preset pushes the archive's own manifest under the release's tag and the moving ones, and SHA256SUMS names its digest" {
  local tag expected=()
  for tag in "${version%%.*}" "${version%.*}" "$version" "$package_version" latest; do
    expected+=("$tag $digest")
  done
  assert_equal "$(tags)" "$(printf '%s\n' "${expected[@]}")"
  grep -qx "${digest#sha256:}  $(artifact image-manifest)" "$repo/SHA256SUMS"
  [ -s "$repo/signatures/larkmoor@sha256=${digest#sha256:}/signature-1" ]
}

@test "publishing again changes neither the folder nor the registry" {
  local before
  before=$( (cd "$repo" && find . ! -type d -printf '%p %s %T@\n' | sort) && tags)
  publish_with_image . >/dev/null
  assert_equal "$( (cd "$repo" && find . ! -type d -printf '%p %s %T@\n' | sort) && tags)" "$before"
}

@test "podman, under the README's policy, pulls the signed tags and refuses an unsigned image, another key and a tampered signature" {
  pull "$BATS_FILE_TMPDIR/policy.json" "$version"
  pull "$BATS_FILE_TMPDIR/policy.json" latest
  # An image of the same repository that nobody signed: the same one in docker's schema, another digest.
  skopeo copy --quiet --format v2s2 "oci-archive:$image" "docker://$repository:unsigned"
  run pull "$BATS_FILE_TMPDIR/policy.json" unsigned
  assert_failure
  assert_output --partial 'A signature was required, but no signature exists'
  # A policy that trusts another key.
  gpg --batch --export stranger@larkmoor.invalid >"$BATS_TEST_TMPDIR/stranger.gpg"
  sed "s|$BATS_FILE_TMPDIR/pki/larkmoor.gpg|$BATS_TEST_TMPDIR/stranger.gpg|" "$BATS_FILE_TMPDIR/policy.json" \
    >"$BATS_TEST_TMPDIR/stranger-policy.json"
  run pull "$BATS_TEST_TMPDIR/stranger-policy.json" "$version"
  assert_failure
  assert_output --partial 'Source image rejected: Invalid GPG signature'
  # The served signature with one byte changed: what podman says depends on the part of the signature
  # that the byte falls in, which differs with each throwaway key.
  local signature=$repo/signatures/larkmoor@sha256=${digest#sha256:}/signature-1
  cp -p "$signature" "$BATS_TEST_TMPDIR/signature"
  flip_byte "$signature"
  run pull "$BATS_FILE_TMPDIR/policy.json" "$version"
  cp -p "$BATS_TEST_TMPDIR/signature" "$signature"
  assert_failure
  assert_output --regexp 'Source image rejected: (Invalid GPG signature|Unexpected GPG signature count 0)'
}

@test "the README's podman block runs the image by name" {
  podman rmi --all --force >/dev/null
  run -0 containers_env bash -c "$(readme_here '`latest`, by name with podman:')"
  assert_line '  HOME=/'
}

@test "the README's Pod manifest runs under podman kube play, and the listing holds each entry that it sets" {
  local pod=$BATS_TEST_TMPDIR/pod
  mkdir "$pod"
  readme_here '`larkmoor-pod.yaml`, sets one of each:' >"$pod/larkmoor-pod.yaml"
  # Without a network, which kube play would otherwise make, as a CNI network in /etc/cni, for the pod.
  run -0 containers_env bash -c "cd '$pod' && $(readme_here 'shows the listing. podman runs the same file, without a cluster:' |
    sed 's/podman kube play /&--network none /')"
  podman kube down "$pod/larkmoor-pod.yaml" >/dev/null
  assert_line '  FROM_MANIFEST=hello from the manifest'
  assert_line '  POD_NAME=larkmoor'
  assert_line '  FROM_CONFIGMAP=hello from a ConfigMap'
  local name
  for name in $(sed -n 's/^ *- name: \([A-Z_]*\)$/\1/p' "$pod/larkmoor-pod.yaml"); do
    assert_line --regexp "^  $name="
  done
}

@test "docker pulls the image by name, and by the digest that the signed SHA256SUMS names, and runs it" {
  run -0 containers_env bash -c "$(readme_here 'The image, `larkmoor.invalid/larkmoor`, runs as it is pulled, with docker or podman:')"
  assert_line '  HOME=/'
  local check=$BATS_TEST_TMPDIR/check
  mkdir "$check"
  cp -L "$repo"/{larkmoor.gpg,SHA256SUMS,SHA256SUMS.asc} "$check/"
  run -0 containers_env bash -c "cd '$check' && $(readme_here 'current folder, then check them as in [Checking one file](#checking-one-file), and run the image by that digest:')"
  assert_line '  HOME=/'
  assert_equal "$(docker image inspect --format '{{index .RepoDigests 0}}' "$repository@$digest")" "$repository@$digest"
}

@test "a later release moves the moving tags and keeps the earlier release's, even when its publication fails after a push" {
  later_clone
  local later_version earlier
  later_version=$(next_version "$version")
  earlier=$(tags | grep -v '^unsigned ')
  # skopeo, losing its connection at its second copy: after the release's tag, before the moving ones.
  mkdir "$BATS_TEST_TMPDIR/bin"
  printf '%s\n' '#!/bin/sh' 'if [ "$1" = copy ]; then' '  echo "$*" >>"$COPIES"' \
    '  if [ "$(wc -l <"$COPIES")" -eq 2 ]; then echo "skopeo: connection lost" >&2; exit 1; fi' 'fi' \
    'exec /usr/bin/skopeo "$@"' >"$BATS_TEST_TMPDIR/bin/skopeo"
  chmod +x "$BATS_TEST_TMPDIR/bin/skopeo"
  touch "$BATS_TEST_TMPDIR/copies"
  run publish_with_image "$later" PATH="$BATS_TEST_TMPDIR/bin:$PATH" COPIES="$BATS_TEST_TMPDIR/copies"
  assert_failure
  assert_line --partial 'publish-repository: this step failed, and the folder is left whole'
  publish_with_image "$later" >/dev/null
  local new tag expected=()
  new=$(tar -xOf "$later/build/package/$(artifact image "$later_version-$revision")" index.json |
    jq -r '.manifests[0].digest')
  for tag in "${version%%.*}" "${version%.*}" "$version" "$package_version" "$later_version" \
    "$later_version-$revision" latest; do
    case $tag in
      "$version" | "$package_version") expected+=("$tag $digest") ;;
      *) expected+=("$tag $new") ;;
    esac
  done
  assert_equal "$(tags | grep -v '^unsigned ')" "$(printf '%s\n' "${expected[@]}")"
  [ "$earlier" != "$(tags | grep -v '^unsigned ')" ]
  pull "$BATS_FILE_TMPDIR/policy.json" latest
  [ -s "$repo/signatures/larkmoor@sha256=${new#sha256:}/signature-1" ]
}

@test "the same release from another commit stops with one line, and moves no tag" {
  later_clone
  tags | grep -q "^$(next_version "$version")-$revision " || publish_with_image "$later" >/dev/null
  local before
  before=$( (cd "$repo" && find . ! -type d -printf '%p %s %T@\n' | sort) && tags)
  echo >>"$later/README.md"
  git -C "$later" -c user.name=release -c user.email=release@larkmoor.invalid commit -q -am "Another commit"
  run publish_with_image "$later"
  assert_failure
  assert_equal "$(grep -c '^publish-repository:' <<<"$output")" 1
  assert_line "publish-repository: $repository:$(next_version "$version")-$revision is already pushed as another image: raise the version, or the package revision"
  assert_equal "$( (cd "$repo" && find . ! -type d -printf '%p %s %T@\n' | sort) && tags)" "$before"
}
