#!/usr/bin/env bash
# Runs the toolkit-free test suite as Windows programs under Wine: every
# GoogleTest program and fuzz replay of the Windows build (scripts/build
# windows), then vantrel-cli.exe through the three workflows on the emulated
# device, on virtual time, with each transcript compared with its golden
# one. Tests that need Linux say in their own output why they are skipped.
#   tests/windows/run_wine_tests.sh [BUILD_DIR]      (default: build-windows)
# The Wine prefix is kept in BUILD_DIR/wine-prefix; the first run makes it.
set -uo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(realpath "${1:-$root/build-windows}")
checks="$root/tests/support/checks.sh"
golden="$root/tests/fixtures/golden"
wine=${WINE:-/usr/lib/wine/wine64}
export WINEPREFIX="$build/wine-prefix" WINEDEBUG=-all
# No Mono or Gecko: nothing here needs them, and Wine would offer to fetch
# them when it makes the prefix.
export WINEDLLOVERRIDES="mscoree,mshtml="
# Wine's own Z: drive is /, so the Linux path reads as a Windows path.
export VANTREL_SOURCE_DIR="$root"

[ -x "$wine" ] || { echo "Wine is not installed ($wine); scripts/deps installs it" >&2; exit 1; }
[ -e "$build/bin/vantrel-cli.exe" ] || { echo "no Windows build in $build (scripts/build windows)" >&2; exit 1; }
if [ ! -e "$WINEPREFIX/system.reg" ]; then
  echo "Making the Wine prefix $WINEPREFIX"
  "$wine" wineboot --init >/dev/null 2>&1 || { echo "wineboot failed" >&2; exit 1; }
fi

work=$(mktemp -d)
trap '"${wine%/*}/wineserver" -k >/dev/null 2>&1; rm -rf "$work"' EXIT
source "$checks"

# Not in the Windows build at all, as they need Linux itself.
cat <<'NOTE'
Not run on Windows: hidapi_tests (hidapi and udev), gadget_tests (the USB
gadget), rtf_integration_tests (unrtf, a Linux program), the process tests
of tests/e2e (signals, vantrel-devsim) and the window's tests.
NOTE

# GoogleTest programs, each whole; a failing one shows its failures, one
# that hangs (it is ended after five minutes) the test it hung in.
for program in "$build"/tests/*_tests.exe; do
  name=$(basename "$program" .exe)
  if timeout 300 "$wine" "$program" >"$work/$name.txt" 2>&1; then
    echo "PASS $name: $(sed -n 's/^\[  PASSED  \] //p' "$work/$name.txt")"
    # A skipped test says why on the line before its verdict.
    awk '{ sub(/\r$/, "") } /^\[  SKIPPED \] .* \([0-9]+ ms\)$/ { print "     skipped " $4 ": " last } { last = $0 }' \
      "$work/$name.txt"
  else
    fail "$name"; grep -B2 -A8 'Failure\|FAILED\|error' "$work/$name.txt" | head -60
    tail -3 "$work/$name.txt"
  fi
done

# The console's own cases need a console, which Wine gives a program on a
# terminal: they run again in a pseudo-terminal. Wine draws that console on
# the terminal with escape codes of its own, so the verdict is read from
# GoogleTest's XML report.
(cd "$work" && script -qec "timeout 120 '$wine' '$build/tests/windows_platform_tests.exe' \
  --gtest_filter='ConsoleScreen.*' --gtest_output=xml:console.xml" /dev/null >console.txt 2>&1)
if grep -q '<testsuites tests="3" failures="0" disabled="0" errors="0"' "$work/console.xml" 2>/dev/null &&
  ! grep -q '<skipped' "$work/console.xml"; then
  echo "PASS windows_platform_tests in a console: ConsoleScreen"
else
  fail "windows_platform_tests in a console"
  grep -A3 '<failure\|<skipped' "$work/console.xml" 2>/dev/null | head -30
fi

# Fuzz targets, each replaying its seeds and its regression inputs.
for program in "$build"/tests/*_fuzzer_replay.exe; do
  name=$(basename "$program" _replay.exe)
  if "$wine" "$program" "$root/fuzz/seeds/$name" "$root/fuzz/regressions/$name" >"$work/$name.txt" 2>&1; then
    echo "PASS fuzz replay $name"
  else
    fail "fuzz replay $name"; tail -20 "$work/$name.txt"
  fi
done

# vantrel-cli.exe through the three workflows. Each run keeps its session
# log in the scratch directory. The Windows build keeps no history, which
# the first job of a run says in a yellow line: the runs compared with the
# golden transcripts are without one, and a run of its own checks the line.
cd "$work"
cli=("$wine" "$build/bin/vantrel-cli.exe" --simulate --virtual-time --session-log state --no-history)
# run WANT NAME ARGS...: one run, with its output in NAME.out and NAME.err and
# its transcript in NAME.txt.
run() {
  local want=$1 name=$2
  shift 2
  "${cli[@]}" --transcript "$name.txt" "$@" >"$name.out" 2>"$name.err"
  local got=$?
  [ "$got" -eq "$want" ] || fail "$name: exit $got, expected $want; stderr: $(head -3 "$name.err")"
}
# same_as GOLDEN FILE: FILE is the golden transcript GOLDEN.
same_as() {
  cmp -s "$2" "$golden/$1" || fail "$2 differs from $1: $(diff "$golden/$1" "$2" | head -5)"
}

run 0 upgrade --result-json upgrade.json --trace upgrade.trace upgrade
same_as upgrade_0015.txt upgrade.txt
contains upgrade.out "Update your device OK"
# Standard output is a pipe here: no terminal colours, and lines end in "\n"
# as the program writes them (the C runtime's text mode adds the "\r").
lacks upgrade.out $'\e['
contains upgrade.json '"outcome": "completed"'
contains upgrade.json '"pages_confirmed": 161'
# 396 reports, 14 more for the restore's second read of each block, and 24
# for the six blocks read twice before the restore to tell the unit.
[ "$(grep -c '^> ' upgrade.trace)" -eq 434 ] || fail "trace: $(grep -c '^> ' upgrade.trace) reports written"
[ ! -e membuff.bin ] || fail "membuff.bin left after a complete upgrade"

run 0 version --sim-version 0x0060 --sim-type PX-LCD1602 version
same_as version_0060.txt version.txt

mkdir backups
backups=$("$wine" winepath -w "$work/backups" 2>/dev/null | tr -d '\r')
run 0 bootloader --sim-mode boot --backup-dir backups bootloader-upgrade
# The backup directory as the program shows it, a Windows path.
replace=$(printf '%s' "$backups" | sed 's/[\\/.&]/\\&/g')
sed "s/$replace/<backup-dir>/g" bootloader.txt >bootloader.portable.txt
same_as bootloader_upgrade_no_backup.txt bootloader.portable.txt

# Each run wrote the day's session log, one line per console line.
log=$(ls state/session-*.log 2>/dev/null | head -1)
if [ -n "$log" ]; then
  matches "$log" '^[0-9-]{10}T[0-9:]{8}[+-][0-9]{2}:[0-9]{2} ==== vantrel-cli [0-9.]+: upgrade ====$'
  contains "$log" "Update your device OK"
  # Two passes, and the version query's information.
  [ "$(grep -cE ' ==== (PASSED|INFO): ' "$log")" -eq 3 ] ||
    fail "session log: $(grep -cE ' ==== (PASSED|INFO): ' "$log") verdicts"
else
  fail "no session log in state/"
fi

# A process that ends in the middle of the programming pass leaves the
# emulated device's state file as the device would be: in boot loader mode
# with the configuration backup beside it; the boot loader upgrade then
# brings everything back.
mkdir cut
run 137 cut --sim-state cut/device.state --backup-dir cut --sim-fault exit-at=300 upgrade
contains cut/device.state "personality bootloader"
[ -e cut/membuff.bin ] || fail "no membuff.bin after an upgrade cut off while programming"
run 0 recover --sim-state cut/device.state --backup-dir cut bootloader-upgrade
contains recover.out "Update your device OK"
[ ! -e cut/membuff.bin ] || fail "membuff.bin left after the recovery"

# No history on Windows: the job says so once, in yellow, and passes;
# listing the history says so and fails.
"$wine" "$build/bin/vantrel-cli.exe" --simulate --virtual-time --session-log state \
  --transcript nohistory.txt version >nohistory.out 2>nohistory.err
[ $? -eq 0 ] || fail "a job without a history: $(head -3 nohistory.err)"
[ "$(grep -c '^yellow .*No history of the jobs is kept on this system' nohistory.txt)" -eq 1 ] ||
  fail "the no-history line: $(grep -i history nohistory.txt)"
"$wine" "$build/bin/vantrel-cli.exe" history >nohistory.out 2>nohistory.err
[ $? -eq 1 ] || fail "history on Windows should exit 1"
contains nohistory.err "vantrel-cli: no history is kept on this system."

# vantrel-cli.exe on an 80-column terminal, through Wine's console, read
# back as a terminal shows it: every line whole and in its colours, with
# --no-color none, no escape code into a pipe or a file (the test's own
# checks, the same as on Linux).
cd "$root"
if /usr/bin/python3 tests/e2e/terminal_test.py --wine "$wine" "$build/bin/vantrel-cli.exe" \
  >"$work/terminal.txt" 2>&1; then
  echo "PASS vantrel-cli.exe on a terminal"
else
  fail "vantrel-cli.exe on a terminal"; tail -20 "$work/terminal.txt"
fi
cd "$work"

# A wrong command line is refused with the usage status.
run 2 usage flash
contains usage.err "unknown job 'flash'"

finish "Windows tests under Wine"
