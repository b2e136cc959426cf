# SPDX-FileCopyrightText: 2026 The Larkmoor developers
#
# SPDX-License-Identifier: MIT

# The container image: an OCI image archive whose one program, and entrypoint, is the static larkmoor,
# so that `podman run` or `docker run` lists just what the runtime hands over. The archive also carries
# the manifest.json that `docker load` reads, so podman and docker both load the same file.

if(NOT LARKMOOR_STATIC)
  return()  # an image that holds no shared libraries needs the static build
endif()
# OCI names the build machine's architecture as Go does.
set(image_architecture ${CMAKE_SYSTEM_PROCESSOR})
if(image_architecture STREQUAL "x86_64")
  set(image_architecture amd64)
endif()
set(image ${PROJECT_NAME}-${package_version}-linux-${CMAKE_SYSTEM_PROCESSOR}-image.tar)
# The image's settings change with every commit; kept in a file rather than on the command line, they
# make the image be built again rather than deleted when they change. The texts are quoted for the shell.
list(JOIN licence_file_names " " image_licence_files)
foreach(text IN ITEMS PROJECT_DESCRIPTION program_licence)
  string(REPLACE "'" "'\\''" quoted_${text} "${${text}}")
endforeach()
file(CONFIGURE OUTPUT image-settings @ONLY CONTENT [[
NAME=@PROJECT_NAME@
VERSION=@PROJECT_VERSION@
PACKAGE_REVISION=@LARKMOOR_PACKAGE_REVISION@
DESCRIPTION='@quoted_PROJECT_DESCRIPTION@'
LICENCE='@quoted_program_licence@'
LICENCE_FILES='@image_licence_files@'
ARCHITECTURE=@image_architecture@
URL=@PROJECT_HOMEPAGE_URL@
SOURCE=@source_repository_url@
SOURCE_DATE_EPOCH=@source_date_epoch@
REVISION=@source_revision@
]])
add_custom_command(
  OUTPUT ${image} ${image}.sha256
  COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/oci-image.sh ${PROJECT_BINARY_DIR}/image-settings ${PROJECT_BINARY_DIR}
          ${image}
  DEPENDS larkmoor documents ${sbom} ${PROJECT_BINARY_DIR}/portable/copyright ${licence_texts}
          ${PROJECT_BINARY_DIR}/image-settings ${CMAKE_CURRENT_LIST_DIR}/oci-image.sh
  VERBATIM)
add_custom_target(image DEPENDS ${image})
