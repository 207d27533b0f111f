#!/usr/bin/env bash
# Wall time and peak memory of whole command-line runs on the emulated device.
#   bench/cli_run.sh [build-dir] [virtual-runs] [real-time-runs]
# (defaults: build, 20, 5; it needs bc and /usr/bin/time; the real-time runs
# take about 10 s each.)
# 1. `vantrel-cli --simulate --virtual-time upgrade`, repeated: wall time and
#    peak resident memory (goal: under 0.3 s and under 20 MB).
# 2. The floor: the time an upgrade must take on real time because of the
#    pauses the code makes (the mode phases' pauses and attempts, the pause
#    before the end command, the emulated device's re-enumerations). It is
#    read from the same job on virtual time, whose "elapsed_seconds" in
#    --result-json is exactly the sum of those pauses, so it follows the code.
# 3. `vantrel-cli --simulate upgrade` on real time, repeated: the overhead of
#    each run above the floor, as min/median/max (goal: median within 3%).
#    "job" is the job's own elapsed_seconds, "process" the whole process's
#    wall time (start-up and exit included).
# Each run uses a backup directory of its own. On a shared machine quote the
# medians and the load (uptime) with them.
set -euo pipefail
build="${1:-build}"
runs="${2:-20}"
realRuns="${3:-5}"
cli="$(realpath "$build/bin/vantrel-cli")"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

# min median max of the numbers on standard input, one a line.
stats() {
  sort -g | awk '{v[NR] = $1} END {
    if (NR == 0) exit 1
    m = (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
    printf "%.3f %.3f %.3f\n", v[1], m, v[NR]
  }'
}

# The "elapsed_seconds" of a --result-json file.
elapsed_of() { sed -n 's/.*"elapsed_seconds": *\([0-9.]*\).*/\1/p' "$1"; }

echo "load: $(uptime)"

: >virtual.txt
peak=0
for i in $(seq "$runs"); do
  mkdir "v$i"
  /usr/bin/time -f "%e %M" -o t.txt \
    "$cli" --simulate --virtual-time --backup-dir "v$i" upgrade >/dev/null
  read -r seconds kb <t.txt
  echo "$seconds" >>virtual.txt
  ((kb > peak)) && peak=$kb
done
read -r vmin vmed vmax < <(stats <virtual.txt)
printf 'virtual-time upgrade: %d runs, wall min %.3f s, median %.3f s, max %.3f s, peak RSS %.1f MB\n' \
  "$runs" "$vmin" "$vmed" "$vmax" "$(echo "$peak / 1024" | bc -l)"

mkdir floor
"$cli" --simulate --virtual-time --backup-dir floor --result-json floor.json upgrade >/dev/null
floor=$(elapsed_of floor.json)
[[ -n "$floor" ]] || { echo "no elapsed_seconds in the virtual-time result" >&2; exit 1; }
printf 'floor (the pauses of one upgrade, from its virtual-time run): %.3f s\n' "$floor"

: >job.txt
: >process.txt
for i in $(seq "$realRuns"); do
  mkdir "r$i"
  start=$(date +%s.%N)
  "$cli" --simulate --backup-dir "r$i" --result-json "r$i.json" upgrade >/dev/null
  end=$(date +%s.%N)
  job=$(elapsed_of "r$i.json")
  echo "$job - $floor" | bc -l >>job.txt
  echo "$end - $start - $floor" | bc -l >>process.txt
  printf '  real-time run %d: job %.3f s, process %.3f s\n' \
    "$i" "$job" "$(echo "$end - $start" | bc -l)"
done
for what in job process; do
  read -r omin omed omax < <(stats <"$what.txt")
  printf 'real-time upgrade (%s), %d runs: overhead above the floor' "$what" "$realRuns"
  printf ' min %.3f s, median %.3f s (%.2f%%), max %.3f s\n' \
    "$omin" "$omed" "$(echo "$omed * 100 / $floor" | bc -l)" "$omax"
done
