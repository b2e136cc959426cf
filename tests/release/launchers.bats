#!/usr/bin/env bats

# SPDX-FileCopyrightText: 2026 The Larkmoor developers
#
# SPDX-License-Identifier: MIT

# The README's recipes, each run as it is written against the real launcher: sudo, su, runuser, ssh,
# systemd, cron, make and git in Debian 12 and Debian 13 roots, each booted with systemd as PID 1 in a
# podman container, as the user alice who may use sudo; podman and its Pod on this machine, with storage
# of the file's own; the CI job under gitlab-ci-local, from npm at a pinned version. Where a recipe starts
# larkmoor, a probe (probe.cpp) stands in for it, which writes what the launcher handed over and then
# becomes larkmoor: the listing must be exactly that, byte for byte. Build first:
#   cmake --workflow --preset package && cmake --workflow --preset image
# Needs root, or sudo, debootstrap, podman and npm.

load helpers

# The Debian releases whose roots the recipes run in, each booted in a container of its own: the first's
# is web, which the podman recipes name too.
releases=(bookworm trixie)

# The recipes: the README's line before each block, where the block runs: as alice in a root, as alice
# from a terminal there, as an account made for the recipe, whose home holds nothing, or on this machine
# (host); and the releases of the roots, or - on this machine. Each runs twice, as a reader may paste it
# again.
recipes=(
  "sudo alice bookworm,trixie entries of the caller that its \`env_keep\` keeps, such as \`TERM\` and \`LANG\`:"
  "sudo alice bookworm,trixie adds the \`XDG_*\` entries, and bash its \`PWD\`, \`SHLVL\` and \`_\`:"
  "sudo alice bookworm,trixie has none, as here:"
  "sudo alice bookworm,trixie \`--preserve-env=EDITOR\` keeps that one entry, at the end:"
  "su alice bookworm,trixie \`/etc/locale.conf\`. As root, with no password to ask:"
  "su alice bookworm,trixie \`LOGNAME\` to the user's; here the caller is sudo, whose entries stay:"
  "ssh alice bookworm,trixie ssh sends, and its sshd accepts, \`LANG\` and \`LC_*\`. Here \`server\` is a host that \`~/.ssh/config\` names:"
  "ssh terminal bookworm,trixie listing ends in a carriage return and a line feed, as a terminal writes it:"
  "systemd alice bookworm,trixie that ends in \`:/sbin:/bin\`. \`systemd-run --pipe\` connects the service's output to the terminal, as it is:"
  "systemd alice bookworm,trixie \`JOURNAL_STREAM\`. The unit, and a run of it:"
  "make alice bookworm,trixie the makefile comes from standard input:"
  "git new bookworm,trixie place of any hook that was there:"
  "podman host - from one run to the next:"
  "podman host - program needs no library, so it can be copied into any container on x86-64, here one named \`web\`:"
)

setup_file() {
  export state=$BATS_FILE_TMPDIR/podman bin=$BATS_FILE_TMPDIR/bin
  note_podman_machine "$BATS_FILE_TMPDIR"
  local image
  image=build/package/$(artifact image)
  built_by package build/package/larkmoor
  built_by image "$image"
  # The probe and the program it becomes, beside each other, on this machine's PATH for the recipes.
  mkdir "$bin"
  g++ -std=c++17 -O2 -static -o "$bin/larkmoor" tests/release/probe.cpp
  cp build/package/larkmoor "$bin/larkmoor-under-test"
  podman_settings "$BATS_FILE_TMPDIR" "$state"
  local release
  for release in "${releases[@]}"; do boot_root "$release"; done
  probe_image "$image"
  npm install --silent --no-audit --no-fund --cache "$BATS_FILE_TMPDIR/npm" \
    --prefix "$BATS_FILE_TMPDIR/gitlab-ci-local" gitlab-ci-local@4.60.0 >/dev/null
}

teardown_file() {
  if [ -e "$state/storage" ]; then
    podman pod rm --all --force >/dev/null 2>&1 || true
    podman rm --all --force --time 0 >/dev/null 2>&1 || true
    podman rmi --all --force >/dev/null 2>&1 || true
  fi
  remove_podman_state "$state" "$BATS_FILE_TMPDIR"
  local release
  for release in "${releases[@]}"; do
    [ ! -d "$BATS_FILE_TMPDIR/root-$release" ] || "${sudo[@]}" rm -rf --one-file-system "$BATS_FILE_TMPDIR/root-$release"
  done
  # Nothing of what podman made is left.
  assert_equal "$(podman_left "$BATS_FILE_TMPDIR")" ""
  [ ! -e "$state" ]
}

# podman with the file's own storage and this machine's settings.
podman() {
  "${sudo[@]}" env CONTAINERS_CONF="$BATS_FILE_TMPDIR/containers.conf" \
    CONTAINERS_STORAGE_CONF="$BATS_FILE_TMPDIR/storage.conf" /usr/bin/podman "$@"
}

# The container that the root of a release is booted in, the first release's by default.
container() { # release
  local release=${1:-${releases[0]}}
  if [ "$release" = "${releases[0]}" ]; then echo web; else echo "web-$release"; fi
}

# A Debian root of the release with the launchers, the probe as /usr/bin/larkmoor, and alice, who may use
# sudo and log in by ssh to the host that her ~/.ssh/config names server, booted in its container.
boot_root() { # release
  local root=$BATS_FILE_TMPDIR/root-$1 name
  name=$(container "$1")
  "${sudo[@]}" debootstrap --variant=minbase \
    --include=systemd,systemd-sysv,dbus,libpam-systemd,dbus-user-session,cron,openssh-server,openssh-client,sudo,make,git \
    "$1" "$root" >/dev/null
  local folder
  for folder in /usr/bin /usr/local/bin; do
    "${sudo[@]}" install -m 0755 "$bin/larkmoor-under-test" "$root$folder/"
  done
  "${sudo[@]}" install -m 0755 "$bin/larkmoor" "$root/usr/$program_path"
  "${sudo[@]}" chroot "$root" bash -c 'useradd --create-home --shell /bin/bash alice &&
    echo "alice ALL=(ALL) NOPASSWD: ALL" >/etc/sudoers.d/alice && echo LANG=C.UTF-8 >/etc/locale.conf &&
    echo launchers >/etc/hostname && echo "127.0.1.1 launchers" >>/etc/hosts && ssh-keygen -A >/dev/null &&
    runuser -u alice -- bash -c "mkdir -m 0700 ~/.ssh && ssh-keygen -q -t ed25519 -N \"\" -f ~/.ssh/id_ed25519 &&
      cp ~/.ssh/id_ed25519.pub ~/.ssh/authorized_keys &&
      printf \"Host server\n  HostName 127.0.0.1\n\" >~/.ssh/config &&
      echo \"127.0.0.1 \$(cut -d\" \" -f1,2 /etc/ssh/ssh_host_ed25519_key.pub)\" >~/.ssh/known_hosts"'
  "${sudo[@]}" tar -C "$root" -cf - . | podman import --quiet - "larkmoor-launchers-$1" >/dev/null
  podman run --detach --name "$name" --systemd=always "larkmoor-launchers-$1" /sbin/init >/dev/null
  run podman exec "$name" systemctl is-system-running --wait
  [ "$output" = running ] || fail "systemd in $1's container is $output: $(podman exec "$name" systemctl --failed)"
  # In the container, on cgroup v1, systemd is not told when a stopping user manager's last process has
  # gone, so a manager that stops once its user's last session ends holds the next session up until its
  # stop times out: root's and alice's stay.
  podman exec "$name" loginctl enable-linger root alice
}

# The image with the probe as /usr/bin/larkmoor under the names that the recipes pull, and otherwise the
# release's, settings and all.
probe_image() { # the image archive
  local context=$BATS_FILE_TMPDIR/context settings='{{.Config.Env}} {{.Config.Entrypoint}} {{.Config.Cmd}} {{.Config.WorkingDir}} {{.Config.User}}'
  mkdir "$context"
  cp "$bin"/larkmoor{,-under-test} "$context/"
  printf '%s\n' "FROM larkmoor:$version" 'COPY larkmoor larkmoor-under-test /usr/bin/' >"$context/Containerfile"
  podman load --quiet --input "$1" >/dev/null
  # podman build gives an image without Env a PATH of its own, unless told not to.
  podman build --quiet --no-cache --unsetenv PATH --tag "larkmoor.invalid/larkmoor:$version" \
    --tag larkmoor.invalid/larkmoor:latest "$context" >/dev/null
  assert_equal "$(podman image inspect --format "$settings" larkmoor.invalid/larkmoor)" \
    "$(podman image inspect --format "$settings" "larkmoor:$version")"
}

# Runs commands as a user in the root of the release ON, the first by default, as the user's login would:
# with the home, the PATH and a locale; with AS_ALICE_OPTIONS, options for podman exec, such as --tty for
# a terminal.
as_user() { # user, commands
  podman exec ${AS_ALICE_OPTIONS:-} "$(container "${on:-}")" runuser -u "$1" -- env -i HOME="/home/$1" PATH=/usr/local/bin:/usr/bin:/bin:/usr/games \
    TERM=dumb LANG=C.UTF-8 bash -c "cd && $2"
}
as_alice() { as_user alice "$1"; } # commands

# Runs commands where the recipes' table says: alice, terminal, new (an account made for them) or host.
run_where() { # where, commands
  case $1 in
    alice) as_alice "$2" ;;
    # ssh allocates a terminal only when its own input is one; the listing goes to a file.
    terminal) AS_ALICE_OPTIONS=--tty as_alice "$2 >listing 2>/dev/null" >/dev/null && as_alice 'cat listing' ;;
    new) as_user "$new_account" "$2" ;;
    host) "${sudo[@]}" env -i PATH="$bin:/usr/bin:/bin" HOME="$BATS_FILE_TMPDIR" \
      CONTAINERS_CONF="$BATS_FILE_TMPDIR/containers.conf" CONTAINERS_STORAGE_CONF="$BATS_FILE_TMPDIR/storage.conf" \
      bash -c "cd '$BATS_TEST_TMPDIR' && $2" ;;
  esac
}

# The output in FILE is the probe's line of hex and then the listing, which must be exactly what the
# launcher handed over: an empty line, each entry on a line of its own after two spaces, an empty line.
# Under a terminal, every line feed of both is a carriage return and a line feed.
handed_over() { # file, the line's end: lf or crlf
  python3 - "$@" <<'CHECK'
import sys
output, end = open(sys.argv[1], 'rb').read(), {'lf': b'\n', 'crlf': b'\r\n'}[sys.argv[2]]
line, _, listing = output.partition(end)
try:
    entries = bytes.fromhex(line.decode()).split(b'\0')[:-1]
except ValueError:
    sys.stdout.buffer.write(b'no line from the probe first:\n' + output)
    sys.exit(1)
expected = (b'\n' + b''.join(b'  ' + entry + b'\n' for entry in entries) + b'\n').replace(b'\n', end)
if listing != expected:
    sys.stdout.buffer.write(b'handed over:\n' + expected + b'listed:\n' + listing)
    sys.exit(1)
CHECK
}

# The output in FILE is what the launcher handed over, as handed_over checks, or the command's name
# failed.
listed() { # file, the line's end, what ran
  handed_over "$1" "$2" || fail "$3 listed another environment than it was handed, above"
}

# The releases of a table's column, one a line: none for -, which runs on this machine.
releases_of() { # column
  if [ "$1" = - ]; then echo ""; else tr , '\n' <<<"$1"; fi
}

# Runs each recipe of the launcher where the table says, twice, and checks what it listed each time.
recipes_hold() { # launcher
  local recipe launcher where column line output=$BATS_TEST_TMPDIR/output ran=0 new_account time end accounts=0 on
  for recipe in "${recipes[@]}"; do
    read -r launcher where column line <<<"$recipe"
    [ "$launcher" = "$1" ] || continue
    end=lf
    [ "$where" != terminal ] || end=crlf
    while IFS= read -r on; do
      if [ "$where" = new ]; then
        new_account=new$BATS_TEST_NUMBER-$((++accounts))
        podman exec "$(container "$on")" useradd --create-home --shell /bin/bash "$new_account"
      fi
      for time in first second; do
        run_where "$where" "$(block README.md "$line")" >"$output" ||
          fail "the recipe after '$line' failed the $time time${on:+ on $on}"
        listed "$output" "$end" "the recipe after '$line', the $time time${on:+ on $on},"
      done
      ((++ran))
    done < <(releases_of "$column")
  done
  ((ran > 0)) || fail "no recipe for $1"
}

@test "sudo: plain, -i, -E and --preserve-env" {
  recipes_hold sudo
  # -E keeps the caller's MAIL and SHELL, and gives the target's LOGNAME and USER.
  local on
  for on in "${releases[@]}"; do
    run -0 as_alice "SHELL=/bin/sh MAIL=/tmp/mail $(block README.md 'has none, as here:')"
    assert_line '  SHELL=/bin/sh'
    assert_line '  MAIL=/tmp/mail'
    assert_line '  LOGNAME=root'
    assert_line '  USER=root'
  done
}

@test "su - and runuser" {
  recipes_hold su
}

@test "ssh: a remote command, with the variables it sends, and with -t from a terminal" {
  recipes_hold ssh
  # What SendEnv sends crosses only where the server's AcceptEnv accepts it.
  local on
  for on in "${releases[@]}"; do
    run -0 as_alice "$(block README.md "ssh sends, and its sshd accepts, \`LANG\` and \`LC_*\`. Here \`server\` is a host that \`~/.ssh/config\` names:")"
    assert_line '  LC_TIME=C.UTF-8'
    refute_line --partial EDITOR
  done
}

@test "systemd: systemd-run --pipe, and a unit with Environment=, EnvironmentFile= and PassEnvironment=" {
  recipes_hold systemd
  local on
  for on in "${releases[@]}"; do
    run -0 as_alice 'cat /run/larkmoor-demo.txt'
    assert_line '  FROM_UNIT=hello'
    assert_line '  FROM_FILE=hello from a file'
    assert_line '  LANG=C.UTF-8'
  done
}

# The programs that the packages install, kept aside while a test puts the .tar.gz's layout in their place.
packaged=("/usr/$program_path" "/usr/local/$program_path")

# In the root of the release ON, no larkmoor where the packages put it, until teardown.
packages_aside() {
  local name
  name=$(container "$on")
  echo "$name" >"$BATS_TEST_TMPDIR/packages-aside"
  podman exec "$name" bash -c 'for path; do [ ! -e "$path" ] || mv "$path" "$path.packaged"; done' _ "${packaged[@]}"
}

# The .tar.gz's layout in the root of the release ON, as its block unpacks it, in place of the packages':
# the archive in /opt/larkmoor, with the probe as its program, and the link in /usr/local/bin.
tarball_layout() {
  local name unpacked
  unpacked=$BATS_TEST_TMPDIR/$(artifact tarball) && unpacked=${unpacked%.tar.gz}
  name=$(container "$on")
  packages_aside
  podman exec "$name" mkdir /opt/larkmoor
  rm -rf "$unpacked"
  tar -xzf "build/package/$(artifact tarball)" -C "$BATS_TEST_TMPDIR"
  cp "$bin/larkmoor" "$bin/larkmoor-under-test" "$unpacked/bin/"
  podman cp "$unpacked/." "$name:/opt/larkmoor"
  podman exec "$name" ln -sf "/opt/larkmoor/$program_path" "/usr/local/$program_path"
}

teardown() {
  # What was put in place of the packages' programs goes, and they come back.
  [ -e "$BATS_TEST_TMPDIR/packages-aside" ] || return 0
  podman exec "$(cat "$BATS_TEST_TMPDIR/packages-aside")" bash -c 'rm -rf /opt/larkmoor "$1" && shift &&
    for path; do [ ! -e "$path.packaged" ] || mv "$path.packaged" "$path"; done' _ "/usr/local/$program_path" "${packaged[@]}"
  rm "$BATS_TEST_TMPDIR/packages-aside"
}

# The installs whose program the cron recipe names, where it is, and the releases of the roots: the
# packages', the .tar.gz's, and the packages' once removed before the job runs, whose error the job's file
# must hold.
cron_installs=(
  "package /usr/$program_path bookworm,trixie"
  "tarball /usr/local/$program_path bookworm,trixie"
  "removed /usr/$program_path bookworm,trixie"
)

@test "cron: a job's listing and errors, written to a file, after each install, also when the recipe runs again" {
  local install program column on
  for install in "${cron_installs[@]}"; do
    read -r install program column <<<"$install"
    while IFS= read -r on; do
      cron_holds "$install" "$program"
    done < <(releases_of "$column")
  done
}

# The cron recipe after the install, in the root of the release ON, names the program where the install
# put it, and its job lists what cron handed over.
cron_holds() { # install, the program's path
  local install=$1 program=$2
  [ "$install" != tarball ] || tarball_layout
  # The job runs at the next minute; at a restart of cron, an @reboot job runs at once.
  local recipe
  recipe=$(block README.md '`command -v larkmoor` prints. Add a job for every minute, in place of the one that this recipe added:' | sed "s/'\* \* \* \* \* /'@reboot /")
  as_alice "rm -f larkmoor-cron.txt && $recipe && $recipe"
  run -0 as_alice 'crontab -l'
  assert_output "@reboot $program >\"\$HOME/larkmoor-cron.txt\" 2>&1"
  [ "$install" != removed ] || packages_aside
  podman exec "$(container "$on")" bash -c 'rm -f /run/crond.reboot && systemctl restart cron'
  local tries=0
  until as_alice 'test -s larkmoor-cron.txt'; do
    ((++tries <= 100)) || fail "cron did not run the job after the $install install on $on"
    sleep 0.1
  done
  as_alice "$(block README.md 'and, a minute later, read what it wrote, then remove the job with `crontab -e`:')" \
    >"$BATS_TEST_TMPDIR/output"
  run -0 cat "$BATS_TEST_TMPDIR/output"
  if [ "$install" = removed ]; then
    assert_output "/bin/sh: 1: $program: not found"
  else
    listed "$BATS_TEST_TMPDIR/output" lf "cron's job after the $install install on $on"
    assert_line '  PATH=/usr/bin:/bin'
  fi
  as_alice 'crontab -r'
  teardown
}

# The rows of the README's Usage table whose commands run: where they run, the releases of the roots (or -
# on this machine), and the launcher as the row's link names it.
usage_rows=(
  "alice bookworm,trixie sudo"
  "alice bookworm,trixie su and runuser"
  "alice bookworm,trixie ssh"
  "alice bookworm,trixie systemd"
  "host - podman and docker"
)

@test "the Usage table's commands, each as its recipe runs it" {
  local row where column command commands on
  for row in "${usage_rows[@]}"; do
    read -r where column row <<<"$row"
    # The code spans of the row's second column but for settings, such as ExecStart= in a unit.
    commands=$(awk -F ' [|] ' -v row="| [$row](" 'index($0, row) == 1 { print $2 }' README.md |
      grep -o '`[^`]*`' | tr -d '`' | grep -v '^[A-Za-z_]*=')
    [ -n "$commands" ] || fail "the Usage table has no command for $row"
    while IFS= read -r on; do
      while IFS= read -r command; do
        run_where "$where" "$command" >"$BATS_TEST_TMPDIR/output" 2>/dev/null ||
          fail "'$command', from the Usage table, failed${on:+ on $on}"
        listed "$BATS_TEST_TMPDIR/output" lf "'$command', from the Usage table${on:+, on $on},"
      done <<<"$commands"
    done < <(releases_of "$column")
  done
}

@test "the comparison of a shell's listing and sudo's names only what sudo changed" {
  local on
  for on in "${releases[@]}"; do
    run -1 as_alice "$(block README.md 'both listings before comparing them; `diff` then names only what was added, dropped or rewritten:')"
    assert_line '<   HOME=/home/alice'
    assert_line '>   HOME=/root'
    assert_line '>   SUDO_USER=alice'
    refute_line --regexp '^[<>] *LANG='
  done
}

@test "make and a git hook" {
  recipes_hold make
  recipes_hold git
}

@test "podman run, and podman exec into a running container" {
  recipes_hold podman
}

@test "the Pod manifest under podman kube play" {
  local pod=$BATS_TEST_TMPDIR/pod
  mkdir "$pod"
  block README.md '`larkmoor-pod.yaml`, sets one of each:' >"$pod/larkmoor-pod.yaml"
  # Without a network, which kube play would otherwise make, as a CNI network in /etc/cni, for the pod.
  podman kube play --network none "$pod/larkmoor-pod.yaml" >/dev/null
  podman wait larkmoor-larkmoor >/dev/null
  podman logs larkmoor-larkmoor >"$BATS_TEST_TMPDIR/output"
  podman kube down "$pod/larkmoor-pod.yaml" >/dev/null
  handed_over "$BATS_TEST_TMPDIR/output" lf
  run -0 cat "$BATS_TEST_TMPDIR/output"
  assert_line '  FROM_MANIFEST=hello from the manifest'
  assert_line '  POD_NAME=larkmoor'
  assert_line '  FROM_CONFIGMAP=hello from a ConfigMap'
}

@test "kubectl run's pod, as podman runs it without a cluster: its image, with each --env" {
  local recipe env options=()
  recipe=$(block README.md 'Without a manifest, `kubectl run` starts the image in a pod of its own, with `--env` for each entry:')
  for env in $(grep -o -- '--env=[^ ]*' <<<"$recipe"); do options+=(--env "${env#--env=}"); done
  ((${#options[@]} > 0)) || fail "kubectl run sets no --env: $recipe"
  podman run --rm "${options[@]}" "$(grep -o -- '--image=[^ ]*' <<<"$recipe" | cut -d= -f2)" >"$BATS_TEST_TMPDIR/output"
  handed_over "$BATS_TEST_TMPDIR/output" lf
  run -0 cat "$BATS_TEST_TMPDIR/output"
  assert_line '  FOO=bar'
}

@test "a GitLab CI job, run by gitlab-ci-local" {
  local project=$BATS_TEST_TMPDIR/project
  mkdir "$project"
  block README.md 'GitLab CI, `.gitlab-ci.yml`:' >"$project/.gitlab-ci.yml"
  git -C "$project" init -q
  git -C "$project" add .gitlab-ci.yml
  git -C "$project" -c user.name=Alice -c user.email=alice@example.org commit -q -m 'The job'
  (cd "$project" && env -i PATH="$bin:/usr/bin:/bin" HOME="$BATS_TEST_TMPDIR" \
    "$BATS_FILE_TMPDIR/gitlab-ci-local/node_modules/.bin/gitlab-ci-local" show-environment >/dev/null)
  handed_over "$project/environment.txt" lf
  run -0 cat "$project/environment.txt"
  assert_line '  CI_JOB_NAME=show-environment'
}
