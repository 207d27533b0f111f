#!/usr/bin/env bash
# Host time per exchange of the programming pass: the Windows build under
# Wine against the Linux build, in the same run, both against the emulated
# device on virtual time (so that no pause of the code counts).
#   bench/wine_pass.sh [linux-build] [windows-build] [runs]
# (defaults: build, build-windows, 15). Needs both builds' vantrel-cli.
# A pass is `bootloader-upgrade` of a device in boot loader mode (begin,
# 161 pages, end, and the mode phases around them); its process also starts
# up, finds the device and ends, which `detect` of the same device does
# alone. Per exchange is the difference of the two jobs' median wall times
# over the difference of their exchanges, counted in --trace (an exchange
# starts with the report it writes, a "> " line), so process start-up
# (Wine's included) drops out. The two builds'
# runs alternate, so that the machine's load falls on both alike; on a
# shared machine quote the load (uptime) with the figures.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
linux=$(realpath "${1:-$root/build}")/bin/vantrel-cli
windows=$(realpath "${2:-$root/build-windows}")/bin/vantrel-cli.exe
runs="${3:-15}"
wine=${WINE:-/usr/lib/wine/wine64}
export WINEPREFIX=$(realpath "${2:-$root/build-windows}")/wine-prefix WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

# Keeps a Wine server running, as a Windows session would, so that the runs
# do not each start one.
"${wine%/*}/wineserver" -p 60 >/dev/null 2>&1 </dev/null || true  # one may run already
# Wine's services start here and outlive the script: they get no output of
# ours to hold open, or a pipe reading this script would never end.
"$wine" "$windows" --help >/dev/null 2>&1 </dev/null

median() { sort -g | awk '{v[NR] = $1} END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# time_job NAME JOB: wall seconds of one run, to NAME.times; its exchanges
# to NAME.count.
time_job() {
  local name=$1 job=$2 start end
  shift 2
  mkdir -p "$name.dir"
  start=$(date +%s.%N)
  "$@" --simulate --virtual-time --sim-mode boot --no-session-log --backup-dir "$name.dir" \
    --trace "$name.trace" "$job" >/dev/null
  end=$(date +%s.%N)
  echo "$end - $start" | bc -l >>"$name.times"
  grep -c '^> ' "$name.trace" >"$name.count" || true  # none: 0
}

echo "load: $(uptime)"
for i in $(seq "$runs"); do
  time_job linux-pass bootloader-upgrade "$linux"
  time_job windows-pass bootloader-upgrade "$wine" "$windows"
  time_job linux-base detect "$linux"
  time_job windows-base detect "$wine" "$windows"
done
for build in linux windows; do
  pass=$(median <"$build-pass.times")
  base=$(median <"$build-base.times")
  exchanges=$(($(cat "$build-pass.count") - $(cat "$build-base.count")))
  printf '%-8s %d runs: pass job %.1f ms, detect %.1f ms (medians); %d exchanges: %.1f us per exchange\n' \
    "$build" "$runs" "$(echo "$pass * 1000" | bc -l)" "$(echo "$base * 1000" | bc -l)" "$exchanges" \
    "$(echo "($pass - $base) * 1000000 / $exchanges" | bc -l)"
done
