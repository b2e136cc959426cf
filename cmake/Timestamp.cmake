# SPDX-FileCopyrightText: 2026 The Larkmoor developers
#
# SPDX-License-Identifier: MIT

# One timestamp dates the changelogs, the manual, every file in the packages and the image, so that two
# builds of the same sources are identical: SOURCE_DATE_EPOCH when the caller sets it, else the last
# commit's time, which a source archive made by git archive carries in release/source-commit. Sources with
# no history at all are dated 2026-12-22 00:00:00 UTC. A git clone is never dated so silently: when git
# is missing or refuses the clone, configuring stops and says why. The commit names the image's revision.
# The description holds both (SOURCE_DATE_EPOCH, REVISION).

include_guard(GLOBAL)
include(Release)

# Whether the sources are a git clone whose last commit git read, rather than an archive's
# release/source-commit or sources without history: only then does git know their tree.
function(sources_dated_by_git output)
  get_property(dated GLOBAL PROPERTY larkmoor_sources_dated_by_git)
  set(${output} ${dated} PARENT_SCOPE)
endfunction()

set(source_date_epoch 1797897600)
set(source_revision "")
set(source_dated_by_git FALSE)
file(STRINGS ${PROJECT_SOURCE_DIR}/release/source-commit source_commit LIMIT_COUNT 1)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/release/source-commit)
if(source_commit MATCHES "^([0-9]+) ([0-9a-f]+)$")
  set(source_date_epoch ${CMAKE_MATCH_1})
  set(source_revision ${CMAKE_MATCH_2})
elseif(EXISTS ${PROJECT_SOURCE_DIR}/.git)
  find_program(GIT_EXECUTABLE git)
  if(NOT GIT_EXECUTABLE)
    message(FATAL_ERROR "${PROJECT_SOURCE_DIR} is a git clone, which the build is dated by, but git is not "
                        "installed: install it (sudo apt-get install git)")
  endif()
  execute_process(COMMAND ${GIT_EXECUTABLE} -C ${PROJECT_SOURCE_DIR} log -1 --format=%ct%n%H
                  RESULT_VARIABLE git_failed OUTPUT_VARIABLE commit ERROR_VARIABLE git_said
                  OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(git_failed OR NOT commit MATCHES "^([0-9]+)\n([0-9a-f]+)$")
    if(git_said MATCHES "dubious ownership")
      message(FATAL_ERROR "git refuses ${PROJECT_SOURCE_DIR}, which the build is dated by, as it belongs to "
                          "another user: build as that user, or mark it safe with "
                          "git config --global --add safe.directory ${PROJECT_SOURCE_DIR}")
    endif()
    string(STRIP "${git_said}" git_said)
    message(FATAL_ERROR "git cannot read the last commit of ${PROJECT_SOURCE_DIR}, which the build is dated "
                        "by: ${git_said}")
  endif()
  set(source_date_epoch ${CMAKE_MATCH_1})
  set(source_revision ${CMAKE_MATCH_2})
  set(source_dated_by_git TRUE)
endif()
if(DEFINED ENV{SOURCE_DATE_EPOCH})
  set(source_date_epoch $ENV{SOURCE_DATE_EPOCH})
endif()
if(NOT source_date_epoch MATCHES "^[0-9]+$")
  message(FATAL_ERROR "SOURCE_DATE_EPOCH must be whole seconds since 1970, not '${source_date_epoch}'")
endif()
describe(SOURCE_DATE_EPOCH ${source_date_epoch})
describe(REVISION "${source_revision}")
set_property(GLOBAL PROPERTY larkmoor_sources_dated_by_git ${source_dated_by_git})
