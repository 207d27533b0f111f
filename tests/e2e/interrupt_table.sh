#!/usr/bin/env bash
# A host that dies at any moment of an upgrade never costs the device its
# configuration. For every transfer N of a whole upgrade (every report
# written or read), the emulated device ends the process as the host starts
# transfer N, exactly as a kill or a power cut would (--sim-fault exit-at=N,
# the state file as it was at that moment). Then the recovery that the tool
# itself advises at its next start runs, and afterwards the device's seven
# configuration rows equal the originals and its image verifies (it answers
# in application mode).
#   tests/e2e/interrupt_table.sh PATH/TO/vantrel-cli
set -uo pipefail

cli=$(realpath "$1")
self=$(realpath "$0")
# One kill and its recovery, in its own directory: "one N WORK".
if [ "${2:-}" = one ]; then
  n=$3 work=$4
  dir="$work/$n"
  mkdir "$dir" && cd "$dir" || exit 1
  cp "$work/original.state" dev.state
  sim=("$cli" --simulate --virtual-time --sim-state dev.state --backup-dir .)
  "${sim[@]}" --sim-fault "exit-at=$n" upgrade >kill.txt 2>&1
  status=$?
  [ "$status" -eq 137 ] || { echo "transfer $n: the kill ended with $status"; exit 1; }
  "${sim[@]}" detect >detect.txt 2>&1
  advice=$(grep 'What to do now:' detect.txt | head -1)
  job=""
  if [ -n "$advice" ]; then
    job=$(printf '%s\n' "$advice" | grep -oE ' (upgrade|bootloader-upgrade|restore|discard-record) to ' | head -1 |
          awk '{print $1}')
    [ -n "$job" ] || { echo "transfer $n: advice without a job: $advice"; exit 1; }
    "${sim[@]}" "$job" >recover.txt 2>&1 ||
      { echo "transfer $n: '$job' failed: $(tail -3 recover.txt)"; exit 1; }
  fi
  if ! diff <(grep -E '^row (249|25[0-5]) ' "$work/original.state") \
            <(grep -E '^row (249|25[0-5]) ' dev.state) >/dev/null; then
    echo "transfer $n: configuration rows differ after '${job:-no recovery}'"
    exit 1
  fi
  "${sim[@]}" version >version.txt 2>&1 ||
    { echo "transfer $n: the device does not answer in application mode after '${job:-no recovery}'"; exit 1; }
  cd "$work" && rm -rf "$dir"
  exit 0
fi

# fsync is free on a memory file system, and the table makes thousands.
work=$(mktemp -d -p /dev/shm 2>/dev/null || mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1
sim=("$cli" --simulate --virtual-time --sim-type TABLE-0042)
"${sim[@]}" --sim-state original.state detect >/dev/null 2>&1
"${sim[@]}" --sim-state reference.state --trace reference.trace --backup-dir . upgrade >/dev/null ||
  { echo "the reference upgrade failed"; exit 1; }
transfers=$(grep -c '^[<>] ' reference.trace)
[ "$transfers" -gt 700 ] || { echo "only $transfers transfers in an upgrade"; exit 1; }

seq 1 "$transfers" | xargs -P "$(nproc)" -I{} bash "$self" "$cli" one {} "$work" >failures.txt
failed=$(grep -c . failures.txt)
head -20 failures.txt
if [ "$failed" -ne 0 ]; then
  echo "$failed of $transfers interrupted upgrades lost or changed the configuration"
  exit 1
fi
echo "all $transfers interrupted upgrades recovered with the configuration intact"
