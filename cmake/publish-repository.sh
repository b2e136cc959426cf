#!/usr/bin/env bash

# SPDX-FileCopyrightText: 2026 The Larkmoor developers
#
# SPDX-License-Identifier: MIT

# Publishes the release into a folder of signed package repositories that any web server can serve as it
# is: apt's under deb/, dnf's and zypper's under rpm/, pacman's under arch/x86_64/, the tarballs, the
# PKGBUILD, the image, its manifest and the SBOM under files/, the public key at the top, SHA256SUMS with
# its signature over every release file, and, when the image is pushed to a registry, its signatures
# under signatures/. It adds to what the folder holds and never replaces a published file, so earlier
# releases stay installable and a new one is an upgrade. Every signature and every date is the build's
# timestamp, so the same sources and key give the same bytes.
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
#   LARKMOOR_REPOSITORY      the folder; SOURCE/build/repository by default
#   LARKMOOR_REPOSITORY_URL  where the folder will be served; https://larkmoor.invalid/packages by default
#   LARKMOOR_IMAGE           the repository on a registry that the image is pushed to, HOST/PATH; none by
#                            default. skopeo logs in as it does alone (REGISTRY_AUTH_FILE, or the file that
#                            `skopeo login` writes) and trusts the registry's CA from
#                            /etc/containers/certs.d/HOST/.
set -euo pipefail
# shellcheck source=/dev/null
source "$1"
source_dir=$2 static=$3
key=${LARKMOOR_SIGNING_KEY:-}
repository=${LARKMOOR_REPOSITORY:-$source_dir/build/repository}
url=${LARKMOOR_REPOSITORY_URL:-https://larkmoor.invalid/packages}
url=${url%/}
epoch=$SOURCE_DATE_EPOCH

stop() {
  echo "publish-repository: $*" >&2
  exit 1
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

# Each of the release's files: one file per pattern.
release_file() { # pattern
  local files
  # shellcheck disable=SC2206  # the pattern is meant to be expanded
  files=($1)
  [ ${#files[@]} -eq 1 ] && [ -e "${files[0]}" ] || stop "not one file but '${files[*]}' matches $1"
  echo "${files[0]}"
}

# One publication at a time holds the folder, from its build on: the rest runs again under flock, which
# holds the lock itself, so that no daemon that a step starts, such as gpg-agent, keeps it, and which ends
# with the publication however it ends. A served .publish.lock is empty and harmless.
if [ "${LARKMOOR_PUBLISHING:-}" != "$repository" ]; then
  mkdir -p "$repository"
  status=0
  flock --nonblock --close --conflict-exit-code 75 "$repository/.publish.lock" \
    env LARKMOOR_PUBLISHING="$repository" bash "$0" "$@" || status=$?
  [ "$status" -ne 75 ] || stop "another publication holds $repository: wait until it ends, then publish again"
  exit "$status"
fi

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
static_deb=$(release_file "$static/${NAME}_${release}_*.deb")
dynamic_deb=$(release_file "$dynamic/$NAME-dynamic_${release}_*.deb")
rpm=$(release_file "$static/$NAME-$release.*.rpm")
static_tgz=$(release_file "$static/$NAME-$release-linux-*[0-9].tar.gz")
dynamic_tgz=$(release_file "$dynamic/$NAME-$release-linux-*-dynamic.tar.gz")
image=$(release_file "$static/$NAME-$release-linux-*-image.tar")
sbom=$(release_file "$static/$NAME-$release-linux-*.cdx.json")
source_tgz=$(release_file "$static/$NAME-$VERSION.tar.gz")
arch_package=$(release_file "$static/$NAME-$release-x86_64.pkg.tar.zst")
arch_recipe=$(release_file "$static/$NAME-$release.PKGBUILD")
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

# From here on, the folder changes: files of an interrupted publication are removed first.
scratch=$(mktemp -d)
leftovers() { find "$repository" -depth -name '.publish-*' -exec rm -rf {} +; }
trap 'rm -rf "$scratch"; leftovers' EXIT
trap 'stop "this step failed, and the folder is left whole, for a publication that mends it: $BASH_COMMAND"' ERR
set -E
leftovers

sign() { # gpg's signing options and files
  gpg --batch --yes --quiet --faked-system-time "$epoch!" --local-user "$fingerprint" "$@" 2>&1 |
    { grep -v 'WARNING: running with faked system time' >&2 || true; }
}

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

# apt: both .debs in the pool, an index of every package in it, kept by hash too, and the signed Release,
# which tells apt to fetch the index by its hash, so that an earlier Release still finds its own.
pool=pool/main/${NAME:0:1}/$NAME
add "$static_deb" "deb/$pool"
add "$dynamic_deb" "deb/$pool"
architecture=$(dpkg --print-architecture)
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
  put "$dists/$index/$file"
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
cp "$rpm" "$scratch/"
rpmsign --addsign --define "_gpg_name $fingerprint" --define '__gpg /usr/bin/gpg' \
  --define "_gpg_sign_cmd_extra_args --faked-system-time $epoch!" "$scratch/${rpm##*/}" 2>&1 |
  { grep -v -e 'WARNING: running with faked system time' -e 'Could not set GPG_TTY' -e '\.rpm:$' >&2 || true; }
add "$scratch/${rpm##*/}" rpm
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
if [ ! -d "$repository/rpm/$metadata" ]; then mv "$made/repodata" "$repository/rpm/$metadata"; fi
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
arch=$repository/arch/x86_64
add "$arch_package" arch/x86_64
sign --detach-sign --output "$scratch/${arch_package##*/}.sig" "$arch_package"
add "$scratch/${arch_package##*/}.sig" arch/x86_64
mkdir "$scratch/pacman"
for database in db files; do
  if [ -e "$arch/$NAME.$database" ]; then cp "$arch/$NAME.$database" "$scratch/pacman/$NAME.$database.tar.gz"; fi
done
# A release older than the one in the database, such as a rebuild of an earlier version, is left out.
repo-add --quiet --nocolor --prevent-downgrade "$scratch/pacman/$NAME.db.tar.gz" "$arch/${arch_package##*/}" 2>&1 |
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
if [ ! -d "$arch/db/$databases" ]; then mv -T "$made" "$arch/db/$databases"; fi
rm -rf "$made"

# The other release files, the public key in both forms, and the checksums of every release file.
add "$static_tgz" files
add "$dynamic_tgz" files
add "$image" files
add "$sbom" files
add "$source_tgz" files
add "$arch_recipe" files
tar -xOf "$image" "blobs/sha256/${digest#sha256:}" >"$scratch/$manifest_name"
add "$scratch/$manifest_name" files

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
  find "$repository/files" -type f -printf '%f %p\n'
}
made=$(temporary "$repository/checksums/made")
mkdir -p "$made"
release_files | LC_ALL=C sort | while read -r name path; do
  echo "$(sha256sum <"$path" | cut -d' ' -f1)  $name"
done >"$made/SHA256SUMS"
sign --detach-sign --armor --output "$made/SHA256SUMS.asc" "$made/SHA256SUMS"
touch --date="@$epoch" "$made"/*
checksums=$(sha256sum <"$made/SHA256SUMS" | cut -c1-16)
if [ ! -d "$repository/checksums/$checksums" ]; then mv -T "$made" "$repository/checksums/$checksums"; fi
rm -rf "$made"

# Last, the signed files that name the rest: apt reads InRelease, which holds its own signature; dnf and
# zypper read repomd.xml and its signature through the link.
for top in "$dists/Release" "$dists/Release.gpg" "$dists/InRelease"; do put "$top"; done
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
