# SPDX-FileCopyrightText: 2026 The Larkmoor developers
#
# SPDX-License-Identifier: MIT

# shellcheck shell=bash

# The names that the publisher's files share, declared once. Every file of publish/ sources this one, so
# that shellcheck, which checks each file apart, sees them; declared without a value, they keep the one
# that they have.

# shellcheck disable=SC2034  # the files that source this one read them
{
  # The driver's settings: the folder, its address, the build's timestamp, which dates every signature,
  # and the publication's scratch folder and token, which its temporary names hold.
  declare -g repository url epoch scratch token
  # The signing key: its fingerprint, the subkey that signs, the key that the folder publishes, and the
  # keyrings that verify each new signature and what the folder holds.
  declare -g fingerprint signing_subkey folder_key publishing_keys vouching_keys
  # The image's digest, which names it on a registry and its manifest in the folder.
  declare -g image_digest
  # This release's files, and the signatures made again by a rotation, to be renamed into place.
  declare -ga this_release rotated
  # What the folder is checked against (check_folder): the checksums of this release's files, and of the
  # release files that the folder's signed SHA256SUMS names, by name; and the release files that the check
  # accepted, by their path in the folder, with their checksums.
  declare -gA release_sums signed_sums accepted
  # The names that publishing gives the files of the folder.
  safe_name='[A-Za-z0-9._+~-]+'
  digest16='[0-9a-f]{16}'
}
