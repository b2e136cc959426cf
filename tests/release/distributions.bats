#!/usr/bin/env bats

# SPDX-FileCopyrightText: 2026 The Larkmoor developers
#
# SPDX-License-Identifier: MIT

# The recipes for Debian and Fedora, as their packagers use them, on the source tarball as published on
# the served folder: Debian's source package fetched by its watch file, built by pbuilder in a clean
# Debian 12 root without network, and checked by lintian, blhc and autopkgtest; Fedora's spec built into
# an SRPM, rebuilt by rpmbuild and checked by rpmlint. Builds and publishes the release from the presets
# package, package-rpm, image and package-arch; needs root, or sudo.

load helpers

setup_file() {
  built_by package build/package/recipes/larkmoor.spec
  throwaway_keys
  export served=$BATS_FILE_TMPDIR/served
  serve "$served"
  LARKMOOR_SIGNING_KEY=publisher@larkmoor.invalid LARKMOOR_REPOSITORY=$served/repo LARKMOOR_REPOSITORY_URL=$url/repo \
    cmake --workflow --preset repository >"$BATS_FILE_TMPDIR/publish.log"
  # The packager's folder, with the Debian recipe and the release key that the folder serves, checked
  # against its fingerprint, where uscan looks for it.
  export packaging=$BATS_FILE_TMPDIR/packaging tree=$BATS_FILE_TMPDIR/packaging/larkmoor-$version
  mkdir -p "$tree"
  cp -r build/package/recipes/debian "$tree/"
  curl -fsS -o "$tree/debian/upstream/signing-key.asc" "$url/repo/larkmoor.asc"
  [ "$(gpg --show-keys --with-colons "$tree/debian/upstream/signing-key.asc" | awk -F: '$1 == "fpr" { print $10; exit }')" = \
    "$publisher_fingerprint" ]
  export pbuilder=$BATS_FILE_TMPDIR/pbuilder
  mkdir -p "$pbuilder/place" "$pbuilder/result"
}

teardown_file() {
  stop_serving
  gpgconf --kill all
  "${sudo[@]}" rm -rf --one-file-system "$pbuilder" "$BATS_FILE_TMPDIR/testbed"
}

# pbuilder with its base, build place and results in the file's own folder, and no package cache.
pbuild() { # pbuilder's command and arguments...
  "${sudo[@]}" pbuilder "$1" --basetgz "$pbuilder/base.tgz" --buildplace "$pbuilder/place" --aptcache "" "${@:2}"
}

# What the tests check, each made once, by the first test that needs it, so that any test runs alone.
# The source package, as a packager makes it: the orig tarball that uscan fetches from the served folder
# with the recipe's watch file, whose output uscan.log keeps, and dpkg-source.
source_package() {
  [ ! -s "$packaging/larkmoor_$package_version.dsc" ] || return 0
  # uscan reads the folder served here; the source package keeps the recipe's watch file.
  cp "$tree/debian/watch" "$BATS_FILE_TMPDIR/watch"
  sed -i "s|https://larkmoor.invalid/packages/|$url/repo/|" "$tree/debian/watch"
  (cd "$tree" && uscan --no-conf --verbose --download-current-version --destdir ..) >"$BATS_FILE_TMPDIR/uscan.log" 2>&1 ||
    { cat "$BATS_FILE_TMPDIR/uscan.log"; false; }
  cp "$BATS_FILE_TMPDIR/watch" "$tree/debian/watch"
  tar -xzf "$packaging/larkmoor_$version.orig.tar.gz" -C "$tree" --strip-components=1
  (cd "$tree" && dpkg-source --build .) >/dev/null
}

# pbuilder's clean Debian 12 base.
pbuilder_base() {
  [ ! -s "$pbuilder/base.tgz" ] || return 0
  pbuild create --distribution bookworm --mirror http://deb.debian.org/debian >"$pbuilder/create.log" 2>&1 ||
    { tail -n 30 "$pbuilder/create.log"; false; }
}

# The package that pbuilder builds from the source package, in result/, with its log, build.log.
debian_package() {
  [ ! -s "$pbuilder/result/larkmoor_${package_version}_$debian_arch.changes" ] || return 0
  source_package
  pbuilder_base
  pbuild build --buildresult "$pbuilder/result" --logfile "$pbuilder/build.log" \
    "$packaging/larkmoor_$package_version.dsc" >/dev/null 2>&1 || { tail -n 60 "$pbuilder/build.log"; false; }
}

@test "uscan fetches the published source tarball as the orig tarball with the recipe's watch file, which is the maintainers' line, and checks its signature" {
  diff <(grep -v '^#' build/package/recipes/debian/watch | grep .) \
    <(block doc/maintainers.md "\`debian/upstream/signing-key.asc\`, the key that the README's fingerprint names:")
  source_package
  run -0 cat "$BATS_FILE_TMPDIR/uscan.log"
  assert_output --partial 'Good signature'
  cmp "$packaging/larkmoor_$version.orig.tar.gz" "$served/repo/source/$(artifact source-tarball)"
  [ -s "$packaging/larkmoor_$package_version.dsc" ]
}

@test "pbuilder builds the source package without network, running the tests, and blhc finds every build flag in its log" {
  debian_package
  grep -q '^100% tests passed' "$pbuilder/build.log"
  grep -q -- '-DLARKMOOR_STATIC=OFF -DLARKMOOR_DISTRIBUTION_INSTALL=ON' "$pbuilder/build.log"
  run -0 blhc --debian --all "$pbuilder/build.log"
  assert_output ""
  # The package: the program, linked against the system's libraries, its manual and the changelogs.
  local deb files
  deb=$pbuilder/result/$(artifact deb)
  mapfile -t files < <(installed_files debian usr/ modes)
  dpkg-deb --contents "$deb" | awk '!/^d/ { print $1, substr($6, 3) }' | same_files "$deb" "${files[@]}"
  dpkg-deb --field "$deb" Depends | grep -q 'libc6'
}

@test "lintian -EviIL +pedantic accepts the source package, the .changes and the .debs, but for the bug that a first upload closes" {
  debian_package
  local result=$pbuilder/result
  run -0 --separate-stderr lintian -EviIL +pedantic "$result/larkmoor_$package_version.dsc" \
    "$result/larkmoor_${package_version}_$debian_arch.changes" "$result"/*.deb
  run -0 grep -E '^[EWIPX]: ' <<<"$output"
  assert_output "W: larkmoor: initial-upload-closes-no-bugs [usr/$doc_folder/changelog.Debian.gz:1]"
}

@test "autopkgtest runs the project's own suite against the installed package in a chroot" {
  debian_package
  local testbed=$BATS_FILE_TMPDIR/testbed
  "${sudo[@]}" mkdir "$testbed"
  "${sudo[@]}" tar -C "$testbed" -xzf "$pbuilder/base.tgz"
  "${sudo[@]}" cp /etc/resolv.conf "$testbed/etc/resolv.conf"
  run -0 "${sudo[@]}" autopkgtest --output-dir "$BATS_FILE_TMPDIR/autopkgtest" \
    "$pbuilder/result/larkmoor_${package_version}_$debian_arch.changes" -- chroot "$testbed"
  assert_line --regexp '^upstream-suite +PASS$'
  assert_output --partial 'Unpacking larkmoor ('
  assert_output --partial '100% tests passed'
}

@test "a nocheck build installs no GoogleTest and builds no test" {
  source_package
  pbuilder_base
  mkdir "$pbuilder/nocheck"
  pbuild build --profiles nocheck --buildresult "$pbuilder/nocheck" \
    --logfile "$pbuilder/nocheck.log" "$packaging/larkmoor_$package_version.dsc" >/dev/null 2>&1 ||
    { tail -n 60 "$pbuilder/nocheck.log"; false; }
  run ! grep -q 'libgtest-dev' "$pbuilder/nocheck.log"
  grep -q -- '-DBUILD_TESTING=OFF' "$pbuilder/nocheck.log"
  [ -s "$pbuilder/nocheck/$(artifact deb)" ]
}

# The spec's sources, from the served folder, in rpmbuild's SOURCES, which --rebuild empties.
fedora_sources() {
  local sources=$BATS_TEST_TMPDIR/rpm/SOURCES
  mkdir -p "$sources"
  local tarball
  tarball=$(artifact source-tarball)
  curl -fsS -o "$sources/$tarball" "$url/repo/source/$tarball" -o "$sources/$tarball.asc" "$url/repo/source/$tarball.asc" \
    -o "$sources/larkmoor.gpg" "$url/repo/larkmoor.gpg"
}

# rpmbuild in the test's own folder, with Fedora's macros.
fedora_rpmbuild() { # rpmbuild's arguments...
  rpmbuild --define "_topdir $BATS_TEST_TMPDIR/rpm" --define "_tmppath $BATS_TEST_TMPDIR/tmp" \
    --load tests/release/fedora-macros "$@"
}

@test "the Fedora spec builds its SRPM from the published tarball, checks its signature, rebuilds, and rpmlint with Fedora's settings finds nothing" {
  local spec=build/package/recipes/larkmoor.spec
  mkdir -p "$BATS_TEST_TMPDIR/tmp"
  fedora_sources
  fedora_rpmbuild -bs --quiet "$spec"
  local srpm=$BATS_TEST_TMPDIR/rpm/SRPMS/larkmoor-$package_version.src.rpm
  # Debian's rpm knows none of Debian's packages, so it cannot see the spec's build dependencies.
  run -0 fedora_rpmbuild --rebuild --nodeps "$srpm"
  assert_output --partial 'Good signature'
  assert_output --partial '100% tests passed'
  local rpm files
  rpm=$BATS_TEST_TMPDIR/rpm/RPMS/$machine/$(artifact rpm)
  mapfile -t files < <(installed_files fedora /usr/ modes)
  # Beside the build-id links that Fedora's packages carry for their debuginfo:
  rpm -qp --qf '[%{FILEMODES:perms} %{FILENAMES}\n]' "$rpm" | grep -v ' /usr/lib/\.build-id' |
    same_files "$rpm" "drwxr-xr-x /usr/$licence_folder" "${files[@]}"
  [ -s "$BATS_TEST_TMPDIR/rpm/RPMS/$machine/larkmoor-debuginfo-$package_version.$machine.rpm" ]
  run -0 rpmlint -c build/package/recipes/fedora-rpmlint.toml "$spec" "$srpm" "$rpm"
  assert_output --partial '0 errors, 0 warnings'
  # A tarball that its signature does not verify stops the build at %prep.
  fedora_sources
  echo changed >>"$BATS_TEST_TMPDIR/rpm/SOURCES/$(artifact source-tarball)"
  run fedora_rpmbuild -bp --nodeps "$spec"
  assert_failure
  assert_output --partial 'BAD signature'
}

@test "the recipes take the version, the licences and the addresses from the project, and the copyright covers every file as REUSE has it" {
  local clone=$BATS_TEST_TMPDIR/clone later
  later=$(next_version "$version")
  git clone -q "$PWD" "$clone"
  bump_version "$clone" "$later"
  (cd "$clone" && cmake --preset package >/dev/null)
  local recipes=$clone/build/package/recipes
  head -n 1 "$recipes/debian/changelog" | grep -qx "larkmoor ($later-$revision) unstable; urgency=medium"
  grep -qx "Version: *$later" "$recipes/larkmoor.spec"
  grep -qx 'Homepage: https://larkmoor.invalid/' "$recipes/debian/control"
  grep -qx 'Repository: https://larkmoor.invalid/git/larkmoor.git' "$recipes/debian/upstream/metadata"
  grep -qx 'Bug-Database: https://larkmoor.invalid/bugs' "$recipes/debian/upstream/metadata"
  # Each file's licence, as REUSE reads it, is that of the last stanza of the copyright whose pattern
  # matches it, in Debian's name for it.
  local patterns=() licences=() names licence file i
  while IFS=$'\t' read -r names licence; do
    read -r -a names <<<"$names"
    for file in "${names[@]}"; do patterns+=("$file") licences+=("$licence"); done
  done < <(awk '/^Files: / { sub(/^Files: /, ""); files = $0 } /^License: / && files != "" { sub(/^License: /, "");
    print files "\t" $0; files = "" }' build/package/recipes/debian/copyright)
  while IFS=$'\t' read -r file licence; do
    [ "$licence" = MIT ] && licence=Expat
    for ((i = ${#patterns[@]} - 1; i >= 0; i--)); do
      # shellcheck disable=SC2053  # the pattern is a pattern
      if [[ $file == ${patterns[i]} ]]; then break; fi
    done
    [ "${licences[i]}" = "$licence" ] || fail "$file is under $licence, but the copyright says ${licences[i]}"
  done < <(reuse spdx | awk '/^FileName: / { sub(/^FileName: \.\//, ""); file = $0 }
    /^LicenseInfoInFile: / { sub(/^LicenseInfoInFile: /, ""); print file "\t" $0 }')
}
