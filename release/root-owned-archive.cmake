# SPDX-FileCopyrightText: 2026 The Larkmoor developers
#
# SPDX-License-Identifier: MIT

# Run by cpack after it has built a .tar.gz: packs it again with GNU tar, which cpack's own archiver cannot
# be told to do, so that whoever builds it, every entry is owned by root (0/0), has the modes that Debian
# gives it and the build's timestamp, the entries are sorted by name, and the top folder comes first.

foreach(package IN LISTS CPACK_PACKAGE_FILES)
  if(NOT package MATCHES "\\.tar\\.gz$")
    continue()
  endif()
  set(tree ${package}.tree)
  file(REMOVE_RECURSE ${tree})
  file(MAKE_DIRECTORY ${tree}/${CPACK_PACKAGE_FILE_NAME})
  execute_process(COMMAND tar -xzf ${package} -C ${tree}/${CPACK_PACKAGE_FILE_NAME} COMMAND_ERROR_IS_FATAL ANY)
  execute_process(COMMAND tar --create --format=ustar --sort=name --owner=root:0 --group=root:0
                          --mtime=@$ENV{SOURCE_DATE_EPOCH} --mode=u=rwX,go=rX -C ${tree} ${CPACK_PACKAGE_FILE_NAME}
                  COMMAND gzip -9n OUTPUT_FILE ${package} COMMAND_ERROR_IS_FATAL ANY)
  file(REMOVE_RECURSE ${tree})
endforeach()
