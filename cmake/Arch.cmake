# SPDX-FileCopyrightText: 2026 The Larkmoor developers
#
# SPDX-License-Identifier: MIT

# The Arch Linux package, NAME-VERSION-REVISION-x86_64.pkg.tar.zst with a .sha256 file, and the PKGBUILD
# that builds it from the source tarball, NAME-VERSION-REVISION.PKGBUILD, as Arch's own packages are built
# (arch-package.sh).

if(NOT TARGET source OR NOT CMAKE_SYSTEM_PROCESSOR STREQUAL "x86_64")
  return()  # the PKGBUILD builds from the source tarball, which only a git clone makes, for x86_64 alone
endif()
# The tarball's checksum is known once it is built.
set(source_sha256 @source_sha256@)
list(TRANSFORM program_licences PREPEND "'" OUTPUT_VARIABLE pkgbuild_licences)
list(TRANSFORM pkgbuild_licences APPEND "'")
list(JOIN pkgbuild_licences " " pkgbuild_licences)
list(JOIN licence_file_names "," pkgbuild_licence_files)
configure_file(${CMAKE_CURRENT_LIST_DIR}/PKGBUILD.in arch/PKGBUILD.in @ONLY)
string(REPLACE "'" "'\\''" quoted_maintainer "${LARKMOOR_MAINTAINER}")
file(CONFIGURE OUTPUT arch-settings @ONLY CONTENT [[
NAME=@PROJECT_NAME@
VERSION=@PROJECT_VERSION@
PACKAGE_REVISION=@LARKMOOR_PACKAGE_REVISION@
SOURCE_DATE_EPOCH=@source_date_epoch@
MAINTAINER='@quoted_maintainer@'
]])
set(arch_package ${PROJECT_NAME}-${package_version}-x86_64.pkg.tar.zst)
add_custom_command(
  OUTPUT ${arch_package} ${arch_package}.sha256 ${PROJECT_NAME}-${package_version}.PKGBUILD
  COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/arch-package.sh ${PROJECT_BINARY_DIR}/arch-settings ${PROJECT_BINARY_DIR}
  DEPENDS ${source_tarball} ${PROJECT_BINARY_DIR}/arch/PKGBUILD.in ${PROJECT_BINARY_DIR}/arch-settings
          ${CMAKE_CURRENT_LIST_DIR}/makepkg.conf ${CMAKE_CURRENT_LIST_DIR}/arch-package.sh
  VERBATIM)
add_custom_target(package-arch DEPENDS ${arch_package})
