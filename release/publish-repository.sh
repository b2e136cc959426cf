#!/usr/bin/env bash

# SPDX-FileCopyrightText: 2026 The Larkmoor developers
#
# SPDX-License-Identifier: MIT

# Publishes the release into a folder of signed package repositories that any web server can serve as it
# is: apt's under deb/, dnf's and zypper's under rpm/, pacman's under arch/ARCHITECTURE/, the source tarball
# with its signature under source/, with a page that links each release's, the binary tarballs, the
# PKGBUILD, the image, its manifest, the SBOM and the build record under files/, the public key at the
# top, SHA256SUMS with its signature over every release file, and, when the image is pushed to a
# registry, its signatures under signatures/. It adds to what the folder holds and never replaces a published file, so earlier
# releases stay installable and a new one is an upgrade. Every signature and every date is the build's
# timestamp, so the same sources and key give the same bytes.
# Whoever can write the served folder (a host, a mirror, a cache) may have planted or changed files in
# it, so the key signs only what it made or signed before: the folder's own key anchors it, every release
# file must be one that the folder's signed SHA256SUMS names with its checksum, or one of this release's,
# and everything else must be where and what publishing writes. Otherwise the publication stops with one
# line that names the file, before the folder changes.
# It writes into the folder itself, in an order that keeps the folder whole at every instant, whether
# the publication ends or is stopped at any point: first the new release files, then each index under a
# temporary name beside it, renamed into place, and the signed files that name the rest last. The indexes
# of every earlier publication stay, apt's by their hash and dnf's by their checksummed names, so that a
# client or mirror that holds an earlier signed index still finds what it names. One publication at a
# time holds the folder.
# Usage: publish-repository.sh DESCRIPTION SOURCE, where DESCRIPTION is the release description of the
# static build, whose packages and image are built, and SOURCE the project. The publisher's settings
# come from the environment:
#   LARKMOOR_SIGNING_KEY     the id, fingerprint or e-mail of a key in the GnuPG keyring (GNUPGHOME)
#   LARKMOOR_PREVIOUS_KEY    the fingerprint of the key that the folder publishes, only to rotate from it
#                            to LARKMOOR_SIGNING_KEY
#   LARKMOOR_REPOSITORY      the folder, an absolute path; SOURCE/build/repository by default
#   LARKMOOR_REPOSITORY_URL  where the folder will be served; https://larkmoor.invalid/packages by default
#   LARKMOOR_IMAGE           the repository on a registry that the image is pushed to, HOST/PATH; none by
#                            default. skopeo logs in as it does alone (REGISTRY_AUTH_FILE, or the file that
#                            `skopeo login` writes) and trusts the registry's CA from
#                            /etc/containers/certs.d/HOST/.
# Each family's repository is a file of publish/, which says what the folder holds of it and how it
# changes; this driver checks the key and the folder, holds the lock, and runs the families' steps in the
# order that keeps the folder whole.
set -euo pipefail -o noclobber  # no redirection overwrites a file, or writes through a link
shopt -s inherit_errexit
umask 022  # nothing in the folder is writable by group or others, whatever the caller's umask
here=$(dirname "$0")
# shellcheck source=release/release.bash
source "$here/release.bash"
# shellcheck source=release/publish/folder.bash
source "$here/publish/folder.bash"
read_release "$1"
source_dir=$2
key=${LARKMOOR_SIGNING_KEY:-}
previous_key=${LARKMOOR_PREVIOUS_KEY:-}
repository=${LARKMOOR_REPOSITORY:-$source_dir/build/repository}
url=${LARKMOOR_REPOSITORY_URL:-https://larkmoor.invalid/packages}
url=${url%/}
epoch=$SOURCE_DATE_EPOCH

# The folder, resolved once: the build runs in its own folder, so a relative path would land there.
while [[ $repository == ?*/ ]]; do repository=${repository%/}; done
[[ $repository == /* ]] ||
  stop "LARKMOOR_REPOSITORY=${repository@Q} is a relative path: give the folder's absolute path, such as \"\$PWD/$repository\""
[ ! -L "$repository" ] ||
  stop "LARKMOOR_REPOSITORY=${repository@Q} is a link: give the folder that it names, $(readlink -f -- "$repository")"
[ ! -e "$repository" ] || [ -d "$repository" ] || stop "LARKMOOR_REPOSITORY=${repository@Q} is not a folder"
# The address goes into larkmoor.repo as one line, as its baseurl, which dnf reads as a list that a comma
# or a space would extend.
[[ $url =~ ^https?://[^][:space:][:cntrl:],\$\"\'\`\\]+$ ]] ||
  stop "LARKMOOR_REPOSITORY_URL=${url@Q}: give the http:// or https:// address that serves the folder, without a comma, \$, a quote, a space or a control character"

# The key, checked before anything changes: it must be one secret key that can sign now, and
# that existed at the build's timestamp, which dates every signature.
[ -n "$key" ] || stop "set LARKMOOR_SIGNING_KEY to the id, fingerprint or e-mail of the GnuPG key that signs the repository"
keyring=${GNUPGHOME:-~/.gnupg}
keys=$(gpg --batch --with-colons --list-secret-keys -- "$key" 2>/dev/null) ||
  stop "LARKMOOR_SIGNING_KEY=${key@Q}: no secret key of that name in the GnuPG keyring $keyring"
[ "$(grep -c '^sec:' <<<"$keys")" -eq 1 ] ||
  stop "LARKMOOR_SIGNING_KEY=${key@Q} names several keys in $keyring: set it to the fingerprint of one"
fingerprint=$(awk -F: '$1 == "fpr" { print $10; exit }' <<<"$keys")
# The key and subkeys that can sign, each as its creation time and fingerprint. Fields: 2 validity,
# 6 creation, 12 capabilities; a lower-case s is a key that can sign itself.
signers=$(awk -F: '$1 == "sec" || $1 == "ssb" { signer = $12 ~ /s/ && $2 !~ /[erdi]/; created = $6; next }
  $1 == "fpr" && signer { print created, $10; signer = 0 }' <<<"$keys")
[ -n "$signers" ] || stop "LARKMOOR_SIGNING_KEY=${key@Q} cannot sign: it has expired, been revoked or has no signing key"
# gpg signs with the newest of them, and so does the publisher, by its exact fingerprint.
signing_subkey=$(awk -v epoch="$epoch" '$1 <= epoch' <<<"$signers" | sort -n | tail -n 1 | cut -d' ' -f2)
[ -n "$signing_subkey" ] ||
  stop "LARKMOOR_SIGNING_KEY=${key@Q} was made after the build's timestamp, $(date -u -d "@$epoch" '+%F %T UTC'), which dates every signature: sign with an older key, or build with a later SOURCE_DATE_EPOCH"

# The key that the folder publishes anchors it: only that key signs there, and what the folder holds is
# verified by it. Another key takes its place only when LARKMOOR_PREVIOUS_KEY names it, which rotates the
# folder to LARKMOOR_SIGNING_KEY; so does the same key with a signing subkey that the folder's key file
# lacks, which users' keys could not verify, when LARKMOOR_PREVIOUS_KEY names that key itself.
published_key=$repository/$NAME.gpg
rotating=no
folder_key="that it does not publish"  # for the lines that name it, until it does
if [ -e "$published_key" ]; then
  shown=$(gpg --batch --with-colons --import-options show-only --import <"$published_key" 2>/dev/null || true)
  folder_key=$(awk -F: '$1 == "pub" { primary = 1; next } $1 == "fpr" && primary { print $10; primary = 0 }' <<<"$shown")
  [ -n "$folder_key" ] || stop "${published_key@Q} is not an OpenPGP key: restore it as it was published"
  published_keys=$(awk -F: '$1 == "fpr" { print $10 }' <<<"$shown")
  lacked=$(while read -r _ subkey; do grep -qxF "$subkey" <<<"$published_keys" || echo "$subkey"; done <<<"$signers")
  if [ -n "$previous_key" ]; then
    [ "$folder_key" = "$previous_key" ] ||
      stop "LARKMOOR_PREVIOUS_KEY=${previous_key@Q}, but ${repository@Q} publishes the key $folder_key"
    if [ "$previous_key" != "$fingerprint" ] || [ -n "$lacked" ]; then rotating=yes; fi
  elif [ "$folder_key" != "$fingerprint" ]; then
    stop "${repository@Q} publishes the key $folder_key, not LARKMOOR_SIGNING_KEY's $fingerprint: sign with the folder's key, or rotate to the new one as doc/maintainers.md says"
  elif [ -n "$lacked" ]; then
    stop "LARKMOOR_SIGNING_KEY=${key@Q} has the signing subkey ${lacked%%$'\n'*}, which the folder's key ${published_key@Q} lacks: rotate to it with LARKMOOR_PREVIOUS_KEY=$fingerprint, as doc/maintainers.md says"
  fi
elif [ -n "$previous_key" ]; then
  stop "LARKMOOR_PREVIOUS_KEY=${previous_key@Q}, but ${repository@Q} publishes no key to rotate from"
fi

# No one but the publishing user can write the folder, or the folders that hold it, from before it is
# checked until the publication ends.
if IFS= read -r -d '' entry && IFS= read -r -d '' owner && IFS= read -r -d '' mode; then
  stop "${entry@Q} is owned by $owner with mode $mode, so others could change what is signed: give the folder to the publishing user, $(id -un), writable by no one else, as doc/maintainers.md says"
fi < <(writable_by_others)

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
# The names that this publication gives its temporary files in the folder, which no one can guess.
token=$(od -An -N8 -tx1 /dev/urandom | tr -d ' \n')
# The keys that the folder will publish, which verify each new signature before it is put in place, and
# the keys that vouch for what the folder holds: its own, or while rotating, both.
publishing_keys=$scratch/publishing.gpg
gpg --batch --export "$fingerprint" >"$publishing_keys"
vouching_keys=$published_key
if [ "$rotating" = yes ]; then
  vouching_keys=$scratch/vouching.gpg
  gpg --batch --export "$fingerprint" "$previous_key" >"$vouching_keys"
elif [ -e "$published_key" ]; then
  publishing_keys=$published_key
fi

# A real signature, dated as every other, so that a key that needs a passphrase that no one can give
# here, or an agent that is not there, stops the publication now rather than halfway.
echo "$NAME signing check" >"$scratch/signing-check"
if ! (sign --detach-sign --output "$scratch/signing-check.sig" "$scratch/signing-check") 2>"$scratch/said"; then
  said=$(grep -v '^publish-repository:' "$scratch/said" | grep . | tail -n 1 || true)
  stop "LARKMOOR_SIGNING_KEY=${key@Q} cannot sign here (${said:-gpg made no signature}): unlock it in gpg-agent first, or give gpg its passphrase"
fi

# Every file of the release, as the build describes them.
for artifact in DEB TARBALL RPM IMAGE SBOM SOURCE_TARBALL ARCH_PACKAGE PKGBUILD BUILD_RECORD; do
  path=${artifact}_PATH
  [ -n "${!path:-}" ] || stop "$1 describes no $artifact, which the repository publishes: publish from a git clone, on Debian, as doc/maintainers.md says"
  [ -f "${!path}" ] || stop "${!path} is missing: build it first, as doc/maintainers.md says"
done

# One publication at a time holds the folder, by a lock on a file that only the publisher can open, so
# that no one else can hold it. One that others could open is replaced first, and the lock counts only on
# the file that is in place once it is held. gpg closes every other descriptor when it starts its agent,
# so no daemon keeps the lock once the publication ends.
mkdir -p -- "$repository"
repository=$(realpath -e -- "$repository")
lock=$repository/.publish.lock
if [ -L "$lock" ] || [ ! -f "$lock" ] || [ "$(stat -c '%u %a' -- "$lock")" != "$(id -u) 600" ]; then
  fresh=$(mktemp -- "$repository/.publish-lock.XXXXXX")
  mv -fT -- "$fresh" "$lock"
fi
exec {lock_descriptor}<"$lock"
flock --nonblock "$lock_descriptor" &&
  [ "$(stat -L -c '%u %a %i' "/proc/$$/fd/$lock_descriptor")" = "$(id -u) 600 $(stat -c %i -- "$lock")" ] ||
  stop "another publication holds ${repository@Q}: wait until it ends, then publish again"

# Each family's repository in the folder, a file of publish/ whose steps FAMILY_STEP run at each step's
# place below, family by family in this order: so SHA256SUMS, which names every release file, is switched
# in last. A family without a step skips it.
families=(apt rpm pacman source files registry checksums)
for family in "${families[@]}"; do
  # shellcheck source=/dev/null
  source "$here/publish/$family.bash"
done
# Runs each family's STEP, where it has one, in the families' order.
each_family() { # step
  local family
  for family in "${families[@]}"; do
    if declare -F "${family}_$1" >/dev/null; then "${family}_$1"; fi
  done
}
# The image's digest names it on a registry and its manifest in the folder.
# shellcheck disable=SC2034  # the families read it, whose files shellcheck checks apart
image_digest=$(tar -xOf "$IMAGE_PATH" index.json | jq -r '.manifests[0].digest')
# What a family needs of the world outside the folder, checked before anything changes.
each_family check

# A step that fails ends the publication, with one line from the publisher itself; a step in a subshell
# ends the subshell, whose failure the publisher then meets.
trap '[ "$BASHPID" -ne "$$" ] || stop "this step failed, and the folder is left whole, for a publication that mends it: $BASH_COMMAND"; exit 1' ERR
set -E

# The release's own files, signed or taken out of the image, ready before the folder is checked.
this_release=()
each_family prepare
for file in "${this_release[@]}"; do
  sum=$(sha256sum <"$file")
  release_sums[${file##*/}]=${sum%% *}
done

# The publisher's own files at the top: the keys and the lock.
keys_known() { [ "$1" = f ] && [[ $2 =~ ^($NAME\.gpg|$NAME\.asc|\.publish\.lock)$ ]]; } # type, path, link target

# The folder, checked before it changes against what its key signed: each family first reads what its
# signed files vouch for, and which of its indexes are current; then every entry must be one of the
# publisher's own, where publishing writes it, and each file one that a signature by the folder's key
# vouches for: its own, or a signed index or list that names its checksum, but for the indexes and pages
# that this publication writes again. Each family says which entries are its own (FAMILY_known), and
# checks each file of its own against what vouches for it (FAMILY_verify), as every step runs, so that
# one that fails ends the publication; a folder or a link is known by its name and target alone. Files
# under temporary names, of an interrupted publication, are removed.
check_folder() {
  local type path target family
  each_family read
  while IFS= read -r -d '' type && IFS= read -r -d '' path && IFS= read -r -d '' target; do
    [[ $path =~ ^[A-Za-z0-9._+~@=/-]+$ ]] || foreign "$repository/$path" "has a name that publishing never writes"
    for family in keys "${families[@]}"; do
      "${family}_known" "$type" "$path" "$target" || continue
      if [ "$type" = f ] && declare -F "${family}_verify" >/dev/null; then "${family}_verify" "$path"; fi
      continue 2
    done
    case $type in
      d) foreign "$repository/$path" "is not one of the folder's own folders" ;;
      l) foreign "$repository/$path" "is a link that publishing did not make" ;;
      f) foreign "$repository/$path" "is not one of the folder's own files" ;;
      *) foreign "$repository/$path" "is neither a file, a folder nor a link" ;;
    esac
  done < <(find "$repository" -mindepth 1 -name '.publish-*' -prune -o -printf '%y\0%P\0%l\0')
}
check_folder
check_release_files

# From here on, the folder changes: files of an interrupted publication are removed first.
trap 'rm -rf "$scratch"; leftovers' EXIT
leftovers

# A rotation is whole or not at all: every signature that stays is made again by the new key under its
# temporary name, and so are the new key's files; only then are they all renamed into place, the keys
# last. Stopped before, it leaves the folder as the old key signed it; the rest of the publication is
# then one by the new key.
rotated=()
gpg --batch --export "$fingerprint" >"$(temporary "$repository/$NAME.gpg")"
gpg --batch --export --armor "$fingerprint" >"$(temporary "$repository/$NAME.asc")"
if [ "$rotating" = yes ]; then
  each_family rotate
  for file in "${rotated[@]}"; do rename_into_place "$file"; done
fi
rename_into_place "$repository/$NAME.gpg"
rename_into_place "$repository/$NAME.asc"
vouching_keys=$published_key

# The new release files, and each index under its temporary name or in a folder of its own.
each_family publish

# Last, the signed files that name the rest, each switched in at one rename.
each_family switch
[ -n "$registry" ] || echo "publish-repository: LARKMOOR_IMAGE is not set, so no image is pushed to a registry"
echo "publish-repository: $NAME $RELEASE published in ${repository@Q}, for $url"
