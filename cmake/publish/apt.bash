# SPDX-FileCopyrightText: 2026 The Larkmoor developers
#
# SPDX-License-Identifier: MIT

# shellcheck shell=bash disable=SC2034,SC2154  # the names that publish-repository.sh and folder.bash share

# apt's repository, under deb/: both .debs in the pool, an index of every package in it, kept by its hash
# too, and the signed Release, which tells apt to fetch the index by its hash, so that an earlier Release
# still finds its own.

apt_pool=pool/main/${NAME:0:1}/$NAME
apt_dists=$repository/deb/dists/stable
apt_index=main/binary-$DEBIAN_ARCHITECTURE

apt_prepare() {
  this_release+=("$DEB_PATH" "$dynamic_DEB_PATH")
}

# Sets known to yes where an entry of the folder is apt's, as publishing writes it.
apt_known() { # type, path, link target
  local binary="deb/dists/stable/$apt_index"
  case $1 in
    d) if [[ $2 =~ ^(deb|deb/pool|deb/pool/main|deb/$apt_pool|deb/${apt_pool%/*}|deb/dists|deb/dists/stable|deb/dists/stable/main|$binary|$binary/by-hash|$binary/by-hash/SHA256)$ ]]; then known=yes; fi ;;
    f)
      if [[ $2 =~ ^deb/$apt_pool/$safe_name\.deb$ ]]; then
        known_release_file "$2"
        known=yes
      elif [[ $2 =~ ^$binary/by-hash/SHA256/([0-9a-f]{64})$ ]]; then
        named_by_its_checksum "$2" "${BASH_REMATCH[1]}"
        known=yes
      elif [[ $2 =~ ^(deb/dists/stable/(Release|Release\.gpg|InRelease)|$binary/(Packages|Packages\.gz))$ ]]; then
        known=yes
      fi
      ;;
  esac
}

apt_release_files() { find "$repository/deb/pool" -name '*.deb' -printf '%f %p\n'; }

# Keeps a copy of an index made under its temporary name in by-hash/SHA256/ beside it, for apt.
apt_by_hash() { # path
  local digest folder=${1%/*}/by-hash/SHA256
  digest=$(sha256sum <"$(temporary "$1")" | cut -d' ' -f1)
  mkdir -p "$folder"
  [ -e "$folder/$digest" ] && return
  cp "$(temporary "$1")" "$(temporary "$folder/$digest")"
  put "$folder/$digest"
}

# The packages, the indexes under their temporary names and their copies by hash.
apt_publish() {
  local file options
  add "$DEB_PATH" "deb/$apt_pool"
  add "$dynamic_DEB_PATH" "deb/$apt_pool"
  mkdir -p "$apt_dists/$apt_index"
  (cd "$repository/deb" && dpkg-scanpackages --multiversion pool 2>/dev/null) >"$(temporary "$apt_dists/$apt_index/Packages")"
  gzip -9nc "$(temporary "$apt_dists/$apt_index/Packages")" >"$(temporary "$apt_dists/$apt_index/Packages.gz")"
  # Release names only the indexes, as they will be: made from a copy of them alone.
  mkdir -p "$scratch/dists/$apt_index"
  for file in Packages Packages.gz; do
    cp "$(temporary "$apt_dists/$apt_index/$file")" "$scratch/dists/$apt_index/$file"
    apt_by_hash "$apt_dists/$apt_index/$file"
  done
  mapfile -t options < <(apt_release_option Origin "$NAME" Label "$NAME" Suite stable Codename stable \
    Architectures "$DEBIAN_ARCHITECTURE" Components main Description "$DESCRIPTION" Acquire-By-Hash yes \
    Date "$(date -u -R -d "@$epoch")")
  # apt fetches an index by the strongest hash that Release names: SHA256, which by-hash/ holds, and
  # MD5Sum, as Debian's archive names them.
  apt-ftparchive "${options[@]}" -o APT::FTPArchive::SHA1=false -o APT::FTPArchive::SHA512=false \
    release "$scratch/dists" >"$(temporary "$apt_dists/Release")"
  sign --clearsign --output "$(temporary "$apt_dists/InRelease")" "$(temporary "$apt_dists/Release")"
  sign --detach-sign --armor --output "$(temporary "$apt_dists/Release.gpg")" "$(temporary "$apt_dists/Release")"
}
apt_release_option() { printf -- '-oAPT::FTPArchive::Release::%s=%s\n' "$@"; }

# The signed files that name the rest, then the indexes under their plain names, for clients that do not
# fetch by hash: apt reads InRelease, which holds its own signature.
apt_switch() {
  local top
  for top in "$apt_dists/Release" "$apt_dists/Release.gpg" "$apt_dists/InRelease" "$apt_dists/$apt_index/Packages" \
    "$apt_dists/$apt_index/Packages.gz"; do
    put "$top"
  done
}
