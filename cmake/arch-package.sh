#!/usr/bin/env bash

# SPDX-FileCopyrightText: 2026 The Larkmoor developers
#
# SPDX-License-Identifier: MIT

# Builds the Arch Linux package of larkmoor as an Arch packager does: makepkg, with Arch's own
# makepkg.conf rather than the machine's, runs the PKGBUILD on the release's source tarball, tests
# included, and the PKGBUILD names the tarball's checksum.
# makepkg refuses to run as root, so root builds as nobody. makepkg records the folder that it builds in,
# so the build always takes the same one, /tmp/NAME-makepkg, held by a lock, and removed at the end: the
# same sources give the same bytes, whoever builds them and wherever their clone is.
# Usage: arch-package.sh SETTINGS BUILD, where SETTINGS sets NAME, VERSION, PACKAGE_REVISION,
# SOURCE_DATE_EPOCH and MAINTAINER, and BUILD holds the source tarball and arch/PKGBUILD.in; the PKGBUILD
# that names the tarball's checksum is written beside the package, as NAME-VERSION-REVISION.PKGBUILD.
set -euo pipefail
# shellcheck source=/dev/null
source "$1"
build=$2
here=$(dirname "$0")
stop() {
  echo "arch-package: $*" >&2
  exit 1
}
command -v makepkg >/dev/null || stop "makepkg builds the package: install it (sudo apt-get install makepkg fakeroot zstd libarchive-tools)"

tarball=$NAME-$VERSION.tar.gz
package=$NAME-$VERSION-$PACKAGE_REVISION-x86_64.pkg.tar.zst
recipe=$NAME-$VERSION-$PACKAGE_REVISION.PKGBUILD
sed "s/@source_sha256@/$(sha256sum <"$build/$tarball" | cut -d' ' -f1)/" "$build/arch/PKGBUILD.in" >"$build/$recipe"

builder=()
[ "$(id -u)" -ne 0 ] || builder=(runuser -u nobody --)
folder=/tmp/$NAME-makepkg
"${builder[@]}" mkdir -p -m 0700 "$folder"
[ -d "$folder" ] && [ ! -L "$folder" ] && [ "$(stat -c %u "$folder")" = "$("${builder[@]}" id -u)" ] ||
  stop "$folder, where the package is built, belongs to another user: remove it"
exec 3<"$folder"
flock --nonblock 3 || stop "another build of the package holds $folder: wait until it ends"
trap 'rm -rf "$folder"' EXIT
# The inputs, written by the builder; root reads them.
"${builder[@]}" find "$folder" -mindepth 1 -delete
give() { "${builder[@]}" sh -c 'cat >"$1"' _ "$folder/$2" <"$1"; } # file, its name in the folder
give "$build/$recipe" PKGBUILD
give "$build/$tarball" "$tarball"
give "$here/makepkg.conf" makepkg.conf
log=$build/arch-package.log
if ! (cd "$folder" && "${builder[@]}" env -i PATH=/usr/bin:/bin HOME="$folder" LC_ALL=C.UTF-8 \
  SOURCE_DATE_EPOCH="$SOURCE_DATE_EPOCH" PACKAGER="$MAINTAINER" MAKEPKG_CONF="$folder/makepkg.conf" \
  makepkg --nodeps --noconfirm --nocolor) >"$log" 2>&1; then
  tail -n 30 "$log" >&2
  stop "makepkg failed, as above; its whole output is in $log"
fi
cp "$folder/$package" "$build/$package"
(cd "$build" && sha256sum "$package" >"$package.sha256")
