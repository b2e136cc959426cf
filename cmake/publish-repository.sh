#!/usr/bin/env bash

# SPDX-FileCopyrightText: 2026 The Larkmoor developers
#
# SPDX-License-Identifier: MIT

# Publishes the release into a folder of signed package repositories that any web server can serve as it
# is: apt's under deb/, dnf's and zypper's under rpm/, the tarballs, the image and the SBOM under files/,
# the public key at the top, and SHA256SUMS with its signature over every release file. It adds to what
# the folder holds and never replaces a published file, so earlier releases stay installable and a new one
# is an upgrade. Every signature and every date is the build's timestamp, so the same sources and key give
# the same bytes.
# Usage: publish-repository.sh SETTINGS SOURCE BUILD, where SETTINGS is the image's settings file, SOURCE
# the project and BUILD the static build, whose packages and image are built. The dynamic build is built
# here. The publisher's settings come from the environment:
#   LARKMOOR_SIGNING_KEY     the id, fingerprint or e-mail of a key in the GnuPG keyring (GNUPGHOME)
#   LARKMOOR_REPOSITORY      the folder; SOURCE/build/repository by default
#   LARKMOOR_REPOSITORY_URL  where the folder will be served; https://larkmoor.invalid/packages by default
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
# The dynamic build's output is shown only when it fails, for its reason.
dynamic_log=$(mktemp)
if ! (cd "$source_dir" && cmake --workflow --preset package-dynamic) >"$dynamic_log" 2>&1; then
  tail -n 30 "$dynamic_log" >&2
  rm -f "$dynamic_log"
  stop "the dynamic build failed, as above: cmake --workflow --preset package-dynamic"
fi
rm -f "$dynamic_log"
dynamic=$source_dir/build/package-dynamic
static_deb=$(release_file "$static/${NAME}_${VERSION}_*.deb")
dynamic_deb=$(release_file "$dynamic/$NAME-dynamic_${VERSION}_*.deb")
rpm=$(release_file "$static/$NAME-$VERSION-*.rpm")
static_tgz=$(release_file "$static/$NAME-$VERSION-linux-*[0-9].tar.gz")
dynamic_tgz=$(release_file "$dynamic/$NAME-$VERSION-linux-*-dynamic.tar.gz")
image=$(release_file "$static/$NAME-$VERSION-linux-*-image.tar")
sbom=$(release_file "$static/$NAME-$VERSION-linux-*.cdx.json")

# The new folder is made beside the old one, which it replaces only once it is whole.
scratch=$(mktemp -d)
stage=$repository.new
trap 'rm -rf "$scratch" "$stage"' EXIT
rm -rf "$stage"
mkdir -p "$(dirname "$repository")"
if [ -d "$repository" ]; then cp -a "$repository" "$stage"; else mkdir "$stage"; fi

sign() { # gpg's signing options and files
  gpg --batch --yes --quiet --faked-system-time "$epoch!" --local-user "$fingerprint" "$@" 2>&1 |
    { grep -v 'WARNING: running with faked system time' >&2 || true; }
}

# Copies a file into a folder of the repository, unless the same file is already there.
add() { # file, folder
  local published=$stage/$2/${1##*/}
  mkdir -p "$stage/$2"
  if [ -e "$published" ]; then
    cmp -s "$1" "$published" || stop "$2/${1##*/} is already published with other contents: raise the version"
  else
    cp "$1" "$published"
    touch --date="@$epoch" "$published"  # createrepo_c records the file's time
  fi
}

# apt: both .debs in the pool, an index of every package in it, and the signed Release.
pool=pool/main/${NAME:0:1}/$NAME
add "$static_deb" "deb/$pool"
add "$dynamic_deb" "deb/$pool"
architecture=$(dpkg --print-architecture)
index=deb/dists/stable/main/binary-$architecture
mkdir -p "$stage/$index"
(cd "$stage/deb" && dpkg-scanpackages --multiversion pool 2>/dev/null) >"$stage/$index/Packages"
gzip -9nc "$stage/$index/Packages" >"$stage/$index/Packages.gz"
rm -f "$stage"/deb/dists/stable/{Release,InRelease,Release.gpg}
release_option() { printf -- '-oAPT::FTPArchive::Release::%s=%s\n' "$@"; }
mapfile -t options < <(release_option Origin "$NAME" Label "$NAME" Suite stable Codename stable \
  Architectures "$architecture" Components main Description "$DESCRIPTION" \
  Date "$(date -u -R -d "@$epoch")")
apt-ftparchive "${options[@]}" release "$stage/deb/dists/stable" >"$scratch/Release"
mv "$scratch/Release" "$stage/deb/dists/stable/Release"
sign --clearsign --output "$stage/deb/dists/stable/InRelease" "$stage/deb/dists/stable/Release"
sign --detach-sign --armor --output "$stage/deb/dists/stable/Release.gpg" "$stage/deb/dists/stable/Release"

# dnf and zypper: the RPM signed, its metadata signed, and the .repo file that names the checks: zypper
# checks a package's signature only when pkg_gpgcheck says so, once the metadata's signature is good.
cp "$rpm" "$scratch/"
rpmsign --addsign --define "_gpg_name $fingerprint" --define '__gpg /usr/bin/gpg' \
  --define "_gpg_sign_cmd_extra_args --faked-system-time $epoch!" "$scratch/${rpm##*/}" 2>&1 |
  { grep -v -e 'WARNING: running with faked system time' -e 'Could not set GPG_TTY' -e '\.rpm:$' >&2 || true; }
add "$scratch/${rpm##*/}" rpm
createrepo_c --quiet --no-database --revision "$epoch" --set-timestamp-to-revision "$stage/rpm"
sign --detach-sign --armor --output "$stage/rpm/repodata/repomd.xml.asc" "$stage/rpm/repodata/repomd.xml"
cat >"$stage/rpm/$NAME.repo" <<REPO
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

# The other release files, the public key in both forms, and the checksums of every release file.
add "$static_tgz" files
add "$dynamic_tgz" files
add "$image" files
add "$sbom" files
gpg --batch --export "$fingerprint" >"$stage/$NAME.gpg"
gpg --batch --export --armor "$fingerprint" >"$stage/$NAME.asc"
# The release files' names are all different, so the checksums name them alone, for whoever downloads one.
release_files() { # folder
  find "$1/deb/pool" -name '*.deb' -printf '%f %p\n'
  find "$1/rpm" -maxdepth 1 -name '*.rpm' -printf '%f %p\n'
  find "$1/files" -type f -printf '%f %p\n'
}
release_files "$stage" | LC_ALL=C sort | while read -r name path; do
  echo "$(sha256sum <"$path" | cut -d' ' -f1)  $name"
done >"$stage/SHA256SUMS"
sign --detach-sign --armor --output "$stage/SHA256SUMS.asc" "$stage/SHA256SUMS"

find "$stage" -exec touch --no-dereference --date="@$epoch" {} +
if [ -d "$repository" ]; then mv "$repository" "$scratch/old"; fi
mv "$stage" "$repository"
echo "publish-repository: $NAME $VERSION published in $repository, for $url"
