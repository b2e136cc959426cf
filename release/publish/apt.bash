# SPDX-FileCopyrightText: 2026 The Larkmoor developers
#
# SPDX-License-Identifier: MIT

# shellcheck shell=bash

# apt's repository, under deb/: both .debs in the pool, an index of every package in it, kept by its hash
# too, and the signed Release, which tells apt to fetch the index by its hash, so that an earlier Release
# still finds its own. Each Release is kept with its signature in a folder earlier/DIGEST/, named by its
# checksum, which vouches for the indexes that it names for as long as they are kept.

# shellcheck source=release/publish/names.bash
source "${BASH_SOURCE[0]%/*}/names.bash"

# The family's folder in the served folder.
apt_folder=deb
apt_pool=pool/main/${NAME:0:1}/$NAME
apt_dists=$repository/$apt_folder/dists/stable
apt_index=main/binary-$DEBIAN_ARCHITECTURE
declare -A apt_vouched=()  # the checksums of the indexes that a signed Release names

apt_prepare() {
  release_file "$DEB_PATH" "$apt_folder/$apt_pool"
}

# The checksums that each signed Release names: the current one's, where it verifies, and each earlier one's.
apt_read() {
  local release sum
  for release in "$apt_dists/Release" "$apt_dists"/earlier/*/Release; do
    signed_at "$release.gpg" "$release" >/dev/null || continue
    while read -r sum; do apt_vouched[$sum]=yes; done < <(awk '/^[^ ]/ { sums = ($1 == "SHA256:") } sums { print $1 }' "$release")
  done
}

# Whether an entry of the folder is apt's, as publishing writes it.
apt_known() { # type, path, link target
  local top=$apt_folder dists=$apt_folder/dists/stable binary="$apt_folder/dists/stable/$apt_index"
  case $1 in
    d) [[ $2 =~ ^($top|$top/pool|$top/pool/main|$top/$apt_pool|$top/${apt_pool%/*}|$top/dists|$dists|$dists/earlier|$dists/earlier/$digest16|$dists/main|$binary|$binary/by-hash|$binary/by-hash/SHA256)$ ]] ;;
    f) [[ $2 =~ ^($top/$apt_pool/$safe_name\.deb|$binary/by-hash/SHA256/[0-9a-f]{64}|$dists/earlier/$digest16/Release(\.gpg)?|$dists/(Release|Release\.gpg|InRelease)|$binary/(Packages|Packages\.gz))$ ]] ;;
    *) false ;;
  esac
}

# Checks a file that apt_known says is apt's against what vouches for it: a package against the signed
# checksums, an index by hash against the Releases that name it, and an earlier Release against its
# signature and the checksum in its folder's name. apt's other files are made again.
apt_verify() { # path in the folder
  local folder=${1%/*} sum
  case $1 in
    *.deb) known_release_file "$1" ;;
    */by-hash/SHA256/*)
      named_by_its_checksum "$1" "${1##*/}"
      [ -n "${apt_vouched[${1##*/}]:-}" ] ||
        foreign "$repository/$1" "is not an index that a Release signed by the folder's key $folder_key names"
      ;;
    "$apt_folder"/dists/stable/earlier/*)
      verified_signature "${1%.gpg}.gpg" "does not verify its Release with the folder's key $folder_key" "${1%.gpg}"
      sum=$(short_sum <"$repository/${1%.gpg}")
      [ "$sum" = "${folder##*/}" ] ||
        foreign "$repository/$1" "is not the Release that the checksum in its name names"
      ;;
  esac
}

# A rotated key signs each Release again that the old key signed, the current one in both its forms.
apt_rotate() {
  local release
  if signed_at "$apt_dists/Release.gpg" "$apt_dists/Release" >/dev/null; then
    sign --clearsign --output "$(temporary "$apt_dists/InRelease")" "$apt_dists/Release"
    rotated+=("$apt_dists/InRelease")
  fi
  for release in "$apt_dists/Release" "$apt_dists"/earlier/*/Release; do
    sign_again "$release.gpg" "$release" --armor
  done
}

# Keeps a copy of an index made under its temporary name in by-hash/SHA256/ beside it, by its checksum.
apt_by_hash() { # path, checksum
  local folder=${1%/*}/by-hash/SHA256
  mkdir -p -- "$folder"
  [ -e "$folder/$2" ] && return
  cat -- "$(temporary "$1")" >"$(temporary "$folder/$2")"
  rename_into_place "$folder/$2"
}

# The packages, the indexes under their temporary names, the Release that names them, kept with its
# signature before any index by hash that it vouches for, and the copies by hash, made from copies of the
# packages that the check accepted and of this release's.
apt_publish() {
  local file options path made digest
  add_release_file "$DEB_PATH"
  while IFS= read -r path; do
    checked_copy "$path" "$scratch/${path%/*}"
  done < <(release_paths "$apt_folder/$apt_pool" '*.deb')
  mkdir -p -- "$apt_dists/$apt_index"
  (cd "$scratch/$apt_folder" && dpkg-scanpackages --multiversion pool 2>/dev/null) >"$(temporary "$apt_dists/$apt_index/Packages")"
  gzip -9nc "$(temporary "$apt_dists/$apt_index/Packages")" >"$(temporary "$apt_dists/$apt_index/Packages.gz")"
  # Release names only the indexes, as they will be: made from a copy of them alone.
  mkdir -p "$scratch/dists/$apt_index"
  for file in Packages Packages.gz; do
    cp "$(temporary "$apt_dists/$apt_index/$file")" "$scratch/dists/$apt_index/$file"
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
  made=$(temporary "$apt_dists/earlier/made")
  mkdir -p -- "$apt_dists/earlier"
  mkdir -- "$made"
  cp -- "$(temporary "$apt_dists/Release")" "$made/Release"
  cp -- "$(temporary "$apt_dists/Release.gpg")" "$made/Release.gpg"
  touch --date="@$epoch" "$made"/*
  digest=$(short_sum <"$made/Release")
  place_folder "$made" "$apt_dists/earlier/$digest"
  for file in Packages Packages.gz; do
    digest=$(sha256sum <"$scratch/dists/$apt_index/$file" | cut -d' ' -f1)
    apt_by_hash "$apt_dists/$apt_index/$file" "$digest"
  done
}
apt_release_option() { printf -- '-oAPT::FTPArchive::Release::%s=%s\n' "$@"; }

# The signed files that name the rest, then the indexes under their plain names, for clients that do not
# fetch by hash: apt reads InRelease, which holds its own signature.
apt_switch() {
  local top
  for top in "$apt_dists/Release" "$apt_dists/Release.gpg" "$apt_dists/InRelease" "$apt_dists/$apt_index/Packages" \
    "$apt_dists/$apt_index/Packages.gz"; do
    rename_into_place "$top"
  done
}
