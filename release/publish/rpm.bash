# SPDX-FileCopyrightText: 2026 The Larkmoor developers
#
# SPDX-License-Identifier: MIT

# shellcheck shell=bash

# dnf's and zypper's repository, under rpm/: the RPM signed, and its metadata signed. repodata is a link to
# a folder that holds repomd.xml, its signature and the metadata files they name, with every earlier one
# beside them, as each has its checksum in its name: switching the link switches repomd.xml and its
# signature at one instant, and a client that read an earlier repomd.xml still finds what it names.
# The family's folder in the served folder.
rpm_folder=rpm
declare -A rpm_vouched=()  # the metadata files that a signed repomd.xml names

# shellcheck source=release/publish/names.bash
source "${BASH_SOURCE[0]%/*}/names.bash"

# The RPM signed, as a file of its own: the one that the build made stays unsigned. rpm checks the
# signature with the key that the folder will publish before anything puts it in place.
rpm_prepare() {
  cp "$RPM_PATH" "$scratch/"
  rpm_signed=$scratch/$RPM
  rpmsign --addsign --define "_gpg_name $signing_subkey!" --define '__gpg /usr/bin/gpg' \
    --define "_gpg_sign_cmd_extra_args --faked-system-time $epoch!" "$rpm_signed" 2>&1 |
    { grep -v -e 'WARNING: running with faked system time' -e 'Could not set GPG_TTY' -e '\.rpm:$' >&2 || true; }
  mkdir "$scratch/rpmdb"
  gpg --batch --armor --export "$fingerprint" >"$scratch/rpm-key.asc"
  rpmkeys --dbpath "$scratch/rpmdb" --import "$scratch/rpm-key.asc"
  rpmkeys --dbpath "$scratch/rpmdb" --checksig -- "$rpm_signed" | grep -q ': digests signatures OK$' ||
    stop "the signature of $RPM does not verify with the key that the folder publishes"
  release_file "$rpm_signed" "$rpm_folder"
}

# The metadata files that each repomd.xml names whose signature verifies. The current one, which this
# publication makes again, names its own, signed or not.
rpm_read() {
  local folder href
  rpm_current=$(readlink -- "$repository/$rpm_folder/repodata" 2>/dev/null || echo repodata)
  for folder in "$repository/$rpm_folder"/repodata*/; do
    folder=${folder%/}
    [ ! -L "$folder" ] && [ -f "$folder/repomd.xml" ] || continue
    signed_at "$folder/repomd.xml.asc" "$folder/repomd.xml" >/dev/null || [ "${folder##*/}" = "$rpm_current" ] || continue
    while read -r href; do rpm_vouched[$href]=yes; done < <(sed -n 's|.*<location href="repodata/\([^"]*\)".*|\1|p' "$folder/repomd.xml")
  done
}

# Whether an entry of the folder is dnf's and zypper's, as publishing writes it.
rpm_known() { # type, path, link target
  case $1 in
    d) [[ $2 =~ ^$rpm_folder(/repodata|/repodata-$digest16)?$ ]] ;;
    l) [ "$2" = "$rpm_folder/repodata" ] && [[ $3 =~ ^repodata-$digest16$ ]] ;;
    f) [[ $2 =~ ^$rpm_folder/($safe_name\.rpm|repodata(-$digest16)?/([0-9a-f]{64})-$safe_name|repodata(-$digest16)?/repomd\.xml(\.asc)?)$ ]] ||
      [ "$2" = "$rpm_folder/$NAME.repo" ] ;;
    *) false ;;
  esac
}

# Checks a file that rpm_known says is dnf's and zypper's against what vouches for it: an RPM against the
# signed checksums, a metadata file against the repomd.xml files that name it, and a repomd.xml but the
# current one, which this publication makes again, against its signature.
rpm_verify() { # path in the folder
  local folder=${1%/*} name=${1##*/}
  case $1 in
    "$rpm_folder"/repodata*/repomd.xml | "$rpm_folder"/repodata*/repomd.xml.asc)
      if [ "${folder#"$rpm_folder"/}" != "$rpm_current" ]; then
        verified_signature "${1%.asc}.asc" "does not verify its repomd.xml with the folder's key $folder_key" "${1%.asc}"
      fi
      ;;
    "$rpm_folder"/repodata*/*)
      named_by_its_checksum "$1" "${name:0:64}"
      [ -n "${rpm_vouched[$name]:-}" ] ||
        foreign "$repository/$1" "is not a metadata file that a repomd.xml signed by the folder's key $folder_key names"
      ;;
    "$rpm_folder"/*.rpm) known_release_file "$1" ;;
  esac
}

# A rotated key signs each repomd.xml again.
rpm_rotate() {
  local metadata
  for metadata in "$repository/$rpm_folder"/repodata-*/repomd.xml; do
    sign_again "$metadata.asc" "$metadata" --armor
  done
}

# The RPM, its metadata in a folder of its own, made from copies of the RPMs that the check accepted and
# of this release's, and the .repo file.
rpm_publish() {
  local made path
  add_release_file "$rpm_signed"
  while IFS= read -r path; do
    checked_copy "$path" "$scratch/rpm"
  done < <(release_paths "$rpm_folder" '*.rpm')
  made=$(temporary "$repository/$rpm_folder/repodata")
  mkdir "$made"
  createrepo_c --quiet --no-database --revision "$epoch" --set-timestamp-to-revision --outputdir "$made" \
    "$scratch/rpm"
  sign --detach-sign --armor --output "$made/repodata/repomd.xml.asc" "$made/repodata/repomd.xml"
  if [ -d "$repository/$rpm_folder/repodata" ]; then
    find "$repository/$rpm_folder/repodata/" -maxdepth 1 -type f ! -name 'repomd.xml*' -exec cp -n -t "$made/repodata" {} +
  fi
  find "$made/repodata" -exec touch --date="@$epoch" {} +
  rpm_metadata=repodata-$(short_sum <"$made/repodata/repomd.xml")
  place_folder "$made/repodata" "$repository/$rpm_folder/$rpm_metadata"
  rm -rf "$made"
  cat >"$(temporary "$repository/$rpm_folder/$NAME.repo")" <<REPO
[$NAME]
name=$NAME: $DESCRIPTION
baseurl=$url/$rpm_folder
enabled=1
gpgcheck=1
repo_gpgcheck=1
pkg_gpgcheck=1
gpgkey=file:///etc/pki/rpm-gpg/RPM-GPG-KEY-$NAME
skip_if_unavailable=False
REPO
  rename_into_place "$repository/$rpm_folder/$NAME.repo"
}

# repodata switched to the new metadata, which dnf and zypper read with its signature through the link.
rpm_switch() {
  [ "$(readlink "$repository/$rpm_folder/repodata" 2>/dev/null)" != "$rpm_metadata" ] || return 0
  ln -s "$rpm_metadata" "$(temporary "$repository/$rpm_folder/repodata")"
  # A folder that an earlier publication left as repodata cannot be replaced by a link at one instant.
  if [ -d "$repository/$rpm_folder/repodata" ] && [ ! -L "$repository/$rpm_folder/repodata" ]; then
    mv -T "$repository/$rpm_folder/repodata" "$(temporary "$repository/$rpm_folder/repodata-earlier")"
  fi
  mv -T "$(temporary "$repository/$rpm_folder/repodata")" "$repository/$rpm_folder/repodata"
}
