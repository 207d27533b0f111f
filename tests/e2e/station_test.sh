#!/usr/bin/env bash
# vantrel-cli station against the emulated bench on virtual time: the
# [port] lines, the closing counts, the exit status, and each unit's state
# as it was plugged in against its state at the end.
#   tests/e2e/station_test.sh PATH/TO/vantrel-cli
set -uo pipefail
checks=$(realpath "$(dirname "$0")/../support/checks.sh")
cli="$1"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
export XDG_STATE_HOME="$work/state"
source "$checks"
# rows FILE: the configuration rows 249 to 255 of a state file.
rows() { grep -E '^row (249|25[0-5]) ' "$1"; }
station=("$cli" --simulate --virtual-time --backup-dir backups --history jobs.sqlite3)

# Five units through three sockets: an old one, one at the image's
# version, one in its boot loader, one whose page 120 fails, and an old
# one in a later round at the first socket.
cat >bench.txt <<'BENCH'
# seconds port event
0    s1 plug version=0.0.1.5 type=PV4-ALPHA
0    s2 plug version=0.0.6.0
2.5  s3 plug mode=bootloader
300  s1 unplug
300  s2 unplug
300  s3 unplug
310  s2 plug fault=page-error=120
320  s1 plug version=0.0.3.0
600  s1 unplug
BENCH
expect_status 1 "a station with a failure" -- "${station[@]}" --sim-bench bench.txt \
  --sim-state units/ station --until-idle
for line in "[s1] arrived" "[s1] upgrade started: application mode, firmware 0.0.1.5, type PV4-ALPHA" \
  "[s1] PASSED: 0.0.1.5 -> 0.0.6.0, configuration restored" "[s2] up to date" \
  "[s3] bootloader-upgrade started: boot loader mode" "[s1] removed" "[s2] removed" \
  "[s3] removed"; do
  contains out.txt "$line"
done
matches out.txt '^\[s2\] FAILED: Page [0-9]+ was not confirmed: the device answered'
[ "$(grep -c '^\[s1\] PASSED' out.txt)" -eq 2 ] || fail "two passes at s1: $(grep '^\[s1\]' out.txt)"
# Each unit's lines in the order of its events.
[ "$(grep -E '^\[s1\] (arrived|upgrade started|PASSED|removed)' out.txt | head -4 | cut -c1-12)" = \
  "$(printf '[s1] arrived\n[s1] upgrade\n[s1] PASSED:\n[s1] removed')" ] ||
  fail "the order at s1: $(grep '^\[s1\]' out.txt)"
for row in "UNITS           5" "PASSED          3" "FAILED          1" "ENDED EARLY     0" \
  "UP TO DATE      1" "TIME            10:00"; do
  contains out.txt "$row"
done
matches out.txt '^UNITS PER HOUR  30\.0$'
# The states: five units, each plugged-in state and end state; the upgraded
# ones with their own rows back, the current one untouched, the failed one
# with its rows kept in its socket's backup.
for n in 1 2 3 4 5; do
  [ -f "units/unit-$n.plugged.state" ] && [ -f "units/unit-$n.state" ] || fail "unit $n's states"
done
for n in 1 5; do
  [ "$(rows units/unit-$n.plugged.state)" = "$(rows units/unit-$n.state)" ] ||
    fail "unit $n has not its own configuration back"
done
cmp -s units/unit-2.plugged.state units/unit-2.state || fail "the unit up to date was changed"
[ "$(rows units/unit-1.plugged.state)" != "$(rows units/unit-5.plugged.state)" ] ||
  fail "two units with one configuration"
[ -f backups/s2/membuff.bin ] || fail "the failed unit's backup is not kept"
# One history row per job, at its port.
expect_status 0 "the station's history" -- "$cli" --history jobs.sqlite3 history --json
[ "$(grep -c '"outcome": "completed"' out.txt)" -eq 3 ] || fail "history: $(cat out.txt)"
[ "$(grep -c '"outcome": "failed"' out.txt)" -eq 1 ] || fail "history: $(cat out.txt)"
[ "$(grep -c '"port": "s2"' out.txt)" -eq 1 ] || fail "history at s2: $(cat out.txt)"

# Only the sockets of --port; every job passed: exit 0.
expect_status 0 "a station on one socket" -- "${station[@]}" --sim-bench bench.txt --port s3 \
  station --until-idle
contains out.txt "[s3] bootloader-upgrade started"
lacks out.txt "[s1]"
contains out.txt "UNITS           1"

# A malformed bench is refused before anything starts, naming its line.
printf '0 s1 plug\n5 s1 wobble\n' >bad.txt
expect_status 1 "a malformed bench" -- "${station[@]}" --sim-bench bad.txt station --until-idle
contains err.txt "line 2: 'wobble' is none of plug, unplug and move"
[ ! -s out.txt ] || fail "a refused bench ran: $(head -2 out.txt)"
expect_status 2 "--until-idle without station" -- "${station[@]}" --until-idle upgrade
contains err.txt "--until-idle goes with station"

finish "station checks"
