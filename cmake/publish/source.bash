# SPDX-FileCopyrightText: 2026 The Larkmoor developers
#
# SPDX-License-Identifier: MIT

# shellcheck shell=bash disable=SC2034,SC2154  # the names that publish-repository.sh and folder.bash share

# The source tarballs, under source/, each with its signature, and a page that links every release's, so
# that a watch file finds them on any server, and no binary tarball's name reads as a newer version.

source_prepare() {
  this_release+=("$SOURCE_TARBALL_PATH")
}

# Sets known to yes where an entry of the folder is the source releases', as publishing writes it.
source_known() { # type, path, link target
  case $1 in
    d) if [ "$2" = source ]; then known=yes; fi ;;
    f)
      if [[ $2 =~ ^source/$safe_name\.tar\.gz$ ]]; then
        known_release_file "$2"
        known=yes
      elif [[ $2 =~ ^source/$safe_name\.tar\.gz\.asc$ ]]; then
        verified_signature "$2" "does not verify its tarball with the folder's key $folder_key" "${2%.asc}"
        known=yes
      elif [ "$2" = source/index.html ]; then
        known=yes
      fi
      ;;
  esac
}

source_release_files() { find "$repository/source" -maxdepth 1 -name '*.tar.gz' -printf '%f %p\n'; }

# A rotated key signs each tarball again.
source_rotate() {
  local tarball
  while IFS= read -r -d '' tarball; do
    sign --detach-sign --armor --output "$(temporary "$tarball.asc")" "$tarball"
    put "$tarball.asc"
  done < <(find "$repository/source" -maxdepth 1 -name '*.tar.gz' -print0 2>/dev/null)
}

# The tarball, its signature and the page. A signature there already is the folder's key's, as checked;
# each package revision has the same tarball.
source_publish() {
  local signature=$repository/source/$SOURCE_TARBALL.asc tarball
  add "$SOURCE_TARBALL_PATH" source
  if [ ! -e "$signature" ]; then
    sign --detach-sign --armor --output "$(temporary "$signature")" "$SOURCE_TARBALL_PATH"
    put "$signature"
  fi
  {
    echo '<!DOCTYPE html>'
    echo '<html lang="en">'
    echo "<head><meta charset=\"utf-8\"><title>$NAME: source releases</title></head>"
    echo '<body>'
    echo "<h1>$NAME: source releases</h1>"
    echo '<p>Each tarball has its detached signature, made with the key at ../'"$NAME"'.asc.</p>'
    echo '<ul>'
    find "$repository/source" -maxdepth 1 -name "$NAME-*.tar.gz" -printf '%f\n' | sort -rV | while read -r tarball; do
      echo "<li><a href=\"$tarball\">$tarball</a> (<a href=\"$tarball.asc\">signature</a>)</li>"
    done
    echo '</ul>'
    echo '</body>'
    echo '</html>'
  } >"$(temporary "$repository/source/index.html")"
  put "$repository/source/index.html"
}
