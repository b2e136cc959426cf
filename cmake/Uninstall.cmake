# SPDX-FileCopyrightText: 2026 The Larkmoor developers
#
# SPDX-License-Identifier: MIT

# An exact uninstall for `cmake --install`. Each install keeps its own record under its prefix, in
# share/larkmoor/: each file it wrote, with its checksum, and each folder it had to create, all relative to
# the prefix. Beside the record it installs uninstall.cmake, which removes just those files, if nothing
# has changed them since, and those folders, once they are empty; then the record and itself. So whoever
# made an install owns its record, installs into different prefixes never meet, and an uninstall needs
# neither the build folder nor the user who built it. The packages leave all of this out (Packages.cmake).

include_guard(GLOBAL)

set(install_record_folder ${CMAKE_INSTALL_DATADIR}/${PROJECT_NAME})

# Before the install rules: note which of the folders that the files go to (relative to the prefix) do
# not exist yet. A folder given as an absolute path, as Fedora's %cmake gives them, counts relative to the
# prefix when it lies under it; one outside the prefix is not the install's to remove.
function(begin_install_record)
  set(install_folders "")
  foreach(folder IN LISTS ARGN ITEMS ${install_record_folder})
    if(IS_ABSOLUTE "${folder}")
      cmake_path(IS_PREFIX CMAKE_INSTALL_PREFIX "${folder}" NORMALIZE under_prefix)
      if(NOT under_prefix)
        continue()
      endif()
      cmake_path(RELATIVE_PATH folder BASE_DIRECTORY "${CMAKE_INSTALL_PREFIX}")
    endif()
    while(NOT folder STREQUAL "" AND NOT folder STREQUAL ".")
      list(APPEND install_folders ${folder})
      cmake_path(GET folder PARENT_PATH folder)
    endwhile()
  endforeach()
  list(REMOVE_DUPLICATES install_folders)
  configure_file(${PROJECT_SOURCE_DIR}/release/install-record.cmake.in install-record.cmake @ONLY)
  configure_file(${PROJECT_SOURCE_DIR}/release/uninstall.cmake.in uninstall.cmake @ONLY)
  install(CODE "include(\"${PROJECT_BINARY_DIR}/install-record.cmake\")\nnote_new_folders()"
          COMPONENT uninstall-record)
endfunction()

# After the install rules: install the uninstall script and write the record beside it.
function(end_install_record)
  install(FILES ${PROJECT_BINARY_DIR}/uninstall.cmake DESTINATION ${install_record_folder}
          COMPONENT uninstall-record)
  install(CODE "write_install_record()" COMPONENT uninstall-record)
endfunction()
