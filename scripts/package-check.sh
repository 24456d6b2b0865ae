#!/usr/bin/env bash
# Builds the Debian package from a built folder, checks it with lintian (no
# errors), installs it with apt-get (so its computed dependencies are
# resolved), checks the installed udev rule with udevadm test, and uses what
# it installed as a new user would: as a user who is not root, with only an
# INI file in that user's ~/.config/vrx5520-loader/ (the shipped example) and
# the shipped demo images, vrxload loads the simulated board, and the window
# starts off-screen reading the same INI file. Needs root (apt-get install,
# useradd).
#   scripts/package-check.sh [BUILD_FOLDER]   default build/default
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/default}
user=vrx-check
say() { echo "package-check: $*"; }
die() { echo "package-check: $*" >&2; exit 1; }

# Run alone, the check still has its tools (scripts/install-deps.sh lists them too).
export DEBIAN_FRONTEND=noninteractive
if ! command -v lintian >/dev/null || ! command -v udevadm >/dev/null; then
  apt-get install -y -q --no-install-recommends lintian udev >/dev/null
fi

rm -f "$build"/vrx5520-loader_*.deb
(cd "$build" && cpack -G DEB >/dev/null)
deb=$(ls "$build"/vrx5520-loader_*.deb)
say "$deb depends on: $(dpkg-deb -f "$deb" Depends)"

# lintian: no errors (it prints any warnings, and there are none now). Its
# info-level notes (hardening-no-bindnow, hardening-no-fortify-functions,
# binary-has-unneeded-section) are about the project's compiler flags, which
# the package takes as the build has them.
lintian --fail-on error "$deb" ||
  die "lintian reports errors in $deb"
say "lintian: no errors"

# What the check adds to the machine (the package, the user, the simulator
# and its link) it takes away again at its end, unless it was there before.
had_package=0
added_user=0
home=""
sim_pids=()
work=""
stop_programs() {
  local pid
  for pid in "${sim_pids[@]}"; do kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; done
  sim_pids=()
  if [ -n "$home" ]; then rm -f "$home/vrx-board"; fi
}
# The silent board's run goes on beside the rest of the check (its default
# bound is a minute); its simulator and its waiting shell end at the latest here.
silent_pids=()
stop_silent_board() {
  local pid
  for pid in "${silent_pids[@]}"; do kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; done
  silent_pids=()
  if [ -n "$home" ]; then rm -f "$home/silent-board"; fi
}
cleanup() {
  stop_programs
  stop_silent_board
  if [ -n "$work" ]; then rm -rf "$work"; fi
  if [ "$added_user" = 1 ]; then userdel --remove "$user" 2>/dev/null || true; fi
  if [ "$had_package" = 0 ]; then apt-get purge -y -q vrx5520-loader >/dev/null 2>&1 || true; fi
}
trap cleanup EXIT

dpkg-query -W -f='${Status}' vrx5520-loader 2>/dev/null | grep -q "ok installed" && had_package=1
apt-get install -y -q --reinstall "./$deb" >/dev/null

status=0
bash scripts/udev-rule-check.sh /usr/lib/udev/rules.d/60-vrx5520-serial.rules || status=$?
[ "$status" -eq 0 ] || [ "$status" -eq 77 ] || die "the installed udev rule fails its check"

vrxload --version
# sed reads the whole help: head would leave x9rec writing into a closed pipe.
x9rec --help | sed -n 1p
echo 'decl file=/dev/null fields=18:4' | x9rec DOS >/dev/null
test -f /usr/share/applications/vrx5520-loader.desktop
man -w vrxload >/dev/null 2>&1 || test -f /usr/share/man/man1/vrxload.1.gz
examples=/usr/share/doc/vrx5520-loader/examples
test -f "$examples/VRX5520_Loader.INI"
# The package installs under /usr: nothing it installs may point a user at
# the build's configure prefix.
local_paths=$(dpkg -L vrx5520-loader | while read -r f; do
  if [ -f "$f" ] && grep -q /usr/local "$f"; then echo "$f"; fi
done)
[ -z "$local_paths" ] || die "installed files name /usr/local: $local_paths"

# A user who is not root, in a home of its own.
if ! id -u "$user" >/dev/null 2>&1; then
  useradd --create-home --shell /bin/bash "$user"
  added_user=1
fi
home=$(getent passwd "$user" | cut -d: -f6)
config=$home/.config/vrx5520-loader
# The user's plain login environment, as a command prefix: setpriv and env
# each exec the next, so a program started with it in the background keeps
# the id that $! gives (a shell function in the background would be a
# subshell, and $! its id, not the program's).
user_env=(setpriv --reuid="$user" --regid="$user" --init-groups
  env -i HOME="$home" USER="$user" PATH=/usr/bin:/bin LANG=C.UTF-8)
as_user() { "${user_env[@]}" "$@"; }

work=$(mktemp -d)
chmod 755 "$work"

# The first message a user meets, with no INI file yet, names an examples
# folder that exists.
mkdir -m 755 "$work/no-config"
as_user env XDG_CONFIG_HOME="$work/no-config" vrxload validate >/dev/null 2>"$work/first.err" || true
first_example=$(sed -n 's/^To begin, copy the example \(.*\) into .*/\1/p' "$work/first.err")
[ -n "$first_example" ] || die "vrxload without an INI file names no example: $(cat "$work/first.err")"
as_user test -f "$first_example" || die "the first message names $first_example, which is not there"
say "the first message names $first_example, which is there"

# The first session of the man page: the example INI copied as it is, the
# simulated board behind a link in the home folder, which the example's
# [PORTS] entry makes COM1.
rm -rf "$config" "$home/vrx-board"
as_user mkdir -p "$config"
as_user cp "$examples/VRX5520_Loader.INI" "$config/"

as_user vrxload ports >"$work/ports.out" 2>"$work/ports.err" || die "vrxload ports failed"
if grep -q "No INI" "$work/ports.err"; then die "vrxload ports asks for an INI file"; fi
grep -q "COM1:  $home/vrx-board  (\[PORTS\])" "$work/ports.out" ||
  die "vrxload ports does not show COM1 from the user's INI file: $(cat "$work/ports.out")"

# start_sim NAME [OPTION...]: the user's simulated board behind ~/NAME.
start_sim() {
  local name=$1 pid
  shift
  "${user_env[@]}" vrx-board-sim --link "$home/$name" "$@" >"$work/$name.out" 2>"$work/$name.err" &
  pid=$!
  sim_pids+=("$pid")
  for _ in $(seq 1 100); do
    [ -s "$work/$name.out" ] && [ -L "$home/$name" ] && break
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  [ -L "$home/$name" ] || die "vrx-board-sim did not start: $(cat "$work/$name.err")"
}
# A run that no one watches ends by itself: standard input from /dev/null,
# no --wait, a board that never answers. It waits out its default bound while
# the rest of the check goes on; its outcome is read further down.
start_sim silent-board --silent-at boot-id
silent_pids+=("${sim_pids[-1]}")
unset 'sim_pids[-1]'
(
  SECONDS=0
  status=0
  as_user timeout -k 5 150 vrxload --port "$home/silent-board" primary </dev/null \
    >"$work/silent.out" 2>"$work/silent.err" || status=$?
  echo "$status $SECONDS" >"$work/silent.status"
) &
silent_pids+=($!)

start_sim vrx-board

if ! as_user vrxload --wait 30 primary urk >"$work/load.out" 2>"$work/load.err"; then
  die "the installed vrxload failed as $user: $(cat "$work/load.err")"
fi
grep -q "COM1 is $home/vrx-board, set in \[PORTS\]" "$work/load.err" ||
  die "vrxload did not name the device it opened: $(cat "$work/load.err")"
grep -q "UBoot image loaded" "$work/load.out" ||
  die "vrxload did not load the demo images: $(tail -5 "$work/load.out")"
grep -qE "^vrxload: [0-9]+/[0-9]+ bytes  [0-9]+%" "$work/load.err" ||
  die "vrxload logs no progress lines into a file: $(cat "$work/load.err")"
say "vrxload as $user: primary and images loaded from the shipped examples, progress logged"

stop_programs

# The remote-port recipe of the man page, as the user types it: each line in
# the user's shell, the next one once the program before it is ready.
man -P cat vrxload 2>/dev/null | sed -n '/^REMOTE PORTS/,/^[A-Z]/p' | sed -n 's/^ *//; /^vrx-board-sim \|^\/usr\/sbin\/ser2net \|^vrxload \|^kill /p' >"$work/recipe"
[ "$(wc -l <"$work/recipe")" -eq 4 ] || die "man vrxload has no remote-port recipe: $(cat "$work/recipe")"
sim_line=$(sed -n 1p "$work/recipe")
ser2net_line=$(sed -n 2p "$work/recipe")
load_line=$(sed -n 3p "$work/recipe")
"${user_env[@]}" bash -c "cd && exec ${sim_line%&}" >"$work/recipe-sim.out" 2>&1 &
sim_pids+=($!)
for _ in $(seq 1 100); do [ -L "$home/vrx-board" ] && break; sleep 0.1; done
"${user_env[@]}" bash -c "cd && exec ${ser2net_line%&}" >"$work/recipe-ser2net.out" 2>&1 &
sim_pids+=($!)
for _ in $(seq 1 100); do ss -Hltn "sport = :4001" | grep -q . && break; sleep 0.1; done
kill -0 "${sim_pids[-1]}" 2>/dev/null ||
  die "the recipe's ser2net did not start as $user: $(cat "$work/recipe-ser2net.out")"
as_user bash -c "cd && $load_line" >"$work/recipe.out" 2>&1 ||
  die "the man page's remote-port recipe fails as $user: $(cat "$work/recipe.out" "$work/recipe-ser2net.out")"
grep -q "rfc2217://127.0.0.1:4001" "$work/recipe.out" ||
  die "the recipe's vrxload did not use the network port: $(cat "$work/recipe.out")"
stop_programs
say "the man page's remote-port recipe loads the simulated board through ser2net as $user"

# Farm: the labgrid example as shipped, run by the user through labgrid's
# pytest plugin against the user's simulated board. What runs is under
# /usr/share/vrx5520-loader; the documentation folder, which runner images
# often leave out, holds documents only.
share=/usr/share/vrx5520-loader
start_sim vrx-board
as_user bash -c "cd && LG_VRX_PORT=\$HOME/vrx-board python3 -m pytest -p no:cacheprovider -q \
    --lg-env $share/labgrid/env.yaml $share/labgrid/test_load.py" >"$work/labgrid.out" 2>&1 ||
  die "the shipped labgrid example fails as $user: $(cat "$work/labgrid.out")"
stop_programs
doc_programs=$(dpkg -L vrx5520-loader | grep '^/usr/share/doc/' | grep -E '\.(py|ya?ml|sh)$' || true)
[ -z "$doc_programs" ] || die "the documentation folder holds files a run uses: $doc_programs"
say "the shipped labgrid example loads the simulated board as $user"
# The installed LAVA jobs pass LAVA's own job schema (lava-common).
for lava_job in "$share/lava/job.yaml" "$share/lava/rack-job.yaml"; do
  /usr/bin/python3 -c 'import sys, yaml; from lava_common.schemas import validate
validate(yaml.safe_load(open(sys.argv[1])), strict=True)' "$lava_job" ||
    die "$lava_job does not pass LAVA's job schema"
done
say "the installed LAVA jobs pass LAVA's job schema"

# The silent board's run, started near the top.
wait "${silent_pids[-1]}" || true
read -r status silent_seconds <"$work/silent.status" || status=none
[ "$status" = 1 ] ||
  die "vrxload with a silent board and no terminal ended with $status, not 1: $(cat "$work/silent.err")"
say "vrxload with a silent board and no terminal gave up after ${silent_seconds} s"
stop_silent_board

# The guides a new user starts from: the shipped getting-started text and the
# first sessions of the man pages, read as the user.
doc=/usr/share/doc/vrx5520-loader
for guide in "$doc/getting-started.md" "$doc/README.md" "$doc/own-program.md"; do
  as_user test -r "$guide" || die "$guide is not readable as $user"
  # They speak of the installed programs: no build folder, no script of the
  # source tree, no link to a file the package does not have.
  build_words=$(grep -nE 'build/|scripts/|\.sh\b' "$guide" || true)
  [ -z "$build_words" ] || die "$guide names the source tree: $build_words"
  for target in $(grep -oE '\]\([^)#:]+\)' "$guide" | sed 's/^](//; s/)$//'); do
    [ -e "$doc/$target" ] || die "$guide links to $target, which the package does not ship"
  done
done
for page in vrxload VRX5520_Loader; do
  as_user man -P cat "$page" 2>/dev/null | grep -q "FIRST SESSION" ||
    die "man $page shows no first session to $user"
done
as_user man -P cat vrx-board-sim 2>/dev/null | grep -q "no-reset-on-open" ||
  die "man vrx-board-sim does not tell $user how to keep the board's state"
# The guide's x9rec session, as the user types it: a binary record with a
# number field written and read back.
sed -n '/^x9rec DOS <<.EOF.$/,/^EOF$/p' "$doc/getting-started.md" | sed '1d;$d' >"$work/guide.x9"
[ -s "$work/guide.x9" ] || die "the guide's x9rec session is missing"
chmod 644 "$work/guide.x9"
(cd "$work" && as_user sh -c "cd \"\$HOME\" && x9rec DOS '$work/guide.x9'") >"$work/guide.out" 2>&1 ||
  die "the guide's x9rec session fails as $user: $(cat "$work/guide.out")"
grep -qF 'next ret=0 err=0 rec=",\x01\x00\x00Nut         "' "$work/guide.out" ||
  die "the guide's x9rec session does not read back its record: $(cat "$work/guide.out")"
as_user rm -f "$home/parts.dat"
say "the guide and the man pages' first sessions read as $user, and its x9rec session runs"

# A program of one's own, from the package alone: the shipped C example
# built with pkg-config as the user, run with a copy of the plug-in in the
# user's own folder, writes and reads its records.
if ! command -v cc >/dev/null || ! command -v pkg-config >/dev/null; then
  apt-get install -y -q --no-install-recommends gcc libc6-dev pkg-config >/dev/null
fi
own_example=/usr/share/vrx5520-loader/examples/x9records.c
as_user test -r "$own_example" || die "the C example $own_example is not there for $user"
as_user test -r "$doc/own-program.md" || die "the guide's page own-program.md is missing"
own_plugin=$(pkg-config --variable=libdir x9runx)/X9DOSX.so
test -f "$own_plugin" || die "x9runx.pc names no folder with X9DOSX.so: $own_plugin"
as_user sh -c "cd && rm -rf own && mkdir own && cd own && cp '$own_example' '$own_plugin' . &&
  cc x9records.c \$(pkg-config --cflags --libs x9runx) -o x9records && ./x9records ./X9DOSX.so parts.dat" \
  >"$work/own.out" 2>&1 || die "the C example fails as $user: $(cat "$work/own.out")"
[ "$(cat "$work/own.out")" = "$(printf '1 Bolt\n300 Nut\n-7 Washer')" ] ||
  die "the C example read back other records: $(cat "$work/own.out")"
as_user rm -rf "$home/own"
say "the C example builds with pkg-config x9runx and loads a copied plug-in as $user"

# The window has no way to quit by itself: alive after a few seconds means
# it started (a missing library or a crash ends it at once). That it read
# the user's INI file shows in the access times of the file and of the
# image it names: both are read at start-up.
touch -a -d 2000-01-01 "$config/VRX5520_Loader.INI" "$examples/primary.bin"
status=0
as_user QT_QPA_PLATFORM=offscreen timeout -k 5 5 VRX5520_Loader >"$work/window.out" 2>&1 || status=$?
if [ "$status" -ne 124 ]; then
  die "the installed VRX5520_Loader ended with status $status at start-up as $user: $(cat "$work/window.out")"
fi
for read_file in "$config/VRX5520_Loader.INI" "$examples/primary.bin"; do
  if [ "$(stat -c %X "$read_file")" -lt 946771200 ]; then
    die "the installed window did not read $read_file"
  fi
done
say "the installed window starts as $user and reads $config/VRX5520_Loader.INI"
say "the installed programs start"
