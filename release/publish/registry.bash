# SPDX-FileCopyrightText: 2026 The Larkmoor developers
#
# SPDX-License-Identifier: MIT

# shellcheck shell=bash

# The image on a registry, LARKMOOR_IMAGE, pushed by skopeo and signed by GPG simple signing into a
# lookaside store in the folder, under signatures/, which is written first, so that no tag names an image
# whose signature is not served. One signature names the release's tag and the image's digest; a policy
# that matches the repository accepts it under every tag. It is dated by the build's timestamp, and a
# digest that has a signature gets no other.

# shellcheck source=release/publish/names.bash
source "${BASH_SOURCE[0]%/*}/names.bash"

# The family's folder in the served folder, the lookaside store.
registry_folder=signatures
registry=${LARKMOOR_IMAGE:-}
registry_tags=""

# Before the folder changes: the registry named as a repository, its tags listed, and the release's tag,
# which never moves, not already another image's.
registry_check() {
  local listed
  [ -n "$registry" ] || return 0
  command -v skopeo >/dev/null || stop "LARKMOOR_IMAGE is set, and skopeo pushes the image: install it (sudo apt-get install skopeo)"
  [[ $registry =~ ^([a-z0-9-]+(\.[a-z0-9-]+)*(:[0-9]+)?)/[a-z0-9]+([._/-][a-z0-9]+)*$ ]] &&
    [[ ${BASH_REMATCH[1]} == *[.:]* || ${BASH_REMATCH[1]} == localhost ]] ||
    stop "LARKMOOR_IMAGE=${registry@Q}: name a repository on a registry, HOST/PATH without a tag, such as larkmoor.invalid/larkmoor"
  # A repository that holds no image yet is not found.
  if listed=$(skopeo list-tags "docker://$registry" 2>&1); then
    registry_tags=$(jq -r '.Tags // [] | .[]' <<<"$listed")
  elif ! grep -q -e '(Not Found)' -e NAME_UNKNOWN <<<"$listed"; then
    echo "$listed" >&2
    stop "the tags of $registry cannot be listed, as above: log in with skopeo login, or set REGISTRY_AUTH_FILE"
  fi
  if grep -qxF "$RELEASE" <<<"$registry_tags" && ! registry_names_image "$RELEASE"; then
    stop "$registry:$RELEASE is already pushed as another image: raise the version, or the package revision"
  fi
}

# Whether a tag of the registry names the image.
registry_names_image() { # tag
  local raw
  grep -qxF "$1" <<<"$registry_tags" || return 1
  raw=$(skopeo inspect --raw "docker://$registry:$1") || stop "the image $registry:$1 cannot be read, as above"
  [ "sha256:$(printf %s "$raw" | sha256sum | cut -d' ' -f1)" = "$image_digest" ]
}

# Whether an entry of the folder is the lookaside store's, as publishing writes it.
registry_known() { # type, path, link target
  case $1 in
    d) [[ $2 =~ ^$registry_folder(/[A-Za-z0-9._@=-]+)*$ ]] ;;
    f) [[ $2 =~ ^$registry_folder/.+/signature-[0-9]+$ ]] ;;
    *) false ;;
  esac
}

# Checks an image's signature that registry_known says is the store's against the folder's key.
registry_verify() { # path in the folder
  verified_signature "$1" "is not an image's signature made by the folder's key $folder_key"
}

# A rotated key signs each image's claims again.
registry_rotate() {
  local signature claims=$scratch/claims
  while IFS= read -r -d '' signature; do
    rm -f -- "$claims"
    gpgv --quiet --keyring "$vouching_keys" --output "$claims" -- "$signature" 2>/dev/null
    sign --sign --output "$(temporary "$signature")" "$claims"
    rotated+=("$signature")
  done < <(find "$repository/$registry_folder" -type f -name 'signature-*' -print0 2>/dev/null)
}

# Pushes the archive under a tag, unless the tag names the image already.
registry_tag() { # tag
  registry_names_image "$1" ||
    skopeo copy --quiet --preserve-digests "oci-archive:$IMAGE_PATH" "docker://$registry:$1"
}

# The signature, then the release's tag, then each tag that moves to the newest release whose tag begins
# with PREFIX: VERSION to its newest revision, MAJOR.MINOR and MAJOR to their newest version, latest to
# the newest.
registry_publish() {
  local signatures releases moving tag prefix
  [ -n "$registry" ] || return 0
  signatures=$repository/$registry_folder/${registry#*/}@sha256=${image_digest#sha256:}
  if ! compgen -G "$signatures/signature-*" >/dev/null; then
    mkdir -p "$signatures"
    jq -n -c -j --arg reference "$registry:$RELEASE" --arg digest "$image_digest" --argjson timestamp "$epoch" \
      --arg creator "$NAME publish-repository" '{critical: {identity: {"docker-reference": $reference},
        image: {"docker-manifest-digest": $digest}, type: "atomic container signature"},
        optional: {creator: $creator, timestamp: $timestamp}}' >"$scratch/signed-image"
    sign --sign --output "$(temporary "$signatures/signature-1")" "$scratch/signed-image"
    rename_into_place "$signatures/signature-1"
  fi
  releases=$( { grep -E '^[0-9]+\.[0-9]+\.[0-9]+-[0-9]+$' <<<"$registry_tags" || true; echo "$RELEASE"; } | sort -uV)
  registry_tag "$RELEASE"
  for moving in "$VERSION $VERSION-" "${VERSION%.*} ${VERSION%.*}." "${VERSION%%.*} ${VERSION%%.*}." "latest "; do
    read -r tag prefix <<<"$moving"
    if [ "$(awk -v prefix="$prefix" 'index($0, prefix) == 1' <<<"$releases" | tail -n 1)" = "$RELEASE" ]; then
      registry_tag "$tag"
    fi
  done
}
