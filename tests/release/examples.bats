#!/usr/bin/env bats

# SPDX-FileCopyrightText: 2026 The Larkmoor developers
#
# SPDX-License-Identifier: MIT

# The README's sample and the manual's examples, each a transcript of "$ command" lines followed by what
# the command prints, run against the larkmoor on the PATH: install it first. A display that shows no
# output at all is a recipe whose result depends on the machine, and is not run.

load helpers

setup_file() {
  command -v larkmoor >/dev/null || fail "larkmoor is not on the PATH: install it first, as the README shows"
  export displays=$BATS_FILE_TMPDIR/displays
  mkdir "$displays"
  awk -v dir="$displays" '/^```console$/ { file = dir "/readme." ++n; next } /^```$/ { file = "" }
    file { print > file }' README.md
  awk -v dir="$displays" '/^\.Sh / { examples = ($2 == "EXAMPLES") }
    examples && /^\.Bd -literal/ { file = dir "/manual." ++n; next } /^\.Ed/ { file = "" }
    file { gsub(/\\&/, ""); gsub(/\\e/, "\\"); print > file }' doc/larkmoor.1.in
}

# Runs each command of each display whose name starts with the source's, and compares what it prints
# with what the display shows.
transcripts_hold() { # source
  local display command ran=0
  for display in "$displays/$1".*; do
    grep -qv '^\$ ' "$display" || continue
    awk -v dir="$display.run" '/^\$ / { ++n; print substr($0, 3) > (dir n ".command")
        printf "" > (dir n ".shown"); next }
      { print > (dir n ".shown") }' "$display"
    for command in "$display".run*.command; do
      (cd "$BATS_TEST_TMPDIR" && bash "$command") >"${command%.command}.printed"
      diff -u --label "shown in ${display##*/}" --label "printed by: $(cat "$command")" \
        "${command%.command}.shown" "${command%.command}.printed"
      ((++ran))
    done
  done
  ((ran > 0)) || fail "no command to run in $1"
}

@test "the README's sample prints what it shows" {
  transcripts_hold readme
}

@test "the manual's examples print what they show" {
  transcripts_hold manual
}
