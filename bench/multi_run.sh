#!/usr/bin/env bash
# Several devices at once against one alone, on real time.
#   bench/multi_run.sh [build-dir] [runs] [devices]
# (defaults: build, 3, 8; it needs bc and /usr/bin/time; each run takes
# about 11 s.)
# 1. `vantrel-cli --simulate upgrade`: one emulated device alone.
# 2. `vantrel-cli --simulate --sim-devices N --all upgrade`: N emulated
#    devices on one bus, upgraded at once, each job on its own thread.
# Reports the median wall time of each, their ratio (goal: at most 1.15),
# and the host processor time (user + system) of the whole process per
# device (goal: the single-device figure). Each run uses a backup directory
# of its own. On a shared machine quote the medians and the load (uptime).
set -euo pipefail
build="${1:-build}"
runs="${2:-3}"
devices="${3:-8}"
cli="$(realpath "$build/bin/vantrel-cli")"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

median() {
  sort -g | awk '{v[NR] = $1} END {
    if (NR == 0) exit 1
    printf "%.3f\n", (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
  }'
}

# run NAME ARGS...: appends "wall cpu" of one run to NAME.txt.
run() {
  local name=$1
  shift
  local dir="$name-$(wc -l <"$name.txt")"
  mkdir "$dir"
  /usr/bin/time -f "%e %U %S" -o t.txt "$cli" --simulate --no-session-log --backup-dir "$dir" \
    "$@" >"$dir.out" || { cat "$dir.out" >&2; echo "run failed: $*" >&2; exit 1; }
  read -r wall user sys <t.txt
  echo "$wall $(echo "$user + $sys" | bc -l)" >>"$name.txt"
  printf '  %s: wall %.2f s, cpu %.3f s\n' "$name" "$wall" "$(echo "$user + $sys" | bc -l)"
}

echo "load: $(uptime)"
: >one.txt
: >many.txt
for _ in $(seq "$runs"); do
  run one upgrade
  run many --sim-devices "$devices" --all upgrade
done
oneWall=$(cut -d' ' -f1 one.txt | median)
oneCpu=$(cut -d' ' -f2 one.txt | median)
manyWall=$(cut -d' ' -f1 many.txt | median)
manyCpu=$(cut -d' ' -f2 many.txt | median)
printf 'one device: median wall %.2f s, cpu %.3f s\n' "$oneWall" "$oneCpu"
printf '%d devices at once: median wall %.2f s, cpu %.3f s (%.3f s per device)\n' \
  "$devices" "$manyWall" "$manyCpu" "$(echo "$manyCpu / $devices" | bc -l)"
printf 'ratio of wall times: %.3f (goal: at most 1.15)\n' "$(echo "$manyWall / $oneWall" | bc -l)"
