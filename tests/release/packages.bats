#!/usr/bin/env bats

# SPDX-FileCopyrightText: 2026 The Larkmoor developers
#
# SPDX-License-Identifier: MIT

# The .deb, the .tar.gz, the RPM and the Arch package, as their users get them, and the program of a
# dynamic build, which only distributions package. Build them first:
#   for preset in package package-rpm image package-arch; do cmake --workflow --preset "$preset"; done
# Installing the RPM into its roots needs root, or sudo.

load helpers

setup() {
  static_deb=build/package/$(artifact deb)
  static_tgz=build/package/$(artifact tarball)
  rpm=build/package/$(artifact rpm)
  image=build/package/$(artifact image)
  sbom=build/package/$(artifact sbom)
  source_tgz=build/package/$(artifact source-tarball)
  arch_package=build/package/$(artifact arch-package)
  arch_recipe=build/package/$(artifact pkgbuild)
  build_record=build/package/$(artifact build-record)
  built_by package "$static_deb" "$static_tgz" "$sbom" "$source_tgz"
  built_by package-arch "$arch_package" "$arch_recipe"
  built_by package-rpm "$rpm"
  built_by image "$image"
}

teardown() {
  "${sudo[@]}" rm -rf --one-file-system "$BATS_TEST_TMPDIR"/*
}

# A dynamic build, as -DLARKMOOR_STATIC=OFF makes it from the sources and as distributions link the
# program, made once by the first test that needs it: none of its packages is published, but its program
# and documents are still the project's.
dynamic_build() {
  dynamic=$BATS_FILE_TMPDIR/dynamic
  [ ! -x "$dynamic/larkmoor" ] || return 0
  cmake -S . -B "$dynamic" -DLARKMOOR_STATIC=OFF -DBUILD_TESTING=OFF -DCMAKE_EXPORT_COMPILE_COMMANDS=ON >/dev/null
  cmake --build "$dynamic" >/dev/null
}

@test "each artifact has a name of its own, with the version and the architecture, and the release description agrees with the checks" {
  # The build record is made once every artifact is, by the repository preset.
  local record=()
  [ ! -e "$build_record" ] || record=("$build_record")
  find build/package -maxdepth 1 -type f -name 'larkmoor[-_]*' ! -name '*.sha256' |
    same_files "the build folder" "$static_deb" "$static_tgz" "$rpm" "$image" "$sbom" "$source_tgz" "$arch_package" \
      "$arch_recipe" "${record[@]}"
  # The build's release description names each of them, where the build put it, and nothing else.
  described_paths build/package |
    same_files "the release description" "$PWD/"{"$static_deb","$static_tgz","$rpm","$image","$sbom"} \
      "$PWD/"{"$source_tgz","$arch_package","$arch_recipe","$build_record"}
  # It spells the release, the image's manifest, the architectures and the licence as the checks do.
  assert_equal "$release_RELEASE $release_IMAGE_MANIFEST $release_LICENCE" \
    "$package_version $(artifact image-manifest) $licence"
  assert_equal "$release_ARCHITECTURE $release_RPM_ARCHITECTURE $release_ARCH_ARCHITECTURE" "$machine $machine $machine"
  assert_equal "$release_DEBIAN_ARCHITECTURE $release_OCI_ARCHITECTURE" "$debian_arch $debian_arch"
  # And it puts the program, its manual and its documents, under the packages' prefix, where the checks look.
  assert_equal "$release_PACKAGE_PREFIX $release_INSTALLED_PROGRAM $release_INSTALLED_MANUAL $release_INSTALLED_DOCUMENTS" \
    "/usr $program_path $manual_path $doc_folder"
}

@test "every package matches its .sha256 file" {
  for package in "$static_deb" "$static_tgz" "$rpm" "$source_tgz" "$arch_package"; do
    (cd "${package%/*}" && sha256sum -c "${package##*/}.sha256")
  done
}

@test "the .deb holds the program, its documents and its lintian overrides, with their modes, and is named by its revision" {
  local static
  mapfile -t static < <(installed_files deb usr/ modes)
  dpkg-deb -c "$static_deb" | awk '!/^d/ { print $1, substr($6, 3) }' | same_files "$static_deb" "${static[@]}"
  assert_equal "$(dpkg-deb -f "$static_deb" Architecture)" "$debian_arch"
  assert_equal "$(dpkg-deb -f "$static_deb" Version)" "$package_version"
}

@test "the .tar.gz is one folder, the first entry, with every entry owned by root and its mode" {
  local top=${static_tgz##*/} files
  top=${top%.tar.gz}
  run -0 tar -tzf "$static_tgz"
  assert_line --index 0 "$top/"
  mapfile -t files < <(installed_files portable "$top/" modes)
  tar -tvzf "$static_tgz" | awk '!/^d/ { print $1, $6 }' | same_files "$static_tgz" "${files[@]}"
  run -0 bash -c 'tar -tvzf "$1" --numeric-owner | awk "\$2 != \"0/0\""' _ "$static_tgz"
  assert_output ""
  run -0 bash -c 'tar -tvzf "$1" | awk "\$2 != \"root/root\""' _ "$static_tgz"
  assert_output ""
}

@test "the source tarball is the commit's tree in one folder, carries the commit's time and hash, and dates the release in its changelog" {
  local top=larkmoor-$version files
  mapfile -t files < <(git ls-files | sed "s|^|$top/|")
  tar -tzf "$source_tgz" | grep -v '/$' | same_files "$source_tgz" "${files[@]}"
  assert_equal "$(tar -xzOf "$source_tgz" "$top/release/source-commit")" "$(git log -1 --format='%ct %H')"
  # The heading of the release has the day of the changelog.Debian.gz's entry; nothing else differs.
  local day
  day=$(dpkg-deb --fsys-tarfile "$static_deb" | tar -xOf - "./usr/$doc_folder/changelog.Debian.gz" | zcat |
    sed -n '0,/^ -- .*  /s///p' | xargs -I{} date -u +%F -d {})
  grep -qx "## $version ($day)" <(tar -xzOf "$source_tgz" "$top/CHANGELOG.md")
  diff <(tar -xzOf "$source_tgz" "$top/CHANGELOG.md") <(sed "0,/^## $version\$/s//## $version ($day)/" CHANGELOG.md)
}

@test "the RPM's changelog holds the release's items of CHANGELOG.md as they are written" {
  # rpm expands macros in a spec's %changelog, where a % of the text, such as %cmake, is written as %%.
  diff <(rpm -qp --changelog "$rpm" | sed -n '2,/^$/p' | grep .) \
    <(sed -n "/^## $version\$/,/^## /{/^## /d;p}" CHANGELOG.md | grep .)
}

@test "lintian accepts the .deb" {
  # lintian says nothing about a package it accepts; it warns on standard error when run as root.
  run -0 --separate-stderr lintian -I --pedantic "$static_deb"
  assert_output ""
}

@test "both builds are compiled with Debian's hardening flags, and the dynamic program passes hardening-check" {
  dynamic_build
  for build in build/package "$dynamic"; do
    grep -q -- '-fstack-protector-strong -fstack-clash-protection -fcf-protection .*-D_FORTIFY_SOURCE=2' \
      "$build/compile_commands.json"
  done
  # Debian 12's start-up files carry no control-flow marking, so that check cannot pass; every other must.
  hardening-check --nocfprotection "$dynamic/larkmoor"
}

@test "the static program is position-independent, fully RELRO, with a stack that is not executable and protected" {
  # hardening-check misreads a static-pie program, so each protection is read from the shipped program.
  dpkg -x "$static_deb" "$BATS_TEST_TMPDIR/deb"
  local program=$BATS_TEST_TMPDIR/deb/usr/$program_path
  run -0 readelf -hldW "$program"
  assert_line --regexp '^ +Type: +DYN '
  assert_line --regexp '\(FLAGS_1\) +Flags: NOW PIE$'
  assert_line --regexp '\(FLAGS\) +BIND_NOW$'
  assert_line --regexp '^ +GNU_RELRO '
  assert_line --regexp '^ +GNU_STACK +(0x[0-9a-f]+ +){5}RW +0x'
  refute_line --partial INTERP
  # The stack protector's calls, in the program before it was stripped for the package.
  [ "$(objdump -d build/package/larkmoor | grep -c 'call .*<__stack_chk_fail>')" -gt 0 ]
}

@test "the packaged program and a dynamic build's list exactly their environment and carry no .comment section" {
  dpkg -x "$static_deb" "$BATS_TEST_TMPDIR/deb"
  dynamic_build
  for program in "$BATS_TEST_TMPDIR/deb/usr/$program_path" "$dynamic/larkmoor"; do
    lists_exactly "$program"
    run -0 readelf -S "$program"
    refute_output --partial .comment
  done
}

@test "the packages, the manual and the SBOM name the home page, the sources, the bug tracker and the contact" {
  local home=https://larkmoor.invalid/ sources=https://larkmoor.invalid/git/larkmoor.git
  local bugs=https://larkmoor.invalid/bugs contact='Larkmoor maintainers <maintainers@larkmoor.invalid>'
  assert_equal "$(dpkg-deb --field "$static_deb" Homepage Maintainer)" "$(printf 'Homepage: %s\nMaintainer: %s' "$home" "$contact")"
  assert_equal "$(rpm -qp --qf '%{URL}|%{PACKAGER}' "$rpm")" "$home|$contact"
  grep -qx "url='$home'" "$arch_recipe"
  grep -qx "# Maintainer: $contact" "$arch_recipe"
  run -0 env MANWIDTH=200 man -l build/package/larkmoor.1.gz
  assert_line --regexp "^ +$contact; the sources are at $sources, and the home page is $home\.\$"
  assert_line --regexp "^ +Report bugs at $bugs\.\$"
  jq -e --arg home "$home" --arg sources "$sources" --arg bugs "$bugs" '.metadata.component |
    .externalReferences == [{"type": "website", "url": $home}, {"type": "vcs", "url": $sources},
      {"type": "issue-tracker", "url": $bugs}] and
    .supplier == {"name": "Larkmoor maintainers", "url": [$home], "contact": [{"email": "maintainers@larkmoor.invalid"}]}' \
    "$sbom" >/dev/null
}

@test "the .deb depends on nothing and names its glibc in Built-Using" {
  assert_equal "$(dpkg-deb -f "$static_deb" Depends)" ""
  # On Debian the static C library comes from libc6-dev, which glibc builds with its own version.
  assert_equal "$(dpkg-deb -f "$static_deb" Built-Using)" \
    "glibc (= $(dpkg-query --show --showformat='${Version}' libc6-dev))"
}

@test "the copyright files name what the static program embeds, and outside the .deb carry the licence texts" {
  dynamic_build
  for term in "${debian_licence_terms[@]}"; do
    grep -qx "License: $term" build/package/debian/copyright
    grep -qx "License: $term" build/package/portable/copyright
    run -1 grep -q "$term" "$dynamic/debian/copyright"
  done
  grep -q /usr/share/common-licenses/GPL-3 build/package/debian/copyright
  run -1 grep -q 'Debian systems' build/package/portable/copyright
  grep -q 'in the files GPL-3 and' build/package/portable/copyright
  tar -xzf "$static_tgz" -C "$BATS_TEST_TMPDIR"
  local doc=$BATS_TEST_TMPDIR/${static_tgz##*/}
  doc=${doc%.tar.gz}/$doc_folder
  cmp "$doc/GPL-3" /usr/share/common-licenses/GPL-3
  cmp "$doc/LGPL-2.1" /usr/share/common-licenses/LGPL-2.1
  run -0 cat "$doc/GCC-exception-3.1"
  assert_line --index 0 'GCC RUNTIME LIBRARY EXCEPTION'
  assert_line --index -1 'requirements of the license of GCC.'
}

@test "rpmlint accepts the RPM" {
  run -0 rpmlint -c build/package/rpmlint.toml "$rpm"
  assert_output --partial ' 0 errors, 0 warnings'
}

@test "the RPM holds the program, its documents, licences and SBOM, with their modes, requires nothing and is dated by the build" {
  local files
  mapfile -t files < <(installed_files portable /usr/ modes)
  rpm -qp --qf '[%{FILEMODES:perms} %{FILENAMES}\n]' "$rpm" | same_files "$rpm" "drwxr-xr-x /usr/$doc_folder" "${files[@]}"
  run -0 rpm -qpR "$rpm"
  refute_line --regexp '^[^r]|^r[^p]'  # nothing but rpmlib() features
  assert_equal "$(rpm -qp --qf '%{PREFIXES}' "$rpm")" "(none)"
  assert_equal "$(rpm -qp --qf '%{VERSION}-%{RELEASE}' "$rpm")" "$package_version"
  # The program's own licence and those of the libraries that it embeds.
  assert_equal "$(rpm -qp --qf '%{LICENSE}' "$rpm")" "$licence"
  # d: documentation, l: licence
  rpm -qp --qf '[%{FILEFLAGS:fflags} %{FILENAMES}\n]' "$rpm" | grep -v '^ ' |
    same_files "the RPM's documents" "d /usr/$manual_path" "d /usr/$doc_folder/"{changelog.gz,larkmoor.cdx.json} \
      "dl /usr/$doc_folder/copyright" "${licence_texts[@]/#/dl /usr/$doc_folder/}"
  local timestamp=$release_SOURCE_DATE_EPOCH
  assert_equal "$(rpm -qp --qf '%{BUILDTIME} %{BUILDHOST}' "$rpm")" "$timestamp reproducible"
  rpm -qp --qf '[%{FILEMTIMES}\n]' "$rpm" | sort -u | same_files "the RPM's file times" "$timestamp"
}

@test "rpm installs and verifies the RPM in an empty root" {
  local root=$BATS_TEST_TMPDIR/root
  "${sudo[@]}" rpm --root "$root" --initdb
  "${sudo[@]}" rpm --root "$root" -i --nodeps "$rpm"
  "${sudo[@]}" rpm --root "$root" -V larkmoor
  lists_exactly "$root/usr/$program_path"
}

# Runs the README's command in the block after LINE in the folder of the RPM, with the options that point
# it at an empty root and answer its questions.
readme_rpm_command() { # line, the command's name, its options
  local readme
  readme=$(user_block "$1")
  [[ $readme == "sudo $2 "* ]] || fail "the README's block after '$1' is not a $2 command: $readme"
  (cd build/package && "${sudo[@]}" bash -c "${readme/#sudo $2 /$2 $3 }")
}

@test "the README's dnf commands install and remove the RPM" {
  local root=$BATS_TEST_TMPDIR/root
  local options="-y --installroot=$root --releasever=12 --setopt=reposdir=$root/etc/yum.repos.d"
  readme_rpm_command 'Then, in the folder that holds the file, `build/package/`, on Fedora and RHEL:' dnf "$options"
  lists_exactly "$root/usr/$program_path"
  readme_rpm_command 'The RPM, on Fedora and RHEL:' dnf "$options"
  [ ! -e "$root/usr/$program_path" ]
}

@test "the README's zypper commands install and remove the RPM" {
  local root=$BATS_TEST_TMPDIR/root
  rpm_root "$root"
  readme_rpm_command 'On openSUSE, which refuses an unsigned file unless told:' zypper "--non-interactive --root $root"
  lists_exactly "$root/usr/$program_path"
  readme_rpm_command 'The RPM, on openSUSE:' zypper "--non-interactive --root $root"
  [ ! -e "$root/usr/$program_path" ]
  run -0 "${sudo[@]}" rpm --root "$root" -qa
  assert_output placeholder-1-1.noarch
}

@test "the PKGBUILD names the source tarball's checksum, and takes Arch's conventions" {
  grep -qx "sha256sums=('$(sha256sum <"$source_tgz" | cut -d' ' -f1)')" "$arch_recipe"
  grep -qx "source=(\"https://larkmoor.invalid/packages/source/\$pkgname-\$pkgver.tar.gz\")" "$arch_recipe"
  grep -qx "pkgver=$version" "$arch_recipe"
  grep -qx "pkgrel=$revision" "$arch_recipe"
  grep -qx "arch=('$machine')" "$arch_recipe"
  local terms
  printf -v terms "'%s' " "${licence_terms[@]}"
  grep -qx "license=(${terms% })" "$arch_recipe"
  grep -qx "options=('!debug')" "$arch_recipe"
  run -0 bash -n "$arch_recipe"
}

@test "the Arch package holds the program, its documents, its licences where Arch keeps them and the SBOM, with their modes, depends on nothing and is dated by the build" {
  local files info timestamp
  mapfile -t files < <(installed_files arch usr/ modes)
  bsdtar -tvf "$arch_package" | awk '!/^d/ { print $1, $9 }' |
    same_files "$arch_package" "-rw-r--r-- "{.BUILDINFO,.MTREE,.PKGINFO} "${files[@]}"
  info=$(bsdtar -xOf "$arch_package" .PKGINFO)
  timestamp=$release_SOURCE_DATE_EPOCH
  grep -qx "pkgver = $package_version" <<<"$info"
  grep -qx "builddate = $timestamp" <<<"$info"
  grep -qx "arch = $machine" <<<"$info"
  run grep -E '^(depend|optdepend) = ' <<<"$info"
  assert_output ""
  run -0 bsdtar -tvf "$arch_package" --numeric-owner
  refute_output --regexp '^[^ ]+ +[0-9]+ +[1-9]|^[^ ]+ +[0-9]+ +0 +[1-9]'  # owned by root
  mkdir "$BATS_TEST_TMPDIR/arch"
  bsdtar -xf "$arch_package" -C "$BATS_TEST_TMPDIR/arch"
  find "$BATS_TEST_TMPDIR/arch/usr" -printf '%Ts\n' | sort -u | same_files "the Arch package's file times" "$timestamp"
  # Stripped, as makepkg strips, and with no reference to the folder it was built in.
  run -0 file "$BATS_TEST_TMPDIR/arch/usr/$program_path"
  assert_output --partial ', stripped'
  run grep -rl -e /tmp/larkmoor-makepkg -e "$PWD" "$BATS_TEST_TMPDIR/arch/usr"
  assert_output ""
}

@test "pacman installs the Arch package into an empty root, finds no file altered, and removes it, leaving only its database" {
  local root=$BATS_TEST_TMPDIR/root
  mkdir -p "$root/var/lib/pacman"
  local pacman=("${sudo[@]}" pacman --noconfirm --root "$root" --dbpath "$root/var/lib/pacman" --cachedir "$root/cache")
  "${pacman[@]}" -U "$arch_package"
  lists_exactly "$root/usr/$program_path"
  run -0 "${pacman[@]}" -Qkk larkmoor
  assert_output --regexp '^larkmoor: [0-9]+ total files, 0 altered files$'
  "${pacman[@]}" -R larkmoor
  "${sudo[@]}" rm -rf "$root/cache"
  run -0 find "$root" -mindepth 1 ! -path "$root/var" ! -path "$root/var/lib" ! -path "$root/var/lib/pacman" \
    ! -path "$root/var/lib/pacman/*"
  assert_output ""
}
