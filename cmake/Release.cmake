# SPDX-FileCopyrightText: 2026 The Larkmoor developers
#
# SPDX-License-Identifier: MIT

# What the release is, said once: the machine's architecture as each family spells it, and the name of
# every artifact, which the modules that make them use. write_release_description() writes all of it,
# with the version, the timestamp and the licences, into the build folder's release-description, which
# the scripts that package and publish the release and its checks read rather than compose or find a
# name themselves (release.bash reads it).

set(release_architecture ${CMAKE_SYSTEM_PROCESSOR})
# Debian and OCI name the architectures as Go does; RPM and Arch Linux as the kernel does.
set(debian_architecture ${release_architecture})
if(release_architecture STREQUAL "x86_64")
  set(debian_architecture amd64)
elseif(release_architecture STREQUAL "aarch64")
  set(debian_architecture arm64)
endif()
set(oci_architecture ${debian_architecture})
set(rpm_architecture ${release_architecture})
set(arch_architecture ${release_architecture})

# The program and its manual, the documents of a portable install, and the SBOM: the components that
# every package but the .deb installs (the .deb takes the debian component in place of portable).
set(program_components program portable sbom)

set(release_stem ${PROJECT_NAME}-${package_version}-linux-${release_architecture})
set(release_deb ${PROJECT_NAME}_${package_version}_${debian_architecture}.deb)
# The .tar.gz unpacks to a folder of its own name.
set(release_tarball ${release_stem}.tar.gz)
set(release_rpm ${PROJECT_NAME}-${package_version}.${rpm_architecture}.rpm)
set(release_sbom ${release_stem}.cdx.json)
set(release_image ${release_stem}-image.tar)
set(release_image_manifest ${release_stem}-image.manifest.json)
set(release_source_tarball ${PROJECT_NAME}-${PROJECT_VERSION}.tar.gz)
set(release_arch_package ${PROJECT_NAME}-${package_version}-${arch_architecture}.pkg.tar.zst)
set(release_pkgbuild ${PROJECT_NAME}-${package_version}.PKGBUILD)
set(release_build_record ${release_stem}.buildinfo)

# The flags that the program is compiled and linked with, as the compiler's command lines give them: the
# build record and the RPM's header state them.
string(TOUPPER "${CMAKE_BUILD_TYPE}" build_type)
get_target_property(compile_options larkmoor COMPILE_OPTIONS)
get_target_property(link_options larkmoor LINK_OPTIONS)
list(TRANSFORM link_options REPLACE "^LINKER:" "-Wl,")
string(JOIN " " release_compile_flags ${CMAKE_CXX_FLAGS} ${CMAKE_CXX_FLAGS_${build_type}}
       ${CMAKE_CXX_COMPILE_OPTIONS_PIE} ${compile_options} ${CMAKE_CXX17_STANDARD_COMPILE_OPTION})
string(JOIN " " release_link_flags ${CMAKE_CXX_FLAGS} ${CMAKE_CXX_FLAGS_${build_type}} ${CMAKE_EXE_LINKER_FLAGS}
       ${CMAKE_EXE_LINKER_FLAGS_${build_type}} ${link_options})

# Writes release-description: KEY=value lines, each value running to the line's end; an artifact that
# this build does not make has no line. ARTIFACT is its name, ARTIFACT_PATH where the build puts it.
function(write_release_description)
  set(description "")
  macro(describe key value)
    if("${value}" MATCHES "\n")
      message(FATAL_ERROR "The release's ${key} holds a line feed, which its description cannot: '${value}'")
    endif()
    string(APPEND description "${key}=${value}\n")
  endmacro()
  macro(artifact key name)
    describe(${key} ${name})
    describe(${key}_PATH ${PROJECT_BINARY_DIR}/${name})
  endmacro()
  list(JOIN licence_file_names " " licence_files)
  list(JOIN program_components " " components)
  describe(NAME ${PROJECT_NAME})
  describe(VERSION ${PROJECT_VERSION})
  describe(PACKAGE_REVISION ${LARKMOOR_PACKAGE_REVISION})
  describe(RELEASE ${package_version})
  describe(SOURCE_DATE_EPOCH ${source_date_epoch})
  describe(REVISION "${source_revision}")
  describe(DESCRIPTION "${PROJECT_DESCRIPTION}")
  describe(MAINTAINER "${LARKMOOR_MAINTAINER}")
  describe(URL ${PROJECT_HOMEPAGE_URL})
  describe(SOURCE ${source_repository_url})
  describe(LICENCE "${program_licence}")
  describe(LICENCE_FILES "${licence_files}")
  describe(COMPONENTS "${components}")
  describe(ARCHITECTURE ${release_architecture})
  describe(DEBIAN_ARCHITECTURE ${debian_architecture})
  describe(RPM_ARCHITECTURE ${rpm_architecture})
  describe(ARCH_ARCHITECTURE ${arch_architecture})
  describe(OCI_ARCHITECTURE ${oci_architecture})
  describe(COMPILE_FLAGS "${release_compile_flags}")
  describe(LINK_FLAGS "${release_link_flags}")
  describe(COMPILER ${CMAKE_CXX_COMPILER})
  describe(BUILD ${PROJECT_BINARY_DIR})
  artifact(DEB ${release_deb})
  artifact(TARBALL ${release_tarball})
  if(LARKMOOR_STATIC)
    artifact(RPM ${release_rpm})
  endif()
  if(sbom)
    artifact(SBOM ${release_sbom})
  endif()
  if(TARGET image)
    artifact(IMAGE ${release_image})
    describe(IMAGE_MANIFEST ${release_image_manifest})
  endif()
  if(TARGET source)
    artifact(SOURCE_TARBALL ${release_source_tarball})
  endif()
  if(TARGET package-arch)
    artifact(ARCH_PACKAGE ${release_arch_package})
    artifact(PKGBUILD ${release_pkgbuild})
  endif()
  if(TARGET build-record)
    artifact(BUILD_RECORD ${release_build_record})
  endif()
  write_if_changed(${PROJECT_BINARY_DIR}/release-description "${description}")
endfunction()
