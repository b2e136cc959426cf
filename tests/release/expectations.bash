# SPDX-FileCopyrightText: 2026 The Larkmoor developers
#
# SPDX-License-Identifier: MIT

# shellcheck shell=bash disable=SC2034  # the names that the checks read

# What the release checks expect the build to make, stated once, and on their own: they must not take
# the build's word, its release description, for what it made. Only the version and the configured
# revision, which the build is given, are read from it (helpers.bash). Each check takes the names, the
# architectures, the licences and the installed paths from here.

# The machine's architecture as each family spells it: the kernel's for the .tar.gz, the RPM, Arch and
# the other names of the release; Debian's, which OCI shares.
machine=$(uname -m)
case $machine in
  x86_64) debian_arch=amd64 ;;
  aarch64) debian_arch=arm64 ;;
  *) debian_arch=$machine ;;
esac

# The licences of the static program, its own and those of the libraries that it embeds, each a term of
# its SPDX expression; the texts of the embedded ones, under these names, travel with it. The dynamic
# program embeds none.
licence_terms=(MIT LGPL-2.1-or-later 'GPL-3.0-or-later WITH GCC-exception-3.1')
licence="${licence_terms[0]} AND ${licence_terms[1]} AND ${licence_terms[2]}"
dynamic_licence=MIT
# The embedded ones as Debian's copyright files name them.
debian_licence_terms=(LGPL-2.1+ 'GPL-3+ with GCC-exception-3.1 exception')
licence_texts=(LGPL-2.1 GPL-3 GCC-exception-3.1)

# The artifacts of a release, as artifact names them.
artifact_kinds=(deb tarball rpm sbom image image-manifest source-tarball arch-package pkgbuild build-record)

# The name of an artifact of the release RELEASE (VERSION-REVISION; the source tarball's takes the
# VERSION alone too), this one unless named.
artifact() { # artifact, release
  local release=${2:-$package_version}
  local stem=larkmoor-$release-linux-$machine
  case $1 in
    deb) echo "larkmoor_${release}_$debian_arch.deb" ;;
    tarball) echo "$stem.tar.gz" ;;  # which unpacks to a folder of its own name
    rpm) echo "larkmoor-$release.$machine.rpm" ;;
    sbom) echo "$stem.cdx.json" ;;
    image) echo "$stem-image.tar" ;;
    image-manifest) echo "$stem-image.manifest.json" ;;
    source-tarball) echo "larkmoor-${release%-*}.tar.gz" ;;  # of the version alone
    arch-package) echo "larkmoor-$release-$machine.pkg.tar.zst" ;;
    pkgbuild) echo "larkmoor-$release.PKGBUILD" ;;
    build-record) echo "$stem.buildinfo" ;;
    *) fail "no artifact is called $1" ;;
  esac
}

# Where the package preset's build puts an artifact of this release, from the top of the clone.
artifact_path() { echo "$PWD/build/package/$(artifact "$1")"; } # artifact

# The installed paths of the program, its manual and the folder of its documents, relative to the prefix.
program_path=bin/larkmoor
manual_path=share/man/man1/larkmoor.1.gz
doc_folder=share/doc/larkmoor
# Where Arch and Fedora keep the licences.
licence_folder=share/licenses/larkmoor
# What an install from source writes to undo itself.
uninstall_path=share/larkmoor/uninstall.cmake
install_record_path=share/larkmoor/install-record.txt

# Each installed file, relative to the prefix (/usr, or the .tar.gz's folder), its mode, and what installs
# it: deb (the .deb), portable (the .tar.gz and the RPM), arch (the Arch package), image (the image's
# layer), source (cmake --install of the static build), dynamic (of the dynamic build), distribution (a
# build with LARKMOOR_DISTRIBUTION_INSTALL), and debian and fedora (the packages that packaging/'s recipes
# make of the dynamic build).
installed=(
  "$program_path -rwxr-xr-x deb portable arch image source dynamic distribution debian fedora"
  "$manual_path -rw-r--r-- deb portable arch source dynamic distribution debian fedora"
  "$doc_folder/changelog.gz -rw-r--r-- deb portable arch source dynamic distribution debian fedora"
  "$doc_folder/changelog.Debian.gz -rw-r--r-- deb debian"
  "$doc_folder/copyright -rw-r--r-- deb portable image source dynamic debian"
  "$doc_folder/larkmoor.cdx.json -rw-r--r-- deb portable arch image"
  "$doc_folder/${licence_texts[0]} -rw-r--r-- portable image source"
  "$doc_folder/${licence_texts[1]} -rw-r--r-- portable image source"
  "$doc_folder/${licence_texts[2]} -rw-r--r-- portable image source"
  "$licence_folder/copyright -rw-r--r-- arch"
  "$licence_folder/${licence_texts[0]} -rw-r--r-- arch"
  "$licence_folder/${licence_texts[1]} -rw-r--r-- arch"
  "$licence_folder/${licence_texts[2]} -rw-r--r-- arch"
  "$licence_folder/$dynamic_licence.txt -rw-r--r-- fedora"
  "share/lintian/overrides/larkmoor -rw-r--r-- deb"
  "$uninstall_path -rw-r--r-- source dynamic"
  "$install_record_path -rw-r--r-- source dynamic"
)

# The files that one of them installs, one a line, each under PREFIX if given; with modes, each after
# its mode and a space.
installed_files() { # what installs them, prefix, modes
  local row path mode by
  for row in "${installed[@]}"; do
    read -r path mode by <<<"$row"
    [[ " $by " == *" $1 "* ]] || continue
    if [ "${3:-}" = modes ]; then echo "$mode ${2:-}$path"; else echo "${2:-}$path"; fi
  done
}
