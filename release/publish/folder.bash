# SPDX-FileCopyrightText: 2026 The Larkmoor developers
#
# SPDX-License-Identifier: MIT

# shellcheck shell=bash

# The served folder's primitives, which every family's step uses to change it so that it stays whole at
# every instant: a file is made under a temporary name beside its place and renamed into place, a folder
# named by its contents' checksum is put in place whole, and a link switches to it at one rename.

# shellcheck source=release/publish/names.bash
source "${BASH_SOURCE[0]%/*}/names.bash"

stop() {
  echo "publish-repository: $*" >&2
  exit 1
}

# Stops the publication at a file that the folder should not hold as it is.
foreign() { # the file's path in the folder, why
  stop "${1@Q} $2: remove it, or restore it as it was published, then publish again"
}

# Signs with gpg's options and files, with exactly the signing key, dated by the build's timestamp, and
# verifies what it made with the key that the folder will publish, before anything puts it in place.
sign() {
  local output="" detached=no index
  for ((index = 1; index < $#; index++)); do
    case ${!index} in
      --detach-sign) detached=yes ;;
      --output) index=$((index + 1)) output=${!index} ;;
    esac
  done
  gpg --batch --quiet --faked-system-time "$epoch!" --local-user "$signing_subkey!" "$@" 2>&1 |
    { grep -v 'WARNING: running with faked system time' >&2 || true; }
  if [ "$detached" = yes ]; then
    gpgv --quiet --keyring "$publishing_keys" -- "$output" "${!#}" 2>/dev/null
  else
    gpgv --quiet --keyring "$publishing_keys" -- "$output" 2>/dev/null
  fi || stop "the signature ${output@Q} does not verify with the key that the folder publishes"
}

# The temporary name of a file of the folder, beside it, which no client asks for and no index names, and
# no one else can make first: each publication's names hold a token of its own that no one can guess.
temporary() { echo "${1%/*}/.publish-$token-${1##*/}"; } # path

# Files of an interrupted publication, which are removed before the folder changes; never the folder
# itself, whatever its name.
leftovers() { find "$repository" -mindepth 1 -depth -name '.publish-*' -exec rm -rf -- {} +; }

# Each entry of the folder, and each folder that holds it, that someone other than the publishing user
# could change, with its owner and mode: an entry that is not the user's (an ancestor may be root's), one
# that group or others may write (an ancestor only where its sticky bit keeps others from renaming what is
# in it), or one with an ACL, which can let others write, or make what is created in it writable by them,
# whatever its mode. It is checked once: no one else can write while it runs who could not write before.
writable_by_others() {
  local uid ancestor=$repository ancestors=()
  uid=$(id -u)
  while ancestor=${ancestor%/*}; [ -n "$ancestor" ]; do
    if [ -e "$ancestor" ]; then ancestors+=("$ancestor"); fi
  done
  if [ "${#ancestors[@]}" -gt 0 ]; then
    find "${ancestors[@]}" -maxdepth 0 \( ! -uid "$uid" ! -uid 0 -o -perm /022 ! -perm -1000 \) -printf '%p\0%u\0%m\0'
    with_acl -maxdepth 0 "${ancestors[@]}"
  fi
  if [ -e "$repository" ]; then
    find "$repository" \( ! -uid "$uid" -o ! -type l -perm /022 \) -printf '%p\0%u\0%m\0'
    with_acl "$repository"
  fi
}

# Each of the paths, or of the entries in them, that has an ACL, with its owner and mode, as
# writable_by_others gives them; ls marks such an entry's mode with a +.
with_acl() { # find's options where they come first, paths...
  local options=() path
  while [[ $1 == -* ]]; do options+=("$1" "$2") && shift 2; done
  # grep reads to the end, so that no writer before it is stopped by a closed pipe.
  find "$@" "${options[@]}" ! -type l -exec ls -ld -- {} + | cut -c11 | grep '+' >/dev/null || return 0
  while IFS= read -r -d '' path; do
    [ "$(ls -ld -- "$path" | cut -c11)" != + ] || printf '%s\0%s\0%s\0' "$path" "$(stat -c %U -- "$path")" "$(stat -c %a -- "$path") and an ACL"
  done < <(find "$@" "${options[@]}" ! -type l -print0)
}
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
rename_into_place() { # path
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

# The release's own files, each with the folder of the repository that it goes to.
declare -A release_folders=()
release_file() { # file, folder
  this_release+=("$1")
  release_folders[$1]=$2
}

# Stops, before anything changes, where a file of this release is published already with other contents.
check_release_files() {
  local file published
  for file in "${this_release[@]}"; do
    published=$repository/${release_folders[$file]}/${file##*/}
    if [ -e "$published" ] && ! cmp -s -- "$file" "$published"; then
      stop "${release_folders[$file]}/${file##*/} is already published with other contents: raise the version"
    fi
  done
}

# Copies a file of this release into its folder of the repository, unless the same file is there already.
add_release_file() { # file
  local folder=$repository/${release_folders[$1]} published
  published=$folder/${1##*/}
  mkdir -p -- "$folder"
  if [ ! -e "$published" ]; then
    cat -- "$1" >"$(temporary "$published")"
    rename_into_place "$published"  # dated, as createrepo_c records the file's time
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

# What the folder is checked against, empty until it is read (names.bash says what each holds).
release_sums=() signed_sums=() accepted=()

# Whether a file at PATH in the folder is a release file that the signed SHA256SUMS names with its
# checksum, or one of this release's; stops at one that is neither.
known_release_file() { # path in the folder
  local name=${1##*/} sum
  sum=$(sha256sum <"$repository/$1")
  sum=${sum%% *}
  [ "${signed_sums[$name]:-}" = "$sum" ] || [ "${release_sums[$name]:-}" = "$sum" ] ||
    foreign "$repository/$1" "is not a release file that the folder's signed SHA256SUMS names with its checksum, nor one of this release's"
  accepted[$1]=$sum
}

# The release files of the folder once this release's are in it, by their paths in the folder, under
# FOLDER and matching the pattern NAME.
release_paths() { # folder, name
  local path
  for path in "${!accepted[@]}" "${this_release[@]}"; do
    if [[ $path == /* ]]; then path=${release_folders[$path]}/${path##*/}; fi
    # shellcheck disable=SC2053  # the name is a pattern
    if [ "${path%/*}" = "$1" ] && [[ ${path##*/} == $2 ]]; then echo "$path"; fi
  done | LC_ALL=C sort -u
}

# Copies a release file of the folder to a folder of the publisher's own, where no one else can change it,
# with its time, and checks the copy against the checksum that the check or this release gives it: the
# indexes are made from what was checked alone.
checked_copy() { # path in the folder, the folder to copy it into
  local sum
  mkdir -p -- "$2"
  cp -p -- "$repository/$1" "$2/"
  sum=$(sha256sum <"$2/${1##*/}")
  [ "${sum%% *}" = "${accepted[$1]:-${release_sums[${1##*/}]}}" ] ||
    stop "${1@Q} changed while it was published: publish again"
}

# Whether a file at PATH in the folder is the one that the checksum in its name names; stops otherwise.
named_by_its_checksum() { # path in the folder, the checksum in its name
  local sum
  sum=$(sha256sum <"$repository/$1")
  [ "${sum%% *}" = "$2" ] || foreign "$repository/$1" "is not the file that the checksum in its name names"
}

# The time of a signature that verifies, with the keys that vouch for the folder, what it signs; fails
# where it does not verify.
signed_at() { # signature, the file it signs, if detached
  gpgv --status-fd 1 --keyring "$vouching_keys" -- "$1" ${2:+"$2"} 2>/dev/null |
    awk '$2 == "VALIDSIG" { print $5; found = 1 } END { exit !found }'
}

# Whether a signature at PATH in the folder verifies, with the keys that vouch for the folder, what it
# signs; stops otherwise, saying what it should be.
verified_signature() { # path in the folder, what it should be, the file it signs, if detached
  signed_at "$repository/$1" ${3:+"$repository/$3"} >/dev/null || foreign "$repository/$1" "$2"
}

# Signs a file again, under its signature's temporary name, where its signature verifies it with the keys
# that vouch for the folder: a rotation signs again only what the old key signed.
sign_again() { # signature, file, gpg's options...
  signed_at "$1" "$2" >/dev/null || return 0
  sign --detach-sign "${@:3}" --output "$(temporary "$1")" "$2"
  rotated+=("$1")
}
