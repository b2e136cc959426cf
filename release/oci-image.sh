#!/usr/bin/env bash

# SPDX-FileCopyrightText: 2026 The Larkmoor developers
#
# SPDX-License-Identifier: MIT

# Writes an OCI image archive of larkmoor: one layer with the program, installed and stripped as the
# packages install it, its copyright file with the licence texts it names, its SBOM, and what the SBOM's
# build wrote into BUILD/image-os for scanners (the Debian release and the dpkg stanzas of the embedded
# packages); the program as the entrypoint; no Env, working directory or user.
# Every date in it is the build's timestamp and nothing depends on the machine but its architecture, so
# the same sources give the same bytes.
# Usage: oci-image.sh DESCRIPTION, the build's release description, which names the image, the licence
# files and the components that install the program (REVISION is empty when git does not know it).
set -euo pipefail
command -v jq >/dev/null || { echo "oci-image.sh: the image's JSON is written by jq: install it (sudo apt-get install jq)" >&2; exit 1; }
# shellcheck source=release/release.bash
source "$(dirname "$0")/release.bash"
read_release "$1"
build=$BUILD output=$IMAGE_PATH

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
read -r -a components <<<"$COMPONENTS"
for component in "${components[@]}"; do
  cmake --install "$build" --prefix "$scratch/installed$PACKAGE_PREFIX" --component "$component" --strip >/dev/null
done
root=$scratch/root
# The paths that the release description gives, under the packages' prefix.
program=$PACKAGE_PREFIX/$INSTALLED_PROGRAM documents=$PACKAGE_PREFIX/$INSTALLED_DOCUMENTS
mkdir -p "$root${program%/*}" "$root$documents" "$scratch/image/blobs/sha256"
cp "$scratch/installed$program" "$root$program"
read -r -a licence_files <<<"$LICENCE_FILES"
for file in "${licence_files[@]}"; do cp "$scratch/installed$documents/$file" "$root$documents/"; done
# The SBOM and the records for scanners, where the build made them.
if [ -e "$scratch/installed$documents/$NAME.cdx.json" ]; then
  cp "$scratch/installed$documents/$NAME.cdx.json" "$root$documents/"
  cp -R "$build/image-os/." "$root/"
fi

# Entries sorted by name, owned by root, dated by the timestamp, with the modes Debian gives them.
reproducible_tar() {
  tar --create --format=ustar --sort=name --owner=0 --group=0 --numeric-owner --mtime="@$SOURCE_DATE_EPOCH" \
    --mode=u=rwX,go=rX "$@"
}
# JSON as jq writes it, compact and with no line feed after it, so that any text in a setting is quoted.
json() { jq -n -c -j "$@"; }
# Stores a blob under its digest and prints its descriptor: media type, digest and size.
blob() { # media type, file
  local digest
  digest=$(sha256sum "$2" | cut -d' ' -f1)
  mv "$2" "$scratch/image/blobs/sha256/$digest"
  json --arg type "$1" --arg digest "sha256:$digest" --argjson size "$(stat -c %s "$scratch/image/blobs/sha256/$digest")" \
    '{mediaType: $type, digest: $digest, size: $size}'
}
digest_of() { jq -r '.digest | ltrimstr("sha256:")' <<<"$1"; } # a descriptor's hex digest

mapfile -t top < <(cd "$root" && ls -A)
reproducible_tar -C "$root" -f "$scratch/layer.tar" "${top[@]}"
diff_id=sha256:$(sha256sum "$scratch/layer.tar" | cut -d' ' -f1)
gzip -9n "$scratch/layer.tar"
layer=$(blob application/vnd.oci.image.layer.v1.tar+gzip "$scratch/layer.tar.gz")

created=$(date -u -d "@$SOURCE_DATE_EPOCH" +%Y-%m-%dT%H:%M:%SZ)
labels=$(json --arg title "$NAME" --arg description "$DESCRIPTION" --arg version "$VERSION" --arg licenses "$LICENCE" \
  --arg created "$created" --arg revision "$REVISION" --arg url "$URL" --arg source "$SOURCE" \
  '{title: $title, description: $description, version: $version, licenses: $licenses, created: $created,
    url: $url, source: $source} + if $revision == "" then {} else {revision: $revision} end |
    with_entries(.key |= "org.opencontainers.image." + .)')
json --arg architecture "$OCI_ARCHITECTURE" --arg created "$created" --arg name "$NAME" --arg version "$VERSION" \
  --arg program "$program" --argjson labels "$labels" --arg diff_id "$diff_id" '{architecture: $architecture, os: "linux", created: $created,
    config: {Entrypoint: [$program], Labels: $labels}, rootfs: {type: "layers", diff_ids: [$diff_id]},
    history: [{created: $created, created_by: "\($name) \($version): the static program, its licences and its SBOM"}]}' \
  >"$scratch/config.json"
config=$(blob application/vnd.oci.image.config.v1+json "$scratch/config.json")

json --argjson config "$config" --argjson layer "$layer" --argjson labels "$labels" '{schemaVersion: 2,
  mediaType: "application/vnd.oci.image.manifest.v1+json", config: $config, layers: [$layer], annotations: $labels}' \
  >"$scratch/manifest.json"
manifest=$(blob application/vnd.oci.image.manifest.v1+json "$scratch/manifest.json")

cd "$scratch/image"
json '{imageLayoutVersion: "1.0.0"}' >oci-layout
# The reference annotations are the ones that podman and docker read for the image's name and tag.
json --argjson manifest "$manifest" --arg name "$NAME" --arg version "$VERSION" '{schemaVersion: 2,
  mediaType: "application/vnd.oci.image.index.v1+json", manifests: [$manifest + {annotations: {
    "io.containerd.image.name": "docker.io/library/\($name):\($version)", "org.opencontainers.image.ref.name": $version}}]}' \
  >index.json
json --arg config "blobs/sha256/$(digest_of "$config")" --arg tag "$NAME:$VERSION" \
  --arg layer "blobs/sha256/$(digest_of "$layer")" '[{Config: $config, RepoTags: [$tag], Layers: [$layer]}]' >manifest.json
reproducible_tar -f "$scratch/image.tar" oci-layout index.json manifest.json blobs
mv "$scratch/image.tar" "$output"
cd "${output%/*}"
sha256sum "${output##*/}" >"${output##*/}.sha256"
