#!/usr/bin/env bash

# SPDX-FileCopyrightText: 2026 The Larkmoor developers
#
# SPDX-License-Identifier: MIT

# Writes the release's build record, in the form of Debian's .buildinfo: the sources, how they were
# built, every Debian package that the build used with its version, and the checksum of every artifact,
# so that anyone can set up the same system and check that the same bytes come out (doc/maintainers.md,
# "Rebuilding a release"). The packages are those that hold the compiler, the libraries that the program
# embeds, the tools that build and package it, and every package that they depend on, with Debian's
# essential packages, as dpkg has them installed. The RPM is also given by the digests of its header and
# of its payload, which its signature leaves as they are. The record holds nothing that changes between
# two builds of the same sources on the same system, so it is made again the same.
# Usage: build-record.sh DESCRIPTION, the build's release description, whose artifacts are built.
set -euo pipefail
here=$(dirname "$0")
# shellcheck source=release/release.bash
source "$here/release.bash"
read_release "$1"
stop() {
  echo "build-record: $*" >&2
  exit 1
}
command -v dpkg-query >/dev/null || stop "the record names the build's Debian packages, which only dpkg can tell: build on Debian"

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
# Every artifact that the description names, but the record itself.
artifacts=()
while IFS= read -r path; do
  [ "$path" != BUILD_RECORD_PATH ] || continue
  [ -f "${!path}" ] || stop "${!path} is missing: build every artifact first, as doc/maintainers.md says"
  artifacts+=("${!path}")
done < <(sed -n 's/^\([A-Z][A-Z0-9_]*_PATH\)=.*/\1/p' "$1")
# The image's manifest, which is published beside it, as the archive holds it.
if [ -n "${IMAGE_PATH:-}" ]; then
  digest=$(tar -xOf "$IMAGE_PATH" index.json | jq -r '.manifests[0].digest')
  tar -xOf "$IMAGE_PATH" "blobs/sha256/${digest#sha256:}" >"$scratch/$IMAGE_MANIFEST"
  artifacts+=("$scratch/$IMAGE_MANIFEST")
fi

# The packages that hold what the build ran and read, where the machine has it.
used=()
# The packages that hold FILE, and each link on the way to it, such as the alternatives' /usr/bin/c++ -> g++.
owners() { # file
  local file=$1 target hops=0
  while [ -L "$file" ] && [ "$hops" -lt 40 ]; do
    dpkg-query --search -- "$file" 2>/dev/null | sed -n '1s/: .*//p' | tr ', ' '\n\n' || true
    target=$(readlink -- "$file")
    [[ $target == /* ]] || target=$(dirname -- "$file")/$target
    file=$target hops=$((hops + 1))
  done
  dpkg-query --search -- "$(realpath -e -- "$file")" 2>/dev/null | sed -n '1s/: .*//p' | tr ', ' '\n\n' || true
}
compiler=$(command -v "$COMPILER" || echo "$COMPILER")
files=("$compiler")
for library in libc.a libstdc++.a libgcc.a libgcc_eh.a; do files+=("$("$compiler" -print-file-name="$library")"); done
for program in cmake make objcopy strip ld gzip tar jq git rpmbuild makepkg pacman fakeroot zstd bsdtar; do
  if command -v "$program" >/dev/null; then files+=("$(command -v "$program")"); fi
done
[ ! -e /usr/include/gtest/gtest.h ] || files+=(/usr/include/gtest/gtest.h)  # the Arch package's tests
for file in "${files[@]}"; do
  mapfile -t -O "${#used[@]}" used < <(owners "$file")
done
# Those, what they depend on, and the essential packages, as the installed packages resolve each
# dependency: a package by its own name, or one that provides it.
dpkg-query --show --showformat='${db:Status-Abbrev}\t${Package}\t${Version}\t${Essential}\t${Provides}\t${Pre-Depends}, ${Depends}\n' |
  awk -F'\t' -v roots="${used[*]}" '
    $1 ~ /^.i/ {
      version[$2] = $3; needs[$2] = $6
      if ($4 == "yes") queue[++queued] = $2
      n = split($5, provided, /, */)
      for (i = 1; i <= n; i++) { sub(/ .*/, "", provided[i]); if (!(provided[i] in provider)) provider[provided[i]] = $2 }
    }
    END {
      n = split(roots, root, " ")
      for (i = 1; i <= n; i++) { sub(/:.*/, "", root[i]); queue[++queued] = root[i] }
      for (next_one = 1; next_one <= queued; next_one++) {
        package = queue[next_one]
        if (package in seen || !(package in version)) continue
        seen[package] = 1
        print package " (= " version[package] ")"
        n = split(needs[package], dependencies, /, */)
        for (i = 1; i <= n; i++) {
          m = split(dependencies[i], alternatives, / *\| */)
          for (j = 1; j <= m; j++) {
            name = alternatives[j]; sub(/^ */, "", name); sub(/[ :(].*/, "", name)
            if (name in version) { queue[++queued] = name; break }
            if (name in provider) { queue[++queued] = provider[name]; break }
          }
        }
      }
    }' | LC_ALL=C sort >"$scratch/packages"

# The Arch package's program is built by makepkg with Arch's flags, to which the build adds those above
# that they do not choose.
arch_flags=$(env -i bash -c 'source "$1" && printf "CXXFLAGS=\"%s\" LDFLAGS=\"%s\"" "$CXXFLAGS" "$LDFLAGS"' _ "$here/../packaging/arch/makepkg.conf" | tr -s " ")
# shellcheck disable=SC1091  # the build machine's own
distribution=$(. /etc/os-release && echo "$ID $VERSION_ID ($VERSION_CODENAME)")
{
  echo "Format: 1.0"
  echo "Source: $NAME"
  echo "Binary: $NAME"
  echo "Architecture: $DEBIAN_ARCHITECTURE"
  echo "Version: $RELEASE"
  echo "Source-Commit: ${REVISION:-none}"
  echo "Checksums-Sha256:"
  for file in "${artifacts[@]}"; do
    echo " $(sha256sum <"$file" | cut -d' ' -f1) $(stat -c %s -- "$file") ${file##*/}"
  done
  if [ -n "${RPM_PATH:-}" ]; then
    echo "Rpm-Digests:"
    echo " $(rpm -qp --qf '%{SHA256HEADER} %{PAYLOADDIGEST}' -- "$RPM_PATH") $RPM"
  fi
  echo "Build-Origin: Debian"
  echo "Build-Architecture: $(dpkg --print-architecture)"
  echo "Build-Distribution: $distribution"
  echo "Build-Path: $BUILD"
  echo "Build-Umask: $(cat -- "$BUILD/package-umask" 2>/dev/null || umask)"
  echo "Build-Compile-Flags: $COMPILE_FLAGS"
  echo "Build-Link-Flags: $LINK_FLAGS"
  echo "Build-Arch-Package-Flags: $arch_flags"
  echo "Environment:"
  echo " SOURCE_DATE_EPOCH=\"$SOURCE_DATE_EPOCH\""
  for variable in LANG LANGUAGE LC_ALL LC_CTYPE LC_COLLATE TZ CXXFLAGS LDFLAGS; do
    if [ -n "${!variable+set}" ]; then echo " $variable=\"${!variable}\""; fi
  done
  echo "Installed-Build-Depends:"
  sed '$!s/$/,/; s/^/ /' "$scratch/packages"
} >"$scratch/record"
# Whole or not at all, as two publications from one build may write it at once.
made=$(mktemp -- "$BUILD_RECORD_PATH.XXXXXX")
cat -- "$scratch/record" >"$made"
chmod 0644 -- "$made"
mv -f -- "$made" "$BUILD_RECORD_PATH"
