# SPDX-FileCopyrightText: 2026 The Larkmoor developers
#
# SPDX-License-Identifier: MIT

# shellcheck shell=bash disable=SC2034,SC2154  # the names that publish-repository.sh and folder.bash share

# dnf's and zypper's repository, under rpm/: the RPM signed, and its metadata signed. repodata is a link to
# a folder that holds repomd.xml, its signature and the metadata files they name, with every earlier one
# beside them, as each has its checksum in its name: switching the link switches repomd.xml and its
# signature at one instant, and a client that read an earlier repomd.xml still finds what it names.

# The RPM signed, as a file of its own: the one that the build made stays unsigned.
rpm_prepare() {
  cp "$RPM_PATH" "$scratch/"
  rpm_signed=$scratch/$RPM
  rpmsign --addsign --define "_gpg_name $fingerprint" --define '__gpg /usr/bin/gpg' \
    --define "_gpg_sign_cmd_extra_args --faked-system-time $epoch!" "$rpm_signed" 2>&1 |
    { grep -v -e 'WARNING: running with faked system time' -e 'Could not set GPG_TTY' -e '\.rpm:$' >&2 || true; }
  this_release+=("$rpm_signed")
}

# Sets known to yes where an entry of the folder is dnf's and zypper's, as publishing writes it.
rpm_known() { # type, path, link target
  case $1 in
    d) if [[ $2 =~ ^rpm(/repodata|/repodata-$digest16)?$ ]]; then known=yes; fi ;;
    l) if [ "$2" = rpm/repodata ] && [[ $3 =~ ^repodata-$digest16$ ]]; then known=yes; fi ;;
    f)
      if [[ $2 =~ ^rpm/$safe_name\.rpm$ ]]; then
        known_release_file "$2"
        known=yes
      elif [[ $2 =~ ^rpm/repodata(-$digest16)?/([0-9a-f]{64})-$safe_name$ ]]; then
        named_by_its_checksum "$2" "${BASH_REMATCH[2]}"
        known=yes
      elif [[ $2 =~ ^rpm/($NAME\.repo|repodata(-$digest16)?/repomd\.xml(\.asc)?)$ ]]; then
        known=yes
      fi
      ;;
  esac
}

rpm_release_files() { find "$repository/rpm" -maxdepth 1 -name '*.rpm' -printf '%f %p\n'; }

# The RPM, its metadata in a folder of its own, and the .repo file.
rpm_publish() {
  local made
  add "$rpm_signed" rpm
  made=$(temporary "$repository/rpm/repodata")
  mkdir "$made"
  createrepo_c --quiet --no-database --revision "$epoch" --set-timestamp-to-revision --outputdir "$made" \
    "$repository/rpm"
  sign --detach-sign --armor --output "$made/repodata/repomd.xml.asc" "$made/repodata/repomd.xml"
  if [ -d "$repository/rpm/repodata" ]; then
    find "$repository/rpm/repodata/" -maxdepth 1 -type f ! -name 'repomd.xml*' -exec cp -n -t "$made/repodata" {} +
  fi
  find "$made/repodata" -exec touch --date="@$epoch" {} +
  rpm_metadata=repodata-$(short_sum <"$made/repodata/repomd.xml")
  place_folder "$made/repodata" "$repository/rpm/$rpm_metadata"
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
}

# repodata switched to the new metadata, which dnf and zypper read with its signature through the link.
rpm_switch() {
  [ "$(readlink "$repository/rpm/repodata" 2>/dev/null)" != "$rpm_metadata" ] || return 0
  ln -s "$rpm_metadata" "$(temporary "$repository/rpm/repodata")"
  # A folder that an earlier publication left as repodata cannot be replaced by a link at one instant.
  if [ -d "$repository/rpm/repodata" ] && [ ! -L "$repository/rpm/repodata" ]; then
    mv -T "$repository/rpm/repodata" "$(temporary "$repository/rpm/repodata-earlier")"
  fi
  mv -T "$(temporary "$repository/rpm/repodata")" "$repository/rpm/repodata"
}
