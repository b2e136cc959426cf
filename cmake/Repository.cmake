# SPDX-FileCopyrightText: 2026 The Larkmoor developers
#
# SPDX-License-Identifier: MIT

# The package repositories: `cmake --workflow --preset repository` builds every package and the image,
# then publishes them, signed, into a folder that a web server serves as it is (publish-repository.sh).

include_guard(GLOBAL)
include(Release)
include(Source)
include(Arch)
include(Image)

if(NOT LARKMOOR_STATIC)
  return()  # only the static build is published
endif()
add_custom_target(
  repository
  COMMAND bash ${PROJECT_SOURCE_DIR}/release/publish-repository.sh ${PROJECT_BINARY_DIR}/release-description
          ${PROJECT_SOURCE_DIR}
  VERBATIM USES_TERMINAL)
# The build record, made again once every artifact is built (build-record.sh); the repository publishes it
# beside them.
release_artifact(build_record BUILD_RECORD)
add_custom_target(build-record COMMAND bash ${PROJECT_SOURCE_DIR}/release/build-record.sh
                                       ${PROJECT_BINARY_DIR}/release-description VERBATIM)
add_dependencies(build-record image)
add_dependencies(repository build-record)
if(TARGET package-arch)
  add_dependencies(build-record package-arch)
endif()
if(TARGET source)
  add_dependencies(build-record source)  # a git clone, or the tarball given, has the sources' tarball
endif()
