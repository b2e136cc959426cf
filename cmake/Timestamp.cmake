# SPDX-FileCopyrightText: 2026 The Larkmoor developers
#
# SPDX-License-Identifier: MIT

# One timestamp dates the changelogs, every file in the packages and the image, so that two builds of
# the same sources are identical: SOURCE_DATE_EPOCH when the caller sets it, else the last commit's time,
# else (no git history that git can read) 2026-12-22 00:00:00 UTC. The commit, when git knows it, names
# the image's revision.
set(source_date_epoch 1797897600)
set(source_revision "")
if(EXISTS ${PROJECT_SOURCE_DIR}/.git)
  execute_process(COMMAND git -C ${PROJECT_SOURCE_DIR} log -1 --format=%ct%n%H RESULT_VARIABLE git_failed
                  OUTPUT_VARIABLE commit OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  if(NOT git_failed AND commit MATCHES "^([0-9]+)\n([0-9a-f]+)$")
    set(source_date_epoch ${CMAKE_MATCH_1})
    set(source_revision ${CMAKE_MATCH_2})
  endif()
endif()
if(DEFINED ENV{SOURCE_DATE_EPOCH})
  set(source_date_epoch $ENV{SOURCE_DATE_EPOCH})
endif()
if(NOT source_date_epoch MATCHES "^[0-9]+$")
  message(FATAL_ERROR "SOURCE_DATE_EPOCH must be whole seconds since 1970, not '${source_date_epoch}'")
endif()
