#!/usr/bin/env bash

# SPDX-FileCopyrightText: 2026 The Larkmoor developers
#
# SPDX-License-Identifier: MIT

# Builds the Arch Linux package of larkmoor as an Arch packager does: makepkg, with Arch's own
# makepkg.conf rather than the machine's, runs the PKGBUILD on the release's source tarball, tests
# included, and the PKGBUILD names the tarball's checksum.
# makepkg records the folder that it builds in, so the build always takes the same one, /tmp/NAME-makepkg:
# the same sources give the same bytes, whoever builds them and wherever their clone is. No other user can
# make, replace or write it. makepkg refuses to run as root, so root builds as a user id that no account
# and no process has, from the range that systemd keeps for such ids, in a mount namespace of the build's
# own whose /tmp is a fresh tmpfs, as that id could not own a folder in the machine's /tmp. Any other user
# builds as itself, in the folder that it makes there, and removes it.
# Usage: arch-package.sh DESCRIPTION, the build's release description, whose build folder holds the source
# tarball and arch/PKGBUILD.in; the PKGBUILD that names the tarball's checksum is written beside the
# package.
set -euo pipefail
here=$(dirname "$0")
# shellcheck source=release/release.bash
source "$here/release.bash"
read_release "$1"
build=$BUILD
stop() {
  echo "arch-package: $*" >&2
  exit 1
}
command -v makepkg >/dev/null || stop "makepkg builds the package: install it (sudo apt-get install makepkg pacman-package-manager fakeroot zstd libarchive-tools libgtest-dev)"

tarball=$SOURCE_TARBALL package=$ARCH_PACKAGE recipe=$PKGBUILD
sed "s/@source_sha256@/$(sha256sum <"$build/$tarball" | cut -d' ' -f1)/" "$build/arch/PKGBUILD.in" >"$build/$recipe"

log=$build/arch-package.log
folder=/tmp/$NAME-makepkg
# Builds the package in FOLDER, made empty for it, as the builder, with the inputs from the build folder
# and packaging/arch/, which descriptors 3 and 4 hold, as /tmp, where they may lie, can be covered.
make_package() { # makepkg's prefix, to run it as the builder...
  cp /proc/self/fd/3/"$recipe" "$folder/PKGBUILD"
  cp /proc/self/fd/3/"$tarball" /proc/self/fd/4/makepkg.conf "$folder/"
  if [ -n "$builder" ]; then chown -R "$builder:$builder" "$folder"; fi
  (cd "$folder" && "$@" env -i PATH=/usr/bin:/bin HOME="$folder" LC_ALL=C.UTF-8 SOURCE_DATE_EPOCH="$SOURCE_DATE_EPOCH" \
    PACKAGER="$MAINTAINER" MAKEPKG_CONF="$folder/makepkg.conf" makepkg --nodeps --noconfirm --nocolor)
  cp "$folder/$package" /proc/self/fd/3/"$package"
}
builder=""
if [ "$(id -u)" -eq 0 ]; then
  # Root: a mount namespace of the build's own, whose /tmp is a fresh tmpfs, and an id that no account and
  # no process has.
  for id in $(seq 61184 65519); do
    if ! getent passwd "$id" >/dev/null && ! getent group "$id" >/dev/null && ! pgrep -U "$id" >/dev/null; then
      builder=$id
      break
    fi
  done
  [ -n "$builder" ] || stop "no user id from 61184 to 65519 is free to build the package as"
  # A mount namespace keeps its mounts from the machine's only where / is a mount point, as it is on a
  # machine, but not in a chroot into a plain folder.
  mountpoint -q / || stop "/ is not a mount point, as in a chroot into a plain folder, so the build as root cannot have a /tmp of its own: bind-mount the folder onto itself before the chroot, or build as another user"
  export NAME SOURCE_DATE_EPOCH MAINTAINER recipe tarball package builder folder
  builds=(unshare --mount --propagation private bash -c "set -euo pipefail && $(declare -f make_package) &&
    mount -t tmpfs -o mode=1777 tmpfs /tmp && mkdir -m 0700 \"\$folder\" && make_package \"\$@\""
    _ setpriv --reuid="$builder" --regid="$builder" --clear-groups --)
else
  # Any other user: the folder made by the user alone, in /tmp, whose sticky bit keeps others from
  # replacing it; one that is there already is not the user's to take.
  mkdir -m 0700 "$folder" 2>/dev/null ||
    stop "$folder is there already: another build of the package is running, or one left it; remove it once none runs"
  trap 'rm -rf "$folder"' EXIT
  builds=(make_package)
fi
if ! "${builds[@]}" 3<"$build" 4<"$here/../packaging/arch" >"$log" 2>&1; then
  tail -n 30 "$log" >&2
  stop "makepkg failed, as above; its whole output is in $log"
fi
(cd "$build" && sha256sum "$package" >"$package.sha256")
