# SPDX-FileCopyrightText: 2026 The Larkmoor developers
#
# SPDX-License-Identifier: MIT

# shellcheck shell=bash

# The release files that no package manager reads, under files/: the binary tarballs, the image and its
# manifest, the SBOM, the PKGBUILD and the build record.

# shellcheck source=release/publish/names.bash
source "${BASH_SOURCE[0]%/*}/names.bash"

# The family's folder in the served folder.
files_folder=files

# The files, with the image's manifest, whose digest names the image on a registry, as the archive holds it.
files_prepare() {
  local manifest=$scratch/$IMAGE_MANIFEST
  tar -xOf "$IMAGE_PATH" "blobs/sha256/${image_digest#sha256:}" >"$manifest"
  files_released=("$TARBALL_PATH" "$IMAGE_PATH" "$SBOM_PATH" "$PKGBUILD_PATH" "$manifest"
    "$BUILD_RECORD_PATH")
  local file sum
  # The build record vouches for this build's artifacts as they are, not as an earlier build left them.
  for file in "$SOURCE_TARBALL_PATH" "$DEB_PATH" "$TARBALL_PATH" "$RPM_PATH" "$SBOM_PATH" "$IMAGE_PATH" \
    "$ARCH_PACKAGE_PATH" "$PKGBUILD_PATH" "$manifest"; do
    sum=$(sha256sum <"$file")
    grep -qxF " ${sum%% *} $(stat -c %s -- "$file") ${file##*/}" "$BUILD_RECORD_PATH" ||
      stop "${BUILD_RECORD_PATH@Q} does not name ${file##*/} as it is built: make the record again, cmake --build --preset package --target build-record"
  done
  for file in "${files_released[@]}"; do release_file "$file" "$files_folder"; done
}

# Whether an entry of the folder is one of files/, as publishing writes it.
files_known() { # type, path, link target
  case $1 in
    d) [ "$2" = "$files_folder" ] ;;
    f) [[ $2 =~ ^$files_folder/$safe_name$ ]] ;;
    *) false ;;
  esac
}

# Checks a file of files/ against the signed checksums.
files_verify() { known_release_file "$1"; } # path in the folder

files_publish() {
  local file
  for file in "${files_released[@]}"; do
    add_release_file "$file"
  done
}
