#!/usr/bin/env bash
# Wall time and peak memory of whole command-line runs on the emulated device.
#   bench/cli_run.sh [build-dir] [runs]
# 1. `vantrel-cli --simulate --virtual-time upgrade`, repeated: wall time and
#    peak resident memory (goal: under 0.3 s and under 20 MB).
# 2. One real-time `vantrel-cli --simulate upgrade` against the floor that the
#    pauses and re-enumerations set (10.1 s of pauses; goal: within 3%).
set -euo pipefail
build="${1:-build}"
runs="${2:-20}"
cli="$(realpath "$build/bin/vantrel-cli")"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

best=999; worst=0; total=0; peak=0
for _ in $(seq "$runs"); do
  /usr/bin/time -f "%e %M" -o t.txt "$cli" --simulate --virtual-time upgrade >/dev/null
  read -r seconds kb <t.txt
  total=$(echo "$total + $seconds" | bc -l)
  (($(echo "$seconds < $best" | bc -l))) && best=$seconds
  (($(echo "$seconds > $worst" | bc -l))) && worst=$seconds
  ((kb > peak)) && peak=$kb
done
printf 'virtual-time upgrade: %d runs, wall best %.3f s, mean %.3f s, worst %.3f s, peak RSS %.1f MB\n' \
  "$runs" "$best" "$(echo "$total / $runs" | bc -l)" "$worst" "$(echo "$peak / 1024" | bc -l)"

floor=10.1
start=$(date +%s.%N)
"$cli" --simulate upgrade >/dev/null
end=$(date +%s.%N)
elapsed=$(echo "$end - $start" | bc -l)
printf 'real-time upgrade: %.3f s against a floor of %.1f s (%.2f%% above)\n' \
  "$elapsed" "$floor" "$(echo "($elapsed - $floor) * 100 / $floor" | bc -l)"
