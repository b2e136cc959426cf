# SPDX-FileCopyrightText: 2026 The Larkmoor developers
#
# SPDX-License-Identifier: MIT

# The package repositories: `cmake --workflow --preset repository` builds every package and the image,
# then publishes them, signed, into a folder that a web server serves as it is (publish-repository.sh).

if(NOT LARKMOOR_STATIC)
  return()  # the static build publishes the dynamic one too
endif()
add_custom_target(
  repository
  COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/publish-repository.sh ${PROJECT_BINARY_DIR}/release-description
          ${PROJECT_SOURCE_DIR}
  VERBATIM USES_TERMINAL)
add_dependencies(repository image)
if(TARGET package-arch)
  add_dependencies(repository package-arch)
endif()
if(TARGET source)
  add_dependencies(repository source)  # only a git clone makes the source tarball, which publishing needs
endif()
