# An exact uninstall for `cmake --install`. The install records, beside the build, each file it wrote with
# its checksum and each folder it had to create; `cmake -P BUILD/uninstall.cmake` then removes just those
# files, if nothing has changed them since, and those folders, once they are empty. The packages leave
# the record out (see Packages.cmake), so building them never touches it.

# Before the install rules: note which of the folders that the files go to (relative to the prefix) do
# not exist yet.
function(begin_install_record)
  set(install_folders "")
  foreach(folder IN LISTS ARGN)
    while(NOT folder STREQUAL "")
      list(APPEND install_folders ${folder})
      cmake_path(GET folder PARENT_PATH folder)
    endwhile()
  endforeach()
  list(REMOVE_DUPLICATES install_folders)
  configure_file(${CMAKE_CURRENT_FUNCTION_LIST_DIR}/install-record.cmake.in install-record.cmake @ONLY)
  configure_file(${CMAKE_CURRENT_FUNCTION_LIST_DIR}/uninstall.cmake.in uninstall.cmake @ONLY)
  install(CODE "include(\"${PROJECT_BINARY_DIR}/install-record.cmake\")\nnote_new_folders()"
          COMPONENT uninstall-record)
endfunction()

# After the install rules: write the record.
function(end_install_record)
  install(CODE "write_install_record()" COMPONENT uninstall-record)
endfunction()
