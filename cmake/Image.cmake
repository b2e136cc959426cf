# SPDX-FileCopyrightText: 2026 The Larkmoor developers
#
# SPDX-License-Identifier: MIT

# The container image: an OCI image archive whose one program, and entrypoint, is the static larkmoor,
# so that `podman run` or `docker run` lists just what the runtime hands over. The archive also carries
# the manifest.json that `docker load` reads, so podman and docker both load the same file.

include_guard(GLOBAL)
include(Release)
include(Documents)
include(Sbom)

if(NOT LARKMOOR_STATIC)
  return()  # an image that holds no shared libraries needs the static build
endif()
release_artifact(image IMAGE)
described(sbom SBOM)
licence_texts(licence_texts)
add_custom_command(
  OUTPUT ${image} ${image}.sha256
  # The release's description changes with every commit, so the image is made again, not deleted.
  COMMAND bash ${PROJECT_SOURCE_DIR}/release/oci-image.sh ${PROJECT_BINARY_DIR}/release-description
  DEPENDS larkmoor documents ${sbom} ${PROJECT_BINARY_DIR}/portable/copyright ${licence_texts}
          ${PROJECT_BINARY_DIR}/release-description ${PROJECT_SOURCE_DIR}/release/oci-image.sh
          ${PROJECT_SOURCE_DIR}/release/release.bash
  VERBATIM)
add_custom_target(image DEPENDS ${image})
