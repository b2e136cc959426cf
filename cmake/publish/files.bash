# SPDX-FileCopyrightText: 2026 The Larkmoor developers
#
# SPDX-License-Identifier: MIT

# shellcheck shell=bash disable=SC2034,SC2154  # the names that publish-repository.sh and folder.bash share

# The release files that no package manager reads, under files/: the binary tarballs, the image and its
# manifest, the SBOM, the PKGBUILD and the build record.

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
  for file in "${files_released[@]}"; do release_file "$file" files; done
}

# Sets known to yes where an entry of the folder is one of files/, as publishing writes it.
files_known() { # type, path, link target
  case $1 in
    d) if [ "$2" = files ]; then known=yes; fi ;;
    f)
      if [[ $2 =~ ^files/$safe_name$ ]]; then
        known_release_file "$2"
        known=yes
      fi
      ;;
  esac
}

files_publish() {
  local file
  for file in "${files_released[@]}"; do
    add "$file"
  done
}
