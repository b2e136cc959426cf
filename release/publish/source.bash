# SPDX-FileCopyrightText: 2026 The Larkmoor developers
#
# SPDX-License-Identifier: MIT

# shellcheck shell=bash

# The source tarballs, under source/, each with its signature, and a page that links every release's, so
# that a watch file finds them on any server, and no binary tarball's name reads as a newer version.

# shellcheck source=release/publish/names.bash
source "${BASH_SOURCE[0]%/*}/names.bash"

# The family's folder in the served folder.
source_folder=source
# A source tarball's name: a version has no hyphen, so that no binary tarball's name is one.
source_tarball="$NAME-[0-9][A-Za-z0-9.+~]*\\.tar\\.gz"

source_prepare() {
  release_file "$SOURCE_TARBALL_PATH" "$source_folder"
}

# Whether an entry of the folder is the source releases', as publishing writes it.
source_known() { # type, path, link target
  case $1 in
    d) [ "$2" = "$source_folder" ] ;;
    f) [[ $2 =~ ^$source_folder/$source_tarball(\.asc)?$ ]] || [ "$2" = "$source_folder/index.html" ] ;;
    *) false ;;
  esac
}

# Checks a file that source_known says is the source releases' against what vouches for it: a tarball
# against the signed checksums, and its signature against the tarball. The page is made again.
source_verify() { # path in the folder
  case $1 in
    *.tar.gz) known_release_file "$1" ;;
    *.asc) verified_signature "$1" "does not verify its tarball with the folder's key $folder_key" "${1%.asc}" ;;
  esac
}

# A rotated key signs each tarball again.
source_rotate() {
  local tarball
  for tarball in "$repository/$source_folder"/*.tar.gz; do
    sign_again "$tarball.asc" "$tarball" --armor
  done
}

# The tarball, a signature for each tarball that has none, made from a copy as it was checked, and the
# page. A signature there already is the folder's key's, as checked; each package revision has the same
# tarball.
source_publish() {
  local path tarball
  add_release_file "$SOURCE_TARBALL_PATH"
  while IFS= read -r path; do
    if [ ! -e "$repository/$path.asc" ]; then
      checked_copy "$path" "$scratch/source"
      sign --detach-sign --armor --output "$(temporary "$repository/$path.asc")" "$scratch/source/${path##*/}"
      rename_into_place "$repository/$path.asc"
    fi
  done < <(release_paths "$source_folder" '*.tar.gz')
  {
    echo '<!DOCTYPE html>'
    echo '<html lang="en">'
    echo "<head><meta charset=\"utf-8\"><title>$NAME: source releases</title></head>"
    echo '<body>'
    echo "<h1>$NAME: source releases</h1>"
    echo '<p>Each tarball has its detached signature, made with the key at ../'"$NAME"'.asc.</p>'
    echo '<ul>'
    release_paths "$source_folder" "$NAME-*.tar.gz" | sed 's|.*/||' | sort -rV | while read -r tarball; do
      echo "<li><a href=\"$tarball\">$tarball</a> (<a href=\"$tarball.asc\">signature</a>)</li>"
    done
    echo '</ul>'
    echo '</body>'
    echo '</html>'
  } >"$(temporary "$repository/$source_folder/index.html")"
  rename_into_place "$repository/$source_folder/index.html"
}
