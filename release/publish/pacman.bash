# SPDX-FileCopyrightText: 2026 The Larkmoor developers
#
# SPDX-License-Identifier: MIT

# shellcheck shell=bash

# pacman's repository, under arch/ARCHITECTURE/: the package and its signature, and the signed database of
# the newest release of each package, and its files database; an older release stays in the folder for
# `pacman -U`. The databases are made from a copy of the current ones by repo-add, then written again with
# the build's timestamp, and kept, with their signatures, in a folder db/DIGEST/; NAME.db and the others
# are links into db/current, a link to that folder, so that one rename switches the databases and their
# signatures.

# shellcheck source=release/publish/names.bash
source "${BASH_SOURCE[0]%/*}/names.bash"

pacman_folder=arch/$ARCH_ARCHITECTURE
pacman_path=$repository/$pacman_folder

pacman_prepare() {
  release_file "$ARCH_PACKAGE_PATH" "$pacman_folder"
}

# The databases that db/current names, which this publication makes again.
pacman_read() {
  pacman_current=$(readlink -- "$pacman_path/db/current" 2>/dev/null || true)
}

# Whether an entry of the folder is pacman's, as publishing writes it.
pacman_known() { # type, path, link target
  local folder=$pacman_folder
  case $1:$2 in
    d:*) [[ $2 =~ ^(${folder%/*}|$folder|$folder/db|$folder/db/$digest16)$ ]] ;;
    "l:$folder/db/current") [[ $3 =~ ^$digest16$ ]] ;;
    "l:$folder/$NAME.db" | "l:$folder/$NAME.db.sig" | "l:$folder/$NAME.files" | "l:$folder/$NAME.files.sig")
      [ "$3" = "db/current/${2##*/}" ] ;;
    f:*) [[ $2 =~ ^$folder/($safe_name\.pkg\.tar\.zst(\.sig)?|db/$digest16/$NAME\.(db|files)(\.sig)?)$ ]] ;;
    *) false ;;
  esac
}

# Checks a file that pacman_known says is pacman's against what vouches for it: a package against the
# signed checksums, and a package's signature and an earlier database's against the package or
# database. The current databases are made again, from the packages.
pacman_verify() { # path in the folder
  local folder=${1%/*}
  case $1 in
    "$pacman_folder"/db/*)
      if [ "${folder##*/}" != "$pacman_current" ]; then
        verified_signature "${1%.sig}.sig" "does not verify its database with the folder's key $folder_key" "${1%.sig}"
      fi
      ;;
    *.sig) verified_signature "$1" "does not verify its package with the folder's key $folder_key" "${1%.sig}" ;;
    *) known_release_file "$1" ;;
  esac
}

# A rotated key signs each package and each database again.
pacman_rotate() {
  local signed
  for signed in "$pacman_path"/*.pkg.tar.zst "$pacman_path"/db/*/"$NAME".{db,files}; do
    [ ! -L "${signed%/*}" ] || continue  # db/current names one of the others
    sign_again "$signed.sig" "$signed"
  done
}

# The package and its signature, a signature again for an earlier package that lost its own, and the
# databases in a folder of their own, made by repo-add from copies of every package that the check
# accepted and of this release's, with their signatures: never from an earlier database, which the folder
# could have set back.
pacman_publish() {
  local arch=$pacman_path database packages=() made path copies=$scratch/pacman-packages
  add_release_file "$ARCH_PACKAGE_PATH"
  while IFS= read -r path; do
    checked_copy "$path" "$copies"
    if [ -e "$repository/$path.sig" ]; then
      cp -p -- "$repository/$path.sig" "$copies/"
      signed_at "$copies/${path##*/}.sig" "$copies/${path##*/}" >/dev/null ||
        stop "${path@Q}.sig changed while it was published: publish again"
    else
      sign --detach-sign --output "$copies/${path##*/}.sig" "$copies/${path##*/}"
      cat -- "$copies/${path##*/}.sig" >"$(temporary "$repository/$path.sig")"
      rename_into_place "$repository/$path.sig"
    fi
  done < <(release_paths "$pacman_folder" '*.pkg.tar.zst')
  mkdir "$scratch/pacman"
  mapfile -t packages < <(find "$copies" -maxdepth 1 -name '*.pkg.tar.zst' | sort -V)
  # A release older than one in the database, such as a rebuild of an earlier version, is left out.
  repo-add --quiet --nocolor --prevent-downgrade "$scratch/pacman/$NAME.db.tar.gz" "${packages[@]}" 2>&1 |
    { grep -v -e '^==> WARNING: A newer version' >&2 || true; }
  made=$(temporary "$arch/db/made")
  mkdir -p -- "$arch/db"
  mkdir -- "$made"
  for database in db files; do
    rm -rf "$scratch/entries"
    mkdir "$scratch/entries"
    tar -xzf "$scratch/pacman/$NAME.$database.tar.gz" -C "$scratch/entries"
    (cd "$scratch/entries" && tar --create --sort=name --owner=0 --group=0 --numeric-owner --mtime="@$epoch" \
      --format=gnu -f - -- *) | gzip -9n >"$made/$NAME.$database"
    sign --detach-sign --output "$made/$NAME.$database.sig" "$made/$NAME.$database"
  done
  touch --date="@$(date_after "$arch/$NAME.db")" "$made"/*
  pacman_databases=$(cat "$made/$NAME.db" "$made/$NAME.files" | short_sum)
  place_folder "$made" "$arch/db/$pacman_databases"
}

pacman_switch() {
  switch "$pacman_path/db" "$pacman_databases" "$pacman_path/$NAME".{db,db.sig,files,files.sig}
}
