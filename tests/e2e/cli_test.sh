#!/usr/bin/env bash
# Runs vantrel-cli as a user would, against the emulated device on virtual
# time, and checks exit status, output and the files it writes; and the
# options of vantrel-devsim, when given (serving a gadget is checked in the
# USB guest).
#   tests/e2e/cli_test.sh PATH/TO/vantrel-cli [PATH/TO/vantrel-devsim]
set -uo pipefail
checks=$(realpath "$(dirname "$0")/../support/checks.sh")

cli="$1"
devsim="${2:-}"
golden=$(cd "$(dirname "$0")/../fixtures/golden" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
# The session logs of these runs stay in the scratch directory.
export XDG_STATE_HOME="$work/state"
source "$checks"

sim=("$cli" --simulate --virtual-time)

# Usage.
expect_status 0 "help" -- "$cli" --help
contains out.txt "Usage: vantrel-cli"
expect_status 0 "version of the program" -- "$cli" --version
[ "$(cat out.txt)" = "vantrel-cli 0.0.6.0" ] || fail "--version printed: $(cat out.txt)"
expect_status 2 "no job" -- "$cli" --simulate
contains err.txt "no job given"
expect_status 2 "unknown job" -- "$cli" flash
contains err.txt "unknown job 'flash'"
expect_status 2 "bad version" -- "${sim[@]}" --sim-version 0xZZ upgrade
contains err.txt "--sim-version"
expect_status 2 "virtual time needs the emulated device" -- "$cli" --virtual-time version
expect_status 2 "bad fault" -- "${sim[@]}" --sim-fault page-error upgrade
contains err.txt "page-error=P"
# An empty file or directory name is a usage error, in both spellings.
for option in --log --result-json --trace --transcript --bootloader-key-file --sim-state; do
  expect_status 2 "empty $option" -- "${sim[@]}" "$option=" version
  contains err.txt "$option needs a file name"
  expect_status 2 "empty $option as its own argument" -- "${sim[@]}" "$option" "" version
  contains err.txt "$option needs a file name"
done
expect_status 2 "empty --backup-dir" -- "${sim[@]}" --backup-dir '' upgrade
contains err.txt "--backup-dir needs a directory name"
[ ! -s out.txt ] || fail "a refused command line ran the job: $(head -2 out.txt)"

# Directories that can not be used end the program with a message, never
# with an exception.
expect_status 2 "over-long backup directory" -- "${sim[@]}" --backup-dir "$work/$(printf 'n%.0s' {1..5000})" version
contains err.txt "Can not examine the backup directory"
lacks err.txt "terminate called"
mkdir gone
expect_status 1 "removed working directory" -- bash -c 'cd gone && rmdir ../gone && exec "$@"' _ \
  "${sim[@]}" version
contains err.txt "Can not find the working directory"
lacks err.txt "terminate called"
mkdir gone
expect_status 0 "removed working directory, absolute backup directory" -- \
  bash -c 'cd gone && rmdir ../gone && exec "$@"' _ "${sim[@]}" --backup-dir "$work" version
contains out.txt "Your device firmware version is 0.0.1.5"
if [ "$(id -u)" -ne 0 ]; then
  mkdir shut && chmod 000 shut
  expect_status 1 "backup directory that can not be searched" -- "${sim[@]}" --backup-dir shut version
  contains err.txt "Can not examine the backup directory"
  chmod 700 shut
fi

# The boot loader key: a bad one is refused without being echoed.
VANTREL_BOOTLOADER_KEY=secret-but-short expect_status 2 "short key" -- "${sim[@]}" upgrade
contains err.txt "25 printable ASCII characters"
lacks err.txt "secret-but-short"
printf 'tooshort\n' >key.txt
expect_status 2 "short key file" -- "${sim[@]}" --bootloader-key-file key.txt upgrade
lacks err.txt "tooshort"
# Only a small regular file is read as a key file; a pipe without a writer
# or a device never holds the program up.
mkfifo key.fifo
expect_status 2 "key file is a pipe" -- timeout 20 "${sim[@]}" --bootloader-key-file key.fifo upgrade
contains err.txt "key.fifo is not a regular file"
expect_status 2 "key file is a device" -- timeout 20 "${sim[@]}" --bootloader-key-file /dev/zero upgrade
contains err.txt "/dev/zero is not a regular file"
head -c 4097 /dev/zero >key.big
expect_status 2 "key file too large" -- "${sim[@]}" --bootloader-key-file key.big upgrade
contains err.txt "key.big is larger than 4096 bytes"
# A key that others may read is used, with a warning.
printf '%s\n' 'Shared-Key-0123456789-abc' >key.shared
chmod 644 key.shared
expect_status 0 "key file readable by others" -- "${sim[@]}" --bootloader-key-file key.shared upgrade
contains err.txt "vantrel-cli: The boot loader key file key.shared may be read by other users"
contains out.txt "Update your device OK"
lacks err.txt "Shared-Key"
chmod 600 key.shared
expect_status 0 "private key file" -- "${sim[@]}" --bootloader-key-file key.shared version
[ ! -s err.txt ] || fail "a private key file gave: $(cat err.txt)"

# A named pipe in place of a file that the program reads or appends is
# refused at once, never waited on: the emulated device's state (the job
# does not start) and the day's session log (the job runs without it).
mkfifo state.fifo
expect_status 1 "state file is a pipe" -- timeout -k 1 20 "${sim[@]}" --sim-state state.fifo version
contains err.txt "state.fifo is not a regular file"
mkdir pipelog
# Today's and tomorrow's, in case the day ends meanwhile.
for day in "$(date +%F)" "$(date -d tomorrow +%F)"; do mkfifo "pipelog/session-$day.log"; done
expect_status 0 "session log is a pipe" -- timeout -k 1 20 "${sim[@]}" --session-log pipelog version
contains out.txt "is not a regular file"
contains out.txt "Your device firmware version is 0.0.1.5"
# An output named by the operator may be a pipe, but one that no program
# reads is refused at once: the trace before the job, the summary after it.
mkfifo out.fifo
expect_status 1 "trace into an unread pipe" -- timeout -k 1 20 "${sim[@]}" --trace out.fifo version
contains err.txt "can not write out.fifo: no program reads it"
[ ! -s out.txt ] || fail "the job ran without its trace: $(head -1 out.txt)"
expect_status 1 "summary into an unread pipe" -- timeout -k 1 20 "${sim[@]}" --result-json out.fifo version
contains err.txt "can not write out.fifo: no program reads it"

# With standard output closed the console's text goes nowhere: never into
# the first file the job opens (the session log here).
mkdir closed
"${sim[@]}" --session-log closedlog --backup-dir closed upgrade >&- 2>err.txt
status=$?
[ "$status" -eq 0 ] || fail "upgrade with standard output closed: exit $status; $(head -3 err.txt)"
[ "$(grep -cvE '^[0-9]{4}-[0-9]{2}-[0-9]{2}T' closedlog/session-*.log)" -eq 0 ] ||
  fail "text without its time in the session log: $(grep -vE '^[0-9]{4}-' closedlog/session-*.log | head -1)"
[ -z "$(ls -A closed)" ] || fail "the backup directory kept $(ls -A closed)"

# A key of the operator's own reaches the device and stays out of every
# output.
custom='Custom-Key-0123456789-abc'
VANTREL_BOOTLOADER_KEY=$custom expect_status 0 "upgrade with a custom key" -- "${sim[@]}" \
  --trace ktrace.txt --log klog.rtf upgrade
contains out.txt "Update your device OK"
for f in out.txt err.txt ktrace.txt klog.rtf; do lacks "$f" "$custom"; done
! grep -q "$(printf '%s' "$custom" | od -An -tx1 | tr a-f A-F | tr -s ' \n' ' ' | sed 's/^ //;s/ $//' | cut -c1-23)" ktrace.txt ||
  fail "the key's bytes appear in the trace"

# A full upgrade with every output file.
expect_status 0 "upgrade" -- "${sim[@]}" --log log.rtf --result-json result.json --trace trace.txt \
  --transcript transcript.txt upgrade
contains out.txt "Your device firmware version is 0.0.1.5"
contains out.txt ">Program page.[0] OK OK"
contains out.txt "Update your device OK"
lacks out.txt $'\e['
lacks out.txt $'\r'
contains result.json '"outcome": "completed"'
contains result.json '"firmware_version_before": "0.0.1.5"'
contains result.json '"firmware_version_after": "0.0.6.0"'
contains result.json '"pages_confirmed": 161'
contains result.json '"elapsed_seconds": 10.100'
# The job's time in milliseconds too; it ended, so nothing is left of it.
contains result.json '"elapsed_ms": 10100,'
lacks result.json '"left_ms"'
head -c 6 log.rtf | grep -qF '{\rtf1' || fail "log.rtf is not RTF"
contains log.rtf "Update your device OK"
# Each configuration block is read twice before it is saved and twice
# after it is written back, and the six that programming leaves in place
# twice again before the restore writes, to tell that the device is the one
# the backup belongs to.
[ "$(grep -c '^> ' trace.txt)" -eq 434 ] || fail "trace: $(grep -c '^> ' trace.txt) reports written"
contains trace.txt "> 00 AA 55 FE 00"
contains trace.txt "> 00 ** ** ** ** ** ** ** ** ** ** ** ** ** ** ** ** ** ** ** ** ** ** ** ** ** 00"
[ ! -e membuff.bin ] || fail "membuff.bin left after a complete upgrade"
# The console with its colours, in the format of the golden transcripts.
cmp -s transcript.txt "$golden/upgrade_0015.txt" ||
  fail "transcript differs from upgrade_0015.txt: $(diff "$golden/upgrade_0015.txt" transcript.txt | head -5)"

# Control characters in the device's type are shown escaped, never sent to
# the terminal; the JSON summary keeps the type as the device gave it.
expect_status 0 "control characters in the device type" -- "${sim[@]}" \
  --sim-type $'T\e]0;pwn\a\e[8mX\x9b' --result-json ctl.json version
lacks out.txt $'\e'
lacks out.txt $'\a'
lacks out.txt $'\xc2\x9b'
contains out.txt 'Your device type is T\x1B]0;pwn\x07\x1B[8mX\x9B'
contains ctl.json '"device_type": "T\u001b]0;pwn\u0007\u001b[8mX'"$(printf '\xc2\x9b')"'"'

# A reader that goes away (| head) never stops a job: the upgrade runs to its
# end and writes its summary.
"${sim[@]}" --result-json pipe.json upgrade 2>/dev/null | head -1 >/dev/null
piped=${PIPESTATUS[0]}
[ "$piped" -eq 0 ] || fail "upgrade into a closed pipe: exit $piped"
contains pipe.json '"outcome": "completed"'

# Colours only when asked for by a terminal: never with NO_COLOR.
NO_COLOR=1 expect_status 0 "version without colours" -- "${sim[@]}" version
lacks out.txt $'\e['

# No device: each job says so in one line at once and sends nothing.
for job in upgrade bootloader-upgrade restore version; do
  expect_status 1 "$job without a device" -- "${sim[@]}" --sim-mode absent --result-json r.json \
    --trace t0.txt $job
  [ ! -s out.txt ] || fail "$job without a device printed: $(head -3 out.txt)"
  [ "$(cat err.txt)" = "vantrel-cli: no device found." ] || fail "$job without a device: $(cat err.txt)"
  [ ! -s t0.txt ] || fail "$job without a device sent: $(head -1 t0.txt)"
  contains r.json '"outcome": "no device"'
  contains r.json '"reason": "No device found."'
  contains r.json '"reason_kind": "not_found"'
  contains r.json '"elapsed_seconds": 0.000'
done

# Boot loader mode: the query says so and sends nothing.
expect_status 1 "version in boot loader mode" -- "${sim[@]}" --sim-mode boot --trace t2.txt version
[ "$(cat out.txt)" = $'USB Bootloader Mode Connected.\nPlease re-plug your USB cable.' ] ||
  fail "boot loader query printed: $(cat out.txt)"
! grep -q '^> ' t2.txt || fail "the query sent a report to the boot loader"

# Detection prints the title first.
expect_status 0 "detect" -- "${sim[@]}" detect
[ "$(head -1 out.txt)" = "USB Connected" ] || fail "detect title: $(head -1 out.txt)"
contains out.txt "Firmware version = V0.0.6.0,Hard Version"
expect_status 1 "detect nothing" -- "${sim[@]}" --sim-mode absent detect
[ "$(cat out.txt)" = "Disconnected" ] || fail "detect without a device: $(cat out.txt)"
[ "$(cat err.txt)" = "vantrel-cli: no device found." ] || fail "detect without a device: $(cat err.txt)"

# An upgrade interrupted by an unplug during programming, then a boot loader
# mode upgrade that recovers the device and its configuration.
mkdir backups
expect_status 1 "interrupted upgrade" -- "${sim[@]}" --sim-state dev.state --backup-dir backups \
  --sim-type MY-SETTINGS --sim-fault unplug-at-page=150 upgrade
contains out.txt "Update your device FAILED: page 105 was not confirmed: no answer; the device did not come back in application mode"
[ -s backups/membuff.bin ] || fail "no backup left by the interrupted upgrade"
[ "$(stat -c %s backups/membuff.bin)" -eq 448 ] || fail "backup is not 448 bytes"
contains dev.state "personality bootloader"
expect_status 0 "recovering boot loader upgrade" -- "${sim[@]}" --sim-state dev.state \
  --backup-dir backups bootloader-upgrade
contains out.txt ">Read buffer file is OK."
contains out.txt ">Recovery MCU flash block memory is OK"
contains out.txt "Your device type is MY-SETTINGS"
[ ! -e backups/membuff.bin ] || fail "backup not deleted after the restore"
expect_status 0 "version after recovery" -- "${sim[@]}" --sim-state dev.state version
contains out.txt "Your device firmware version is 0.0.6.0"

# A backup belongs to one unit. Unit A's upgrade is cut off while
# programming; unit B, of another type, in its socket gets nothing of it:
# the restore keeps backup and record and says whose they are. Setting them
# aside (discard-record, under dated names) lets B's upgrade run.
mkdir swapped
expect_status 137 "upgrade of unit A cut off" -- "${sim[@]}" --sim-state a.state \
  --backup-dir swapped --sim-type UNIT-A --sim-fault exit-at=700 upgrade
expect_status 0 "unit B" -- "${sim[@]}" --sim-state b.state --sim-type UNIT-B detect
grep -E '^row (249|25[0-5]) ' b.state >b-rows.txt && [ "$(wc -l <b-rows.txt)" -eq 7 ] || fail "unit B's rows"
expect_status 1 "restore into unit B" -- "${sim[@]}" --sim-state b.state --backup-dir swapped \
  --result-json wrong.json restore
contains out.txt "belongs to the device UNIT-A at port sim-1; the device attached is the device UNIT-B at port sim-1"
contains wrong.json '"reason_kind": "wrong_device"'
[ -s swapped/membuff.bin ] && [ -s swapped/membuff.journal ] || fail "the restore into B lost A's backup"
grep -E '^row (249|25[0-5]) ' b.state | diff -q b-rows.txt - >/dev/null ||
  fail "A's configuration was written into B"
expect_status 0 "discard-record" -- "${sim[@]}" --sim-state b.state --backup-dir swapped \
  --result-json discard.json discard-record
contains out.txt "The upgrade record is kept as $work/swapped/membuff-"
[ ! -e swapped/membuff.journal ] && [ ! -e swapped/membuff.bin ] || fail "discard-record left the record"
[ "$(ls swapped/membuff-*.bin swapped/membuff-*.journal | wc -l)" -eq 2 ] || fail "set aside: $(ls swapped)"
contains discard.json '"record_kept": "membuff-'
expect_status 0 "unit B upgraded afterwards" -- "${sim[@]}" --sim-state b.state --backup-dir swapped upgrade

# A device that refuses programming comes back with its old firmware: the
# run says so and never says "OK".
expect_status 1 "rejected begin" -- "${sim[@]}" --sim-fault reject-begin --result-json rb.json upgrade
lacks out.txt "Update your device OK"
contains out.txt "Update your device FAILED: the begin command was not acknowledged, 0 of 161 pages confirmed."
# No page of it is shown as taken.
[ "$(grep -c '^>Program page\.\[[0-9]*\] BTLD OK BTLD OK: not confirmed$' out.txt)" -eq 161 ] ||
  fail "rejected begin: pages not shown as unconfirmed: $(grep -m1 '^>Program page' out.txt)"
contains rb.json '"outcome": "failed"'
contains rb.json '"firmware_version_after": "0.0.1.5"'
contains rb.json '"reason_kind": "bad_reply"'
contains rb.json '"reason_detail": "the boot loader answered 40"'

# A unit that never had a backup: the boot loader mode upgrade passes (exit
# status 0) with a note, and says there was no backup rather than an error.
mkdir nobackup
expect_status 0 "boot loader mode upgrade without a backup" -- "${sim[@]}" --sim-mode boot \
  --backup-dir nobackup --result-json nb.json bootloader-upgrade
lacks out.txt ">Read buffer file is Error."
contains out.txt ">There is no configuration backup to restore."
contains out.txt "Your device now has its factory configuration"
contains nb.json '"configuration": "factory"'
contains nb.json '"note": "there was no configuration backup to restore"'
# A version below the image's: the query completes, and says what the
# program carries.
expect_status 0 "version below the program's" -- "${sim[@]}" --result-json old.json version
contains out.txt "The program carries firmware 0.0.6.0; run vantrel-cli upgrade to install it."
contains old.json '"note": "the program carries 0.0.6.0"'
expect_status 0 "version of the program's" -- "${sim[@]}" --sim-version 0x0060 --result-json new.json version
lacks out.txt "The program carries"
contains new.json '"note": null'

# An upgrade of a device that already runs the program's firmware is refused
# before anything changes it (exit 2, one line saying how), unless --again.
mkdir again
expect_status 2 "upgrade of a current device" -- "${sim[@]}" --sim-state current.state \
  --sim-version 0x0060 --backup-dir again --result-json again.json --trace again.txt upgrade
contains out.txt "This device already runs 0.0.6.0. Run the job again with --again to upgrade it anyway."
contains again.json '"outcome": "ended early"'
contains again.json '"reason_kind": "refused"'
[ ! -e again/membuff.bin ] || fail "the refused upgrade saved a backup"
[ "$(grep -c "^> " again.txt)" -le 2 ] || fail "the refused upgrade sent more than the version request: $(grep "^> " again.txt)"
expect_status 0 "upgrade of a current device with --again" -- "${sim[@]}" --sim-state current.state \
  --backup-dir again --again upgrade
contains out.txt "Update your device OK"
# A device in the other mode: said at once, naming the job that fits.
expect_status 1 "upgrade of a device in boot loader mode" -- "${sim[@]}" --sim-mode boot \
  --result-json mode.json upgrade
contains out.txt "The device is in boot loader mode. Run vantrel-cli bootloader-upgrade to program it."
lacks out.txt "Try Detecting"

# A host that dies at any moment: exit-at=N ends the run at once as the host
# starts its Nth transfer, and the state file is the device as it was then.
# The trace of the full upgrade lists every transfer: ending at the last one
# kills the run, one more never fires.
mkdir killed
transfers=$(grep -c '^[<>] ' trace.txt)
expect_status 0 "upgrade keeping its state" -- "${sim[@]}" --sim-state whole.state \
  --backup-dir killed upgrade
expect_status 137 "killed at the last transfer" -- "${sim[@]}" --sim-state last.state \
  --backup-dir killed --sim-fault "exit-at=$transfers" upgrade
cmp -s last.state whole.state || fail "the state before the last transfer differs from the end's"
expect_status 0 "exit-at beyond the end" -- "${sim[@]}" --backup-dir killed \
  --sim-fault "exit-at=$((transfers + 1))" upgrade
contains out.txt "Update your device OK"
page=$(grep '^[<>] ' trace.txt | grep -n '^> 00 FF 39' | sed -n 100p | cut -d: -f1)
expect_status 137 "killed while programming" -- "${sim[@]}" --sim-state mid.state \
  --backup-dir killed --sim-fault "exit-at=$page" upgrade
contains mid.state "personality bootloader"
expect_status 1 "version after the kill" -- "${sim[@]}" --sim-state mid.state version
contains out.txt "USB Bootloader Mode Connected."
expect_status 2 "exit-at needs a transfer number" -- "${sim[@]}" --sim-fault exit-at=0 upgrade
contains err.txt "exit-at needs a transfer number from 1 to 10000000"

# A reply that comes after its exchange gave up is dropped, never taken for
# the reply of the next exchange: the version shows no answer, and the type
# read next and the configuration saved and restored are the device's own.
expect_status 0 "late reply" -- "${sim[@]}" --sim-type MY-SETTINGS --sim-fault late-reply=1 \
  --trace late.txt upgrade
contains out.txt "Your device firmware version is [NO ANSWER]"
[ "$(grep -c 'Your device type is MY-SETTINGS' out.txt)" -eq 2 ] ||
  fail "late reply: the type before and after the upgrade: $(grep 'device type' out.txt)"
contains late.txt "! dropped stale reply 00 01 15 00"
[ "$(grep -c '^> ' late.txt)" -eq 434 ] || fail "late reply: $(grep -c '^> ' late.txt) reports written"
expect_status 2 "late reply without its number" -- "${sim[@]}" --sim-fault late-reply=3: upgrade
contains err.txt "late-reply=N:MS"

# The session log: every console line with its time, a header and a verdict
# for each job, appended run after run in the day's file; --session-log
# chooses its directory and --no-session-log keeps none.
stamp='^[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}[+-][0-9]{2}:[0-9]{2} '
expect_status 0 "upgrade with a session log" -- "${sim[@]}" --session-log slog upgrade
slog=(slog/session-*.log)
[ "${#slog[@]}" -eq 1 ] && [ -f "${slog[0]}" ] || fail "session log files: ${slog[*]}"
contains "${slog[0]}" "==== vantrel-cli 0.0.6.0: upgrade ===="
contains "${slog[0]}" "device found: personality PelionV4 (application mode); backup directory: $work"
contains "${slog[0]}" " Update your device OK"
contains "${slog[0]}" "device as last read: version 0.0.6.0, type "
contains "${slog[0]}" "==== PASSED: 0.0.1.5 -> 0.0.6.0, configuration restored ===="
[ "$(grep -cvE "$stamp" "${slog[0]}")" -eq 0 ] || fail "session log line without its time: $(grep -vE "$stamp" "${slog[0]}" | head -1)"
[ "$(grep -c ' >Program page\.\[' "${slog[0]}")" -eq "$(grep -c '>Program page\.\[' out.txt)" ] ||
  fail "the session log and the terminal differ in programmed pages"
[ "$(stat -c %a "${slog[0]}")" = 600 ] || fail "session log mode $(stat -c %a "${slog[0]}")"
[ "$(stat -c %a slog)" = 700 ] || fail "session log directory mode $(stat -c %a slog)"
cp "${slog[0]}" first.log
expect_status 0 "a second job in the session log" -- "${sim[@]}" --session-log=slog version
cmp -s first.log <(head -c "$(stat -c %s first.log)" "${slog[0]}") || fail "the second job changed earlier lines"
[ "$(grep -c '^.* ==== vantrel-cli .*: ' "${slog[0]}")" -eq 2 ] || fail "expected two job headers"
expect_status 0 "the default session log" -- env XDG_STATE_HOME="$work/xdg" "${sim[@]}" version
compgen -G "xdg/vantrel/session-*.log" >/dev/null || fail "no session log in \$XDG_STATE_HOME/vantrel"
expect_status 0 "the session log under HOME" -- env -u XDG_STATE_HOME HOME="$work/home" "${sim[@]}" version
compgen -G "home/.local/state/vantrel/session-*.log" >/dev/null || fail "no session log in ~/.local/state/vantrel"
expect_status 0 "no session log" -- env XDG_STATE_HOME="$work/none" "${sim[@]}" --no-session-log \
  --no-history version
[ ! -e none ] || fail "--no-session-log --no-history wrote $(find none)"
expect_status 0 "unwritable session log" -- "${sim[@]}" --session-log first.log/sub upgrade
contains out.txt "Update your device OK"
[ "$(grep -c 'The session log can not be written: ' out.txt)" -eq 1 ] || fail "expected one session log failure line"
expect_status 2 "empty --session-log" -- "${sim[@]}" --session-log= version
contains err.txt "--session-log needs a directory name"
expect_status 2 "both session log options" -- "${sim[@]}" --session-log slog --no-session-log version
contains err.txt "exclude each other"
"$cli" --help | grep -qF -- "--no-session-log" || fail "--help lacks --no-session-log"

# Several devices: list, one job per port with a table and a JSON array,
# exit 0 only when every device passed, a fault for one port alone, one
# state file per port.
expect_status 0 "list" -- "${sim[@]}" --sim-devices 3 --result-json list.json list
contains out.txt "sim-1  application  0.0.1.5  PV4-STANDARD"
contains out.txt "sim-3  application  0.0.1.5  PV4-STANDARD"
[ "$(grep -c '"port"' list.json)" -eq 3 ] || fail "list.json: $(cat list.json)"
expect_status 1 "list without a device" -- "${sim[@]}" --sim-mode absent list
contains out.txt "No device found."
expect_status 0 "all devices" -- "${sim[@]}" --sim-devices 3 --backup-dir many --sim-state states \
  --session-log mlog --result-json all.json --all upgrade
for port in sim-1 sim-2 sim-3; do
  contains out.txt "[$port] Update your device OK"
  matches out.txt "^$port +PV4-STANDARD +0\.0\.1\.5 +0\.0\.6\.0 +PASSED$"
  [ -d "many/$port" ] || fail "no backup directory many/$port"
  contains "states/$port.state" "personality application"
  contains mlog/session-*.log "[$port] ==== vantrel-cli 0.0.6.0: upgrade ===="
done
[ "$(grep -vc '^\[sim-[123]\] \|^$\|^PORT \|^sim-[123] ' out.txt)" -eq 0 ] ||
  fail "a terminal line without its port: $(grep -v '^\[sim-[123]\] \|^$\|^PORT \|^sim-[123] ' out.txt | head -1)"
[ "$(grep -c '"outcome": "completed"' all.json)" -eq 3 ] || fail "all.json: $(head -c 300 all.json)"
head -c 1 all.json | grep -q '\[' || fail "all.json is no array"
expect_status 1 "one device fails" -- "${sim[@]}" --sim-devices 3 --backup-dir fault \
  --sim-fault sim-2:page-error=100 --result-json fault.json --all upgrade
matches out.txt "^sim-1 .* PASSED$"
matches out.txt "^sim-2 .* FAILED$"
matches out.txt "^  Page 155 was not confirmed: the device answered Flash Verify Error; the$"
# Under its row the reason, each recovery command on a line of its own.
matches out.txt "^    vantrel-cli .*--port sim-2 bootloader-upgrade$"
matches out.txt "^sim-3 .* PASSED$"
[ "$(grep -c '"outcome": "completed"' fault.json)" -eq 2 ] || fail "fault.json: two devices completed"
expect_status 0 "chosen ports" -- "${sim[@]}" --sim-devices 3 --port sim-3 --port sim-1 version
contains out.txt "[sim-3] Your device firmware version is 0.0.1.5"
lacks out.txt "[sim-2]"
expect_status 1 "a port without a device" -- "${sim[@]}" --port sim-9 version
matches out.txt "^sim-9 .* ENDED EARLY$"
# Without --port or --all a job that finds several devices refuses before
# it changes any of them, lists them and says how to choose one.
expect_status 0 "several devices listed" -- "${sim[@]}" --sim-devices 3 --sim-state several list
sums=$(cat several/*.state | md5sum)
expect_status 1 "several devices, no port" -- "${sim[@]}" --sim-devices 3 --sim-state several \
  --backup-dir several-backup --result-json several.json upgrade
contains out.txt "3 devices are connected and this job works on one; none of them was changed:"
contains out.txt "  sim-2: application mode, firmware 0.0.1.5, type PV4-STANDARD"
contains out.txt "Run the job again with --port PATH for one of them, or unplug all but one."
contains several.json '"reason_kind": "several_devices"'
[ "$(cat several/*.state | md5sum)" = "$sums" ] || fail "a refused job changed a device"
[ -z "$(ls several-backup 2>/dev/null)" ] || fail "a refused job wrote $(ls several-backup)"
expect_status 0 "one device, any port" -- "${sim[@]}" --backup-dir solo version
[ ! -e solo/sim-1 ] || fail "a job without --port or --all used a port directory"
expect_status 2 "--port with detect" -- "${sim[@]}" --port sim-1 detect
contains err.txt "--port and --all go with"
expect_status 2 "--port and --all" -- "${sim[@]}" --port sim-1 --all upgrade
contains err.txt "exclude each other"
expect_status 2 "--trace with --all" -- "${sim[@]}" --trace t.txt --all upgrade
contains err.txt "--trace can not be used with --port or --all"
expect_status 2 "too many emulated devices" -- "${sim[@]}" --sim-devices 17 list
contains err.txt "--sim-devices needs a number from 1 to 16"

# The history: every job of every unit is one row, in history.sqlite3 in the
# session log's directory or in --history FILE; `history` lists the rows as
# a table, JSON lines or CSV, chosen by port and start, with what came from
# the device escaped.
[ "$(stat -c %a state/vantrel/history.sqlite3 2>&1)" = 600 ] ||
  fail "the default history: $(stat -c %a state/vantrel/history.sqlite3 2>&1)"
h=(--history hist/jobs.sqlite3)
mkdir hist
expect_status 0 "an upgrade into the history" -- "${sim[@]}" "${h[@]}" --backup-dir hist \
  --sim-type $'PV4\e[8mX' upgrade
expect_status 0 "three devices into the history" -- "${sim[@]}" "${h[@]}" --backup-dir hist \
  --sim-devices 3 --all version
expect_status 1 "a failed upgrade into the history" -- "${sim[@]}" "${h[@]}" --backup-dir hist \
  --sim-fault reject-begin upgrade
expect_status 0 "the history as a table" -- "$cli" "${h[@]}" history
matches out.txt '^ID +STARTED +PORT +JOB +TYPE +BEFORE +AFTER +OUTCOME +PAGES +REASON$'
matches out.txt '^1 +[0-9-]{10} [0-9:]{8} +sim-1 +upgrade +PV4\\x1B\[8mX +0\.0\.1\.5 +0\.0\.6\.0 +completed +161/161 +-$'
matches out.txt '^5 .* sim-1 +upgrade .* failed +0/161 +The begin command was not acknowledged'
[ "$(grep -cE '^[234] .* sim-[123] +version +PV4-STANDARD +0\.0\.1\.5 +- +completed ' out.txt)" -eq 3 ] ||
  fail "the three devices' rows: $(cat out.txt)"
lacks out.txt $'\e'
expect_status 0 "the history as JSON lines" -- "$cli" "${h[@]}" history --json
[ "$(grep -c '^{"id": [1-5], "started": "[^"]*", .*}$' out.txt)" -eq 5 ] || fail "JSON lines: $(cat out.txt)"
contains out.txt '"device_type": "PV4\u001b[8mX"'
matches out.txt '"job": "upgrade", .*"outcome": "completed", .*"configuration_sha256": "[0-9a-f]{64}", "configuration": "[0-9A-F]{896}"}$'
expect_status 0 "one port's jobs" -- "$cli" "${h[@]}" --port sim-2 history --json
[ "$(wc -l <out.txt)" -eq 1 ] && contains out.txt '"port": "sim-2", "job": "version"'
expect_status 0 "the history as CSV" -- "$cli" "${h[@]}" --since "$(date +%F)" history --csv
[ "$(wc -l <out.txt)" -eq 6 ] || fail "CSV: $(wc -l <out.txt) lines"
head -1 out.txt | grep -q '^id,started,ended,host,port,job,device_type,' || fail "CSV header: $(head -1 out.txt)"
contains out.txt ',sim-1,upgrade,PV4\x1B[8mX,0.0.1.5,0.0.6.0,completed,'
contains out.txt ',failed,bad_reply,"The begin command was not acknowledged, 0 of 161 pages confirmed.'
lacks out.txt $'\e'
expect_status 0 "no jobs since tomorrow" -- "$cli" "${h[@]}" --since "$(date -d tomorrow +%F)" history
[ "$(cat out.txt)" = "No job in the history." ] || fail "since tomorrow: $(cat out.txt)"
expect_status 2 "a date that does not exist" -- "$cli" --since 2026-02-30 history
contains err.txt "--since needs a date"
expect_status 2 "--json without history" -- "${sim[@]}" --json version
contains err.txt "--json and --csv go with history"
expect_status 2 "--json and --csv" -- "$cli" --json --csv history
contains err.txt "exclude each other"
expect_status 2 "history without a history" -- "$cli" --no-history history
expect_status 2 "history of --all" -- "$cli" --all history
expect_status 2 "both history options" -- "${sim[@]}" --history h.sqlite3 --no-history version
contains err.txt "exclude each other"
# A history that can not be written, or is damaged, never fails the job:
# one yellow line, and a damaged file is set aside and a new one started.
expect_status 0 "an unwritable history" -- "${sim[@]}" --history first.log/jobs.sqlite3 \
  --backup-dir hist upgrade
contains out.txt "Update your device OK"
[ "$(grep -c 'The history can not be written (' out.txt)" -eq 1 ] || fail "expected one history failure line"
printf 'not rows\n' >bad.sqlite3
expect_status 0 "a damaged history" -- "${sim[@]}" --history bad.sqlite3 version
contains out.txt "The history file bad.sqlite3 was damaged; it is kept as bad-damaged-"
compgen -G "bad-damaged-*.sqlite3" >/dev/null || fail "the damaged history was not kept"
expect_status 0 "the new history" -- "$cli" --history bad.sqlite3 history --csv
[ "$(wc -l <out.txt)" -eq 2 ] || fail "the new history: $(cat out.txt)"

# --from-history: the configuration a job saved comes back from the
# history, after its backup is gone, into the unit it was saved from only;
# a row whose bytes do not match their SHA-256 is never written.
fh=(--history fromhist/jobs.sqlite3 --backup-dir fromhist/backups --no-session-log)
mkdir -p fromhist/backups
expect_status 0 "unit C" -- "${sim[@]}" --sim-state c.state --sim-type UNIT-C detect
grep -E '^row (249|25[0-5]) ' c.state >c-rows.txt && [ "$(wc -l <c-rows.txt)" -eq 7 ] || fail "unit C's rows"
expect_status 1 "unit C's upgrade cut off" -- "${sim[@]}" "${fh[@]}" --sim-state c.state \
  --sim-fault unplug-at-page=150 upgrade
rm -f fromhist/backups/membuff.*
expect_status 0 "unit C programmed without its backup" -- "${sim[@]}" "${fh[@]}" --sim-state c.state \
  bootloader-upgrade
grep -E '^row (249|25[0-5]) ' c.state | diff -q c-rows.txt - >/dev/null &&
  fail "programming without a backup kept unit C's configuration; the check below proves nothing"
expect_status 0 "unit D" -- "${sim[@]}" --sim-state d.state --sim-type UNIT-D detect
grep -E '^row (249|25[0-5]) ' d.state >d-rows.txt
expect_status 1 "C's configuration into unit D" -- "${sim[@]}" "${fh[@]}" --sim-state d.state \
  --result-json fromhist.json restore --from-history 1
contains out.txt "Writing back the configuration that job 1 saved (upgrade at sim-1, "
contains fromhist.json '"reason_kind": "wrong_device"'
grep -E '^row (249|25[0-5]) ' d.state | diff -q d-rows.txt - >/dev/null || fail "C's configuration was written into D"
expect_status 0 "C's configuration into unit C" -- "${sim[@]}" "${fh[@]}" --sim-state c.state \
  restore --from-history 1
contains out.txt "Your device configuration is restored."
grep -E '^row (249|25[0-5]) ' c.state | diff c-rows.txt - || fail "unit C did not get its configuration back"
[ ! -e fromhist/from-history/job-1 ] || fail "the restored configuration's directory is left behind"
[ ! -e fromhist/backups/membuff.bin ] || fail "the restore from the history wrote the backup directory"
for case in "999|there is no job 999 in the history" \
            "2|job 2 in the history saved no configuration (bootloader-upgrade, completed)"; do
  expect_status 1 "--from-history ${case%%|*}" -- "${sim[@]}" "${fh[@]}" --sim-state c.state \
    restore --from-history "${case%%|*}"
  contains err.txt "${case#*|}"
done
# An upgrade killed while programming has its row, with the configuration.
mkdir fromhist/killed
expect_status 137 "an upgrade killed while programming" -- "${sim[@]}" --no-session-log \
  --history fromhist/killed.sqlite3 --backup-dir fromhist/killed --sim-fault exit-at=700 upgrade
expect_status 0 "the killed upgrade's row" -- "$cli" --history fromhist/killed.sqlite3 history --json
matches out.txt '^\{"id": 1, .*"job": "upgrade", .*"outcome": "unfinished", .*"configuration": "[0-9A-F]{896}"\}$'
python3 -c 'import sqlite3, sys; db = sqlite3.connect(sys.argv[1]); db.execute("UPDATE jobs SET configuration = zeroblob(448) WHERE id = 1"); db.commit()' fromhist/jobs.sqlite3
cp c.state c-before.state
expect_status 1 "a damaged row" -- "${sim[@]}" "${fh[@]}" --sim-state c.state restore --from-history 1
contains err.txt "the configuration that job 1 saved is damaged in the history"
cmp -s c.state c-before.state || fail "a damaged row reached the device"
for args in "--from-history 1 upgrade" "--from-history 0 restore" "--from-history x restore" \
            "--all --from-history 1 restore" "--no-history --from-history 1 restore"; do
  # shellcheck disable=SC2086
  expect_status 2 "$args" -- "$cli" $args
done

# vantrel-devsim takes the device options of vantrel-cli and its own.
if [ -n "$devsim" ]; then
  expect_status 0 "devsim help" -- "$devsim" --help
  contains out.txt "Usage: vantrel-devsim"
  contains out.txt "--sim-fault [PORT:]KIND[=VALUE]"
  expect_status 2 "devsim with several devices" -- "$devsim" --sim-devices 2
  contains err.txt "serves one device"
  expect_status 2 "devsim job" -- "$devsim" upgrade
  contains err.txt "unexpected argument 'upgrade'"
  expect_status 2 "devsim vantrel-cli option" -- "$devsim" --read-timeout-ms 5
  contains err.txt "unknown option '--read-timeout-ms'"
  expect_status 2 "devsim bad fault" -- "$devsim" --sim-fault=unplug-at-page
  contains err.txt "unplug-at-page=P"
  expect_status 2 "devsim control without a file" -- "$devsim" --control
  contains err.txt "--control needs a value"
  expect_status 2 "devsim control with an empty name" -- "$devsim" --control=
  contains err.txt "--control needs a file name"
  # Without a device controller the first arrival fails, saying why, and
  # the control pipe goes again.
  if [ -z "$(ls /sys/class/udc 2>/dev/null)" ]; then
    expect_status 1 "devsim without a controller" -- "$devsim" --control ctl --sim-state none.state
    contains err.txt "no USB device controller in /sys/class/udc"
    [ ! -e ctl ] || fail "the control pipe is left behind"
    contains none.state "personality application"
  fi
fi

finish "command line checks"
