# SPDX-FileCopyrightText: 2026 The Larkmoor developers
#
# SPDX-License-Identifier: MIT

# Included by the scripts that name what a static program embeds (built-using.cmake, sbom.cmake).

# The Debian package that holds a library which the compiler links statically, such as libc.a.
function(embedded_package compiler library output)
  execute_process(COMMAND "${compiler}" -print-file-name=${library} OUTPUT_VARIABLE path
                  OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
  file(REAL_PATH "${path}" path)
  execute_process(COMMAND dpkg-query --search "${path}" OUTPUT_VARIABLE owner COMMAND_ERROR_IS_FATAL ANY)
  string(REGEX REPLACE ":[^:]*: .*$" "" owner "${owner}")  # "libc6-dev:amd64: PATH"
  set(${output} ${owner} PARENT_SCOPE)
endfunction()
