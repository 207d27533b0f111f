#!/usr/bin/env bash
# Runs the window as a user would: a second copy beside a running one, a
# screenshot under a virtual X server, and the installation.
#   tests/gui/process_test.sh VANTREL SCREENSHOT_CHECK SCREENSHOT.png BUILD_DIR
set -uo pipefail
# One copy per user is guarded by a name in the abstract socket namespace,
# which other runs of this test by the same user share: where it can, the
# test runs in a network namespace (and so a socket namespace) of its own.
if [ -z "${VANTREL_OWN_NETNS:-}" ] && unshare -rn true 2>/dev/null; then
  exec env VANTREL_OWN_NETNS=1 unshare -rn bash "$0" "$@"
fi
checks=$(realpath "$(dirname "$0")/../support/checks.sh")

vantrel="$1"
check="$2"
screenshot="$3"
build="$4"
work=$(mktemp -d)
first=""
cleanup() {
  [ -n "$first" ] && kill -KILL "$first" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
cd "$work"
# The session logs of these runs stay in the scratch directory.
export XDG_STATE_HOME="$work/state"
source "$checks"

export XDG_RUNTIME_DIR="$work/runtime"
mkdir -m 700 "$XDG_RUNTIME_DIR"
# The window keeps its size in the user's settings: here, in the test's own.
export XDG_CONFIG_HOME="$work/config"
sim=("$vantrel" --simulate --virtual-time --unattended)

# Usage.
QT_QPA_PLATFORM=offscreen "$vantrel" --help >out.txt 2>err.txt || fail "--help: exit $?"
contains out.txt "Usage: vantrel [options]"
contains out.txt "--simulate"
QT_QPA_PLATFORM=offscreen "$vantrel" --version >out.txt 2>err.txt || fail "--version: exit $?"
[ "$(cat out.txt)" = "vantrel 0.0.6.0" ] || fail "--version printed: $(cat out.txt)"
QT_QPA_PLATFORM=offscreen "$vantrel" --sim-mode sideways >out.txt 2>err.txt
[ $? -eq 2 ] || fail "a bad option must give exit status 2"
contains err.txt "--sim-mode must be app, boot or absent"

# Without XDG_RUNTIME_DIR the guards go to vantrel-UID in the temporary
# directory; one prepared there by someone else, open to others, stops the
# start with a message instead of leaving the program unguarded.
mkdir -m 700 tmp
mkdir -m 755 "tmp/vantrel-$(id -u)"
QT_QPA_PLATFORM=offscreen env -u XDG_RUNTIME_DIR TMPDIR="$work/tmp" timeout 30 "${sim[@]}" \
  >unsafe-out.txt 2>unsafe-err.txt
status=$?
[ $status -eq 1 ] || fail "unsafe guard directory: exit $status, expected 1"
contains unsafe-err.txt "vantrel: Vantrel can not make sure that only one copy of it runs"
contains unsafe-err.txt "tmp/vantrel-$(id -u) has mode 0755"
[ ! -s unsafe-out.txt ] || fail "the window opened unguarded: $(cat unsafe-out.txt)"
[ -z "$(ls -A "tmp/vantrel-$(id -u)")" ] || fail "lock files made in the unsafe directory"

# A second copy while one runs: refused at once with the message, and the
# first one goes on. The first copy writes its title once its window is up.
mkfifo titles
QT_QPA_PLATFORM=offscreen "${sim[@]}" >titles 2>first-err.txt &
first=$!
exec 3<titles
if read -r -t 60 title <&3; then
  [ "$title" = "USB Connected" ] || fail "first copy's title: $title"
  QT_QPA_PLATFORM=offscreen timeout 30 "${sim[@]}" >second-out.txt 2>second-err.txt
  status=$?
  [ $status -eq 1 ] || fail "second copy: exit $status, expected 1"
  contains second-err.txt "已经运行了一个程序，禁止同时开启两个相同的程序!"
  contains second-err.txt "Vantrel is already running. Two copies of it can not run at the same time."
  [ ! -s second-out.txt ] || fail "the second copy showed a window: $(cat second-out.txt)"
  # Another runtime directory is no way around the guard.
  mkdir -m 700 runtime2
  QT_QPA_PLATFORM=offscreen XDG_RUNTIME_DIR="$work/runtime2" timeout 30 "${sim[@]}" \
    >third-out.txt 2>third-err.txt
  status=$?
  [ $status -eq 1 ] || fail "a copy with another runtime directory: exit $status, expected 1"
  contains third-err.txt "已经运行了一个程序，禁止同时开启两个相同的程序!"
  kill -0 "$first" 2>/dev/null || fail "the first copy ended"
else
  fail "the first copy did not start: $(cat first-err.txt)"
fi
exec 3<&-
# The guards go with the process, however it ends.
kill -KILL "$first" 2>/dev/null
wait "$first" 2>/dev/null
first=""

# The window on a real X server (a virtual one): a picture of it after
# start-up, kept in the build directory, and checked.
rm -f "$screenshot"
# Display numbers from 120 on (the Windows window's test starts at 150):
# it and a server started at the same moment by another test run do not
# race for the same number.
env -u QT_QPA_PLATFORM xvfb-run -a -n 120 -s "-screen 0 1024x768x24" \
  "${sim[@]}" --screenshot "$screenshot" >shot-out.txt 2>shot-err.txt
status=$?
[ $status -eq 0 ] || fail "screenshot run: exit $status: $(cat shot-err.txt)"
if [ -f "$screenshot" ]; then
  "$check" "$screenshot" || fail "the screenshot is not as expected"
else
  fail "no screenshot written"
fi

# The title as the X server has it: the device's state alone, with nothing
# appended to it (_NET_WM_NAME, which window managers show).
if command -v xprop >/dev/null && command -v xwininfo >/dev/null; then
  cat >title.sh <<'EOF'
"$@" >xtitle-out.txt 2>xtitle-err.txt &
pid=$!
name=""
# The window's properties reach the server shortly after it prints its title.
for _ in $(seq 200); do
  id=$(xwininfo -root -tree 2>/dev/null | awk '/"vantrel" "vantrel"/ && /"USB Connected/ { print $1; exit }')
  if [ -n "$id" ]; then
    name=$(xprop -id "$id" _NET_WM_NAME 2>/dev/null)
    break
  fi
  sleep 0.1
done
echo "$name"
kill "$pid"
wait "$pid" 2>/dev/null
true
EOF
  name=$(env -u QT_QPA_PLATFORM xvfb-run -a -n 120 -s "-screen 0 1024x768x24" bash title.sh "${sim[@]}")
  [ "$name" = '_NET_WM_NAME(UTF8_STRING) = "USB Connected"' ] ||
    fail "the window's title on X: '$name' ($(cat xtitle-err.txt 2>/dev/null))"
else
  fail "xprop and xwininfo are missing (x11-utils, scripts/deps)"
fi

# Installation: both programs, the desktop entry, the icon, the udev rule,
# the manual pages and the copyright file.
cmake --install "$build" --prefix "$work/prefix" >install.txt 2>&1 || fail "install: $(cat install.txt)"
for file in bin/vantrel bin/vantrel-cli share/applications/vantrel.desktop \
  share/icons/hicolor/128x128/apps/vantrel.png lib/udev/rules.d/70-vantrel.rules \
  share/man/man1/vantrel.1.gz share/man/man1/vantrel-cli.1.gz share/doc/vantrel/copyright; do
  [ -e "$work/prefix/$file" ] || fail "not installed: $file"
done
[ -x "$work/prefix/bin/vantrel" ] || fail "bin/vantrel is not executable"
contains "$work/prefix/lib/udev/rules.d/70-vantrel.rules" 'ATTRS{idVendor}=="04b4", ATTRS{idProduct}=="e006", TAG+="uaccess"'
contains "$work/prefix/share/applications/vantrel.desktop" "Exec=vantrel"
contains "$work/prefix/share/applications/vantrel.desktop" "Icon=vantrel"

finish "gui process tests"
