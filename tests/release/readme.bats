#!/usr/bin/env bats

# SPDX-FileCopyrightText: 2026 The Larkmoor developers
#
# SPDX-License-Identifier: MIT

# The command blocks of the README and of doc/maintainers.md, pasted into fresh Debian roots as a new
# user or maintainer would paste them. The sources are the next release, raised from the last commit as
# doc/maintainers.md says, so that the blocks are shown to hold for any version. In one Debian 12 root they
# run as root, without sudo, from a `git archive` of those sources, which carries no history; in another as
# a user "dev" who may use sudo, from a git clone; the build blocks also run in one Debian 13 root, as
# both. Needs root, or sudo, and debootstrap.

load helpers

# A fresh root of the Debian RELEASE with bats, for the examples, and the sources for each of its USERS:
# root's a `git archive` in /root, dev's, who may use sudo, a git clone in /home/dev.
sources_root() { # root, release, users...
  local wanted=(bats bats-assert bats-support) user
  [[ " ${*:3} " != *" dev "* ]] || wanted+=(sudo)
  fresh_root "$1" "$2"
  "${sudo[@]}" chroot "$1" bash -c 'apt-get update -qq && apt-get install -qq -y "$@" >/dev/null' _ "${wanted[@]}"
  for user in "${@:3}"; do
    case $user in
      root) git -C "$BATS_FILE_TMPDIR/larkmoor" archive --prefix=larkmoor/ HEAD | "${sudo[@]}" chroot "$1" tar -x -C /root ;;
      dev) "${sudo[@]}" chroot "$1" bash -c 'useradd --create-home dev && echo "dev ALL=(ALL) NOPASSWD: ALL" >/etc/sudoers.d/dev'
        tar -C "$BATS_FILE_TMPDIR" -cf - larkmoor | "${sudo[@]}" chroot "$1" runuser -u dev -- tar -x -C /home/dev ;;
    esac
  done
}

setup_file() {
  export as_root=$BATS_FILE_TMPDIR/as-root as_dev=$BATS_FILE_TMPDIR/as-dev from_source=$BATS_FILE_TMPDIR/from-source release
  export as_both_trixie=$BATS_FILE_TMPDIR/as-both-trixie
  release=$(next_version "$version")
  local later=$BATS_FILE_TMPDIR/larkmoor
  git clone -q "$PWD" "$later"
  bump_version "$later" "$release"
  sources_root "$as_root" bookworm root
  sources_root "$as_dev" bookworm dev
  export commit_time
  commit_time=$(git -C "$later" log -1 --format=%ct)
}

teardown_file() {
  leave_root "$as_root"
  leave_root "$as_dev"
  leave_root "$as_both_trixie"
  leave_root "$from_source-bookworm"
  leave_root "$from_source-trixie"
}

# The root in which USER runs the blocks on RELEASE: on Debian 12 the file's root of each user, on Debian
# 13 one root for both, made the first time that a check needs it.
root_of() { # release, user
  case $1-$2 in
    bookworm-root) echo "$as_root" ;;
    bookworm-dev) echo "$as_dev" ;;
    trixie-*) [ -d "$as_both_trixie" ] || sources_root "$as_both_trixie" trixie root dev >/dev/null
      echo "$as_both_trixie" ;;
  esac
}

# Runs commands in the root as its user, from the sources.
as_root() { in_root "$as_root" root larkmoor "$1"; }
as_dev() { in_root "$as_dev" dev larkmoor "$1"; }
readme() { user_block "$1"; }
maintainers() { block doc/maintainers.md "$1"; }

# The installed larkmoor is the one at PATH, its manual page is there, the examples hold, and sudo finds
# it where the root has sudo.
installed_at() { # the root's commands, the path
  run -0 "$1" "command -v larkmoor && MANWIDTH=80 man larkmoor | grep -c 'larkmoor $release' &&
    bats tests/release/examples.bats && if command -v sudo >/dev/null; then sudo larkmoor >/dev/null; fi"
  assert_line --index 0 "$2"
  refute_line --regexp '^not ok'
}

# The lines of release/raise-version.sh --named whose version is neither VERSION nor its first parts.
other_versions() { awk -F: -v version="$1" '$3 != version && index(version, $3 ".") != 1'; } # version

@test "the users' and the maintainers' documents name no other version of larkmoor than the build's, and raising it raises each" {
  local named raised=$BATS_TEST_TMPDIR/raised later parts
  run -0 release/raise-version.sh --named
  named=$output
  assert_line --regexp '^README[.]md:[0-9]+:[0-9]+$'  # the image's tag MAJOR
  assert_equal "$(other_versions "$version" <<<"$named")" ""
  # A version that differs from the build's in every part, in a clone.
  IFS=. read -ra parts <<<"$version"
  later=$((parts[0] + 1)).$((parts[1] + 1)).$((parts[2] + 1))
  git clone -q "$PWD" "$raised"
  "$raised/release/raise-version.sh" "$later"
  grep -q "^project(larkmoor VERSION $later " "$raised/CMakeLists.txt"
  run -0 "$raised/release/raise-version.sh" --named
  assert_equal "$(cut -d: -f1,2 <<<"$output")" "$(cut -d: -f1,2 <<<"$named")"
  assert_equal "$(other_versions "$later" <<<"$output")" ""
  run -1 grep -wF -e "$version" "$raised/README.md" "$raised"/doc/*.md
}

@test "every file of the project that the documents name exists" {
  # A name is a path in a code span, under one of the project's own top folders, a document's usual name
  # (LICENSE, AUTHORS and the like), or a relative link; in a path, a word in capitals such as FILE stands
  # for any name, and a program may be named by its source, such as bench/rounds by bench/rounds.cpp.
  run -0 python3 - README.md doc/*.md CHANGELOG.md <<'NAMES'
import glob, os, re, subprocess, sys
tracked = [path for path in subprocess.run(['git', 'ls-files'], capture_output=True, text=True,
                                           check=True).stdout.split('\n') if path]
tops = {path.split('/')[0] for path in tracked}
def exists(name):
    if os.path.exists(name) or glob.glob(name + '.cpp'):
        return True
    return '/' in name and bool(glob.glob(re.sub(r'[A-Z]{3,}', '*', name)))
for document in sys.argv[1:]:
    text = re.sub(r'^```.*?^```', '', open(document).read(), flags=re.S | re.M)
    names = [word.strip('\'"(),;') for span in re.findall(r'`([^`\n]+)`', text) for word in span.split()]
    names = [name for name in names if re.fullmatch(r'[A-Za-z0-9._/-]+', name) and (
        '/' in name and name.split('/')[0] in tops or
        re.fullmatch(r'(README|LICENSE|COPYING|CHANGELOG|AUTHORS|CONTRIBUTING|NOTICE)(\.[a-z]+)?', name))]
    names += [os.path.normpath(os.path.join(os.path.dirname(document), target))
              for target in re.findall(r'\]\(([^)#\s]+)', text) if not re.match(r'[a-z]+:', target)]
    for name in names:
        if not exists(name):
            print(f'{document} names {name}, which the project does not have')
NAMES
  assert_output ""
}

@test "the README builds and runs larkmoor from a git archive on Debian 12 and 13, dated by the commit that the archive carries" {
  local debian root
  for debian in bookworm trixie; do
    root=$(root_of "$debian" root)
    run -0 in_root "$root" root larkmoor "$(readme 'Build Larkmoor and run it:')"
    assert_line '  LARKMOOR_FRESH_ROOT=yes'
    grep -q "  $(date -u -R -d "@$commit_time")\$" "$root/root/larkmoor/build/package/changelog"
    head -1 "$root/root/larkmoor/build/package/larkmoor.1" |
      grep -qx ".Dd $(LC_ALL=C date -u -d "@$commit_time" '+%B %-d, %Y')"
  done
}

@test "the README's tests pass as root on Debian 12 and 13, and the reasons for skipped tests say that none was skipped" {
  local debian root
  for debian in bookworm trixie; do
    root=$(root_of "$debian" root)
    run -0 in_root "$root" root larkmoor "$(readme 'Build it and run the tests:')"
    refute_output --partial Skipped
    run -0 in_root "$root" root larkmoor "$(maintainers 'The reasons for skipped tests:')"
    assert_output 'No test was skipped.'
  done
}

@test "the README builds the image" {
  as_root "$(readme '### The container image')"
  [ -e "$as_root/root/larkmoor/build/package/$(artifact image "$release-$revision")" ]
}

@test "the users' documents install the .deb, and remove it" {
  as_root "$(readme '### The .deb, on Debian and Ubuntu')"
  installed_at as_root "/usr/$program_path"
  as_root "$(readme 'The .deb:')"
  [ ! -e "$as_root/usr/$program_path" ]
}

@test "the README installs from source into /usr/local, and the uninstall leaves it as it was" {
  local before
  before=$(as_root 'find /usr/local | sort')
  as_root "$(readme '### From source, into /usr/local')"
  installed_at as_root "/usr/local/$program_path"
  as_root "$(readme 'An install from source into /usr/local:')"
  assert_equal "$(as_root 'find /usr/local | sort')" "$before"
}

@test "the README builds the RPM" {
  as_root "$(readme '### The RPM, on Fedora, RHEL and openSUSE')"
  [ -e "$as_root/root/larkmoor/build/package/$(artifact rpm "$release-$revision")" ]
}

@test "the maintainers' benchmark installs what it needs and runs" {
  run -0 as_root "$(maintainers '## Benchmark')"
  assert_output --partial '| empty | larkmoor |'
}

# The README's command blocks under a heading, in their order, as one script that stops at the first that
# fails.
readme_section() { # heading
  printf 'set -e\n'
  awk -v heading="$1" '/^## / { inside = ($0 == heading) } inside && /^```sh$/ { block = 1; next }
    block && /^```$/ { block = 0; print ""; next } block' README.md
}

@test "the README's Build from source blocks, in order, in fresh Debian 12 and 13 roots as a new user, then the introduction's example" {
  # The clone's address is the one that the project states, and the clone is of the sources, served in
  # the root as a folder.
  local blocks address served=/srv/larkmoor.git debian root
  blocks=$(readme_section '## Build from source')
  address=$(grep -o 'git clone [^ ]*' <<<"$blocks" | cut -d' ' -f3)
  assert_equal "$address" "$release_SOURCE"
  for debian in bookworm trixie; do
    root=$from_source-$debian
    fresh_root "$root" "$debian"
    "${sudo[@]}" chroot "$root" bash -c 'apt-get update -qq &&
      apt-get install -qq -y bats bats-assert bats-support sudo >/dev/null &&
      useradd --create-home alice && echo "alice ALL=(ALL) NOPASSWD: ALL" >/etc/sudoers.d/alice'
    "${sudo[@]}" git clone -q --bare "$BATS_FILE_TMPDIR/larkmoor" "$root$served"
    "${sudo[@]}" chroot "$root" chown -R alice: "$served"
    run -0 in_root "$root" alice "" "${blocks//"$address"/$served}"
    # The program ran from the build, its manual page from the install, and the test that needs a user
    # namespace skipped, as the README says.
    assert_line '  LARKMOOR_FRESH_ROOT=yes'
    assert_output --partial 'LARKMOOR(1)'
    assert_output --partial Skipped
    run -0 in_root "$root" alice larkmoor 'command -v larkmoor && bats tests/release/examples.bats'
    assert_line --index 0 "/usr/local/$program_path"
    refute_line --regexp '^not ok'
    leave_root "$root"
  done
}

@test "without git, configuring a clone stops with one line that says to install it" {
  run -1 as_dev 'sudo apt-get install -qq -y cmake g++ >/dev/null 2>&1 && cmake --preset package'
  output=$(tr -s ' \n' ' ' <<<"$output")  # as cmake wraps its errors
  assert_output --partial "is a git clone, which the build is dated by, but git is not installed: install it"
}

@test "the README's tests pass as a user on Debian 12 and 13, with the empty-root test skipped where the README says why" {
  # The one test skipped is the one that the README names.
  local named debian root
  named=$(grep -o '^One test, `[^`]*`' README.md | cut -d'`' -f2)
  [ -n "$named" ] || fail "the README names no test that skips"
  for debian in bookworm trixie; do
    root=$(root_of "$debian" dev)
    run -0 in_root "$root" dev larkmoor "$(readme 'Build it and run the tests:')"
    assert_equal "$(grep -c '[*]Skipped' <<<"$output")" 1
    assert_output --regexp "$named [.]*[*]*Skipped"
    run -0 in_root "$root" dev larkmoor "$(maintainers 'The reasons for skipped tests:')"
    assert_output --partial 'chroot needs root'
  done
}

@test "the README's tests pass as root, the empty-root test among them, and leave the build folder the user's" {
  # The tests that the user built with the README's block, as the check before does.
  [ -x "$as_dev/home/dev/larkmoor/build/default/tests/larkmoor_tests" ] || as_dev "$(readme 'Build it and run the tests:')" >/dev/null
  run -0 as_dev "$(maintainers 'Run the tests as root:')"
  assert_output --partial 'OK ] StaticBuild.RunsInAnEmptyRoot'
  refute_output --partial SKIPPED
  run -0 as_dev 'find ~/larkmoor ! -user dev'
  assert_output ""
}

@test "the users' documents unpack the built .tar.gz into /opt with links in /usr/local, and remove it" {
  local before
  before=$(as_dev 'find /usr/local /opt | sort')
  as_dev "$(readme '### The .tar.gz, on any Linux on x86-64')"
  installed_at as_dev "/usr/local/$program_path"
  as_dev "$(readme 'as it was pulled. The .tar.gz and its links:')"
  assert_equal "$(as_dev 'find /usr/local /opt | sort')" "$before"
}

@test "after a sudo install, the user installs into a prefix of their own and uninstalls both" {
  local before
  before=$(as_dev 'find /usr/local | sort')
  as_dev "$(readme '### From source, into /usr/local')"
  installed_at as_dev "/usr/local/$program_path"
  # A clone is dated by its last commit.
  grep -q "  $(date -u -R -d "@$commit_time")\$" "$as_dev/home/dev/larkmoor/build/package/changelog"
  # The README's own words for a prefix of the user's.
  as_dev 'cmake --install build/package --strip --prefix ~/opt >/dev/null'
  run -0 as_dev "\"\$HOME/opt/$program_path\""
  assert_line '  LARKMOOR_FRESH_ROOT=yes'
  as_dev 'cmake -P ~/opt/share/larkmoor/uninstall.cmake >/dev/null'
  [ ! -e "$as_dev/home/dev/opt" ]
  lists_exactly "$as_dev/usr/local/$program_path"
  as_dev "$(readme 'An install from source into /usr/local:')"
  assert_equal "$(as_dev 'find /usr/local | sort')" "$before"
  run -0 as_dev 'find ~/larkmoor ! -user dev'
  assert_output ""
}

@test "the maintainers' blocks make a key and publish the release from the clone" {
  # The key must be older than the commit, and gpg has no terminal here to ask for its passphrase: the
  # user's gpg.conf dates it a day earlier and gives it an empty one.
  "${sudo[@]}" chroot "$as_dev" runuser -u dev -- bash -c "install -d -m 700 ~dev/.gnupg &&
    printf '%s\n' batch 'pinentry-mode loopback' 'passphrase-file /dev/null' \
      'faked-system-time $((commit_time - 86400))' >~dev/.gnupg/gpg.conf"
  as_dev "$(maintainers 'be older than the commit to be published, whose time dates every signature:')"
  run -0 as_dev "$(maintainers 'and publish from the clone into the folder that holds the earlier releases:')"
  assert_output --partial "larkmoor $release-$revision published in '/home/dev/larkmoor-packages'"
  local packages=$as_dev/home/dev/larkmoor-packages
  gpgv --keyring "$packages/larkmoor.gpg" "$packages/SHA256SUMS.asc" "$packages/SHA256SUMS"
  gpgv --keyring "$packages/larkmoor.gpg" "$packages/deb/dists/stable/InRelease"
  "${sudo[@]}" chroot "$as_dev" runuser -u dev -- gpgconf --kill all
}
