# SPDX-FileCopyrightText: 2026 The Larkmoor developers
#
# SPDX-License-Identifier: MIT

# Run by cpack once it has staged the files: dates each of them by the build's timestamp. rpm only moves
# later times back to it, so without this a package made in a build folder that has seen earlier commits
# would keep those commits' times on the files that have not been built again since.
execute_process(COMMAND find ${CPACK_TEMPORARY_DIRECTORY} -exec touch --no-dereference
                        --date=@$ENV{SOURCE_DATE_EPOCH} {} + COMMAND_ERROR_IS_FATAL ANY)
