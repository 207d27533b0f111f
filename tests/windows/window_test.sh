#!/usr/bin/env bash
# Runs the Windows window (vantrel.exe of the Windows build) under Wine on a
# virtual X server, as an operator would:
#   - --help, --version and a wrong option;
#   - started against the emulated device, its title reads "USB Connected",
#     and a screenshot shows the black console with its coloured lines and
#     the buttons where the dialog template puts them, and no verdict band;
#   - a second copy beside it says so and ends, the first copy's window
#     brought to the front;
#   - Enter after a verdict starts no job;
#   - Upgrade pressed runs the whole upgrade to "Update your device OK", the
#     status strip and the verdict band say so, and Get Firmware Version
#     pressed reads the version; with two devices Upgrade refuses and the
#     band says why;
#   - after an Upgrade the window shows the green verdict band, and its title
#     says the device, back in application mode, is connected;
#   - File > Open Session Logs opens the session log folder;
#   - at the size kept in the registry the console fills the larger window,
#     and a long start-up notice (an upgrade record left behind) grows the
#     amber band; a closed window keeps its size;
#   - --station shows a tile per emulated unit, Auto asks first, and Start
#     All turns the tiles green with PASSED.
#   tests/windows/window_test.sh [BUILD_DIR] [SCREENSHOT.png]
# Needs Wine, xvfb-run, xwininfo (x11-utils) and ImageMagick (import, convert);
# scripts/deps installs them. Without a display it runs itself under xvfb-run.
set -uo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(realpath "${1:-$root/build-windows}")
screenshot=$(realpath -m "${2:-$build/window-test.png}")
if [ -z "${DISPLAY:-}" ]; then
  exec xvfb-run -a -n 150 -s "-screen 0 1024x768x24" "$0" "$build" "$screenshot"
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
# The window starts at the template's size: no size kept from an earlier run.
"$wine" reg delete 'HKCU\Software\vantrel' /f >/dev/null 2>&1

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
# The template's console and verdict band in pixels, for the larger window
# below.
template_console=("${console_box[@]}")
template_band=$((31 * console_box[1] / console_place[3]))

# A second copy beside the first says so, in Chinese and in English, and
# ends; the first goes on, its window brought to the front from behind
# another program's (as the system says to the second copy).
"$wine" notepad >/dev/null 2>&1 &
wait_for_window "Untitled - Notepad" || fail "no Notepad window to stand in front"
timeout 60 "${sim[@]}" >second-out.txt 2>second-err.txt
status=$?
[ $status -eq 1 ] || fail "second copy: exit $status, expected 1"
contains second-err.txt "vantrel: 已经运行了一个程序，禁止同时开启两个相同的程序!"
contains second-err.txt "Vantrel is already running. Two copies of it can not run at the same time."
contains second-err.txt "vantrel: the running copy's window is in front"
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
# the verdict came: the job's line (the job, its pages, its word), the
# headline and summary.
contains upgrade-out.txt "Upgrade | 161 of 161 pages confirmed | PASSED | PASSED | "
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
[ "$(grep -c ' | INFO | ' enter-out.txt)" -eq 1 ] ||
  fail "Enter after a verdict ran another job: $(cat enter-out.txt)"
lacks enter.txt "Save your device configuration"

# Get Firmware Version.
timeout 120 "${sim[@]}" --press 1004 --close-when-done --transcript version.txt \
  >version-out.txt 2>version-err.txt
status=$?
[ $status -eq 0 ] || fail "version query: exit $status; $(head -3 version-err.txt)"
contains version.txt "Your device firmware version is "
# A query reads: its band is information, no pass.
contains version-out.txt " | INFO | runs 0.0.1.5; this program carries 0.0.6.0"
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
  # Looked up again while not found: the first look may come between the
  # window's titles.
  [ -n "$after" ] || after=$(window_titled "USB Connected")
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

kill "$first" 2>/dev/null
wait "$first" 2>/dev/null
first=""
"${wine%/*}/wineserver" -k >/dev/null 2>&1

# A larger window, as the last run left it in the registry: the console
# takes the room, and the band, under it as wide as the window, grows to
# hold a long start-up notice: an upgrade record left in the backup
# directory, which it names in amber with what to do. The window keeps its
# size for the next run.
"$wine" reg add 'HKCU\Software\vantrel' /v WindowWidth /t REG_DWORD /d 900 /f >/dev/null 2>&1
"$wine" reg add 'HKCU\Software\vantrel' /v WindowHeight /t REG_DWORD /d 640 /f >/dev/null 2>&1
mkdir unfinished
cat >unfinished/membuff.journal <<'EOF'
{"step": "boot loader requested", "job": "upgrade", "device_type": "PV4-STANDARD",
 "firmware_version_before": "0.0.1.5", "started": "2026-12-17T00:20:00+00:00",
 "backup_sha256": "", "port": "", "kept_blocks": "", "kept_sha256": ""}
EOF
(cd unfinished && exec "${sim[@]}" >../notice-out.txt 2>../notice-err.txt) &
first=$!
wait_for_window "USB Connected" || fail "no window with a notice: $(cat notice-err.txt)"
contains notice-out.txt "| UNFINISHED | The upgrade of the device PV4-STANDARD started 2026-12-17T00:20:00+00:00 did not finish. Choose File > Discard Upgrade Record"
large=$(window_titled "USB Connected")
sleep 1
import -window "$large" large.png 2>/dev/null || fail "no screenshot of the larger window"
cp large.png "${screenshot%.png}-larger.png" 2>/dev/null
read -r large_w large_h <<<"$(convert large.png -format '%w %h' info:)"
[ "$large_w" -eq 900 ] && [ "$large_h" -eq 640 ] ||
  fail "the window is ${large_w}x${large_h}, not the 900x640 kept in the registry"
box=$(convert large.png -fill white +opaque "#000000" -morphology Dilate "Square:3" \
        -trim -format '%w %h' info:)
read -r console_w console_h <<<"$box"
[ "$console_w" -gt $((template_console[0] + 200)) ] ||
  fail "the console is $console_w pixels wide in the larger window (template ${template_console[0]})"
# The band: amber from the left edge to the right, taller than the
# template's room for the text that does not fit there.
amber_rows() { convert large.png -crop "1x${large_h}+$1+0" -depth 8 txt:- | grep -c '#F2B705'; }
left=$(amber_rows 8)
right=$(amber_rows $((large_w - 8)))
[ "$left" -gt "$template_band" ] ||
  fail "the band is $left pixels tall for a long notice, the template's $template_band"
[ "$right" -eq "$left" ] || fail "the band does not span the window: $left rows left, $right right"
kill "$first" 2>/dev/null
wait "$first" 2>/dev/null
first=""
"${wine%/*}/wineserver" -k >/dev/null 2>&1
# A window closed (here when its job is done) keeps its size in the registry.
"$wine" reg add 'HKCU\Software\vantrel' /v WindowWidth /t REG_DWORD /d 700 /f >/dev/null 2>&1
timeout 120 "${sim[@]}" --press 1004 --close-when-done >kept-out.txt 2>kept-err.txt ||
  fail "version query in a window of a kept size: $(head -3 kept-err.txt)"
"$wine" reg query 'HKCU\Software\vantrel' /v WindowWidth >kept.txt 2>&1
grep -qi "0x2bc" kept.txt || fail "the window's width was not kept: $(cat kept.txt)"
"$wine" reg delete 'HKCU\Software\vantrel' /f >/dev/null 2>&1

# The station view (--station) on two emulated units: a grey tile for each,
# titled "Station". Auto pressed asks first (answered No here: it stays
# off); Start All then starts both, and each tile turns green with PASSED
# over its whole face. With --unattended each tile's word is written as it
# changes.
"${sim[@]}" --sim-devices 2 --station --press 1031 --press 1032 \
  >station-out.txt 2>station-err.txt &
first=$!
wait_for_window "Station" || fail "no window titled \"Station\": $(cat station-err.txt)"
station=$(window_titled "Station")
for i in $(seq 1 120); do
  grep -q "sim-1: PASSED" station-out.txt && grep -q "sim-2: PASSED" station-out.txt && break
  sleep 0.5
done
contains station-out.txt "sim-1: READY"
contains station-out.txt "sim-1: PASSED"
contains station-out.txt "sim-2: PASSED"
contains station-err.txt "vantrel: Upgrade every unit plugged in to 0.0.6.0 as soon as it appears?"
# The last redraw has been painted once the words are out.
sleep 1
import -window "$station" station.png 2>/dev/null || fail "no screenshot of the station"
cp station.png "${screenshot%.png}-station.png" 2>/dev/null
# Two tiles of the band's green: far more of it than any text would take.
green=$(convert station.png -format %c histogram:info:- | grep -F '#1B7E2A' | awk '{ print $1 + 0 }')
[ "${green:-0}" -gt 40000 ] || fail "the station's tiles show ${green:-no} green pixels"
kill "$first" 2>/dev/null
wait "$first" 2>/dev/null
first=""
"${wine%/*}/wineserver" -k >/dev/null 2>&1

finish "window under Wine"
