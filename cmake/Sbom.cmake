# SPDX-FileCopyrightText: 2026 The Larkmoor developers
#
# SPDX-License-Identifier: MIT

# The software bill of materials of the static build: a CycloneDX SBOM (sbom.cmake.in) that names what the
# program embeds, so that a scanner that reads it sees the C library and the C++ runtime that otherwise
# hide in a static program. One SBOM serves every static artifact, as they all ship the same program: it
# stands beside them in the build folder, and the packages and the image carry it in the documents'
# folder. A dynamic build has none: it embeds no library, and a distribution's package of it names those
# that it uses.

include_guard(GLOBAL)
include(Release)
include(Documents)

if(NOT LARKMOOR_STATIC)
  return()
endif()
# The package manager that tells which package holds each embedded library, and its version: dpkg, where
# it holds the C library, as on Debian, and not where it is installed beside another package manager.
find_program(DPKG_QUERY dpkg-query)
if(DPKG_QUERY)
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libc.a OUTPUT_VARIABLE c_library
                  OUTPUT_STRIP_TRAILING_WHITESPACE)
  file(REAL_PATH "${c_library}" c_library)
  execute_process(COMMAND ${DPKG_QUERY} --search "${c_library}" RESULT_VARIABLE dpkg_holds_c_library
                  OUTPUT_QUIET ERROR_QUIET)
endif()
if(NOT DPKG_QUERY OR NOT dpkg_holds_c_library EQUAL 0)
  message(STATUS "No SBOM: dpkg cannot tell here which packages the embedded libraries come from")
  return()
endif()
release_artifact(sbom SBOM)
# What sbom.cmake.in names: the project, its supplier and the licences.
project_contacts(source_repository_url bug_tracker_url maintainer_name maintainer_email)
embedded_licences(glibc_licence gcc_licence)
described(program_licence LICENCE)
configure_file(${PROJECT_SOURCE_DIR}/release/sbom.cmake.in sbom.cmake @ONLY)
add_custom_command(
  OUTPUT ${sbom}
  COMMAND ${CMAKE_COMMAND} -DPROGRAM=$<TARGET_FILE:larkmoor> -DOUTPUT=${PROJECT_BINARY_DIR}/${sbom}
          -DIMAGE_OS=${PROJECT_BINARY_DIR}/image-os -P sbom.cmake
  DEPENDS larkmoor ${PROJECT_BINARY_DIR}/sbom.cmake
  VERBATIM)
# It reads the build machine's packages and release, which a plain build leaves alone: it is made for the
# image, and for the packages when they install it.
add_custom_target(sbom DEPENDS ${sbom})
install(CODE "execute_process(COMMAND [==[${CMAKE_COMMAND}]==] --build [==[${PROJECT_BINARY_DIR}]==] --target sbom
                              COMMAND_ERROR_IS_FATAL ANY)"
        COMPONENT sbom EXCLUDE_FROM_ALL)
described(documents_folder INSTALLED_DOCUMENTS)
install(FILES ${PROJECT_BINARY_DIR}/${sbom} DESTINATION ${documents_folder} RENAME ${PROJECT_NAME}.cdx.json
        COMPONENT sbom EXCLUDE_FROM_ALL)
