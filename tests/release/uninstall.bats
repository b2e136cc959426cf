#!/usr/bin/env bats

# SPDX-FileCopyrightText: 2026 The Larkmoor developers
#
# SPDX-License-Identifier: MIT

# A source install and its uninstall, as `cmake --install` and the installed uninstall.cmake do them.
# Build first: cmake --preset package && cmake --build --preset package
# Each test builds the packages again between the install and the uninstall, which must not matter.

load helpers

setup() {
  built_by package build/package/larkmoor
  prefix=$BATS_TEST_TMPDIR/prefix
}

# The prefix as a listing of its paths, one per line, relative to the test's folder.
listing() { find "$prefix" 2>/dev/null | sed "s|^$BATS_TEST_TMPDIR/||" | sort || true; }

install_into() { # prefix
  cmake --install build/package --prefix "$1" --strip >/dev/null
  lists_exactly "$1/$program_path"
}

rebuild_packages() {
  cmake --workflow --preset package >/dev/null
  cmake --workflow --preset package-rpm >/dev/null
}

@test "a source install writes the program, its documents and licences, and its own record" {
  install_into "$prefix"
  local files
  mapfile -t files < <(installed_files source)
  find "$prefix" -type f | sed "s|^$prefix/||" | same_files "the prefix" "${files[@]}"
  MANWIDTH=80 man -l "$prefix/$manual_path" | grep -q 'write error'
}

@test "the uninstall leaves a fresh prefix as before the install: not there" {
  install_into "$prefix"
  rebuild_packages
  run -0 cmake -P "$prefix/$uninstall_path"
  assert_line "-- Removed $prefix/"
  assert_equal "$(listing)" ""
}

@test "the uninstall leaves a prefix that holds other files as it was, and installs twice are undone once" {
  mkdir -p "$prefix/${doc_folder%/*}" "$prefix/${manual_path%/*}"
  echo other >"$prefix/${doc_folder%/*}/other"
  echo other >"$prefix/${manual_path%/*}/other.1"
  local before
  before=$(listing)
  install_into "$prefix"
  install_into "$prefix"
  rebuild_packages
  cmake -P "$prefix/$uninstall_path"
  assert_equal "$(listing)" "$before"
}

@test "installs into two prefixes are each undone alone" {
  install_into "$prefix"
  install_into "$BATS_TEST_TMPDIR/other"
  cmake -P "$prefix/$uninstall_path"
  assert_equal "$(listing)" ""
  lists_exactly "$BATS_TEST_TMPDIR/other/$program_path"
  cmake -P "$BATS_TEST_TMPDIR/other/$uninstall_path"
  [ ! -e "$BATS_TEST_TMPDIR/other" ]
}

@test "an uninstall that keeps a changed file says how to finish, and run again once it is restored, finishes" {
  install_into "$prefix"
  local copyright=$prefix/$doc_folder/copyright
  cp "$copyright" "$BATS_TEST_TMPDIR/copyright"
  echo "a line of the user's" >>"$copyright"
  run -0 cmake -P "$prefix/$uninstall_path"
  output=$(tr -s ' \n' ' ' <<<"$output")  # as cmake wraps its warnings
  assert_output --partial "Kept $copyright: it has changed"
  assert_output --partial "then run again: cmake -P $prefix/$uninstall_path"
  [ -e "$copyright" ] && [ ! -e "$prefix/${program_path%/*}" ]
  cp "$BATS_TEST_TMPDIR/copyright" "$copyright"
  run -0 cmake -P "$prefix/$uninstall_path"
  assert_line "-- Removed $copyright"
  refute_output --partial Kept
  assert_equal "$(listing)" ""
}

@test "an uninstall that kept a changed file finishes once the file is removed" {
  install_into "$prefix"
  echo "a line of the user's" >>"$prefix/$doc_folder/copyright"
  cmake -P "$prefix/$uninstall_path"
  rm "$prefix/$doc_folder/copyright"
  run -0 cmake -P "$prefix/$uninstall_path"
  refute_output --partial Kept
  assert_equal "$(listing)" ""
}

@test "a staged install (DESTDIR) writes what a direct install writes, and its record undoes it once in place" {
  # A decoy at the final path, as an older larkmoor on the packager's own system would be.
  mkdir -p "$prefix/${program_path%/*}"
  echo decoy >"$prefix/$program_path"
  local stage=$BATS_TEST_TMPDIR/stage direct=$BATS_TEST_TMPDIR/direct
  DESTDIR=$stage cmake --install build/package --prefix "$prefix" --strip >/dev/null
  install_into "$direct"
  diff -r "$stage$prefix" "$direct"
  grep -q " $program_path$" "$stage$prefix/$install_record_path"
  assert_equal "$(cat "$prefix/$program_path")" decoy
  rm -r "$prefix"
  mkdir "$prefix"
  cp -a "$stage$prefix/." "$prefix/"
  cmake -P "$prefix/$uninstall_path"
  [ ! -e "$prefix" ]
}

@test "with LARKMOOR_DISTRIBUTION_INSTALL, a staged install carries the program, its manual and the changelog, and no record" {
  local static build stage files
  mapfile -t files < <(installed_files distribution usr/)
  for static in ON OFF; do
    build=$BATS_TEST_TMPDIR/build-$static stage=$BATS_TEST_TMPDIR/stage-$static
    cmake -S . -B "$build" -DBUILD_TESTING=OFF -DLARKMOOR_STATIC="$static" -DLARKMOOR_DISTRIBUTION_INSTALL=ON >/dev/null
    cmake --build "$build" >/dev/null
    DESTDIR="$stage" cmake --install "$build" --prefix /usr >/dev/null
    find "$stage" -type f | sed "s|^$stage/||" | same_files "the stage" "${files[@]}"
    lists_exactly "$stage/usr/$program_path"
    zcat "$stage/usr/$doc_folder/changelog.gz" | cmp - "$build/CHANGELOG.md"
  done
}

@test "absolute and untyped install folders, as Fedora's %cmake passes them, configure at once and install where they say" {
  local build=$BATS_TEST_TMPDIR/build files
  mapfile -t files < <(installed_files source)
  for folders in "-DCMAKE_INSTALL_BINDIR=$prefix/${program_path%/*} -DCMAKE_INSTALL_MANDIR:PATH=$prefix/${manual_path%/man1/*} \
    -DCMAKE_INSTALL_DOCDIR=$prefix/$doc_folder" "-DCMAKE_INSTALL_DOCDIR=$doc_folder"; do
    rm -rf "$build" "$prefix"
    # shellcheck disable=SC2086  # the options, one word each
    timeout 120 cmake -S . -B "$build" -DBUILD_TESTING=OFF -DCMAKE_INSTALL_PREFIX="$prefix" $folders >/dev/null
    cmake --build "$build" >/dev/null
    cmake --install "$build" --strip >/dev/null
    find "$prefix" -type f | sed "s|^$prefix/||" | same_files "the prefix" "${files[@]}"
    cmake -P "$prefix/$uninstall_path" >/dev/null
    [ ! -e "$prefix" ]
  done
}

@test "a dynamic build installs its documents where the static one does" {
  local build=$BATS_TEST_TMPDIR/build files
  mapfile -t files < <(installed_files dynamic)
  cmake -S . -B "$build" -DBUILD_TESTING=OFF -DLARKMOOR_STATIC=OFF >/dev/null
  cmake --build "$build" >/dev/null
  DESTDIR=$BATS_TEST_TMPDIR/stage cmake --install "$build" --prefix /usr >/dev/null
  find "$BATS_TEST_TMPDIR/stage/usr" -type f | sed "s|^$BATS_TEST_TMPDIR/stage/usr/||" | same_files "the stage" "${files[@]}"
}

@test "a prefix whose path holds a space, a quote, \$, a backtick, [, ], * or ?: the uninstall removes just what was installed" {
  local name
  for name in 'pre fix' "it's" 'p$HOME' 'p`id`' 'p[1]' 'p[' 'p]' 'p*' 'p?'; do
    prefix=$BATS_TEST_TMPDIR/$name
    install_into "$prefix"
    # The user's own files, added beside the installed ones in the folders that the install made.
    echo mine >"$prefix/bin/mine"
    echo notes >"$prefix/notes"
    run -0 cmake -P "$prefix/$uninstall_path"
    assert_equal "$(find "$prefix" -mindepth 1 -printf '%P\n' | sort)" "$(printf '%s\n' bin bin/mine notes)"
  done
}

@test "an install into a prefix whose path holds a ; or a \\, or a DESTDIR that holds a \\, stops with one line and writes nothing" {
  local name
  local -A refused=(['pre;fix']='prefix whose path holds ";"' ['pre\fix']='prefix whose path holds "\"')
  for name in "${!refused[@]}"; do
    run cmake --install build/package --prefix "$BATS_TEST_TMPDIR/$name" --strip
    assert_failure
    output=$(tr -s ' \n' ' ' <<<"$output")  # as cmake wraps its messages
    assert_output --partial "CMake cannot install into a ${refused[$name]}: nothing was installed"
  done
  DESTDIR="$BATS_TEST_TMPDIR/sta\\ge" run cmake --install build/package --prefix /usr --strip
  assert_failure
  output=$(tr -s ' \n' ' ' <<<"$output")
  assert_output --partial 'CMake cannot install into a DESTDIR whose path holds "\": nothing was installed'
  assert_equal "$(find "$BATS_TEST_TMPDIR" -mindepth 1)" ""
}

@test "the uninstall refuses a record that names a path outside the prefix or that others could write, and follows no link out" {
  local outside=$BATS_TEST_TMPDIR/outside record=$prefix/$install_record_path
  mkdir "$outside"
  echo precious >"$outside/precious.txt"
  install_into "$prefix"
  cp "$record" "$BATS_TEST_TMPDIR/record"
  local path
  for path in ../outside/precious.txt "$outside/precious.txt" bin/../../outside/precious.txt; do
    cp "$BATS_TEST_TMPDIR/record" "$record"
    echo "file $(sha256sum <"$outside/precious.txt" | cut -d' ' -f1) $path" >>"$record"
    run cmake -P "$prefix/$uninstall_path"
    assert_failure
    output=$(tr -s ' \n' ' ' <<<"$output")  # as cmake wraps its messages
    assert_output --partial "Nothing was removed: $record names $path, which is not a path under the prefix"
    [ -x "$prefix/$program_path" ]
  done
  cp "$BATS_TEST_TMPDIR/record" "$record"
  chmod o+w "$record"
  run cmake -P "$prefix/$uninstall_path"
  assert_failure
  output=$(tr -s ' \n' ' ' <<<"$output")
  assert_output --partial "Nothing was removed: $record could have been written by another user"
  [ -x "$prefix/$program_path" ]
  chmod o-w "$record"
  # The documents' folder replaced by a link to a folder that holds the same files.
  cp -a "$prefix/$doc_folder/." "$outside/"
  rm -r "${prefix:?}/$doc_folder"
  ln -s "$outside" "$prefix/$doc_folder"
  run -0 cmake -P "$prefix/$uninstall_path"
  output=$(tr -s ' \n' ' ' <<<"$output")
  assert_output --partial "Kept $prefix/$doc_folder/copyright: a link stands"
  [ -s "$outside/copyright" ] && [ -s "$outside/precious.txt" ] && [ ! -e "$prefix/${program_path%/*}" ]
}

@test "under umask 000 the install's record is written 0644 in a folder of 0755, and undone as under any umask" {
  (umask 000 && install_into "$prefix")
  assert_equal "$(stat -c %a "$prefix/${install_record_path%/*}" "$prefix/$install_record_path" "$prefix/${program_path%/*}")" \
    "$(printf '%s\n' 755 644 755)"
  cmake -P "$prefix/$uninstall_path" >/dev/null
  [ ! -e "$prefix" ]
}
