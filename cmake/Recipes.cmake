# SPDX-FileCopyrightText: 2026 The Larkmoor developers
#
# SPDX-License-Identifier: MIT

# The recipes from which a distribution builds its own package of the source tarball, in recipes/: a
# Debian source package's debian/ folder and a Fedora spec, made from packaging/ with the version, the
# description, the licences, the project's addresses and the changelog as the build knows them, so that
# a release needs no edit in them.

include_guard(GLOBAL)
include(Documents)
include(Packages)
include(Source)

if(NOT TARGET source)
  return()  # they build from the source tarball, which only a git clone makes
endif()
set(recipes ${PROJECT_BINARY_DIR}/recipes)
set(packaging ${PROJECT_SOURCE_DIR}/packaging)
package_description(package_summary package_description)
project_contacts(source_repository_url bug_tracker_url maintainer_name maintainer_email)
project_licence(licence licence_debian copyright_holder terms)

# debian/: the files of packaging/debian/, each .in file with the build's values, the changelog that
# Documents.cmake makes for dpkg, and the copyright of the sources in the machine-readable form.
string(REPLACE "\n" "\n " debian_description " ${package_description}")
string(CONCAT debian_watch "version=4\nopts=\"pgpsigurlmangle=s/$/.asc/\" ${PROJECT_HOMEPAGE_URL}packages/source/ "
              "${PROJECT_NAME}@ANY_VERSION@@ARCHIVE_EXT@")
file(GLOB_RECURSE debian_files LIST_DIRECTORIES false RELATIVE ${packaging}/debian CONFIGURE_DEPENDS
     ${packaging}/debian/*)
foreach(file IN LISTS debian_files)
  if(file MATCHES "^(.*)\\.in$")
    configure_file(${packaging}/debian/${file} ${recipes}/debian/${CMAKE_MATCH_1} @ONLY)
  else()
    configure_file(${packaging}/debian/${file} ${recipes}/debian/${file} COPYONLY)
  endif()
endforeach()
configure_file(${PROJECT_BINARY_DIR}/changelog ${recipes}/debian/changelog COPYONLY)

# The sources are under larkmoor's licence, but for the files that .reuse/dep5 gives another, whose text
# is in LICENSES/; the packaging is larkmoor's too.
string(CONCAT source_copyright "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"
              "Upstream-Name: ${PROJECT_NAME}\nUpstream-Contact: ${LARKMOOR_MAINTAINER}\n"
              "Source: ${PROJECT_HOMEPAGE_URL}\n\nFiles: *\nCopyright: ${copyright_holder}\n"
              "License: ${licence_debian}\n")
file(READ ${PROJECT_SOURCE_DIR}/.reuse/dep5 dep5)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/.reuse/dep5)
string(REGEX MATCHALL "Files: [^\n]+\nCopyright: [^\n]+\nLicense: [^\n]+" dep5_stanzas "${dep5}")
set(other_licences "")
foreach(stanza IN LISTS dep5_stanzas)
  string(REGEX MATCH "License: ([^\n]+)$" _ "${stanza}")
  set(stanza_licence ${CMAKE_MATCH_1})
  if(NOT stanza_licence STREQUAL licence)
    string(APPEND source_copyright "\n${stanza}\n")
    list(APPEND other_licences ${stanza_licence})
  endif()
endforeach()
string(APPEND source_copyright "\nLicense: ${licence_debian}\n ${terms}\n")
list(REMOVE_DUPLICATES other_licences)
foreach(other IN LISTS other_licences)
  file(READ ${PROJECT_SOURCE_DIR}/LICENSES/${other}.txt other_terms)
  debian_licence_terms("${other_terms}" other_terms)
  string(APPEND source_copyright "\nLicense: ${other}\n ${other_terms}\n")
endforeach()
file(WRITE ${recipes}/debian/copyright "${source_copyright}")

# The Fedora spec, whose changelog is the one that Documents.cmake makes for rpm.
file(READ ${PROJECT_BINARY_DIR}/rpm-changelog rpm_changelog)
string(STRIP "${rpm_changelog}" rpm_changelog)
# Its files where the release description has them, whatever suffix Fedora's compression of manuals gives.
described(installed_program INSTALLED_PROGRAM)
described(installed_documents INSTALLED_DOCUMENTS)
described(installed_manual INSTALLED_MANUAL)
string(REGEX REPLACE "[.]gz$" "" installed_manual ${installed_manual})
configure_file(${packaging}/fedora/${PROJECT_NAME}.spec.in ${recipes}/${PROJECT_NAME}.spec @ONLY)
configure_file(${packaging}/fedora/rpmlint.toml.in ${recipes}/fedora-rpmlint.toml @ONLY)
