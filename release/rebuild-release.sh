#!/usr/bin/env bash

# SPDX-FileCopyrightText: 2026 The Larkmoor developers
#
# SPDX-License-Identifier: MIT

# Rebuilds a published release from its source tarball, unpacked into the folder above this script's, on
# Debian, and says of each artifact whether it came out as the release published it. It first installs
# every package that the release's build record names, at the record's version wherever the archive has
# it, and says which differ; then builds every artifact as the release's build did, with the record's
# timestamp, umask and environment, and compares each with the checksum that the signed SHA256SUMS gives
# it. The published RPM is signed, so it is compared by the digests of its header and of its payload,
# which the signature leaves as they are. The exit status is 0 only when every artifact is identical.
# Usage: rebuild-release.sh RECORD TARBALL SUMS URL: the build record, the source tarball and SHA256SUMS,
# each checked against the release key (doc/maintainers.md, "Rebuilding a release"), and the address of
# the folder that published them.
set -euo pipefail
sources=$(cd "$(dirname "$0")/.." && pwd)
record=$(realpath -e -- "$1") tarball=$(realpath -e -- "$2") sums=$(realpath -e -- "$3") url=${4%/}
sudo=()
[ "$(id -u)" -eq 0 ] || sudo=(sudo)
stop() {
  echo "rebuild-release: $*" >&2
  exit 1
}

# A field of the record: the text after its name, and each line that continues it.
field() { # name
  awk -v name="$1:" '/^[^ ]/ { on = index($0, name) == 1; if (on && length($0) > length(name)) print substr($0, length(name) + 2); next }
    on { print substr($0, 2) }' "$record"
}
release=$(field Version)
[[ $release =~ ^[0-9][A-Za-z0-9.+~]*-[1-9][0-9]*$ ]] || stop "$record gives no release version, such as 1.0.0-1"

# The record's packages, at its versions where the archive has them.
mapfile -t wanted < <(field Installed-Build-Depends | sed -n 's/^\([a-z0-9][a-z0-9.+-]*\) (= \([^)]*\)),\?$/\1 \2/p')
[ "${#wanted[@]}" -gt 0 ] || stop "$record names no installed packages"
"${sudo[@]}" apt-get update -qq
names=("${wanted[@]%% *}")
declare -A versions=()
while read -r name version; do
  versions[$name]+=" $version "
done < <(apt-cache madison "${names[@]}" | awk -F' *[|] *' '{ sub(/^ */, "", $1); print $1, $2 }')
install=()
for package in "${wanted[@]}"; do
  name=${package%% *} version=${package#* }
  if [[ ${versions[$name]:-} == *" $version "* ]]; then
    install+=("$name=$version")
  elif [ -n "${versions[$name]:-}" ]; then
    install+=("$name")
  fi
done
"${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends --allow-downgrades \
  "${install[@]}" >/dev/null
differ=0
for package in "${wanted[@]}"; do
  installed=$(dpkg-query --show --showformat='${db:Status-Abbrev}${Version}' "${package%% *}" 2>/dev/null || true)
  installed=${installed#ii }
  if [ "$installed" != "${package#* }" ]; then
    [[ $installed != ?i* ]] || installed=""  # not installed
    echo "package: ${package%% *} is ${installed:-not installed} here, ${package#* } in the record"
    differ=$((differ + 1))
  fi
done
if [ "$differ" -gt 0 ]; then
  echo "package: $differ of ${#wanted[@]} packages differ from the record's, as above; the archive keeps every version at https://snapshot.debian.org/ (add its state of the build's day to apt's sources and install each package at the record's version), and an artifact that differs may differ by them"
else
  echo "package: all ${#wanted[@]} packages are the record's"
fi

# Every artifact, built as the release's build built it.
build_umask=$(field Build-Umask)
[[ $build_umask =~ ^[0-7]{3,4}$ ]] || stop "$record gives no umask, such as 0022"
umask "$build_umask"
# The record's environment alone: a setting that it leaves out was not the build's, so the rebuilder's
# own, such as a CXXFLAGS of the shell, must not reach the rebuild either.
settings=(SOURCE_DATE_EPOCH LANG LANGUAGE LC_ALL LC_CTYPE LC_COLLATE TZ CXXFLAGS LDFLAGS)
unset "${settings[@]}"
while IFS= read -r setting; do
  [[ $setting =~ ^([A-Z_]+)=\"(.*)\"$ && " ${settings[*]} " == *" ${BASH_REMATCH[1]} "* ]] ||
    stop "$record sets ${setting@Q}, which a rebuild does not know how to set"
  export "${BASH_REMATCH[1]}=${BASH_REMATCH[2]}"
done < <(field Environment)
log=$sources/rebuild.log
(
  cd "$sources"
  cmake --preset package -DLARKMOOR_PACKAGE_REVISION="${release##*-}" -DLARKMOOR_SOURCE_TARBALL="$tarball"
  for preset in package package-rpm image package-arch; do cmake --workflow --preset "$preset"; done
) >"$log" 2>&1 || {
  tail -n 30 "$log" >&2
  stop "the build failed, as above; its whole output is in $log"
}
# shellcheck source=release/release.bash
source "$sources/release/release.bash"
read_release "$sources/build/package/release-description"
digest=$(tar -xOf "$IMAGE_PATH" index.json | jq -r '.manifests[0].digest')
tar -xOf "$IMAGE_PATH" "blobs/sha256/${digest#sha256:}" >"$BUILD/$IMAGE_MANIFEST"

# Each artifact of the record, against what the folder published.
rpm_digests() { rpm -qp --nosignature --qf '%{SHA256HEADER} %{PAYLOADDIGEST}' -- "$1"; } # file
identical=yes
while read -r _ _ name; do
  rebuilt=$BUILD/$name
  published=$(awk -v name="$name" '$2 == name { print $1 }' "$sums")
  if [ -z "$published" ]; then
    echo "not published: $name, which the record names, is not in SHA256SUMS"
    identical=no
    continue
  fi
  if [ ! -f "$rebuilt" ]; then
    echo "differs: $name was not rebuilt; see $log"
    identical=no
    continue
  fi
  if [ "$name" = "${RPM:-}" ]; then
    curl -fsSL -o "$BUILD/published-$name" -- "$url/rpm/$name"
    [ "$(sha256sum <"$BUILD/published-$name" | cut -d' ' -f1)" = "$published" ] ||
      stop "$url/rpm/$name is not the RPM that SHA256SUMS names"
    if [ "$(rpm_digests "$rebuilt")" = "$(rpm_digests "$BUILD/published-$name")" ]; then
      echo "identical: $name (its header and payload; the published one is signed)"
    else
      echo "differs: $name: compare $rebuilt with $BUILD/published-$name"
      identical=no
    fi
  elif [ "$(sha256sum <"$rebuilt" | cut -d' ' -f1)" = "$published" ]; then
    echo "identical: $name"
  else
    echo "differs: $name: compare $rebuilt with the published one"
    identical=no
  fi
done < <(field Checksums-Sha256)
[ "$identical" = yes ]
