#!/usr/bin/env bash
# Runs the Windows window (vantrel.exe of the Windows build) under Wine on a
# virtual X server, as an operator would:
#   - --help, --version and a wrong option;
#   - started against the emulated device, its title reads "USB Connected",
#     and a screenshot shows the black console with its coloured lines and
#     the buttons where the dialog template puts them, and no verdict band;
#   - a second copy beside it says so and ends;
#   - Enter after a verdict starts no job;
#   - Upgrade pressed runs the whole upgrade to "Update your device OK", the
#     status strip and the verdict band say so, and Get Firmware Version
#     pressed reads the version; with two devices Upgrade refuses and the
#     band says why;
#   - after an Upgrade the window shows the green verdict band, and its title
#     says the device, back in application mode, is connected;
#   - File > Open Session Logs opens the session log folder.
#   tests/windows/window_test.sh [BUILD_DIR] [SCREENSHOT.png]
# Needs Wine, xvfb-run, xwininfo (x11-utils) and ImageMagick (import, convert);
# scripts/deps installs them. Without a display it runs itself under xvfb-run.
set -uo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(realpath "${1:-$root/build-windows}")
screenshot=$(realpath -m "${2:-$build/window-test.png}")
if [ -z "${DISPLAY:-}" ]; then
  exec xvfb-run -a -s "-screen 0 1024x768x24" "$0" "$build" "$screenshot"
fi
wine=${WINE:-/usr/lib/wine/wine64}
export WINEPREFIX="$build/wine-prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
program="$build/bin/vantrel.exe"
[ -x "$wine" ] || { echo "Wine is not installed ($wine); scripts/deps installs it" >&2; exit 1; }
[ -e "$program" ] || { echo "no $program (scripts/build windows)" >&2; exit 1; }
if [ ! -e "$WINEPREFIX/system.reg" ]; then
  "$wine" wineboot --init >/dev/null 2>&1 || { echo "wineboot failed" >&2; exit 1; }
fi
# Wine draws the windows' frames and captions itself, as no window manager
# runs on the virtual display: the title shows in the screenshot.
"$wine" reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /d N /f >/dev/null 2>&1

work=$(mktemp -d)
first=""
cleanup() {
  [ -n "$first" ] && kill "$first" 2>/dev/null
  "${wine%/*}/wineserver" -k >/dev/null 2>&1
  rm -rf "$work"
}
trap cleanup EXIT
cd "$work"
source "$root/tests/support/checks.sh"
sim=("$wine" "$program" --simulate --virtual-time --unattended)

# The X window of the top-level window whose title is $1, or nothing.
window_titled() {
  xwininfo -root -tree 2>/dev/null | grep -F -- "\"$1\": (" | awk '{ print $1; exit }'
}
# wait_for_window TITLE: up to 60 s for the first start of a Wine prefix.
wait_for_window() {
  local i
  for i in $(seq 1 120); do
    [ -n "$(window_titled "$1")" ] && return 0
    sleep 0.5
  done
  return 1
}
# The colour of pixel X,Y of an image as #RRGGBB.
pixel() { convert "$1" -crop "1x1+$2+$3" -depth 8 txt:- | grep -o '#[0-9A-F]\{6\}' | head -1; }

# The window's pieces, the rich edit console among them, which needs the
# display.
"$wine" "$build/tests/win32_window_tests.exe" --gtest_brief=1 >pieces.txt 2>&1 ||
  { fail "win32_window_tests"; grep -B2 -A8 'Failure' pieces.txt | head -40; }
grep -q SKIPPED pieces.txt && fail "win32_window_tests skipped a test: $(grep -A1 SKIPPED pieces.txt)"

# Usage.
"$wine" "$program" --help >out.txt 2>err.txt || fail "--help: exit $?"
contains out.txt "Usage: vantrel [options]"
contains out.txt "--simulate"
"$wine" "$program" --version >out.txt 2>err.txt || fail "--version: exit $?"
[ "$(tr -d '\r' <out.txt)" = "vantrel 0.0.6.0" ] || fail "--version printed: $(cat out.txt)"
"$wine" "$program" --sim-mode sideways >out.txt 2>err.txt
[ $? -eq 2 ] || fail "a bad option must give exit status 2"
contains err.txt "--sim-mode must be app, boot or absent"

# Start-up against the emulated device in application mode.
"${sim[@]}" >first-out.txt 2>first-err.txt &
first=$!
wait_for_window "USB Connected" || fail "no window titled \"USB Connected\": $(cat first-err.txt)"
contains first-out.txt "USB Connected"
source "$root/tests/windows/window_screenshot.sh"
# The start-up lines: the banner's green rules and red NOTICE, its yellow
# points, the light cyan version line.
check_screenshot "$(window_titled "USB Connected")" "$screenshot" \
  "#00FF00" "#FF0000" "#FFFF00" "#80FFFF"
[ "$(pixel_at_units "$screenshot" 2 238)" != "#1B7E2A" ] || fail "a verdict band before any job"

# A second copy beside the first says so and ends; the first goes on.
timeout 60 "${sim[@]}" >second-out.txt 2>second-err.txt
status=$?
[ $status -eq 1 ] || fail "second copy: exit $status, expected 1"
contains second-err.txt "vantrel: 已经运行了一个程序，禁止同时开启两个相同的程序!"
[ -n "$(window_titled "USB Connected")" ] || fail "the first copy's window went away"
kill "$first" 2>/dev/null
wait "$first" 2>/dev/null
first=""
"${wine%/*}/wineserver" -k >/dev/null 2>&1

# Upgrade, pressed after start-up; the window closes itself when the job is
# done. The transcript holds every line the console was given.
timeout 120 "${sim[@]}" --press 1002 --close-when-done --transcript upgrade.txt \
  >upgrade-out.txt 2>upgrade-err.txt
status=$?
[ $status -eq 0 ] || fail "upgrade: exit $status; $(head -3 upgrade-err.txt)"
contains upgrade.txt 'green 200|Update your device OK\r\n'
contains upgrade.txt "Enter boot loader mode"
lacks upgrade.txt "Error,"
# The status strip and the verdict band, read back from their controls when
# the verdict came: the last stage, the pages, the headline and summary.
contains upgrade-out.txt "Restore | 161 of 161 pages confirmed | PASSED | "
contains upgrade-out.txt "configuration restored"
# Stop stands in the strip while the job runs (the verdict is read back
# before the frame closes).
contains upgrade-out.txt "configuration restored | Stop"

# Enter after a verdict starts nothing: the focus is on the console then,
# and no button is the default (the device, older than the program's
# firmware, would be upgraded at once by Upgrade).
timeout 120 "${sim[@]}" --press 1004 --press enter --close-when-done --transcript enter.txt \
  >enter-out.txt 2>enter-err.txt
status=$?
[ $status -eq 0 ] || fail "Enter after a verdict: exit $status; $(head -3 enter-err.txt)"
[ "$(grep -c ' | PASSED | ' enter-out.txt)" -eq 1 ] ||
  fail "Enter after a verdict ran another job: $(cat enter-out.txt)"
lacks enter.txt "Save your device configuration"

# Get Firmware Version.
timeout 120 "${sim[@]}" --press 1004 --close-when-done --transcript version.txt \
  >version-out.txt 2>version-err.txt
status=$?
[ $status -eq 0 ] || fail "version query: exit $status; $(head -3 version-err.txt)"
contains version.txt "Your device firmware version is "
contains version-out.txt " | PASSED | "
lacks version-out.txt "pages confirmed"

# Two devices and nothing to choose one by: Upgrade refuses before it sends
# anything, the band says why and what to do, and the buttons stay.
timeout 120 "${sim[@]}" --sim-devices 2 --press 1002 --close-when-done --transcript two.txt \
  >two-out.txt 2>two-err.txt
status=$?
[ $status -eq 0 ] || fail "two devices: exit $status; $(head -3 two-err.txt)"
contains two-out.txt "| ENDED EARLY | 2 devices are connected (sim-1, sim-2) and this job works on one: unplug all but one"
contains two.txt "sim-2: application mode, firmware 0.0.1.5"
lacks two.txt "Enter application mode"

# After an upgrade the focus is on the console, and its lines still show in
# their colours (green headings, yellow attempts, the red notice), not hidden
# under a selection; under them the verdict band is green. (The device's
# return after the job may start the console afresh with the start-up
# lines: these colours show either way.)
"${sim[@]}" --press 1002 >after-out.txt 2>after-err.txt &
first=$!
wait_for_window "USB Connected" || fail "no window after a job: $(cat after-err.txt)"
# The title changes while the device is in boot loader mode: the window is
# followed by its X id.
after=$(window_titled "USB Connected")
for i in $(seq 1 120); do
  [ -n "$after" ] && import -window "$after" after.png 2>/dev/null &&
    convert after.png -format %c histogram:info:- | grep -q "#1B7E2A" && break
  sleep 0.5
done
check_screenshot "$after" "${screenshot%.png}-after-job.png" "#00FF00" "#FFFF00" "#FF0000"
check_band "${screenshot%.png}-after-job.png" "#1B7E2A"
contains after-out.txt "| PASSED |"
# The device came back in application mode after programming: once the
# window has handled its events, in their order, the title says so.
title_of() { xwininfo -id "$1" 2>/dev/null | sed -n 's/^xwininfo: Window id: [^ ]* "\(.*\)"$/\1/p'; }
for i in $(seq 1 20); do
  [ "$(title_of "$after")" = "USB Connected" ] && break
  sleep 0.5
done
[ "$(title_of "$after")" = "USB Connected" ] ||
  fail "after the upgrade the title reads \"$(title_of "$after")\", not \"USB Connected\""

# File > Open Session Logs hands the session log folder, %LOCALAPPDATA%\vantrel,
# to the shell, which opens a window on it (Wine's explorer, titled with the
# folder's name) holding the day's log.
kill "$first" 2>/dev/null
wait "$first" 2>/dev/null
first=""
"${wine%/*}/wineserver" -k >/dev/null 2>&1
"${sim[@]}" --press 32774 >logs-out.txt 2>logs-err.txt &
first=$!
wait_for_window "vantrel" || fail "no folder window after Open Session Logs: $(cat logs-err.txt)"
[ -s logs-err.txt ] && fail "Open Session Logs: $(cat logs-err.txt)"

finish "window under Wine"
