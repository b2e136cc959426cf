# SPDX-FileCopyrightText: 2026 The Larkmoor developers
#
# SPDX-License-Identifier: MIT

# What the release is, said once: the machine's architecture as each family spells it, and the name of
# every artifact. The modules state the release's facts with describe() and take those of the others with
# described(); a module takes the name of an artifact that it makes with release_artifact(), which also
# puts the artifact into the description. write_release_description() writes all of it, with the
# version, the timestamp and the licences, into the build folder's release-description, which the
# scripts that package and publish the release and its checks read rather than compose or find a name
# themselves (release.bash reads it).

include_guard(GLOBAL)
include(GNUInstallDirs)
include(WriteIfChanged)

# States KEY of the release as VALUE, which runs to its line's end in the description.
function(describe key value)
  if("${value}" MATCHES "\n")
    message(FATAL_ERROR "The release's ${key} holds a line feed, which its description cannot: '${value}'")
  endif()
  set_property(GLOBAL PROPERTY larkmoor_release_${key} "${value}")
endfunction()

# The value of KEY that a module has stated. An artifact that this build does not make has an empty one;
# any other fact that no module has stated yet is asked for by a module that is included too early.
function(described output key)
  get_property(stated GLOBAL PROPERTY larkmoor_release_${key} SET)
  get_property(artifact GLOBAL PROPERTY larkmoor_artifact_${key} SET)
  if(NOT stated AND NOT artifact)
    message(FATAL_ERROR "The release's ${key} is not stated yet: include the module that states it first")
  endif()
  get_property(value GLOBAL PROPERTY larkmoor_release_${key})
  set(${output} "${value}" PARENT_SCOPE)
endfunction()

# Where the packages install the file or folder KEY (INSTALLED_PROGRAM and the others): under their
# prefix, unless a configure gave its folder as an absolute path.
function(packaged_path output key)
  described(path ${key})
  described(prefix PACKAGE_PREFIX)
  if(NOT IS_ABSOLUTE "${path}")
    set(path ${prefix}/${path})
  endif()
  set(${output} ${path} PARENT_SCOPE)
endfunction()

# The name of the artifact KEY, for the module that makes it: from here on the description names it.
function(release_artifact output key)
  get_property(name GLOBAL PROPERTY larkmoor_artifact_${key})
  if(name STREQUAL "")
    message(FATAL_ERROR "The release has no artifact ${key}")
  endif()
  describe(${key} ${name})
  set(${output} ${name} PARENT_SCOPE)
endfunction()

set(architecture ${CMAKE_SYSTEM_PROCESSOR})
# Debian and OCI name the architectures as Go does; RPM and Arch Linux as the kernel does.
set(debian_architecture ${architecture})
if(architecture STREQUAL "x86_64")
  set(debian_architecture amd64)
elseif(architecture STREQUAL "aarch64")
  set(debian_architecture arm64)
endif()
describe(ARCHITECTURE ${architecture})
describe(DEBIAN_ARCHITECTURE ${debian_architecture})
describe(RPM_ARCHITECTURE ${architecture})
describe(ARCH_ARCHITECTURE ${architecture})
describe(OCI_ARCHITECTURE ${debian_architecture})

set(package_version ${PROJECT_VERSION}-${LARKMOOR_PACKAGE_REVISION})
describe(NAME ${PROJECT_NAME})
describe(VERSION ${PROJECT_VERSION})
describe(PACKAGE_REVISION ${LARKMOOR_PACKAGE_REVISION})
describe(RELEASE ${package_version})
describe(DESCRIPTION "${PROJECT_DESCRIPTION}")
describe(URL ${PROJECT_HOMEPAGE_URL})
# The program and its manual, the documents of a portable install, and the SBOM: the components that
# every package but the .deb installs (the .deb takes the debian component in place of portable).
describe(COMPONENTS "program portable sbom")
# Where the program, its manual and its documents are installed, relative to the prefix, and the prefix of
# the .deb, the RPM, the Arch package and the image. The install rules, the packages' recipes, the copyright
# file, the image and the RPM's list of files take them from here: moving one is an edit of this line, and
# of the documents that show the path to users.
describe(PACKAGE_PREFIX /usr)
describe(INSTALLED_PROGRAM ${CMAKE_INSTALL_BINDIR}/${PROJECT_NAME})
describe(INSTALLED_MANUAL ${CMAKE_INSTALL_MANDIR}/man1/${PROJECT_NAME}.1.gz)
describe(INSTALLED_DOCUMENTS ${CMAKE_INSTALL_DOCDIR})

set(stem ${PROJECT_NAME}-${package_version}-linux-${architecture})
foreach(artifact IN ITEMS "DEB;${PROJECT_NAME}_${package_version}_${debian_architecture}.deb"
                          # The .tar.gz unpacks to a folder of its own name.
                          "TARBALL;${stem}.tar.gz" "RPM;${PROJECT_NAME}-${package_version}.${architecture}.rpm"
                          "SBOM;${stem}.cdx.json" "IMAGE;${stem}-image.tar"
                          "SOURCE_TARBALL;${PROJECT_NAME}-${PROJECT_VERSION}.tar.gz"
                          "ARCH_PACKAGE;${PROJECT_NAME}-${package_version}-${architecture}.pkg.tar.zst"
                          "PKGBUILD;${PROJECT_NAME}-${package_version}.PKGBUILD" "BUILD_RECORD;${stem}.buildinfo")
  list(GET artifact 0 key)
  list(GET artifact 1 name)
  set_property(GLOBAL PROPERTY larkmoor_artifact_${key} ${name})
endforeach()
describe(IMAGE_MANIFEST ${stem}-image.manifest.json)

# The flags that the program is compiled and linked with, as the compiler's command lines give them: the
# build record and the RPM's header state them.
string(TOUPPER "${CMAKE_BUILD_TYPE}" build_type)
get_target_property(compile_options larkmoor COMPILE_OPTIONS)
get_target_property(link_options larkmoor LINK_OPTIONS)
list(TRANSFORM link_options REPLACE "^LINKER:" "-Wl,")
string(JOIN " " compile_flags ${CMAKE_CXX_FLAGS} ${CMAKE_CXX_FLAGS_${build_type}}
       ${CMAKE_CXX_COMPILE_OPTIONS_PIE} ${compile_options} ${CMAKE_CXX17_STANDARD_COMPILE_OPTION})
string(JOIN " " link_flags ${CMAKE_CXX_FLAGS} ${CMAKE_CXX_FLAGS_${build_type}} ${CMAKE_EXE_LINKER_FLAGS}
       ${CMAKE_EXE_LINKER_FLAGS_${build_type}} ${link_options})

describe(COMPILE_FLAGS "${compile_flags}")
describe(LINK_FLAGS "${link_flags}")
describe(COMPILER ${CMAKE_CXX_COMPILER})
describe(BUILD ${PROJECT_BINARY_DIR})

# Writes release-description: KEY=value lines, in this order, each value running to the line's end; an
# artifact that this build does not make has no line. ARTIFACT is its name, ARTIFACT_PATH where the build
# puts it.
function(write_release_description)
  set(description "")
  foreach(key IN ITEMS NAME VERSION PACKAGE_REVISION RELEASE SOURCE_DATE_EPOCH REVISION DESCRIPTION MAINTAINER
                       URL SOURCE LICENCE LICENCE_FILES COMPONENTS PACKAGE_PREFIX INSTALLED_PROGRAM
                       INSTALLED_MANUAL INSTALLED_DOCUMENTS ARCHITECTURE DEBIAN_ARCHITECTURE
                       RPM_ARCHITECTURE ARCH_ARCHITECTURE OCI_ARCHITECTURE COMPILE_FLAGS LINK_FLAGS COMPILER BUILD)
    get_property(value GLOBAL PROPERTY larkmoor_release_${key})
    string(APPEND description "${key}=${value}\n")
  endforeach()
  foreach(key IN ITEMS DEB TARBALL RPM SBOM IMAGE SOURCE_TARBALL ARCH_PACKAGE PKGBUILD BUILD_RECORD)
    get_property(made GLOBAL PROPERTY larkmoor_release_${key} SET)
    if(made)
      described(name ${key})
      string(APPEND description "${key}=${name}\n${key}_PATH=${PROJECT_BINARY_DIR}/${name}\n")
      if(key STREQUAL "IMAGE")
        described(manifest IMAGE_MANIFEST)
        string(APPEND description "IMAGE_MANIFEST=${manifest}\n")
      endif()
    endif()
  endforeach()
  write_if_changed(${PROJECT_BINARY_DIR}/release-description "${description}")
endfunction()
