# SPDX-FileCopyrightText: 2026 The Larkmoor developers
#
# SPDX-License-Identifier: MIT

# shellcheck shell=bash

# Reads the release description that a build wrote (Release.cmake) into shell variables, each named
# PREFIX and its key: the values are data, never read as shell text.
read_release() { # description, prefix
  local line
  [ -f "$1" ] || {
    echo "$1 is missing: configure the build first, as its preset does" >&2
    return 1
  }
  while IFS= read -r line; do
    [[ $line =~ ^([A-Z][A-Z0-9_]*)=(.*)$ ]] || {
      echo "$1 holds a line that is not KEY=value: $line" >&2
      return 1
    }
    printf -v "${2:-}${BASH_REMATCH[1]}" '%s' "${BASH_REMATCH[2]}"
  done <"$1"
}
