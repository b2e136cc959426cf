# SPDX-FileCopyrightText: 2026 The Larkmoor developers
#
# SPDX-License-Identifier: MIT

# Run by cpack once it has staged the files of the dynamic build: in its .deb, the documents go where dpkg
# expects them for the package, /usr/share/doc/larkmoor-dynamic, rather than where an install puts them.
if(NOT CPACK_GENERATOR STREQUAL "DEB")
  return()
endif()
file(GLOB_RECURSE copyright LIST_DIRECTORIES false "${CPACK_TEMPORARY_DIRECTORY}/*copyright")
list(FILTER copyright INCLUDE REGEX "/${CPACK_LARKMOOR_DOCDIR}/copyright$")
foreach(file IN LISTS copyright)
  cmake_path(GET file PARENT_PATH documents)
  cmake_path(GET documents PARENT_PATH folder)
  file(RENAME "${documents}" "${folder}/${CPACK_PACKAGE_NAME}")
endforeach()
