# SPDX-FileCopyrightText: 2026 The Larkmoor developers
#
# SPDX-License-Identifier: MIT

# The Arch Linux package, NAME-VERSION-REVISION-x86_64.pkg.tar.zst with a .sha256 file, and the PKGBUILD
# that builds it from the source tarball, NAME-VERSION-REVISION.PKGBUILD, as Arch's own packages are built
# (arch-package.sh).

include_guard(GLOBAL)
include(Release)
include(Source)

described(arch_architecture ARCH_ARCHITECTURE)
if(NOT TARGET source OR NOT arch_architecture STREQUAL "x86_64")
  return()  # the PKGBUILD builds from the source tarball (Source.cmake), for x86_64 alone
endif()
# The tarball's checksum is known once it is built.
set(source_sha256 @source_sha256@)
described(program_licence LICENCE)
string(REPLACE " AND " ";" program_licences "${program_licence}")
list(TRANSFORM program_licences PREPEND "'" OUTPUT_VARIABLE pkgbuild_licences)
list(TRANSFORM pkgbuild_licences APPEND "'")
list(JOIN pkgbuild_licences " " pkgbuild_licences)
described(licence_files LICENCE_FILES)
string(REPLACE " " "," pkgbuild_licence_files "${licence_files}")
described(pkgbuild_components COMPONENTS)
described(package_prefix PACKAGE_PREFIX)
described(pkgbuild_documents INSTALLED_DOCUMENTS)
# In the PKGBUILD's own terms, as Arch's recipes name the package's folders.
string(REGEX REPLACE "/${PROJECT_NAME}$" "/$pkgname" pkgbuild_documents ${pkgbuild_documents})
configure_file(${PROJECT_SOURCE_DIR}/packaging/arch/PKGBUILD.in arch/PKGBUILD.in @ONLY)
release_artifact(arch_package ARCH_PACKAGE)
release_artifact(pkgbuild PKGBUILD)
described(source_tarball SOURCE_TARBALL)
add_custom_command(
  OUTPUT ${arch_package} ${arch_package}.sha256 ${pkgbuild}
  COMMAND bash ${PROJECT_SOURCE_DIR}/release/arch-package.sh ${PROJECT_BINARY_DIR}/release-description
  DEPENDS ${source_tarball} ${PROJECT_BINARY_DIR}/arch/PKGBUILD.in ${PROJECT_BINARY_DIR}/release-description
          ${PROJECT_SOURCE_DIR}/packaging/arch/makepkg.conf ${PROJECT_SOURCE_DIR}/release/arch-package.sh
          ${PROJECT_SOURCE_DIR}/release/release.bash
  VERBATIM)
add_custom_target(package-arch DEPENDS ${arch_package})
