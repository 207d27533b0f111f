#!/usr/bin/env bash
# vantrel-cli under interrupts and beside another job, on real time (the
# emulated device answers at once; the pauses of the mode phases make an
# upgrade last about ten seconds):
# - a second job in the same backup directory ends at once and sends nothing;
# - an interrupt before the boot loader request stops the job at once;
# - Ctrl-C during programming: the job goes on to its end, says so once;
# - a second Ctrl-C stops at once with the recovery command, which then
#   brings the configuration back;
# - SIGINT, SIGTERM and SIGHUP end a list of devices that do not answer at
#   its next exchange.
#   tests/e2e/interrupt_test.sh PATH/TO/vantrel-cli
set -uo pipefail
checks=$(realpath "$(dirname "$0")/../support/checks.sh")
# Job control: background jobs take SIGINT as a terminal's Ctrl-C would.
set -m

cli=$(realpath "$1")
work=$(mktemp -d)
trap 'kill $(jobs -p) 2>/dev/null; rm -rf "$work"' EXIT
cd "$work"
# The session logs of these runs stay in the scratch directory.
export XDG_STATE_HOME="$work/state"
source "$checks"
# Waits (at most 60 s) until FILE holds TEXT.
await() {
  timeout 60 bash -c "until grep -qF -- \"\$1\" \"\$0\" 2>/dev/null; do sleep 0.05; done" "$1" "$2" ||
    fail "$1 never showed: $2"
}
rows() { grep -E '^row (249|25[0-5]) ' "$1"; }

"$cli" --simulate --virtual-time --sim-type KEEP-ME --sim-state original.state detect >/dev/null

# Two jobs, one directory: the second ends at once and sends nothing.
mkdir shared
cp original.state a.state
"$cli" --simulate --sim-state a.state --backup-dir shared upgrade >a.out 2>a.err &
a=$!
await a.out "Enter application mode:"
"$cli" --simulate --virtual-time --backup-dir shared --trace b.trace upgrade >b.out 2>b.err
status=$?
[ "$status" -eq 1 ] || fail "second job: exit $status, expected 1"
contains b.out "Another job is using the configuration backup in"
! grep -q '^> ' b.trace || fail "the second job sent reports to its device"
# The first one is still before the boot loader request: it stops at once.
kill -INT "$a"
wait "$a"
status=$?
[ "$status" -eq 1 ] || fail "interrupted before the request: exit $status, expected 1"
contains a.out "Stopped before the device was changed."
contains a.state "personality application"
[ -z "$(ls shared/membuff.journal 2>/dev/null)" ] || fail "a stopped job left its record"
diff <(rows original.state) <(rows a.state) >/dev/null || fail "the stopped job changed the device"

# Ctrl-C while programming: the job finishes and says why, once.
cp original.state c.state
"$cli" --simulate --sim-state c.state --backup-dir . upgrade >c.out 2>c.err &
c=$!
await c.out ">Program page."
kill -INT "$c"
wait "$c"
status=$?
[ "$status" -eq 0 ] || fail "Ctrl-C while programming: exit $status, expected 0"
contains c.out "Update your device OK"
[ "$(grep -c 'Press Ctrl-C again to stop at once.' c.err)" -eq 1 ] ||
  fail "the message should appear once: $(cat c.err)"
diff <(rows original.state) <(rows c.state) >/dev/null || fail "configuration changed by the upgrade"

# A second Ctrl-C stops at once and says how to recover; that recovery works.
mkdir d
cp original.state d.state
"$cli" --simulate --sim-state d.state --backup-dir d --result-json d.json --history d.sqlite3 \
  upgrade >d.out 2>d.err &
d=$!
await d.out ">Program page."
kill -INT "$d"
await d.err "Press Ctrl-C again"
kill -INT "$d"
wait "$d"
status=$?
[ "$status" -eq 130 ] || fail "second Ctrl-C: exit $status, expected 130"
contains d.err "To recover, run vantrel-cli --backup-dir '$work/d' bootloader-upgrade to program it and restore its configuration."
contains d.json '"outcome": "interrupted"'
# Cut short in its programming pass: what was left of it, at least the return.
grep -Eq '"left_ms": [0-9]{4,},' d.json || fail "no estimate left in d.json: $(grep _ms d.json)"
[ -s d/membuff.bin ] || fail "no backup after the second Ctrl-C"
saved=$(od -An -v -tx1 d/membuff.bin | tr -d ' \n' | tr a-f A-F)
"$cli" --simulate --virtual-time --sim-state d.state --backup-dir d --history d.sqlite3 \
  bootloader-upgrade >e.out 2>&1 || fail "the advised recovery failed: $(tail -3 e.out)"
diff <(rows original.state) <(rows d.state) >/dev/null || fail "configuration not back after recovery"
# The history has both jobs: the one cut short, with the configuration it
# saved (which the recovery has since removed from the disk), and the
# recovery.
"$cli" --history d.sqlite3 history --csv >d.csv
matches d.csv "^1,.*,upgrade,KEEP-ME,,,interrupted,stopped,.*,$saved"$'\r$'
matches d.csv '^2,.*,bootloader-upgrade,KEEP-ME,,0\.0\.6\.0,completed,'
[ ! -e d/membuff.bin ] || fail "membuff.bin left after the recovery"

# A list of six devices that never answer waits a read timeout at each
# exchange; each interrupt ends it at the next one, saying so.
for signal in INT TERM HUP; do
  "$cli" --simulate --sim-devices 6 --sim-fault silent --read-timeout-ms 100 list \
    >list.out 2>list.err &
  l=$!
  # Sent once the program takes its interrupts (blocked until it asks).
  timeout 10 bash -c "until grep -q '^SigBlk:.*[1-9a-f]' /proc/$l/status 2>/dev/null; do sleep 0.01; done" ||
    fail "list never took its interrupts"
  kill -"$signal" "$l"
  timeout 10 bash -c "while kill -0 $l 2>/dev/null; do sleep 0.01; done" || fail "SIG$signal did not end the list"
  wait "$l"
  status=$?
  [ "$status" -eq 1 ] || fail "list after SIG$signal: exit $status, expected 1"
  contains list.err "stopped before every device was read."
done

finish "interrupt checks"
