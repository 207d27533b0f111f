#!/usr/bin/env bash
# A reply that comes too late never shifts the configuration. For every
# reply N of a whole upgrade, the emulated device answers the Nth read one
# and a half read timeouts late (--sim-fault late-reply=N); afterwards the
# seven configuration rows equal what they were, or the job failed (exit 1)
# and the kept backup holds exactly those rows. "OK" with changed rows
# fails the table.
#   tests/e2e/late_reply_table.sh PATH/TO/vantrel-cli
set -uo pipefail

cli=$(realpath "$1")
self=$(realpath "$0")
rows() { grep -E '^row (249|25[0-5]) ' "$1" | sort -r -k2,2n | awk '{print $3}'; }
if [ "${2:-}" = one ]; then
  n=$3 work=$4
  dir="$work/$n"
  mkdir "$dir" && cd "$dir" || exit 1
  cp "$work/original.state" dev.state
  "$cli" --simulate --virtual-time --sim-state dev.state --backup-dir . \
    --sim-fault "late-reply=$n" upgrade >out.txt 2>&1
  status=$?
  if [ "$status" -eq 0 ]; then
    grep -q "Update your device OK" out.txt || { echo "reply $n: exit 0 without OK"; exit 1; }
    diff <(rows "$work/original.state") <(rows dev.state) >/dev/null ||
      { echo "reply $n: OK with changed configuration rows"; exit 1; }
  else
    grep -q "Update your device OK" out.txt && { echo "reply $n: OK with exit $status"; exit 1; }
    if ! diff <(rows "$work/original.state") <(rows dev.state) >/dev/null; then
      [ -s membuff.bin ] || { echo "reply $n: rows changed and no backup kept"; exit 1; }
      diff <(rows "$work/original.state" | sort -r) \
           <(xxd -p -c 64 membuff.bin | tr a-f A-F | sort -r) >/dev/null ||
        { echo "reply $n: rows changed and the kept backup differs from them"; exit 1; }
    fi
  fi
  cd "$work" && rm -rf "$dir"
  exit 0
fi

work=$(mktemp -d -p /dev/shm 2>/dev/null || mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1
"$cli" --simulate --virtual-time --sim-type TABLE-0042 --sim-state original.state detect >/dev/null 2>&1
cp original.state reference.state
"$cli" --simulate --virtual-time --sim-state reference.state --trace reference.trace --backup-dir . \
  upgrade >/dev/null || { echo "the reference upgrade failed"; exit 1; }
replies=$(grep -c '^< ' reference.trace)
[ "$replies" -gt 300 ] || { echo "only $replies replies in an upgrade"; exit 1; }

seq 1 "$replies" | xargs -P "$(nproc)" -I{} bash "$self" "$cli" one {} "$work" >failures.txt
failed=$(grep -c . failures.txt)
head -20 failures.txt
if [ "$failed" -ne 0 ]; then
  echo "$failed of $replies upgrades with a late reply changed the configuration unnoticed"
  exit 1
fi
echo "all $replies upgrades with a late reply kept the configuration or kept its backup"
