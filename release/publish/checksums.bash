# SPDX-FileCopyrightText: 2026 The Larkmoor developers
#
# SPDX-License-Identifier: MIT

# shellcheck shell=bash

# SHA256SUMS, with its signature, over every release file of the folder, named alone as their names are
# all different, for whoever downloads one. Both are links into checksums/current, a link to the folder
# checksums/DIGEST/ that holds them, so that one rename switches them.

# shellcheck source=release/publish/names.bash
source "${BASH_SOURCE[0]%/*}/names.bash"

# The family's folder in the served folder.
checksums_folder=checksums

# The checksums that every SHA256SUMS of the folder names once it verifies with the folder's key, read
# into signed_sums: each lists every release file published before it, so their union holds the newest,
# wherever checksums/current points. A current one that does not verify stops the publication, and so
# does a name that two lists give two checksums.
checksums_read() {
  local sums line folder verified=no
  for folder in "$repository/$checksums_folder"/*/; do
    folder=${folder%/}
    [ ! -L "$folder" ] && signed_at "$folder/SHA256SUMS.asc" "$folder/SHA256SUMS" >/dev/null || continue
    verified=yes
    while IFS= read -r line; do
      [[ $line =~ ^([0-9a-f]{64})\ \ ($safe_name)$ ]] ||
        foreign "$folder/SHA256SUMS" "has a line that is not a checksum and a name: ${line@Q}"
      [ "${signed_sums[${BASH_REMATCH[2]}]:-${BASH_REMATCH[1]}}" = "${BASH_REMATCH[1]}" ] ||
        foreign "$folder/SHA256SUMS" "gives ${BASH_REMATCH[2]@Q} another checksum than an earlier SHA256SUMS does"
      signed_sums[${BASH_REMATCH[2]}]=${BASH_REMATCH[1]}
    done <"$folder/SHA256SUMS"
  done
  sums=$repository
  if [ -L "$repository/$checksums_folder/current" ]; then sums=$repository/$checksums_folder/current; fi
  if [ -e "$sums/SHA256SUMS" ] && { [ "$verified" = no ] || ! signed_at "$sums/SHA256SUMS.asc" "$sums/SHA256SUMS" >/dev/null; }; then
    foreign "$sums/SHA256SUMS" "does not verify with SHA256SUMS.asc and the folder's key $folder_key"
  fi
}

# Whether an entry of the folder is one of the checksums', as publishing writes it.
checksums_known() { # type, path, link target
  case $1:$2 in
    d:*) [[ $2 =~ ^$checksums_folder(/$digest16)?$ ]] ;;
    "l:$checksums_folder/current") [[ $3 =~ ^$digest16$ ]] ;;
    l:SHA256SUMS | l:SHA256SUMS.asc) [ "$3" = "$checksums_folder/current/$2" ] ;;
    f:*) [[ $2 =~ ^($checksums_folder/$digest16/)?SHA256SUMS(\.asc)?$ ]] ;;
    *) false ;;
  esac
}

# Checks a SHA256SUMS that checksums_known says is one of the checksums' against its signature; the
# ones at the top are made again.
checksums_verify() { # path in the folder
  case $1 in
    "$checksums_folder"/*) verified_signature "${1%.asc}.asc" "does not verify its SHA256SUMS with the folder's key $folder_key" "${1%.asc}" ;;
  esac
}

# A rotated key signs each SHA256SUMS again.
checksums_rotate() {
  local sums
  for sums in "$repository/$checksums_folder"/*/SHA256SUMS; do
    [ ! -L "${sums%/*}" ] || continue  # current names one of the others
    sign_again "$sums.asc" "$sums" --armor
  done
}

# The checksums of every release file that the check accepted and of this release's, as they were
# checked, in a folder of their own.
checksums_publish() {
  local made path sum
  made=$(temporary "$repository/$checksums_folder/made")
  mkdir -p -- "$repository/$checksums_folder"
  mkdir -- "$made"
  for path in "${!accepted[@]}" "${this_release[@]}"; do
    if [[ $path == /* ]]; then sum=${release_sums[${path##*/}]}; else sum=${accepted[$path]}; fi
    printf '%s %s\n' "${path##*/}" "$sum"
  done | LC_ALL=C sort -u | while read -r path sum; do printf '%s  %s\n' "$sum" "$path"; done >"$made/SHA256SUMS"
  sign --detach-sign --armor --output "$made/SHA256SUMS.asc" "$made/SHA256SUMS"
  touch --date="@$epoch" "$made"/*
  checksums_current=$(short_sum <"$made/SHA256SUMS")
  place_folder "$made" "$repository/$checksums_folder/$checksums_current"
}

checksums_switch() {
  switch "$repository/$checksums_folder" "$checksums_current" "$repository"/SHA256SUMS{,.asc}
}
