#!/usr/bin/env bash

# SPDX-FileCopyrightText: 2026 The Larkmoor developers
#
# SPDX-License-Identifier: MIT

# Writes an OCI image archive of larkmoor: one layer with /usr/bin/NAME, installed and stripped as the
# packages install it, its copyright file with the licence texts it names, its SBOM, and what the SBOM's
# build wrote into BUILD/image-os for scanners (the Debian release and the dpkg stanzas of the embedded
# packages); NAME as the entrypoint; no Env, working directory or user.
# Every date in it is SOURCE_DATE_EPOCH and nothing depends on the machine but ARCHITECTURE, so the same
# sources give the same bytes.
# Usage: oci-image.sh SETTINGS BUILD OUTPUT, where SETTINGS sets NAME, VERSION, DESCRIPTION, LICENCE,
# ARCHITECTURE, SOURCE_DATE_EPOCH and REVISION (empty when git does not know it).
set -euo pipefail
# shellcheck source=/dev/null
source "$1"
build=$2 output=$3

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
for component in Unspecified portable sbom; do
  cmake --install "$build" --prefix "$scratch/installed/usr" --component "$component" --strip >/dev/null
done
root=$scratch/root
mkdir -p "$root/usr/bin" "$root/usr/share/doc/$NAME" "$scratch/image/blobs/sha256"
cp "$scratch/installed/usr/bin/$NAME" "$root/usr/bin/"
cp "$scratch/installed/usr/share/doc/$NAME/"{copyright,LGPL-2.1,GPL-3,GCC-exception-3.1,$NAME.cdx.json} \
  "$root/usr/share/doc/$NAME/"
cp -R "$build/image-os/." "$root/"

# Entries sorted by name, owned by root, dated by the timestamp, with the modes Debian gives them.
reproducible_tar() {
  tar --create --format=ustar --sort=name --owner=0 --group=0 --numeric-owner --mtime="@$SOURCE_DATE_EPOCH" \
    --mode=u=rwX,go=rX "$@"
}
# Stores a blob under its digest and prints its descriptor: media type, digest and size.
blob() { # media type, file
  local digest
  digest=$(sha256sum "$2" | cut -d' ' -f1)
  mv "$2" "$scratch/image/blobs/sha256/$digest"
  printf '{"mediaType":"%s","digest":"sha256:%s","size":%d}' "$1" "$digest" \
    "$(stat -c %s "$scratch/image/blobs/sha256/$digest")"
}
digest_of() { sed 's/.*"digest":"sha256:\([^"]*\)".*/\1/' <<<"$1"; } # a descriptor's hex digest

reproducible_tar -C "$root" -f "$scratch/layer.tar" etc usr var
diff_id=sha256:$(sha256sum "$scratch/layer.tar" | cut -d' ' -f1)
gzip -9n "$scratch/layer.tar"
layer=$(blob application/vnd.oci.image.layer.v1.tar+gzip "$scratch/layer.tar.gz")

created=$(date -u -d "@$SOURCE_DATE_EPOCH" +%Y-%m-%dT%H:%M:%SZ)
labels=$(printf '"org.opencontainers.image.%s":"%s",' title "$NAME" description "$DESCRIPTION" \
  version "$VERSION" licenses "$LICENCE" created "$created")
if [ -n "$REVISION" ]; then labels+="\"org.opencontainers.image.revision\":\"$REVISION\","; fi
labels="{${labels%,}}"
printf '{"architecture":"%s","os":"linux","created":"%s","config":{"Entrypoint":["/usr/bin/%s"],"Labels":%s},%s,%s}' \
  "$ARCHITECTURE" "$created" "$NAME" "$labels" \
  "\"rootfs\":{\"type\":\"layers\",\"diff_ids\":[\"$diff_id\"]}" \
  "\"history\":[{\"created\":\"$created\",\"created_by\":\"$NAME $VERSION: the static program, its licences and its SBOM\"}]" \
  >"$scratch/config.json"
config=$(blob application/vnd.oci.image.config.v1+json "$scratch/config.json")

printf '{"schemaVersion":2,"mediaType":"application/vnd.oci.image.manifest.v1+json","config":%s,"layers":[%s],"annotations":%s}' \
  "$config" "$layer" "$labels" >"$scratch/manifest.json"
manifest=$(blob application/vnd.oci.image.manifest.v1+json "$scratch/manifest.json")

cd "$scratch/image"
printf '{"imageLayoutVersion":"1.0.0"}' >oci-layout
# The reference annotations are the ones that podman and docker read for the image's name and tag.
printf '{"schemaVersion":2,"mediaType":"application/vnd.oci.image.index.v1+json","manifests":[%s]}' \
  "${manifest%\}},\"annotations\":{\"io.containerd.image.name\":\"docker.io/library/$NAME:$VERSION\",\"org.opencontainers.image.ref.name\":\"$VERSION\"}}" \
  >index.json
printf '[{"Config":"blobs/sha256/%s","RepoTags":["%s:%s"],"Layers":["blobs/sha256/%s"]}]' \
  "$(digest_of "$config")" "$NAME" "$VERSION" "$(digest_of "$layer")" >manifest.json
reproducible_tar -f "$scratch/image.tar" oci-layout index.json manifest.json blobs
cd "$build"
mv "$scratch/image.tar" "$output"
sha256sum "$output" >"$output.sha256"
