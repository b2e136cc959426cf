# SPDX-FileCopyrightText: 2026 The Larkmoor developers
#
# SPDX-License-Identifier: MIT

# shellcheck shell=bash disable=SC2034,SC2154  # the names that publish-repository.sh and the families share

# The served folder's primitives, which every family's step uses to change it so that it stays whole at
# every instant: a file is made under a temporary name beside its place and renamed into place, a folder
# named by its contents' checksum is put in place whole, and a link switches to it at one rename.
# The publisher sets repository, the folder, and epoch, the build's timestamp.

stop() {
  echo "publish-repository: $*" >&2
  exit 1
}

# Stops the publication at a file that the folder should not hold as it is.
foreign() { # the file's path in the folder, why
  stop "$1 $2: remove it, or restore it as it was published, then publish again"
}

# Signs with gpg's options and files, dated by the build's timestamp.
sign() {
  gpg --batch --yes --quiet --faked-system-time "$epoch!" --local-user "$fingerprint" "$@" 2>&1 |
    { grep -v 'WARNING: running with faked system time' >&2 || true; }
}

# The temporary name of a file of the folder, beside it, which no client asks for and no index names.
temporary() { echo "${1%/*}/.publish-${1##*/}"; } # path

# Files of an interrupted publication, which are removed before the folder changes; never the folder
# itself, whatever its name.
leftovers() { find "$repository" -mindepth 1 -depth -name '.publish-*' -exec rm -rf -- {} +; }

# The date of a file that replaces another, or of none: the build's timestamp, or a second after the file
# it replaces, whichever is later. apt and pacman fetch an index again only when the server's is newer
# than their own, and a rebuild of the same commit has the same timestamp.
date_after() { # the file replaced, which may not exist
  local date=$epoch
  if [ -e "$1" ] && [ "$(stat -L -c %Y "$1")" -ge "$epoch" ]; then date=$(($(stat -L -c %Y "$1") + 1)); fi
  echo "$date"
}

# Renames the file made under its temporary name into place, dated as date_after says, unless the same
# file is there already; a rename within a folder leaves the old file or the new one at every instant.
put() { # path
  local made
  made=$(temporary "$1")
  if cmp -s "$made" "$1"; then
    rm "$made"
  else
    touch --date="@$(date_after "$1")" "$made"
    mv -f "$made" "$1"
  fi
}

# Puts a folder made under its temporary name in place, or, where a folder of that name is there already,
# which its name says holds the same files, mends each file of it that is missing or not as made.
place_folder() { # made, folder
  local file sibling
  if [ -d "$2" ]; then
    sibling=$(find "$2" -maxdepth 1 -type f -print -quit)
    for file in "$1"/*; do
      if ! cmp -s "$file" "$2/${file##*/}"; then
        if [ -n "$sibling" ]; then touch --reference="$sibling" "$file"; fi  # dated as the files beside it
        mv -fT -- "$file" "$2/${file##*/}"
      fi
    done
    rm -rf -- "$1"
  else
    mv -T -- "$1" "$2"
  fi
}

# Copies a file into a folder of the repository, unless the same file is already there.
add() { # file, folder
  local published=$repository/$2/${1##*/}
  mkdir -p "$repository/$2"
  if [ -e "$published" ]; then
    cmp -s "$1" "$published" || stop "$2/${1##*/} is already published with other contents: raise the version"
  else
    cp "$1" "$(temporary "$published")"
    put "$published"  # dated, as createrepo_c records the file's time
  fi
}

# Switches FOLDER's link current to the folder in it that holds the current files, and makes each link
# that names one of them through current, so that one rename switches them all.
switch() { # folder, the folder in it that is current, the links to its files...
  local folder=$1 current=$2 link
  shift 2
  if [ "$(readlink "$folder/current" 2>/dev/null)" != "$current" ]; then
    ln -s "$current" "$(temporary "$folder/current")"
    mv -T "$(temporary "$folder/current")" "$folder/current"
  fi
  for link in "$@"; do
    if [ ! -L "$link" ]; then
      ln -s "$(realpath --relative-to="${link%/*}" "$folder")/current/${link##*/}" "$(temporary "$link")"
      mv -T "$(temporary "$link")" "$link"
    fi
  done
}

# The first 16 hex digits of the checksum of what is on standard input: the name of a folder of indexes.
short_sum() { sha256sum | cut -c1-16; }

# What the folder is checked against before it changes (check_folder): the checksums of this release's
# files, and of the release files that the folder's signed SHA256SUMS names, by name.
declare -A release_sums=() signed_sums=()

# Whether a file at PATH in the folder is a release file that the signed SHA256SUMS names with its
# checksum, or one of this release's; stops at one that is neither.
known_release_file() { # path in the folder
  local name=${1##*/} sum
  sum=$(sha256sum <"$repository/$1")
  [ "${signed_sums[$name]:-}" = "${sum%% *}" ] || [ "${release_sums[$name]:-}" = "${sum%% *}" ] ||
    foreign "$repository/$1" "is not a release file that the folder's signed SHA256SUMS names with its checksum, nor one of this release's"
}

# Whether a file at PATH in the folder is the one that the checksum in its name names; stops otherwise.
named_by_its_checksum() { # path in the folder, the checksum in its name
  local sum
  sum=$(sha256sum <"$repository/$1")
  [ "${sum%% *}" = "$2" ] || foreign "$repository/$1" "is not the file that the checksum in its name names"
}

# Whether a signature at PATH in the folder verifies, with the folder's key, what it signs; stops
# otherwise, saying what it should be.
verified_signature() { # path in the folder, what it should be, the file it signs, if detached
  gpgv --quiet --keyring "$published_key" "$repository/$1" ${3:+"$repository/$3"} 2>/dev/null ||
    foreign "$repository/$1" "$2"
}

# The names that publishing gives the files of the folder.
safe_name='[A-Za-z0-9._+~-]+'
digest16='[0-9a-f]{16}'
