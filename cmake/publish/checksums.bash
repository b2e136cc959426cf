# SPDX-FileCopyrightText: 2026 The Larkmoor developers
#
# SPDX-License-Identifier: MIT

# shellcheck shell=bash disable=SC2034,SC2154  # the names that publish-repository.sh and folder.bash share

# SHA256SUMS, with its signature, over every release file of the folder, named alone as their names are
# all different, for whoever downloads one. Both are links into checksums/current, a link to the folder
# checksums/DIGEST/ that holds them, so that one rename switches them.

# The folder's signed SHA256SUMS, read into signed_sums once it verifies with the folder's key.
checksums_read() {
  local sums=$repository line
  if [ -L "$repository/checksums/current" ]; then sums=$repository/checksums/current; fi
  [ -e "$sums/SHA256SUMS" ] || return 0
  gpgv --quiet --keyring "$published_key" "$sums/SHA256SUMS.asc" "$sums/SHA256SUMS" 2>/dev/null ||
    foreign "$sums/SHA256SUMS" "does not verify with SHA256SUMS.asc and the folder's key $folder_key"
  while IFS= read -r line; do
    [[ $line =~ ^([0-9a-f]{64})\ \ ($safe_name)$ ]] ||
      foreign "$sums/SHA256SUMS" "has a line that is not a checksum and a name: '$line'"
    signed_sums[${BASH_REMATCH[2]}]=${BASH_REMATCH[1]}
  done <"$sums/SHA256SUMS"
}

# Sets known to yes where an entry of the folder is one of the checksums', as publishing writes it.
checksums_known() { # type, path, link target
  case $1 in
    d) if [[ $2 =~ ^checksums(/$digest16)?$ ]]; then known=yes; fi ;;
    l)
      case $2 in
        checksums/current) if [[ $3 =~ ^$digest16$ ]]; then known=yes; fi ;;
        SHA256SUMS | SHA256SUMS.asc) if [ "$3" = "checksums/current/$2" ]; then known=yes; fi ;;
      esac
      ;;
    f) if [[ $2 =~ ^(SHA256SUMS|SHA256SUMS\.asc|checksums/$digest16/SHA256SUMS(\.asc)?)$ ]]; then known=yes; fi ;;
  esac
}

# The checksums of every family's release files, in a folder of their own.
checksums_publish() {
  local made name path sum
  made=$(temporary "$repository/checksums/made")
  mkdir -p "$made"
  each_family release_files | LC_ALL=C sort | while read -r name path; do
    sum=$(sha256sum <"$path")
    printf '%s  %s\n' "${sum%% *}" "$name"
  done >"$made/SHA256SUMS"
  # Each line is a checksum, two spaces and a name, as sha256sum -c reads it.
  if grep -Evx -m 1 "[0-9a-f]{64}  $safe_name" "$made/SHA256SUMS" >"$scratch/malformed"; then
    stop "SHA256SUMS would hold a line that is not a checksum and a name: $(cat "$scratch/malformed")"
  fi
  sign --detach-sign --armor --output "$made/SHA256SUMS.asc" "$made/SHA256SUMS"
  touch --date="@$epoch" "$made"/*
  checksums_current=$(short_sum <"$made/SHA256SUMS")
  place_folder "$made" "$repository/checksums/$checksums_current"
}

checksums_switch() {
  switch "$repository/checksums" "$checksums_current" "$repository"/SHA256SUMS{,.asc}
}
