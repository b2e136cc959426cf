#!/usr/bin/env bash

# SPDX-FileCopyrightText: 2026 The Larkmoor developers
#
# SPDX-License-Identifier: MIT

# Raises larkmoor's version to VERSION: in project() in CMakeLists.txt, and wherever the README and doc/
# name a version of larkmoor. With --named, lists those instead, one FILE:LINE:VERSION line each, as the
# release checks read them, so that the raise and the checks find the versions by the one rule below.
# Usage: release/raise-version.sh VERSION | --named
set -euo pipefail
cd "$(dirname "$0")/.."

# A version of larkmoor in a document: a name that larkmoor's and a version make, such as the image's
# larkmoor:1.0.0 or the archive's larkmoor-1.0.0-1-linux-x86_64.tar.gz, or a version that stands alone in
# a code span, as the image's tags do, `1.0.0-1`, `1.0` and `1`. Such a span names larkmoor's version, or
# its first parts, and nothing else; the revision after a - is not raised, as a new version's is 1.
mention='larkmoor[-_:][0-9]+[.][0-9]+[.][0-9]+|`[0-9]+([.][0-9]+)?([.][0-9]+)?(-[0-9]+)?`'

new=""
case ${1-} in
  --named) ;;
  *) [[ ${1-} =~ ^[0-9]+[.][0-9]+[.][0-9]+$ ]] || {
      echo "usage: $0 VERSION (MAJOR.MINOR.PATCH) | --named" >&2
      exit 2
    }
    new=$1
    grep -q '^project(larkmoor VERSION [0-9.]* ' CMakeLists.txt || {
      echo "$0: CMakeLists.txt has no project(larkmoor VERSION ...) line to raise" >&2
      exit 1
    }
    sed -i -E "s/^(project\(larkmoor VERSION )[0-9.]+ /\1$new /" CMakeLists.txt ;;
esac

# Each mention's version is raised to as many parts of the new one as it had: 1.0 to 1.1 for 1.1.0.
find_or_raise='{
    rest = $0; line = ""
    while (match(rest, mention)) {
      named = substr(rest, RSTART, RLENGTH)
      version = named; sub(/^larkmoor[-_:]/, "", version); gsub(/`/, "", version); sub(/-.*/, "", version)
      if (new == "") print FILENAME ":" FNR ":" version
      parts = split(version, old_parts, "."); split(new, new_parts, ".")
      raised = new_parts[1]
      for (part = 2; part <= parts; part++) raised = raised "." new_parts[part]
      at = index(named, version)
      line = line substr(rest, 1, RSTART - 1) substr(named, 1, at - 1) raised substr(named, at + length(version))
      rest = substr(rest, RSTART + RLENGTH)
    }
    if (new != "") print line rest
  }'
for document in README.md doc/*.md; do
  if [ -z "$new" ]; then
    awk -v mention="$mention" -v new="" "$find_or_raise" "$document"
  else
    raised=$(awk -v mention="$mention" -v new="$new" "$find_or_raise" "$document" && echo .)
    printf '%s' "${raised%.}" >"$document"
  fi
done
