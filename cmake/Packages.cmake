# SPDX-FileCopyrightText: 2026 The Larkmoor developers
#
# SPDX-License-Identifier: MIT

# The packages, each with a .sha256 file: a .deb, a .tar.gz of the installed tree and, for the static
# build only, which runs unchanged on any Linux distribution, an RPM (cpack -G RPM, which needs rpmbuild).
# Only the static build's packages are published. A dynamic build packs the same two of its own program
# under the same names, for a look at it; distributions package it from their recipes in packaging/.

include_guard(GLOBAL)
include(Release)
include(Timestamp)
include(Documents)
include(Sbom)

# The packages' one-line summary and description, which the distributions' recipes also take.
function(package_description summary_output text_output)
  set(${summary_output} "List the environment exactly as it was received" PARENT_SCOPE)
  set(${text_output} [[larkmoor writes the environment of its own process to standard output,
one indented entry per line, in the order received and byte for byte, to
show exactly which environment a shell, script, service manager, container
runtime, cron, sudo or CI hands to a new process. It exits 1 when its
output is lost.]] PARENT_SCOPE)
endfunction()
package_description(summary description)

set(CPACK_GENERATOR DEB TGZ)
set(CPACK_PACKAGE_NAME ${PROJECT_NAME})
set(CPACK_PACKAGE_VENDOR "Larkmoor maintainers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY ${PROJECT_DESCRIPTION})
set(CPACK_PACKAGE_DESCRIPTION ${description})
set(CPACK_STRIP_FILES ON)
# Each package is one of all the components that cpack-options.cmake names for its generator.
set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_RPM_COMPONENT_INSTALL ON)
set(CPACK_ARCHIVE_COMPONENT_INSTALL ON)
set(CPACK_PACKAGE_CHECKSUM SHA256)
set(CPACK_PACKAGE_RELOCATABLE OFF)
release_artifact(tarball TARBALL)
# The .tar.gz unpacks to a folder of its own name.
string(REGEX REPLACE "[.]tar[.]gz$" "" CPACK_PACKAGE_FILE_NAME ${tarball})

release_artifact(CPACK_DEBIAN_FILE_NAME DEB)
described(CPACK_DEBIAN_PACKAGE_ARCHITECTURE DEBIAN_ARCHITECTURE)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${LARKMOOR_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_RELEASE ${LARKMOOR_PACKAGE_REVISION})
if(NOT LARKMOOR_STATIC)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
endif()

if(LARKMOOR_STATIC)
  release_artifact(CPACK_RPM_FILE_NAME RPM)
endif()
described(CPACK_RPM_PACKAGE_ARCHITECTURE RPM_ARCHITECTURE)
set(CPACK_RPM_PACKAGE_RELEASE ${LARKMOOR_PACKAGE_REVISION})
set(CPACK_RPM_PACKAGE_SUMMARY ${summary})
set(CPACK_RPM_PACKAGE_DESCRIPTION ${CPACK_PACKAGE_DESCRIPTION})
described(CPACK_RPM_PACKAGE_LICENSE LICENCE)
set(CPACK_RPM_PACKAGE_GROUP Applications/System)
set(CPACK_RPM_PACKAGE_URL ${PROJECT_HOMEPAGE_URL})
set(CPACK_RPM_CHANGELOG_FILE ${PROJECT_BINARY_DIR}/rpm-changelog)
# A static executable needs nothing from the system; rpm's scan of it would ask for a dynamic loader.
set(CPACK_RPM_PACKAGE_AUTOREQ OFF)
# The installed paths as the packages have them, under their prefix.
described(package_prefix PACKAGE_PREFIX)
packaged_path(packaged_program INSTALLED_PROGRAM)
packaged_path(packaged_manual INSTALLED_MANUAL)
packaged_path(packaged_documents INSTALLED_DOCUMENTS)
# The RPM owns the manual but not the folders above it, up to the prefix, which the system's packages own.
set(CPACK_RPM_EXCLUDE_FROM_AUTO_FILELIST_ADDITION "")
cmake_path(GET packaged_manual PARENT_PATH folder)
cmake_path(GET folder PARENT_PATH above)
while(NOT folder STREQUAL package_prefix AND NOT folder STREQUAL above)
  list(PREPEND CPACK_RPM_EXCLUDE_FROM_AUTO_FILELIST_ADDITION ${folder})
  set(folder ${above})
  cmake_path(GET folder PARENT_PATH above)
endwhile()
set(CPACK_RPM_USER_FILELIST "%doc ${packaged_documents}/changelog.gz" "%doc ${packaged_manual}")
described(sbom SBOM)
if(sbom)
  list(APPEND CPACK_RPM_USER_FILELIST "%doc ${packaged_documents}/${PROJECT_NAME}.cdx.json")
endif()
# rpmlint's settings name the same licences, and their exceptions.
set(rpmlint_licences "")
set(rpmlint_exceptions "")
string(REPLACE " AND " ";" program_licences "${CPACK_RPM_PACKAGE_LICENSE}")
foreach(term IN LISTS program_licences)
  if(term MATCHES "^(.+) WITH (.+)$")
    list(APPEND rpmlint_licences "\"${CMAKE_MATCH_1}\"")
    list(APPEND rpmlint_exceptions "\"${CMAKE_MATCH_2}\"")
  else()
    list(APPEND rpmlint_licences "\"${term}\"")
  endif()
endforeach()
list(JOIN rpmlint_licences ", " rpmlint_licences)
list(JOIN rpmlint_exceptions ", " rpmlint_exceptions)
configure_file(${PROJECT_SOURCE_DIR}/packaging/rpm/rpmlint.toml.in rpmlint.toml @ONLY)
described(licence_file_names LICENCE_FILES)
string(REPLACE " " ";" licence_file_names "${licence_file_names}")
foreach(licence_name IN LISTS licence_file_names)
  list(APPEND CPACK_RPM_USER_FILELIST "%license ${packaged_documents}/${licence_name}")
endforeach()
# Dated by the build's timestamp, from a named build host, so that two builds give the same bytes; no
# build-id links, as the package owns only its own files. The header's flags are the program's own,
# not rpm's defaults, which nothing here was compiled with.
described(compile_flags COMPILE_FLAGS)
set(CPACK_RPM_SPEC_MORE_DEFINE "%define packager ${LARKMOOR_MAINTAINER}
%define optflags ${compile_flags}
%define use_source_date_epoch_as_buildtime 1
%define clamp_mtime_to_source_date_epoch 1
%define _buildhost reproducible
%define _build_id_links none")

# Only the .debs carry lintian's overrides, as only lintian reads them.
set(overrides "")
changelog_releases(releases)
if(releases EQUAL 1)
  list(APPEND overrides "# Not uploaded to Debian: there is no bug that its first release closes.\n"
       "${PROJECT_NAME}: initial-upload-closes-no-bugs\n")
endif()
if(LARKMOOR_STATIC)
  # lintian takes a static-pie executable for a shared library.
  string(REGEX REPLACE "^/" "" lintian_program "${packaged_program}")
  list(APPEND overrides "# A static-pie executable: it links no other library by design.\n"
       "${PROJECT_NAME}: shared-library-lacks-prerequisites [${lintian_program}]\n")
endif()
file(WRITE ${PROJECT_BINARY_DIR}/lintian-overrides ${overrides})
if(NOT overrides STREQUAL "")
  install(FILES ${PROJECT_BINARY_DIR}/lintian-overrides DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/lintian/overrides
          RENAME ${PROJECT_NAME} COMPONENT debian EXCLUDE_FROM_ALL)
endif()
if(LARKMOOR_STATIC)
  list(APPEND CPACK_POST_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/release/built-using.cmake)
  set(CPACK_LARKMOOR_COMPILER ${CMAKE_CXX_COMPILER})
endif()
list(APPEND CPACK_POST_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/release/root-owned-archive.cmake)
set(CPACK_PRE_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/release/date-staged-files.cmake)
described(source_date_epoch SOURCE_DATE_EPOCH)
configure_file(${PROJECT_SOURCE_DIR}/release/cpack-options.cmake.in cpack-options.cmake @ONLY)
set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_BINARY_DIR}/cpack-options.cmake)
include(CPack)
