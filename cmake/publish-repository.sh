#!/usr/bin/env bash

# SPDX-FileCopyrightText: 2026 The Larkmoor developers
#
# SPDX-License-Identifier: MIT

# Publishes the release into a folder of signed package repositories that any web server can serve as it
# is: apt's under deb/, dnf's and zypper's under rpm/, pacman's under arch/x86_64/, the source tarball
# with its signature under source/, with a page that links each release's, the binary tarballs, the
# PKGBUILD, the image, its manifest and the SBOM under files/, the public key at the top, SHA256SUMS with
# its signature over every release file, and, when the image is pushed to a registry, its signatures
# under signatures/. It adds to what the folder holds and never replaces a published file, so earlier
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
# Usage: publish-repository.sh SETTINGS SOURCE BUILD, where SETTINGS is the image's settings file, SOURCE
# the project and BUILD the static build, whose packages and image are built. The dynamic build is built
# here. The publisher's settings come from the environment:
#   LARKMOOR_SIGNING_KEY     the id, fingerprint or e-mail of a key in the GnuPG keyring (GNUPGHOME)
#   LARKMOOR_PREVIOUS_KEY    the fingerprint of the key that the folder publishes, only to rotate from it
#                            to LARKMOOR_SIGNING_KEY
#   LARKMOOR_REPOSITORY      the folder, an absolute path; SOURCE/build/repository by default
#   LARKMOOR_REPOSITORY_URL  where the folder will be served; https://larkmoor.invalid/packages by default
#   LARKMOOR_IMAGE           the repository on a registry that the image is pushed to, HOST/PATH; none by
#                            default. skopeo logs in as it does alone (REGISTRY_AUTH_FILE, or the file that
#                            `skopeo login` writes) and trusts the registry's CA from
#                            /etc/containers/certs.d/HOST/.
set -euo pipefail
shopt -s inherit_errexit
umask 022  # nothing in the folder is writable by group or others, whatever the caller's umask
# shellcheck source=/dev/null
source "$1"
source_dir=$2 static=$3
key=${LARKMOOR_SIGNING_KEY:-}
previous_key=${LARKMOOR_PREVIOUS_KEY:-}
repository=${LARKMOOR_REPOSITORY:-$source_dir/build/repository}
url=${LARKMOOR_REPOSITORY_URL:-https://larkmoor.invalid/packages}
url=${url%/}
epoch=$SOURCE_DATE_EPOCH

stop() {
  echo "publish-repository: $*" >&2
  exit 1
}

# The folder, resolved once: the build runs in its own folder, so a relative path would land there.
[[ $repository == /* ]] ||
  stop "LARKMOOR_REPOSITORY=$repository is a relative path: give the folder's absolute path, such as \"\$PWD/$repository\""
[ ! -L "$repository" ] ||
  stop "LARKMOOR_REPOSITORY=$repository is a link: give the folder that it names, $(readlink -f -- "$repository")"
[ ! -e "$repository" ] || [ -d "$repository" ] || stop "LARKMOOR_REPOSITORY=$repository is not a folder"
# The address goes into larkmoor.repo as one line.
[[ $url =~ ^https?://[^[:space:][:cntrl:]]+$ ]] ||
  stop "LARKMOOR_REPOSITORY_URL=${url@Q}: give the http:// or https:// address that serves the folder, on one line"

sign() { # gpg's signing options and files
  gpg --batch --yes --quiet --faked-system-time "$epoch!" --local-user "$fingerprint" "$@" 2>&1 |
    { grep -v 'WARNING: running with faked system time' >&2 || true; }
}

# The key, checked before anything is built or changed: it must be one secret key that can sign now, and
# that existed at the build's timestamp, which dates every signature.
[ -n "$key" ] || stop "set LARKMOOR_SIGNING_KEY to the id, fingerprint or e-mail of the GnuPG key that signs the repository"
keyring=${GNUPGHOME:-~/.gnupg}
keys=$(gpg --batch --with-colons --list-secret-keys -- "$key" 2>/dev/null) ||
  stop "LARKMOOR_SIGNING_KEY=$key: no secret key of that name in the GnuPG keyring $keyring"
[ "$(grep -c '^sec:' <<<"$keys")" -eq 1 ] ||
  stop "LARKMOOR_SIGNING_KEY=$key names several keys in $keyring: set it to the fingerprint of one"
fingerprint=$(awk -F: '$1 == "fpr" { print $10; exit }' <<<"$keys")
# Fields: 2 validity, 6 creation, 12 capabilities; a lower-case s is a key that can sign itself.
signing=$(awk -F: '($1 == "sec" || $1 == "ssb") && $12 ~ /s/ && $2 !~ /[erdi]/' <<<"$keys")
[ -n "$signing" ] || stop "LARKMOOR_SIGNING_KEY=$key cannot sign: it has expired, been revoked or has no signing key"
awk -F: -v epoch="$epoch" '$6 <= epoch { found = 1 } END { exit !found }' <<<"$signing" ||
  stop "LARKMOOR_SIGNING_KEY=$key was made after the build's timestamp, $(date -u -d "@$epoch" '+%F %T UTC'), which dates every signature: sign with an older key, or build with a later SOURCE_DATE_EPOCH"
# A real signature, dated as every other, so that a key that needs a passphrase that no one can give
# here, or an agent that is not there, stops the publication now rather than halfway.
check=$(mktemp -d)
echo "$NAME signing check" >"$check/text"
if ! sign --detach-sign --output "$check/text.sig" "$check/text" 2>"$check/said" ||
  ! gpg --batch --quiet --verify "$check/text.sig" "$check/text" 2>/dev/null; then
  said=$(grep . "$check/said" | tail -n 1 || true)
  rm -rf "$check"
  stop "LARKMOOR_SIGNING_KEY=$key cannot sign here (${said:-gpg made no signature}): unlock it in gpg-agent first, or give gpg its passphrase"
fi
rm -rf "$check"

# The key that the folder publishes anchors it: only that key signs there, and what the folder holds is
# verified by it. Another key takes its place only when LARKMOOR_PREVIOUS_KEY names it, which rotates the
# folder to LARKMOOR_SIGNING_KEY.
published_key=$repository/$NAME.gpg
rotating=no
folder_key="that it does not publish"  # for the lines that name it, until it does
if [ -e "$published_key" ]; then
  folder_key=$(gpg --batch --with-colons --import-options show-only --import <"$published_key" 2>/dev/null |
    awk -F: '$1 == "pub" { primary = 1; next } $1 == "fpr" && primary { print $10; primary = 0 }' || true)
  [ -n "$folder_key" ] || stop "$published_key is not an OpenPGP key: restore it as it was published"
  if [ -n "$previous_key" ]; then
    [ "$folder_key" = "$previous_key" ] ||
      stop "LARKMOOR_PREVIOUS_KEY=$previous_key, but $repository publishes the key $folder_key"
    [ "$previous_key" = "$fingerprint" ] || rotating=yes
  elif [ "$folder_key" != "$fingerprint" ]; then
    stop "$repository publishes the key $folder_key, not LARKMOOR_SIGNING_KEY's $fingerprint: sign with the folder's key, or rotate to the new one as doc/maintainers.md says"
  fi
elif [ -n "$previous_key" ]; then
  stop "LARKMOOR_PREVIOUS_KEY=$previous_key, but $repository publishes no key to rotate from"
fi

# Each of the release's files: one file in FOLDER whose name matches PATTERN, which matches names alone.
release_file() { # folder, pattern
  local files
  mapfile -t files < <(cd -- "$1" && compgen -G "$2" || true)
  [ ${#files[@]} -eq 1 ] || stop "not one file but '${files[*]}' in $1 matches $2"
  echo "$1/${files[0]}"
}

# One publication at a time holds the folder, from its build on, by a lock on a file that only the
# publisher can open, so that no one else can hold it. One that others could open is replaced first, and
# the lock counts only on the file that is in place once it is held. gpg closes every other descriptor
# when it starts its agent, so no daemon keeps the lock once the publication ends.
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
  stop "another publication holds $repository: wait until it ends, then publish again"

# The dynamic build's output is shown only when it fails, for its reason.
dynamic_log=$(mktemp)
# It is the same revision as the static build.
if ! (cd "$source_dir" && cmake --preset package-dynamic -DLARKMOOR_PACKAGE_REVISION="$PACKAGE_REVISION" &&
  cmake --workflow --preset package-dynamic) >"$dynamic_log" 2>&1; then
  tail -n 30 "$dynamic_log" >&2
  rm -f "$dynamic_log"
  stop "the dynamic build failed, as above: cmake --workflow --preset package-dynamic"
fi
rm -f "$dynamic_log"
dynamic=$source_dir/build/package-dynamic
release=$VERSION-$PACKAGE_REVISION
static_deb=$(release_file "$static" "${NAME}_${release}_*.deb")
dynamic_deb=$(release_file "$dynamic" "$NAME-dynamic_${release}_*.deb")
rpm=$(release_file "$static" "$NAME-$release.*.rpm")
static_tgz=$(release_file "$static" "$NAME-$release-linux-*[0-9].tar.gz")
dynamic_tgz=$(release_file "$dynamic" "$NAME-$release-linux-*-dynamic.tar.gz")
image=$(release_file "$static" "$NAME-$release-linux-*-image.tar")
sbom=$(release_file "$static" "$NAME-$release-linux-*.cdx.json")
source_tgz=$(release_file "$static" "$NAME-$VERSION.tar.gz")
arch_package=$(release_file "$static" "$NAME-$release-x86_64.pkg.tar.zst")
arch_recipe=$(release_file "$static" "$NAME-$release.PKGBUILD")
# The image's manifest, whose digest names the image on a registry as the archive holds it.
digest=$(tar -xOf "$image" index.json | jq -r '.manifests[0].digest')
manifest_name=${image##*/}
manifest_name=${manifest_name%.tar}.manifest.json

# The image on a registry: its release's tag never moves, and is checked before the folder changes.
registry=${LARKMOOR_IMAGE:-}
registry_tags=""
if [ -n "$registry" ]; then
  command -v skopeo >/dev/null || stop "LARKMOOR_IMAGE is set, and skopeo pushes the image: install it (sudo apt-get install skopeo)"
  [[ $registry =~ ^([a-z0-9-]+(\.[a-z0-9-]+)*(:[0-9]+)?)/[a-z0-9]+([._/-][a-z0-9]+)*$ ]] &&
    [[ ${BASH_REMATCH[1]} == *[.:]* || ${BASH_REMATCH[1]} == localhost ]] ||
    stop "LARKMOOR_IMAGE=$registry: name a repository on a registry, HOST/PATH without a tag, such as larkmoor.invalid/larkmoor"
  # A repository that holds no image yet is not found.
  if listed=$(skopeo list-tags "docker://$registry" 2>&1); then
    registry_tags=$(jq -r '.Tags // [] | .[]' <<<"$listed")
  elif ! grep -q -e '(Not Found)' -e NAME_UNKNOWN <<<"$listed"; then
    echo "$listed" >&2
    stop "the tags of $registry cannot be listed, as above: log in with skopeo login, or set REGISTRY_AUTH_FILE"
  fi
fi
# Whether a tag of the registry names the image.
names_image() { # tag
  local raw
  grep -qxF "$1" <<<"$registry_tags" || return 1
  raw=$(skopeo inspect --raw "docker://$registry:$1") || stop "the image $registry:$1 cannot be read, as above"
  [ "sha256:$(printf %s "$raw" | sha256sum | cut -d' ' -f1)" = "$digest" ]
}
if [ -n "$registry" ] && grep -qxF "$release" <<<"$registry_tags" && ! names_image "$release"; then
  stop "$registry:$release is already pushed as another image: raise the version, or the package revision"
fi

scratch=$(mktemp -d)
# Files of an interrupted publication, which are removed before the folder changes; never the folder
# itself, whatever its name.
leftovers() { find "$repository" -mindepth 1 -depth -name '.publish-*' -exec rm -rf -- {} +; }
trap 'rm -rf "$scratch"' EXIT
# A step that fails ends the publication, with one line from the publisher itself; a step in a subshell
# ends the subshell, whose failure the publisher then meets.
trap '[ "$BASHPID" -ne "$$" ] || stop "this step failed, and the folder is left whole, for a publication that mends it: $BASH_COMMAND"; exit 1' ERR
set -E

# The release's own files, signed or taken out of the image, ready before the folder is checked.
cp "$rpm" "$scratch/"
rpm=$scratch/${rpm##*/}
rpmsign --addsign --define "_gpg_name $fingerprint" --define '__gpg /usr/bin/gpg' \
  --define "_gpg_sign_cmd_extra_args --faked-system-time $epoch!" "$rpm" 2>&1 |
  { grep -v -e 'WARNING: running with faked system time' -e 'Could not set GPG_TTY' -e '\.rpm:$' >&2 || true; }
tar -xOf "$image" "blobs/sha256/${digest#sha256:}" >"$scratch/$manifest_name"
manifest=$scratch/$manifest_name
this_release=("$static_deb" "$dynamic_deb" "$rpm" "$arch_package" "$static_tgz" "$dynamic_tgz" "$image" "$sbom"
  "$source_tgz" "$arch_recipe" "$manifest")
architecture=$(dpkg --print-architecture)

# Stops the publication at a file that the folder should not hold as it is.
foreign() { # the file's path in the folder, why
  stop "$1 $2: remove it, or restore it as it was published, then publish again"
}

# The folder, checked before it changes against what its key signed: SHA256SUMS names every release file
# with its checksum, pacman's packages have their signatures, and everything else must be one of the
# publisher's own files, where publishing writes it: its indexes and their signatures, the copies of
# earlier ones, the keys, and the links that switch them. Files of an interrupted publication of this
# release count as known, and so do those under temporary names, which are removed.
check_folder() {
  local -A signed=() ours=()
  local file sum name type path target sums=$repository
  for file in "${this_release[@]}"; do
    sum=$(sha256sum <"$file")
    ours[${file##*/}]=${sum%% *}
  done
  if [ -L "$repository/checksums/current" ]; then sums=$repository/checksums/current; fi
  if [ -e "$sums/SHA256SUMS" ]; then
    gpgv --quiet --keyring "$published_key" "$sums/SHA256SUMS.asc" "$sums/SHA256SUMS" 2>/dev/null ||
      foreign "$sums/SHA256SUMS" "does not verify with SHA256SUMS.asc and the folder's key $folder_key"
    while IFS= read -r file; do
      [[ $file =~ ^([0-9a-f]{64})\ \ ([A-Za-z0-9._+~-]+)$ ]] ||
        foreign "$sums/SHA256SUMS" "has a line that is not a checksum and a name: '$file'"
      signed[${BASH_REMATCH[2]}]=${BASH_REMATCH[1]}
    done <"$sums/SHA256SUMS"
  fi
  local n=$NAME h16='[0-9a-f]{16}' safe='[A-Za-z0-9._+~-]+'
  local binary=deb/dists/stable/main/binary-$architecture
  local folders="deb|deb/pool|deb/pool/main|deb/pool/main/${n:0:1}|deb/pool/main/${n:0:1}/$n|deb/dists|deb/dists/stable"
  folders+="|deb/dists/stable/main|$binary|$binary/by-hash|$binary/by-hash/SHA256|rpm|rpm/repodata|rpm/repodata-$h16"
  folders+="|arch|arch/x86_64|arch/x86_64/db|arch/x86_64/db/$h16|source|files|checksums|checksums/$h16|signatures(/[A-Za-z0-9._@=-]+)*"
  local own="$n\.gpg|$n\.asc|\.publish\.lock|SHA256SUMS|SHA256SUMS\.asc|deb/dists/stable/(Release|Release\.gpg|InRelease)"
  own+="|$binary/(Packages|Packages\.gz|by-hash/SHA256/[0-9a-f]{64})|rpm/$n\.repo|rpm/repodata(-$h16)?/repomd\.xml(\.asc)?"
  own+="|arch/x86_64/db/$h16/$n\.(db|files)(\.sig)?|checksums/$h16/SHA256SUMS(\.asc)?|source/index\.html"
  local releases="deb/pool/main/${n:0:1}/$n/$safe\.deb|rpm/$safe\.rpm|arch/x86_64/$safe\.pkg\.tar\.zst|source/$safe\.tar\.gz|files/$safe"
  while IFS= read -r -d '' type && IFS= read -r -d '' path && IFS= read -r -d '' target; do
    [[ $path =~ ^[A-Za-z0-9._+~@=/-]+$ ]] || foreign "$repository/$path" "has a name that publishing never writes"
    case $type in
      d) [[ $path =~ ^($folders)$ ]] || foreign "$repository/$path" "is not one of the folder's own folders" ;;
      l)
        case $path in
          rpm/repodata) [[ $target =~ ^repodata-$h16$ ]] ;;
          arch/x86_64/db/current | checksums/current) [[ $target =~ ^$h16$ ]] ;;
          arch/x86_64/"$n".db | arch/x86_64/"$n".db.sig | arch/x86_64/"$n".files | arch/x86_64/"$n".files.sig)
            [ "$target" = "db/current/${path##*/}" ] ;;
          SHA256SUMS | SHA256SUMS.asc) [ "$target" = "checksums/current/$path" ] ;;
          *) false ;;
        esac || foreign "$repository/$path" "is a link that publishing did not make"
        ;;
      f)
        if [[ $path =~ ^($releases)$ ]]; then
          name=${path##*/}
          sum=$(sha256sum <"$repository/$path")
          [ "${signed[$name]:-}" = "${sum%% *}" ] || [ "${ours[$name]:-}" = "${sum%% *}" ] ||
            foreign "$repository/$path" "is not a release file that the folder's signed SHA256SUMS names with its checksum, nor one of this release's"
        elif [[ $path =~ ^$binary/by-hash/SHA256/([0-9a-f]{64})$ || $path =~ ^rpm/repodata(-$h16)?/([0-9a-f]{64})-$safe$ ]]; then
          # Named by their checksum: the copies of apt's indexes, and dnf's metadata.
          name=${BASH_REMATCH[-1]}
          sum=$(sha256sum <"$repository/$path")
          [ "${sum%% *}" = "$name" ] || foreign "$repository/$path" "is not the file that the checksum in its name names"
        elif [[ $path =~ ^signatures/.+/signature-[0-9]+$ ]]; then
          gpgv --quiet --keyring "$published_key" "$repository/$path" 2>/dev/null ||
            foreign "$repository/$path" "is not an image's signature made by the folder's key $folder_key"
        elif [[ $path =~ ^arch/x86_64/$safe\.pkg\.tar\.zst\.sig$ ]]; then
          gpgv --quiet --keyring "$published_key" "$repository/$path" "$repository/${path%.sig}" 2>/dev/null ||
            foreign "$repository/$path" "does not verify its package with the folder's key $folder_key"
        elif [[ $path =~ ^source/$safe\.tar\.gz\.asc$ ]]; then
          gpgv --quiet --keyring "$published_key" "$repository/$path" "$repository/${path%.asc}" 2>/dev/null ||
            foreign "$repository/$path" "does not verify its tarball with the folder's key $folder_key"
        else
          [[ $path =~ ^($own)$ ]] || foreign "$repository/$path" "is not one of the folder's own files"
        fi
        ;;
      *) foreign "$repository/$path" "is neither a file, a folder nor a link" ;;
    esac
  done < <(find "$repository" -mindepth 1 -name '.publish-*' -prune -o -printf '%y\0%P\0%l\0')
}
check_folder

# From here on, the folder changes: files of an interrupted publication are removed first.
trap 'rm -rf "$scratch"; leftovers' EXIT
leftovers

# The temporary name of a file of the folder, beside it, which no client asks for and no index names.
temporary() { echo "${1%/*}/.publish-${1##*/}"; } # path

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

# Keeps a copy of an index made under its temporary name in by-hash/SHA256/ beside it, for apt.
by_hash() { # path
  local digest folder=${1%/*}/by-hash/SHA256
  digest=$(sha256sum <"$(temporary "$1")" | cut -d' ' -f1)
  mkdir -p "$folder"
  [ -e "$folder/$digest" ] && return
  cp "$(temporary "$1")" "$(temporary "$folder/$digest")"
  put "$folder/$digest"
}

# A rotated key signs again the signatures that stay beside what they sign, each as before: the images'
# claims, pacman's packages and the source tarballs.
if [ "$rotating" = yes ]; then
  while IFS= read -r -d '' signature; do
    rm -f "$scratch/claims"
    gpgv --quiet --keyring "$published_key" --output "$scratch/claims" "$signature" 2>/dev/null
    sign --sign --output "$(temporary "$signature")" "$scratch/claims"
    put "$signature"
  done < <(find "$repository/signatures" -type f -name 'signature-*' -print0 2>/dev/null)
  while IFS= read -r -d '' package; do
    sign --detach-sign --output "$(temporary "$package.sig")" "$package"
    put "$package.sig"
  done < <(find "$repository/arch/x86_64" -maxdepth 1 -name '*.pkg.tar.zst' -print0 2>/dev/null)
  while IFS= read -r -d '' tarball; do
    sign --detach-sign --armor --output "$(temporary "$tarball.asc")" "$tarball"
    put "$tarball.asc"
  done < <(find "$repository/source" -maxdepth 1 -name '*.tar.gz' -print0 2>/dev/null)
fi

# apt: both .debs in the pool, an index of every package in it, kept by hash too, and the signed Release,
# which tells apt to fetch the index by its hash, so that an earlier Release still finds its own.
pool=pool/main/${NAME:0:1}/$NAME
add "$static_deb" "deb/$pool"
add "$dynamic_deb" "deb/$pool"
dists=$repository/deb/dists/stable
index=main/binary-$architecture
mkdir -p "$dists/$index"
(cd "$repository/deb" && dpkg-scanpackages --multiversion pool 2>/dev/null) >"$(temporary "$dists/$index/Packages")"
gzip -9nc "$(temporary "$dists/$index/Packages")" >"$(temporary "$dists/$index/Packages.gz")"
# Release names only the indexes, as they will be: made from a copy of them alone.
mkdir -p "$scratch/dists/$index"
for file in Packages Packages.gz; do
  cp "$(temporary "$dists/$index/$file")" "$scratch/dists/$index/$file"
  by_hash "$dists/$index/$file"
done
release_option() { printf -- '-oAPT::FTPArchive::Release::%s=%s\n' "$@"; }
mapfile -t options < <(release_option Origin "$NAME" Label "$NAME" Suite stable Codename stable \
  Architectures "$architecture" Components main Description "$DESCRIPTION" Acquire-By-Hash yes \
  Date "$(date -u -R -d "@$epoch")")
# apt fetches an index by the strongest hash that Release names: SHA256, which by-hash/ holds, and MD5Sum,
# as Debian's archive names them.
apt-ftparchive "${options[@]}" -o APT::FTPArchive::SHA1=false -o APT::FTPArchive::SHA512=false \
  release "$scratch/dists" >"$(temporary "$dists/Release")"
sign --clearsign --output "$(temporary "$dists/InRelease")" "$(temporary "$dists/Release")"
sign --detach-sign --armor --output "$(temporary "$dists/Release.gpg")" "$(temporary "$dists/Release")"

# dnf and zypper: the RPM signed, and its metadata signed. repodata is a link to a folder that holds
# repomd.xml, its signature and the metadata files they name, with every earlier one beside them, as
# each has its checksum in its name: switching the link switches repomd.xml and its signature at one
# instant, and a client that read an earlier repomd.xml still finds what it names.
add "$rpm" rpm
made=$(temporary "$repository/rpm/repodata")
mkdir "$made"
createrepo_c --quiet --no-database --revision "$epoch" --set-timestamp-to-revision --outputdir "$made" \
  "$repository/rpm"
sign --detach-sign --armor --output "$made/repodata/repomd.xml.asc" "$made/repodata/repomd.xml"
if [ -d "$repository/rpm/repodata" ]; then
  find "$repository/rpm/repodata/" -maxdepth 1 -type f ! -name 'repomd.xml*' -exec cp -n -t "$made/repodata" {} +
fi
find "$made/repodata" -exec touch --date="@$epoch" {} +
metadata=repodata-$(sha256sum <"$made/repodata/repomd.xml" | cut -c1-16)
place_folder "$made/repodata" "$repository/rpm/$metadata"
rm -rf "$made"
cat >"$(temporary "$repository/rpm/$NAME.repo")" <<REPO
[$NAME]
name=$NAME: $DESCRIPTION
baseurl=$url/rpm
enabled=1
gpgcheck=1
repo_gpgcheck=1
pkg_gpgcheck=1
gpgkey=$url/$NAME.asc
skip_if_unavailable=False
REPO
put "$repository/rpm/$NAME.repo"

# pacman: the package and its signature, and the signed database of the newest release of each package,
# and its files database; an older release stays in the folder for `pacman -U`. The databases are made
# from a copy of the current ones by repo-add, then written again with the build's timestamp, and kept,
# with their signatures, in a folder db/DIGEST/; NAME.db and the others are links into db/current, a link
# to that folder, so that one rename switches the databases and their signatures.
# A current database that does not verify, or a key rotated, makes the databases again from every package.
arch=$repository/arch/x86_64
add "$arch_package" arch/x86_64
sign --detach-sign --output "$scratch/${arch_package##*/}.sig" "$arch_package"
add "$scratch/${arch_package##*/}.sig" arch/x86_64
mkdir "$scratch/pacman"
packages=("$arch/${arch_package##*/}")
for database in db files; do
  if [ "$rotating" = no ] && [ -e "$arch/$NAME.$database" ] &&
    gpgv --quiet --keyring "$published_key" "$arch/$NAME.$database.sig" "$arch/$NAME.$database" 2>/dev/null; then
    cp "$arch/$NAME.$database" "$scratch/pacman/$NAME.$database.tar.gz"
  elif [ -e "$arch/$NAME.$database" ] || [ -L "$arch/$NAME.$database" ]; then
    rm -f "$scratch/pacman"/*
    mapfile -t packages < <(find "$arch" -maxdepth 1 -name '*.pkg.tar.zst' -printf "$arch/%f\n" | sort -V)
    break
  fi
done
# A release older than the one in the database, such as a rebuild of an earlier version, is left out.
repo-add --quiet --nocolor --prevent-downgrade "$scratch/pacman/$NAME.db.tar.gz" "${packages[@]}" 2>&1 |
  { grep -v -e '^==> WARNING: A newer version' >&2 || true; }
made=$(temporary "$arch/db/made")
mkdir -p "$made"
for database in db files; do
  rm -rf "$scratch/entries"
  mkdir "$scratch/entries"
  tar -xzf "$scratch/pacman/$NAME.$database.tar.gz" -C "$scratch/entries"
  (cd "$scratch/entries" && tar --create --sort=name --owner=0 --group=0 --numeric-owner --mtime="@$epoch" \
    --format=gnu -f - -- *) | gzip -9n >"$made/$NAME.$database"
  sign --detach-sign --output "$made/$NAME.$database.sig" "$made/$NAME.$database"
done
touch --date="@$(date_after "$arch/$NAME.db")" "$made"/*
databases=$(cat "$made/$NAME.db" "$made/$NAME.files" | sha256sum | cut -c1-16)
place_folder "$made" "$arch/db/$databases"

# The source tarball and its signature, in a folder of their own whose page links every release's, so that
# a watch file finds them on any server, and no binary tarball's name reads as a newer version. A
# signature there already is the folder's key's, as checked; each package revision has the same tarball.
add "$source_tgz" source
source_signature=$repository/source/${source_tgz##*/}.asc
if [ ! -e "$source_signature" ]; then
  sign --detach-sign --armor --output "$(temporary "$source_signature")" "$source_tgz"
  put "$source_signature"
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

# The other release files, the public key in both forms, and the checksums of every release file.
add "$static_tgz" files
add "$dynamic_tgz" files
add "$image" files
add "$sbom" files
add "$arch_recipe" files
add "$manifest" files

# The image on the registry, signed by GPG simple signing into a lookaside store in the folder, which is
# written first, so that no tag names an image whose signature is not served. One signature names the
# release's tag and the image's digest; a policy that matches the repository accepts it under every tag.
# It is dated by the build's timestamp, and a digest that has a signature gets no other.
if [ -n "$registry" ]; then
  signatures=$repository/signatures/${registry#*/}@sha256=${digest#sha256:}
  if ! compgen -G "$signatures/signature-*" >/dev/null; then
    mkdir -p "$signatures"
    jq -n -c -j --arg reference "$registry:$release" --arg digest "$digest" --argjson timestamp "$epoch" \
      --arg creator "$NAME publish-repository" '{critical: {identity: {"docker-reference": $reference},
        image: {"docker-manifest-digest": $digest}, type: "atomic container signature"},
        optional: {creator: $creator, timestamp: $timestamp}}' >"$scratch/signed-image"
    sign --sign --output "$(temporary "$signatures/signature-1")" "$scratch/signed-image"
    put "$signatures/signature-1"
  fi
  # Pushes the archive under a tag, unless the tag names the image already.
  tag() { # tag
    names_image "$1" ||
      skopeo copy --quiet --preserve-digests "oci-archive:$image" "docker://$registry:$1"
  }
  # The release's tag, then each tag that moves to the newest release whose tag begins with PREFIX:
  # VERSION to its newest revision, MAJOR.MINOR and MAJOR to their newest version, latest to the newest.
  releases=$( { grep -E '^[0-9]+\.[0-9]+\.[0-9]+-[0-9]+$' <<<"$registry_tags" || true; echo "$release"; } | sort -uV)
  tag "$release"
  for moving in "$VERSION $VERSION-" "${VERSION%.*} ${VERSION%.*}." "${VERSION%%.*} ${VERSION%%.*}." "latest "; do
    read -r tag prefix <<<"$moving"
    if [ "$(awk -v prefix="$prefix" 'index($0, prefix) == 1' <<<"$releases" | tail -n 1)" = "$release" ]; then
      tag "$tag"
    fi
  done
fi
gpg --batch --export "$fingerprint" >"$(temporary "$repository/$NAME.gpg")"
gpg --batch --export --armor "$fingerprint" >"$(temporary "$repository/$NAME.asc")"
put "$repository/$NAME.gpg"
put "$repository/$NAME.asc"
# The release files' names are all different, so the checksums name them alone, for whoever downloads one.
release_files() {
  find "$repository/deb/pool" -name '*.deb' -printf '%f %p\n'
  find "$repository/rpm" -maxdepth 1 -name '*.rpm' -printf '%f %p\n'
  find "$repository/arch/x86_64" -maxdepth 1 -name '*.pkg.tar.zst' -printf '%f %p\n'
  find "$repository/source" -maxdepth 1 -name '*.tar.gz' -printf '%f %p\n'
  find "$repository/files" -type f -printf '%f %p\n'
}
made=$(temporary "$repository/checksums/made")
mkdir -p "$made"
release_files | LC_ALL=C sort | while read -r name path; do
  sum=$(sha256sum <"$path")
  printf '%s  %s\n' "${sum%% *}" "$name"
done >"$made/SHA256SUMS"
# Each line is a checksum, two spaces and a name, as sha256sum -c reads it.
if grep -Evx -m 1 '[0-9a-f]{64}  [A-Za-z0-9._+~-]+' "$made/SHA256SUMS" >"$scratch/malformed"; then
  stop "SHA256SUMS would hold a line that is not a checksum and a name: $(cat "$scratch/malformed")"
fi
sign --detach-sign --armor --output "$made/SHA256SUMS.asc" "$made/SHA256SUMS"
touch --date="@$epoch" "$made"/*
checksums=$(sha256sum <"$made/SHA256SUMS" | cut -c1-16)
place_folder "$made" "$repository/checksums/$checksums"

# Last, the signed files that name the rest: apt reads InRelease, which holds its own signature; dnf and
# zypper read repomd.xml and its signature through the link.
# The indexes under their plain names, for clients that do not fetch by hash, follow at once the signed
# files that name them.
for top in "$dists/Release" "$dists/Release.gpg" "$dists/InRelease" "$dists/$index/Packages" "$dists/$index/Packages.gz"; do
  put "$top"
done
if [ "$(readlink "$repository/rpm/repodata" 2>/dev/null)" != "$metadata" ]; then
  ln -s "$metadata" "$(temporary "$repository/rpm/repodata")"
  # A folder that an earlier publication left as repodata cannot be replaced by a link at one instant.
  if [ -d "$repository/rpm/repodata" ] && [ ! -L "$repository/rpm/repodata" ]; then
    mv -T "$repository/rpm/repodata" "$(temporary "$repository/rpm/repodata-earlier")"
  fi
  mv -T "$(temporary "$repository/rpm/repodata")" "$repository/rpm/repodata"
fi
# pacman's databases and SHA256SUMS, with their signatures, are links into a folder's current, itself a
# link to the folder that holds them, so that one rename switches them all.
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
switch "$arch/db" "$databases" "$arch/$NAME".{db,db.sig,files,files.sig}
switch "$repository/checksums" "$checksums" "$repository"/SHA256SUMS{,.asc}
[ -n "$registry" ] || echo "publish-repository: LARKMOOR_IMAGE is not set, so no image is pushed to a registry"
echo "publish-repository: $NAME $release published in $repository, for $url"
