# SPDX-FileCopyrightText: 2026 The Larkmoor developers
#
# SPDX-License-Identifier: MIT

# The documents that the install and the packages carry: the changelog (for dpkg and for rpm), the
# manual page, both compressed as Debian ships them, and the licence as a machine-readable copyright file.
# The description holds the maintainer, the repository's address and the licences (MAINTAINER, SOURCE,
# LICENCE, LICENCE_FILES); what else the other modules take from here they take from the functions below.

include_guard(GLOBAL)
include(WriteIfChanged)
include(Release)
include(Timestamp)

set(LARKMOOR_MAINTAINER "Larkmoor maintainers <maintainers@larkmoor.invalid>"
    CACHE STRING "Maintainer named in the packages and their changelogs")
# Where the project lives, beside its home page (project()), and who maintains it: the manual, the
# packages, the SBOM and the image name them from here.
function(project_contacts repository_output bugs_output maintainer_name_output maintainer_email_output)
  set(${repository_output} https://larkmoor.invalid/git/larkmoor.git PARENT_SCOPE)
  set(${bugs_output} https://larkmoor.invalid/bugs PARENT_SCOPE)
  string(REGEX REPLACE "^(.*) <(.*)>$" "\\1" name "${LARKMOOR_MAINTAINER}")
  string(REGEX REPLACE "^(.*) <(.*)>$" "\\2" email "${LARKMOOR_MAINTAINER}")
  set(${maintainer_name_output} "${name}" PARENT_SCOPE)
  set(${maintainer_email_output} "${email}" PARENT_SCOPE)
endfunction()
project_contacts(source_repository_url bug_tracker_url maintainer_name maintainer_email)
describe(MAINTAINER "${LARKMOOR_MAINTAINER}")
describe(SOURCE ${source_repository_url})

# How many releases CHANGELOG.md holds, the one being built among them.
function(changelog_releases output)
  get_property(releases GLOBAL PROPERTY larkmoor_changelog_releases)
  set(${output} ${releases} PARENT_SCOPE)
endfunction()

# CHANGELOG.md in the forms that dpkg and rpm read: headings "## VERSION", or "## VERSION (YYYY-MM-DD)"
# for a release that has its date, each followed by "- " items that continue on lines indented by two
# spaces.
function(write_changelogs debian_path rpm_path)
  file(READ ${PROJECT_SOURCE_DIR}/CHANGELOG.md text)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/CHANGELOG.md)
  set(debian "")
  set(rpm "")
  set(releases 0)
  while(text MATCHES "^([^\n]*)\n(.*)$")
    set(line "${CMAKE_MATCH_1}")
    set(text "${CMAKE_MATCH_2}")
    if(line MATCHES "^## ([^ ]+)( \\(([0-9]+-[0-9]+-[0-9]+)\\))?$")
      set(version ${CMAKE_MATCH_1})
      math(EXPR releases "${releases} + 1")
      # The release being built is dated by the build's timestamp, even where its heading has the day,
      # as the source tarball's has, so that a build from the tarball and one from git agree.
      if(debian STREQUAL "" AND version STREQUAL PROJECT_VERSION)
        set(date @${source_date_epoch})
      elseif(CMAKE_MATCH_3)
        set(date ${CMAKE_MATCH_3})
      else()
        message(FATAL_ERROR "CHANGELOG.md: ${version} needs a date; only the newest release, "
                            "${PROJECT_VERSION}, is dated by the build")
      endif()
      # Earlier releases are named by their first revision.
      set(revision 1)
      if(debian STREQUAL "")
        set(revision ${LARKMOOR_PACKAGE_REVISION})
      endif()
      string(APPEND debian "${signature}")
      execute_process(COMMAND date -u -R -d ${date} OUTPUT_VARIABLE debian_date
                      OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
      execute_process(COMMAND env LC_ALL=C date -u "+%a %b %d %Y" -d ${date} OUTPUT_VARIABLE rpm_date
                      OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
      string(APPEND debian "${PROJECT_NAME} (${version}-${revision}) unstable; urgency=medium\n\n")
      if(NOT rpm STREQUAL "")
        string(APPEND rpm "\n")
      endif()
      string(APPEND rpm "* ${rpm_date} ${LARKMOOR_MAINTAINER} - ${version}-${revision}\n")
      set(signature "\n -- ${LARKMOOR_MAINTAINER}  ${debian_date}\n\n")
    elseif(debian STREQUAL "")
      continue()  # the title and introduction above the first release
    elseif(line MATCHES "^- (.*)")
      string(APPEND debian "  * ${CMAKE_MATCH_1}\n")
      string(APPEND rpm "- ${CMAKE_MATCH_1}\n")
    elseif(line MATCHES "^  (.*)")
      string(APPEND debian "    ${CMAKE_MATCH_1}\n")
      string(APPEND rpm "  ${CMAKE_MATCH_1}\n")
    elseif(NOT line STREQUAL "")
      message(FATAL_ERROR "CHANGELOG.md: not a heading, an item or its continuation: ${line}")
    endif()
  endwhile()
  if(NOT debian MATCHES "^${PROJECT_NAME} \\(${PROJECT_VERSION}-")
    message(FATAL_ERROR "CHANGELOG.md must begin with the release being built, ${PROJECT_VERSION}")
  endif()
  string(REGEX REPLACE "\n\n$" "\n" signature "${signature}")
  write_if_changed(${debian_path} "${debian}${signature}")
  # rpm expands macros in %changelog, so a % of the text is written as %%.
  string(REPLACE "%" "%%" rpm "${rpm}")
  write_if_changed(${rpm_path} "${rpm}")
  set_property(GLOBAL PROPERTY larkmoor_changelog_releases ${releases})
endfunction()
described(source_date_epoch SOURCE_DATE_EPOCH)
write_changelogs(${PROJECT_BINARY_DIR}/changelog ${PROJECT_BINARY_DIR}/rpm-changelog)

# CHANGELOG.md as the installs and the source tarball carry it: the release being built has its day in
# its heading, as the packages' changelogs date it, unless the heading has one already.
file(READ ${PROJECT_SOURCE_DIR}/CHANGELOG.md changelog_text)
execute_process(COMMAND date -u +%F -d @${source_date_epoch} OUTPUT_VARIABLE release_day
                OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
string(REPLACE "\n## ${PROJECT_VERSION}\n" "\n## ${PROJECT_VERSION} (${release_day})\n" changelog_text
               "${changelog_text}")
write_if_changed(${PROJECT_BINARY_DIR}/CHANGELOG.md "${changelog_text}")

# The manual is dated as the release is, by the build's timestamp.
execute_process(COMMAND env LC_ALL=C date -u "+%B %-d, %Y" -d @${source_date_epoch} OUTPUT_VARIABLE manual_date
                OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
configure_file(doc/larkmoor.1.in larkmoor.1 @ONLY)

# The licence in the machine-readable form that Debian's tools read, made from LICENSES/. A static build
# also carries parts of the C and C++ libraries, so its copyright file names them and their licences.
# The .deb's copyright file points to the licence texts that every Debian system has. The one that the
# other packages, the image and a source install carry, for systems that may have none of them, comes
# with those texts beside it, from doc/licences/ (licence_texts).
#
# The licences are stated once, as SPDX expressions, for every file that names them: larkmoor's, from the
# one licence in LICENSES/, named by its SPDX id as REUSE asks, and those of the libraries that the static
# program embeds, by their Debian source packages. The copyright files give them in Debian's terms
# (debian_licence).
# LICENSES/ also holds the terms of the licence texts in doc/licences/, which REUSE asks for.
file(GLOB licence_file CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/LICENSES/*.txt)
list(FILTER licence_file EXCLUDE REGEX "/LicenseRef-[^/]*$")
list(LENGTH licence_file licences)
if(NOT licences EQUAL 1)
  message(FATAL_ERROR "LICENSES/ must hold larkmoor's one licence, not ${licences} files")
endif()
cmake_path(GET licence_file STEM licence)
file(READ ${licence_file} text)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${licence_file})
if(NOT text MATCHES "^${licence} License\n\nCopyright \\(c\\) ([^\n]+)\n\n(.+)$")
  message(FATAL_ERROR "${licence_file}: not the licence's name, a copyright line and the licence's terms")
endif()
set(copyright_holder "${CMAKE_MATCH_1}")
string(STRIP "${CMAKE_MATCH_2}" terms)
# The licences of the libraries that the static program embeds: the GNU C Library's, and that of the GNU
# C++ Library and GCC's runtime library.
function(embedded_licences c_library_output cxx_library_output)
  set(${c_library_output} LGPL-2.1-or-later PARENT_SCOPE)
  set(${cxx_library_output} "GPL-3.0-or-later WITH GCC-exception-3.1" PARENT_SCOPE)
endfunction()
embedded_licences(glibc_licence gcc_licence)
# The licence of the program as built: the static one holds the libraries' code too. program_licences
# lists each of its terms, for the formats that take a list.
set(program_licences ${licence})
if(LARKMOOR_STATIC)
  list(APPEND program_licences ${glibc_licence} ${gcc_licence})
endif()
list(JOIN program_licences " AND " program_licence)
describe(LICENCE "${program_licence}")

# A licence's terms as a License paragraph of a copyright file holds them after its first line: each line
# indented by a space, and an empty line as " .".
function(debian_licence_terms text output)
  string(STRIP "${text}" text)
  string(REPLACE "\n\n" "\n.\n" text "${text}")
  string(REPLACE "\n" "\n " text "${text}")
  set(${output} "${text}" PARENT_SCOPE)
endfunction()

function(debian_licence spdx output)
  string(REGEX REPLACE "^MIT$" "Expat" debian "${spdx}")
  string(REGEX REPLACE "-([0-9]+)[.]0-" "-\\1-" debian "${debian}")
  string(REGEX REPLACE "-or-later" "+" debian "${debian}")
  string(REGEX REPLACE " WITH (.+)$" " with \\1 exception" debian "${debian}")
  set(${output} "${debian}" PARENT_SCOPE)
endfunction()
debian_licence(${licence} licence_debian)
debian_licence(${glibc_licence} glibc_licence_debian)
debian_licence(${gcc_licence} gcc_licence_debian)

debian_licence_terms("${terms}" terms)
foreach(part IN ITEMS licence licence_debian copyright_holder terms)
  set_property(GLOBAL PROPERTY larkmoor_${part} "${${part}}")
endforeach()

# larkmoor's own licence: its SPDX id, its name in Debian's terms, the copyright line's holder and its
# terms as a License paragraph holds them (debian_licence_terms).
function(project_licence id_output debian_output holder_output terms_output)
  get_property(id GLOBAL PROPERTY larkmoor_licence)
  get_property(debian GLOBAL PROPERTY larkmoor_licence_debian)
  get_property(holder GLOBAL PROPERTY larkmoor_copyright_holder)
  get_property(terms GLOBAL PROPERTY larkmoor_terms)
  set(${id_output} ${id} PARENT_SCOPE)
  set(${debian_output} ${debian} PARENT_SCOPE)
  set(${holder_output} "${holder}" PARENT_SCOPE)
  set(${terms_output} "${terms}" PARENT_SCOPE)
endfunction()

string(CONCAT copyright "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"
              "Upstream-Name: ${PROJECT_NAME}\n\nFiles: *\nCopyright: ${copyright_holder}\n"
              "License: ${licence_debian}\n ${terms}\n")
set(licence_texts "")
if(LARKMOOR_STATIC)
  # As a package installs it: copyright files name the paths of what is installed, without the leading /.
  packaged_path(packaged_program INSTALLED_PROGRAM)
  string(REGEX REPLACE "^/" "" packaged_program "${packaged_program}")
  string(CONFIGURE [[

Files: @packaged_program@
Copyright: @copyright_holder@
 Free Software Foundation, Inc. and the other authors of the GNU C Library and of GCC
License: @licence_debian@ and @glibc_licence_debian@ and @gcc_licence_debian@
Comment: The program is statically linked: it holds parts of the GNU C
 Library (glibc), under @glibc_licence_debian@, and of the GNU C++ Library
 (libstdc++) and the GCC low-level runtime library (libgcc), under
 @gcc_licence_debian@.
 Debian's glibc and gcc source packages hold their sources.

License: @glibc_licence_debian@
]] embedded @ONLY)
  string(APPEND copyright "${embedded}" [[
 This library is free software; you can redistribute it and/or modify it
 under the terms of the GNU Lesser General Public License as published by the
 Free Software Foundation; either version 2.1 of the License, or (at your
 option) any later version.
 .
@LGPL_TEXT@

License: ]] "${gcc_licence_debian}" [[

 This library is free software; you can redistribute it and/or modify it
 under the terms of the GNU General Public License as published by the Free
 Software Foundation; either version 3, or (at your option) any later version.
 .
 Under Section 7 of GPL version 3, you are granted additional permissions
 described in the GCC Runtime Library Exception, version 3.1, as published by
 the Free Software Foundation.
 .
@GPL_TEXT@
]])
  set(debian_copyright "${copyright}")
  string(REPLACE "@LGPL_TEXT@" [[
 On Debian systems, the complete text of the GNU Lesser General Public
 License version 2.1 is in /usr/share/common-licenses/LGPL-2.1.]] debian_copyright "${debian_copyright}")
  string(REPLACE "@GPL_TEXT@" [[
 On Debian systems, the complete text of the GNU General Public License
 version 3 is in /usr/share/common-licenses/GPL-3, and that of the GCC Runtime
 Library Exception, version 3.1, in /usr/share/doc/libgcc-s1/copyright.]] debian_copyright "${debian_copyright}")
  string(REPLACE "@LGPL_TEXT@" [[
 The complete text of the GNU Lesser General Public License version 2.1 is
 in the file LGPL-2.1 beside this one.]] copyright "${copyright}")
  string(REPLACE "@GPL_TEXT@" [[
 The complete texts of the GNU General Public License version 3 and of the
 GCC Runtime Library Exception, version 3.1, are in the files GPL-3 and
 GCC-exception-3.1 beside this one.]] copyright "${copyright}")

  # The texts as Debian's base-files and libgcc-s1 ship them, kept in the project so that any system can
  # build it.
  set(licence_texts ${PROJECT_SOURCE_DIR}/doc/licences/LGPL-2.1 ${PROJECT_SOURCE_DIR}/doc/licences/GPL-3
                    ${PROJECT_SOURCE_DIR}/doc/licences/GCC-exception-3.1)
else()
  set(debian_copyright "${copyright}")
endif()
# The licence texts that the portable copyright file names (doc/licences/), which are installed beside it.
function(licence_texts output)
  get_property(texts GLOBAL PROPERTY larkmoor_licence_texts)
  set(${output} ${texts} PARENT_SCOPE)
endfunction()

# The names that the texts and the copyright file have where they are installed.
set(licence_file_names copyright)
foreach(text IN LISTS licence_texts)
  cmake_path(GET text FILENAME name)
  list(APPEND licence_file_names ${name})
endforeach()
list(JOIN licence_file_names " " licence_files)
describe(LICENCE_FILES "${licence_files}")
set_property(GLOBAL PROPERTY larkmoor_licence_texts ${licence_texts})
write_if_changed(${PROJECT_BINARY_DIR}/debian/copyright "${debian_copyright}")
write_if_changed(${PROJECT_BINARY_DIR}/portable/copyright "${copyright}")

# gzip -n leaves out the name and time of the file, so the same text always compresses to the same bytes.
foreach(document changelog larkmoor.1)
  add_custom_command(OUTPUT ${document}.gz DEPENDS ${PROJECT_BINARY_DIR}/${document}
                     COMMAND sh -c "gzip -9nc <\"$1\" >\"$1.gz\"" _ ${document} VERBATIM)
endforeach()
add_custom_command(OUTPUT CHANGELOG.md.gz DEPENDS ${PROJECT_BINARY_DIR}/CHANGELOG.md
                   COMMAND sh -c "gzip -9nc <CHANGELOG.md >CHANGELOG.md.gz" VERBATIM)
add_custom_target(documents ALL DEPENDS changelog.gz larkmoor.1.gz CHANGELOG.md.gz)
