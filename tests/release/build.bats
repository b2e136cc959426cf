#!/usr/bin/env bats

# SPDX-FileCopyrightText: 2026 The Larkmoor developers
#
# SPDX-License-Identifier: MIT

# Larkmoor built as another distribution's recipe builds it: with the distribution's own flags, or with
# its own hardening alone; and the package revision of a build folder whose version is raised.

load helpers

# Configures and builds the program in a folder of the test's own, with the environment and options given.
build_with() { # the environment's settings (VAR=VALUE), then cmake's options
  local settings=()
  while [[ ${1:-} == *=* && ${1:-} != -* ]]; do settings+=("$1"); shift; done
  env "${settings[@]}" cmake -S . -B "$BATS_TEST_TMPDIR/build" -DBUILD_TESTING=OFF "$@" >/dev/null
  cmake --build "$BATS_TEST_TMPDIR/build" >/dev/null
  lists_exactly "$BATS_TEST_TMPDIR/build/larkmoor"
}
compile_flags() { grep '^CXX_FLAGS' "$BATS_TEST_TMPDIR/build/CMakeFiles/larkmoor.dir/flags.make"; }
link_line() { cat "$BATS_TEST_TMPDIR/build/CMakeFiles/larkmoor.dir/link.txt"; }

@test "the caller's flags, as Arch and Fedora set them, choose what they name, with warnings as errors" {
  build_with CXXFLAGS='-O2 -Wp,-D_FORTIFY_SOURCE=3 -fstack-protector-all -fcf-protection=none' \
    -DCMAKE_COMPILE_WARNING_AS_ERROR=ON
  run -0 compile_flags
  refute_output --partial _FORTIFY_SOURCE=2
  refute_output --partial -fstack-protector-strong
  refute_output --regexp '-fcf-protection( |$)'
  assert_output --partial -fstack-clash-protection
  assert_output --partial -Werror=format-security
  assert_equal "$(grep -o _FORTIFY_SOURCE <<<"$output" | wc -l)" 1
}

@test "_FORTIFY_SOURCE comes with the build's optimisation, and only with it" {
  local case type flags expected
  # The build type, the caller's CXXFLAGS, and whether fortify is added.
  for case in 'None|-O2|yes' 'None|-Og|yes' 'None|-O2 -O0|no' 'None|-g -O0|no' 'Release||yes' 'RelWithDebInfo||yes' \
    'Debug||no'; do
    IFS='|' read -r type flags expected <<<"$case"
    rm -rf "$BATS_TEST_TMPDIR/build"
    build_with CXXFLAGS="$flags" -DCMAKE_BUILD_TYPE="$type"
    run -0 compile_flags
    if [ "$expected" = yes ]; then
      assert_output --partial -D_FORTIFY_SOURCE=2
    else
      refute_output --partial _FORTIFY_SOURCE
    fi
  done
}

@test "LARKMOOR_HARDENING=OFF leaves the hardening to the caller" {
  build_with -DLARKMOOR_HARDENING=OFF
  run -0 compile_flags
  refute_output --regexp 'stack-protector|stack-clash|cf-protection|_FORTIFY_SOURCE|format-security'
  run -0 link_line
  refute_output --regexp 'relro|noexecstack'
}

@test "without GoogleTest, -DBUILD_TESTING=OFF configures, builds and installs, where a default build says what to do" {
  local lib=/usr/lib/$machine-linux-gnu  # Debian's folder of this machine's libraries
  local hide="mount -t tmpfs tmpfs /usr/include/gtest && mount -t tmpfs tmpfs $lib/cmake/GTest &&
    for library in $lib/libgtest*; do mount --bind /dev/null \"\$library\"; done"
  local build=$BATS_TEST_TMPDIR/build
  run -0 "${sudo[@]}" unshare --mount --propagation private bash -c "$hide && cd '$PWD' &&
    cmake -S . -B '$build' -DBUILD_TESTING=OFF && cmake --build '$build' &&
    DESTDIR='$build/stage' cmake --install '$build' --prefix /usr &&
    { ! cmake -S . -B '$build-default' 2>&1; }"
  output=$(tr -s ' \n' ' ' <<<"$output")  # as cmake wraps its errors
  assert_output --partial "The tests need GoogleTest (Debian's libgtest-dev): install it, or configure with -DBUILD_TESTING=OFF to build without the tests"
  lists_exactly "$build/stage/usr/$program_path"
  [ ! -e "$build/tests" ]
}

@test "a plain build makes no SBOM; where dpkg holds no C library, the build says so as without dpkg, and builds" {
  build_with
  [ -z "$(find "$BATS_TEST_TMPDIR/build" -name '*.cdx.json' -o -name image-os)" ]
  # A dpkg beside another package manager, which holds none of the files that the compiler links.
  printf '%s\n' '#!/bin/sh' 'exit 1' >"$BATS_TEST_TMPDIR/dpkg-query"
  chmod +x "$BATS_TEST_TMPDIR/dpkg-query"
  local other=$BATS_TEST_TMPDIR/other
  run -0 "${sudo[@]}" unshare --mount --propagation private bash -c "mount --bind '$BATS_TEST_TMPDIR/dpkg-query' /usr/bin/dpkg-query &&
    cd '$PWD' && cmake -S . -B '$other' -DBUILD_TESTING=OFF && cmake --build '$other' &&
    DESTDIR='$other/stage' cmake --install '$other' --prefix /usr"
  assert_output --partial 'No SBOM: dpkg cannot tell here which packages the embedded libraries come from'
  lists_exactly "$other/stage/usr/$program_path"
}

@test "the project's tests check the program that LARKMOOR_TEST_PROGRAM names: they pass on an installed one and fail on another" {
  local build=$BATS_TEST_TMPDIR/build
  cmake -S . -B "$build" >/dev/null
  cmake --build "$build" >/dev/null
  DESTDIR="$build/stage" cmake --install "$build" --prefix /usr >/dev/null
  run -0 env LARKMOOR_TEST_PROGRAM="$build/stage/usr/$program_path" "$build/tests/larkmoor_tests"
  assert_line --regexp '^\[  PASSED  \] [0-9]+ tests'
  run -1 env LARKMOOR_TEST_PROGRAM=/bin/true "$build/tests/larkmoor_tests"
  assert_output --partial 'FAILED TESTS'
}

@test "without dpkg and Debian's licence files, both builds configure, build, pass their tests and stage-install" {
  # What only Debian has, hidden in a mount namespace of the test's own.
  local hide='for path in /usr/share/common-licenses /usr/share/doc/libgcc-s1; do mount -t tmpfs tmpfs "$path"; done &&
    for program in /usr/bin/dpkg*; do mount --bind /dev/null "$program"; done'
  local static=$BATS_TEST_TMPDIR/static dynamic=$BATS_TEST_TMPDIR/dynamic
  run -0 "${sudo[@]}" unshare --mount --propagation private bash -c "$hide && cd '$PWD' &&
    cmake -S . -B '$static' && cmake --build '$static' && ctest --test-dir '$static' &&
    DESTDIR='$static/stage' cmake --install '$static' --prefix /usr &&
    cmake -S . -B '$dynamic' -DLARKMOOR_STATIC=OFF && cmake --build '$dynamic' && ctest --test-dir '$dynamic' &&
    DESTDIR='$dynamic/stage' cmake --install '$dynamic' --prefix /usr"
  assert_output --partial 'No SBOM: dpkg cannot tell here which packages the embedded libraries come from'
  assert_output --partial '100% tests passed'
  for build in "$static" "$dynamic"; do
    lists_exactly "$build/stage/usr/$program_path"
    [ -s "$build/stage/usr/$doc_folder/copyright" ]
  done
  cmp "$static/stage/usr/$doc_folder/GPL-3" doc/licences/GPL-3
}

@test "a new version starts again at package revision 1 in a folder configured for a rebuild, unless the same configure gives one" {
  local case option expected clone build later
  later=$(next_version "$version")
  release_of() { sed -n 's/^RELEASE=//p' "$build/release-description"; }
  # The option of the configure that comes after the version is raised, and the revision that it builds.
  for case in '|1' '-DLARKMOOR_PACKAGE_REVISION=3|3'; do
    IFS='|' read -r option expected <<<"$case"
    clone=$BATS_TEST_TMPDIR/clone-$expected build=$BATS_TEST_TMPDIR/clone-$expected/build
    git clone -q "$PWD" "$clone"
    cmake -S "$clone" -B "$build" -DBUILD_TESTING=OFF -DLARKMOOR_PACKAGE_REVISION=2 >/dev/null
    assert_equal "$(release_of)" "$version-2"
    bump_version "$clone" "$later"
    cmake -S "$clone" -B "$build" ${option:+"$option"} >/dev/null
    assert_equal "$(release_of)" "$later-$expected"
    # Configured again for the same version, the folder keeps the revision.
    cmake -S "$clone" -B "$build" >/dev/null
    assert_equal "$(release_of)" "$later-$expected"
  done
}
