# SPDX-FileCopyrightText: 2026 The Larkmoor developers
#
# SPDX-License-Identifier: MIT

# The source tarball that distributions' recipes build from, with a .sha256 file: git archive of the
# commit being built, whose release/source-commit dates its build, compressed so that the same commit gives
# the same bytes, and with the changelog whose heading dates the release. Only a git clone whose last
# commit dates the build makes it: the tree is that commit, and sources unpacked from a tarball into a
# packager's own repository are not.

include_guard(GLOBAL)
include(Release)
include(Timestamp)

# Sources unpacked from the release's tarball, as a rebuilder has them, take that tarball as it was
# published, which git alone could make again, so that the artifacts built from it, the Arch package and
# its PKGBUILD, are the release's.
set(LARKMOOR_SOURCE_TARBALL "" CACHE FILEPATH
    "The source tarball that these sources were unpacked from, for a build without git to build from")
sources_dated_by_git(source_dated_by_git)
if(NOT LARKMOOR_STATIC OR NOT (source_dated_by_git OR LARKMOOR_SOURCE_TARBALL))
  return()  # the static build's folder holds the release
endif()
release_artifact(source_tarball SOURCE_TARBALL)
if(NOT source_dated_by_git)
  execute_process(COMMAND tar -xzOf ${LARKMOOR_SOURCE_TARBALL} ${PROJECT_NAME}-${PROJECT_VERSION}/release/source-commit
                  OUTPUT_VARIABLE tarball_commit RESULT_VARIABLE tarball_unreadable ERROR_QUIET)
  file(READ ${PROJECT_SOURCE_DIR}/release/source-commit source_commit_file)
  if(tarball_unreadable OR NOT tarball_commit STREQUAL source_commit_file)
    message(FATAL_ERROR "LARKMOOR_SOURCE_TARBALL=${LARKMOOR_SOURCE_TARBALL} is not the tarball of these "
                        "sources, ${source_tarball}: give the one that they were unpacked from")
  endif()
  add_custom_command(
    OUTPUT ${source_tarball} ${source_tarball}.sha256
    COMMAND ${CMAKE_COMMAND} -E copy ${LARKMOOR_SOURCE_TARBALL} ${source_tarball}
    COMMAND bash -c "sha256sum \"$1\" >\"$1.sha256\"" _ ${source_tarball}
    DEPENDS ${LARKMOOR_SOURCE_TARBALL}
    VERBATIM)
  add_custom_target(source ALL DEPENDS ${source_tarball})
  return()
endif()
described(source_revision REVISION)
file(CONFIGURE OUTPUT source-revision CONTENT "@source_revision@\n" @ONLY)
add_custom_command(
  OUTPUT ${source_tarball} ${source_tarball}.sha256
  # A failure of git archive fails the build, rather than leaving a tarball of nothing.
  COMMAND bash -c "set -o pipefail && git -C \"$1\" archive --format=tar --prefix=\"$2\"/ --add-file=\"$5\" \"$3\" -- :^CHANGELOG.md | gzip -9n >\"$4.made\" && mv \"$4.made\" \"$4\" && sha256sum \"$4\" >\"$4.sha256\""
          _ ${PROJECT_SOURCE_DIR} ${PROJECT_NAME}-${PROJECT_VERSION} ${source_revision} ${source_tarball}
          ${PROJECT_BINARY_DIR}/CHANGELOG.md
  DEPENDS ${PROJECT_BINARY_DIR}/source-revision ${PROJECT_BINARY_DIR}/CHANGELOG.md
  VERBATIM)
add_custom_target(source ALL DEPENDS ${source_tarball})
