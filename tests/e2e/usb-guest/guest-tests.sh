#!/bin/sh
# The checks the USB test guest runs, after /init has mounted proc, sys, dev
# and configfs and loaded the USB and HID modules. Exits non-zero when any
# check failed; everything it prints is the guest's report.
#
# First the real HID backend and hotplug monitor against the echo gadget,
# then vantrel-cli with the real backends (no --simulate) against
# vantrel-devsim, the emulated device served as a USB gadget: a full upgrade
# compared with its golden transcript, an upgrade interrupted by an unplug and
# recovered in boot loader mode, monitoring, a version query in boot loader
# mode, a device the user may not open, four devices on four USB buses
# upgraded at once while one of them is unplugged and then recovered, and the
# speed of the programming pass and of four upgrades at once against one.
status=0
# The checks to run: all of them, or those the kernel's command line names
# (see VANTREL_GUEST_CHECKS in run).
only=$(sed -n 's/.*vantrel_checks=\([^ ]*\).*/\1/p' /proc/cmdline)
want() {
  case ",${only:-$1}," in *",$1,"*) return 0 ;; esac
  return 1
}
failed() {
  echo "guest: FAILED: $*"
  status=1
}

readonly control=/tmp/devsim.control
devsim=""
devsim_log=""

# Seconds since boot, to the hundredth.
uptime_now() { cut -d ' ' -f 1 /proc/uptime; }

# Starts vantrel-devsim with the given device options; its output goes to
# /tmp/NAME.devsim.log.
start_devsim() {
  name=$1
  shift
  devsim_log=/tmp/$name.devsim.log
  vantrel-devsim --control "$control" "$@" >"$devsim_log" 2>&1 &
  devsim=$!
}

# Ends vantrel-devsim as a service manager would and shows what it said.
stop_devsim() {
  kill -TERM "$devsim" 2>/dev/null
  wait "$devsim"
  code=$?
  sed 's/^/  devsim: /' "$devsim_log"
  [ "$code" -eq 0 ] || failed "vantrel-devsim ended with status $code"
  [ -z "$(ls /sys/kernel/config/usb_gadget)" ] ||
    failed "gadgets are left in configfs: $(ls /sys/kernel/config/usb_gadget)"
  [ ! -e "$control" ] || failed "the control pipe is left behind"
}

# Tells the running vantrel-devsim to bootloader, application, unplug or plug.
devsim_command() { echo "$1" >"$control"; }

# wait_title TITLE SECONDS: waits until vantrel-cli's detection shows TITLE.
wait_title() {
  tries=$(($2 * 5))
  title=""
  while [ "$tries" -gt 0 ]; do
    title=$(vantrel-cli --no-color detect 2>/dev/null | head -n 1)
    [ "$title" = "$1" ] && return 0
    sleep 0.2
    tries=$((tries - 1))
  done
  failed "after $2 s the title is '$title', not '$1'"
  return 1
}

# wait_lines FILE TEXT COUNT SECONDS: waits until FILE has COUNT lines that
# are exactly TEXT.
wait_lines() {
  tries=$(($4 * 10))
  while [ "$tries" -gt 0 ]; do
    [ "$(grep -cxF "$2" "$1")" -ge "$3" ] && return 0
    sleep 0.1
    tries=$((tries - 1))
  done
  failed "after $4 s $1 has not $3 lines '$2'"
  return 1
}

# The configuration rows 249 to 255 of a saved device state.
config_rows() { grep -E '^row (249|25[0-5]) ' "$1"; }

# A transcript with immediate repeats of a stage line collapsed: how often a
# stage tries depends on how long the device takes to come back.
collapse_stages() { awk '!(/Try Detecting/ && $0 == last) { print } { last = $0 }' "$1"; }

# Shows a file indented, for the report.
show() { sed 's/^/  | /' "$1"; }

if want echo; then
  echo "--- the real HID backend and hotplug monitor against vantrel-gadget-echo"
  vantrel-gadget-echo >/tmp/echo.log 2>&1 &
  echo_pid=$!
  GTEST_COLOR=no VANTREL_GADGET_PID=$echo_pid vantrel-usb-guest-test || failed "vantrel-usb-guest-test"
  # The last check ends the echo program; this is for when it did not get there.
  kill -TERM "$echo_pid" 2>/dev/null
  wait "$echo_pid" || failed "vantrel-gadget-echo ended with status $?"
  cat /tmp/echo.log
  # On its way out it removed its gadget from configfs.
  [ -z "$(ls /sys/kernel/config/usb_gadget)" ] ||
    failed "gadgets are left in configfs: $(ls /sys/kernel/config/usb_gadget)"
fi

if want upgrade; then
  echo "--- a full upgrade of an application at 0.0.1.5 over USB"
  mkdir -p /tmp/upgrade && cd /tmp/upgrade || exit 1
  # The same device options in-process give the factory state to compare with.
  vantrel-cli --simulate --virtual-time --sim-state factory.state detect >/dev/null
  start_devsim upgrade --sim-state device.state
  if wait_title "USB Connected" 20; then
    vantrel-cli --no-color --transcript transcript.txt --result-json result.json --trace trace.txt \
      upgrade >out.txt 2>&1
    code=$?
    [ "$code" -eq 0 ] || { failed "upgrade ended with status $code"; show out.txt; }
    collapse_stages transcript.txt >collapsed.txt
    if ! diff -u /share/upgrade_0015.txt collapsed.txt >diff.txt; then
      failed "the transcript differs from upgrade_0015.txt (- expected, + seen):"
      show diff.txt
    fi
    echo "guest: reports written $(grep -c '^> ' trace.txt), read $(grep -c '^< ' trace.txt), failed $(grep -c '^! ' trace.txt)"
    echo "guest: stage lines before collapsing: $(grep -c 'Try Detecting' transcript.txt), after: $(grep -c 'Try Detecting' collapsed.txt)"
    echo "guest: the whole upgrade took $(sed -n 's/.*"elapsed_seconds": *\([0-9.]*\).*/\1/p' result.json) s; its pauses alone take 10.1 s"
    [ ! -e membuff.bin ] || failed "membuff.bin is left after a complete upgrade"
    vantrel-cli --no-color version >version.txt 2>&1 || failed "the version query after the upgrade failed"
    grep -qxF "Your device firmware version is 0.0.6.0" version.txt ||
      { failed "the version after the upgrade is not 0.0.6.0:"; show version.txt; }
  fi
  stop_devsim
  [ "$(config_rows device.state)" = "$(config_rows factory.state)" ] ||
    failed "the configuration rows 249-255 changed in the upgrade"
fi

if want interrupted; then
  echo "--- an upgrade interrupted by an unplug at page 150, then a boot loader mode upgrade"
  mkdir -p /tmp/interrupted && cd /tmp/interrupted || exit 1
  vantrel-cli --simulate --virtual-time --sim-type GUEST-SETTINGS --sim-state factory.state detect >/dev/null
  start_devsim interrupted --sim-type GUEST-SETTINGS --sim-state device.state --sim-fault unplug-at-page=150
  if wait_title "USB Connected" 20; then
    started=$(uptime_now)
    vantrel-cli --no-color upgrade >first.txt 2>&1
    code=$?
    echo "guest: the interrupted upgrade ended with status $code after $(awk "BEGIN { print $(uptime_now) - $started }") s"
    [ "$code" -eq 1 ] || { failed "the interrupted upgrade ended with status $code, not 1"; show first.txt; }
    grep -qxF "Update your device OK" first.txt && failed "the interrupted upgrade said it succeeded"
    [ "$(stat -c %s membuff.bin 2>/dev/null)" = 448 ] || failed "no 448-byte membuff.bin after the interrupted upgrade"
    # The device comes back by itself, in its boot loader: its image is incomplete.
    wait_title "USB Bootloader Mode Connected" 20
    vantrel-cli --no-color bootloader-upgrade >second.txt 2>&1
    code=$?
    [ "$code" -eq 0 ] || failed "the boot loader mode upgrade ended with status $code"
    for line in ">Read buffer file is OK." ">Recovery MCU flash block memory is OK" \
      "Your device type is GUEST-SETTINGS" "Update your device OK"; do
      grep -qxF "$line" second.txt || failed "the boot loader mode upgrade did not say '$line'"
    done
    [ "$code" -eq 0 ] && grep -qxF "Update your device OK" second.txt || show second.txt
    [ ! -e membuff.bin ] || failed "membuff.bin is left after the restore"
  fi
  stop_devsim
  [ "$(config_rows device.state)" = "$(config_rows factory.state)" ] ||
    failed "the configuration rows 249-255 were not restored"
  grep -qx "personality application" device.state || failed "the device did not end in application mode"
fi

if want monitor; then
  echo "--- monitoring while the device changes personality and is unplugged"
  mkdir -p /tmp/monitor && cd /tmp/monitor || exit 1
  start_devsim monitor
  if wait_title "USB Connected" 20; then
    vantrel-cli --no-color monitor >monitor.txt 2>&1 &
    monitor=$!
    # Each step waits for the lines of the step before.
    wait_lines monitor.txt "Firmware version = V0.0.6.0,Hard Version " 1 10 &&
      devsim_command bootloader &&
      wait_lines monitor.txt "USB Bootloader Mode Connected" 1 10 &&
      wait_lines monitor.txt "Firmware version = V0.0.6.0,Hard Version " 2 10 &&
      devsim_command application &&
      wait_lines monitor.txt "Firmware version = V0.0.6.0,Hard Version " 3 10 &&
      devsim_command unplug &&
      wait_lines monitor.txt "Disconnected" 3 10 &&
      devsim_command plug &&
      wait_lines monitor.txt "Firmware version = V0.0.6.0,Hard Version " 4 10
    kill -TERM "$monitor"
    wait "$monitor" || failed "monitor ended with status $?"
    if ! diff -u /share/monitor.expected monitor.txt >diff.txt; then
      failed "monitoring printed other titles and lines (- expected, + seen):"
      show diff.txt
    fi
  fi
  stop_devsim
fi

if want boot; then
  echo "--- a version query with the device in boot loader mode"
  mkdir -p /tmp/boot && cd /tmp/boot || exit 1
  start_devsim boot --sim-mode boot
  if wait_title "USB Bootloader Mode Connected" 20; then
    vantrel-cli --no-color version >out.txt 2>&1
    code=$?
    [ "$code" -eq 1 ] || failed "the query ended with status $code, not 1"
    printf 'USB Bootloader Mode Connected.\nPlease re-plug your USB cable.\n' >expected.txt
    diff -u expected.txt out.txt >diff.txt || { failed "the query printed other lines:"; show diff.txt; }
  fi
  stop_devsim
  grep -qF "received 0 reports" "$devsim_log" || failed "the query sent reports to the boot loader"
fi

if want access; then
  echo "--- a device the user may not open"
  mkdir -p /tmp/access && cd /tmp/access || exit 1
  start_devsim access
  if wait_title "USB Connected" 20; then
    node=$(ls /dev/hidraw*)
    chown 0:0 "$node" && chmod 600 "$node"
    su -s /bin/sh nobody -c "vantrel-cli --no-color version" >out.txt 2>err.txt
    code=$?
    [ "$code" -eq 1 ] || failed "the query as nobody ended with status $code, not 1"
    grep -qxF "vantrel-cli: the device at $node can not be opened: permission denied." err.txt ||
      { failed "the query as nobody did not say that access is denied:"; show err.txt; }
    grep -qF "Install the udev rule" err.txt || failed "the query as nobody did not say how to fix it"
    show err.txt
    # With access granted, the same user gets the answer.
    chmod 666 "$node"
    su -s /bin/sh nobody -c "vantrel-cli --no-color version" >out.txt 2>err.txt ||
      { failed "the query as nobody with access failed"; show out.txt; show err.txt; }
    grep -qxF "Your device firmware version is 0.0.1.5" out.txt || failed "no version with access granted"
  fi
  stop_devsim
fi

# The devices of the checks of several devices at once: one on each of the
# four controllers dummy_hcd offers, each with its own type and so its own
# configuration rows.
readonly device_count=4
device_type() { echo "GUEST-LINE-$1"; }

# The port path the host gives the device served on controller dummy_udc.N:
# the root hub's first port on dummy_hcd.N's own bus ("3-1"), taken from the
# controller's side of sysfs. Empty while no device is there.
controller_port() {
  for dir in /sys/devices/platform/dummy_hcd."$1"/usb*/*-1; do
    [ -d "$dir" ] && basename "$dir"
  done
}

# start_devices DIR: starts one vantrel-devsim per controller, device N with
# type device_type N, state DIR/N.state, control pipe DIR/N.control and log
# DIR/N.devsim.log. DIR/N.factory.state is what device N was at the start.
# Their process ids go to $devices.
start_devices() {
  devices=""
  n=0
  while [ "$n" -lt "$device_count" ]; do
    vantrel-cli --simulate --virtual-time --sim-type "$(device_type $n)" \
      --sim-state "$1/$n.factory.state" detect >/dev/null
    vantrel-devsim --udc "dummy_udc.$n" --control "$1/$n.control" --sim-type "$(device_type $n)" \
      --sim-state "$1/$n.state" >"$1/$n.devsim.log" 2>&1 &
    devices="$devices $!"
    n=$((n + 1))
  done
}

# stop_devices DIR: ends the devices of start_devices and shows what they said.
stop_devices() {
  n=0
  for pid in $devices; do
    kill -TERM "$pid" 2>/dev/null
    wait "$pid" || failed "vantrel-devsim on dummy_udc.$n ended with status $?"
    sed "s/^/  devsim $n: /" "$1/$n.devsim.log"
    n=$((n + 1))
  done
  [ -z "$(ls /sys/kernel/config/usb_gadget)" ] ||
    failed "gadgets are left in configfs: $(ls /sys/kernel/config/usb_gadget)"
}

# Where each hidraw node's device sits in sysfs, for the report.
show_hidraw_nodes() {
  for node in /sys/class/hidraw/*; do
    echo "  | $(basename "$node") at $(readlink -f "$node/device")"
  done
}

# wait_listed PORT MODE SECONDS: waits until vantrel-cli lists a device in
# MODE ("application" or "boot loader") at PORT.
wait_listed() {
  tries=$(($3 * 5))
  while [ "$tries" -gt 0 ]; do
    vantrel-cli --no-color list 2>/dev/null | grep -qE "^$1 +$2 " && return 0
    sleep 0.2
    tries=$((tries - 1))
  done
  failed "after $3 s vantrel-cli does not list a device in $2 mode at port '$1':"
  vantrel-cli --no-color list 2>&1 | sed 's/^/  | /'
  show_hidraw_nodes
  return 1
}

# Whether list.txt, the output of vantrel-cli list, shows each device in
# application mode at the port of its controller, with its own type.
all_listed() {
  n=0
  while [ "$n" -lt "$device_count" ]; do
    port=$(controller_port $n)
    [ -n "$port" ] && grep -qE "^$port +application +[0-9.]+ +$(device_type $n)\$" list.txt || return 1
    n=$((n + 1))
  done
}

# wait_all_listed SECONDS: waits until vantrel-cli lists every device, each at
# its own port with its own type, and shows the list.
wait_all_listed() {
  tries=$(($1 * 5))
  until vantrel-cli --no-color list >list.txt 2>&1 && all_listed; do
    tries=$((tries - 1))
    if [ "$tries" -eq 0 ]; then
      failed "after $1 s vantrel-cli does not list each device at its own port with its own type:"
      show list.txt
      show_hidraw_nodes
      return 1
    fi
    sleep 0.2
  done
  show list.txt
}

# Upgrades the four devices at once while device 2 drops off at page 150,
# then plugs it back (in its boot loader: its image is incomplete) and
# recovers it with a boot loader mode upgrade at its port.
check_unplugged_and_recovered() {
  echo "--- four devices upgraded at once; one is unplugged at page 150 and recovered"
  faulty=$(controller_port 2)
  echo "unplug-at-page 150" >2.control
  wait_lines 2.devsim.log "vantrel-devsim: command: unplug-at-page 150" 1 10 || return
  started=$(uptime_now)
  vantrel-cli --no-color --backup-dir backups --result-json all.json --all upgrade >all.txt 2>&1
  code=$?
  echo "guest: the upgrade of four devices ended with status $code after $(awk "BEGIN { print $(uptime_now) - $started }") s"
  [ "$code" -eq 1 ] || failed "the upgrade of four devices ended with status $code, not 1"
  # The summary table: the lines that belong to no single device's job.
  grep -v '^\[' all.txt | sed 's/^/  | /'
  n=0
  while [ "$n" -lt "$device_count" ]; do
    if [ "$n" = 2 ]; then
      # It is away: its controller shows no port now.
      port=$faulty
      grep -qF "[$port] Update your device OK" all.txt && failed "the unplugged device's job said it succeeded"
      # Its programming pass failed: FAILED, with the page named.
      grep -qE "^$port +$(device_type $n) +0\.0\.1\.5 +- +FAILED$" all.txt &&
        grep -qE "^  Page [0-9]+ was not confirmed" all.txt &&
        grep -qE "^    vantrel-cli .*--port $port bootloader-upgrade$" all.txt ||
        failed "the summary does not say that the device at $port failed and how to recover it"
    else
      port=$(controller_port $n)
      grep -qF "[$port] Update your device OK" all.txt || failed "the device at $port was not upgraded"
      grep -qE "^$port +$(device_type $n) +0\.0\.1\.5 +0\.0\.6\.0 +PASSED$" all.txt ||
        failed "the summary does not say that the device at $port PASSED"
    fi
    n=$((n + 1))
  done
  [ "$(grep -c '"outcome": "completed"' all.json)" -eq 3 ] || failed "all.json does not have three completed jobs"
  [ "$(stat -c %s "backups/$faulty/membuff.bin" 2>/dev/null)" = 448 ] ||
    failed "no 448-byte backups/$faulty/membuff.bin after the interrupted upgrade"
  echo plug >2.control
  wait_listed "$faulty" "boot loader" 20 || return
  vantrel-cli --no-color --backup-dir backups --port "$faulty" bootloader-upgrade >recover.txt 2>&1
  code=$?
  [ "$code" -eq 0 ] || { failed "the recovery at $faulty ended with status $code"; show recover.txt; }
  grep -qE "^$faulty +$(device_type 2) +- +0\.0\.6\.0 +PASSED$" recover.txt ||
    failed "the summary of the recovery does not say PASSED"
  for line in "[$faulty] >Recovery MCU flash block memory is OK" \
    "[$faulty] Your device type is $(device_type 2)" "[$faulty] Update your device OK"; do
    grep -qxF "$line" recover.txt || failed "the recovery did not say '$line'"
  done
  [ ! -e "backups/$faulty/membuff.bin" ] || failed "membuff.bin is left after the recovery"
  wait_listed "$faulty" application 20
}

# The time of one device's upgrade alone and of the four devices' upgrades
# at once; a benchmark: the figures are shown, not judged.
time_four_against_one() {
  echo "--- four devices upgraded at once against one alone, over USB"
  started=$(uptime_now)
  # The units run the program's firmware by now: --again.
  vantrel-cli --no-color --backup-dir one --port "$(controller_port 0)" --again upgrade >one.txt 2>&1 ||
    { failed "the upgrade of one device failed"; show one.txt; }
  one=$(awk "BEGIN { print $(uptime_now) - $started }")
  started=$(uptime_now)
  vantrel-cli --no-color --backup-dir four --all --again upgrade >four.txt 2>&1 ||
    { failed "the upgrade of four devices failed"; show four.txt; }
  four=$(awk "BEGIN { print $(uptime_now) - $started }")
  echo "guest: one device alone took $one s, four at once $four s: $(awk "BEGIN { printf \"%.2f\", $four / $one }") times as long (goal: at most 1.3)"
}

if want multi || want bench; then
  echo "--- four devices, each on a USB bus of its own"
  mkdir -p /tmp/multi && cd /tmp/multi || exit 1
  start_devices /tmp/multi
  if wait_all_listed 30; then
    if want multi; then check_unplugged_and_recovered; fi
    if want bench; then time_four_against_one; fi
  fi
  stop_devices /tmp/multi
  n=0
  while [ "$n" -lt "$device_count" ]; do
    [ "$(config_rows $n.state)" = "$(config_rows $n.factory.state)" ] ||
      failed "device $n does not have its own configuration rows 249-255"
    grep -qx "personality application" $n.state || failed "device $n did not end in application mode"
    n=$((n + 1))
  done
  [ "$(config_rows 0.state)" != "$(config_rows 1.state)" ] || failed "devices 0 and 1 have the same configuration"
fi

# The station on the four devices: each is upgraded as the station finds it,
# device 1 is unplugged and plugged in again through its control pipe and is
# then up to date, and an interrupt ends the station with its counts.
check_station() {
  echo "--- the station: four devices upgraded as they are found, one plugged in again"
  vantrel-cli --no-color --backup-dir station station >station.txt 2>&1 &
  station=$!
  if wait_passed 4 90; then
    replugged=$(controller_port 1)
    echo unplug >1.control
    wait_lines station.txt "[$replugged] removed" 1 20 &&
      { echo plug >1.control; wait_lines station.txt "[$replugged] up to date" 1 30; }
  fi
  kill -INT "$station"
  wait "$station"
  code=$?
  show station.txt
  [ "$code" -eq 0 ] || failed "the station ended with status $code, not 0"
  n=0
  while [ "$n" -lt "$device_count" ]; do
    port=$(controller_port $n)
    grep -qxF "[$port] PASSED: 0.0.1.5 -> 0.0.6.0, configuration restored" station.txt ||
      failed "the station did not upgrade the device at $port"
    n=$((n + 1))
  done
  for row in "UNITS           5" "PASSED          4" "FAILED          0" "UP TO DATE      1"; do
    grep -qxF "$row" station.txt || failed "the station's counts lack '$row'"
  done
}

# wait_passed COUNT SECONDS: waits until station.txt has COUNT PASSED lines.
wait_passed() {
  tries=$(($2 * 5))
  until [ "$(grep -c '^\[.*\] PASSED: ' station.txt)" -ge "$1" ]; do
    tries=$((tries - 1))
    [ "$tries" -gt 0 ] || { failed "after $2 s the station has not $1 PASSED lines"; return 1; }
    sleep 0.2
  done
}

if want station; then
  mkdir -p /tmp/station && cd /tmp/station || exit 1
  start_devices /tmp/station
  if wait_all_listed 30; then check_station; fi
  stop_devices /tmp/station
  n=0
  while [ "$n" -lt "$device_count" ]; do
    [ "$(config_rows $n.state)" = "$(config_rows $n.factory.state)" ] ||
      failed "after the station device $n does not have its own configuration rows 249-255"
    n=$((n + 1))
  done
fi

if want bench; then
  echo "--- the speed of the programming pass over USB"
  if command -v vantrel-usb-guest-bench >/dev/null; then
    start_devsim bench --sim-mode boot
    VANTREL_DEVSIM_CONTROL=$control vantrel-usb-guest-bench --benchmark_color=false ||
      failed "vantrel-usb-guest-bench"
    stop_devsim
  else
    echo "guest: vantrel-usb-guest-bench is not built (benchmarks off)"
  fi
fi

# The Windows build's vantrel-cli.exe under the host's Wine, in the host's
# root file system (shared read-only, with a writable overlay on top) over
# the same USB stack. Wine's HID bus reads the hidraw nodes once its game
# controller library is off, and a udev daemon passes the kernel's device
# events on to it. Wine 8 names a hidraw device's manufacturer "hidraw" and
# its product after the kernel's joined name, so the search, which compares
# the device's own strings, does not find the device there: this check shows
# how far it gets and is run only when asked for (VANTREL_GUEST_WINE).
wine_check() {
  windows=$(sed -n 's/.*vantrel_wine=\([^ ]*\).*/\1/p' /proc/cmdline)
  [ -n "$windows" ] || return 0
  echo "--- the Windows build under Wine, over USB"
  mkdir -p /host /wine /tmp/overlay-upper /tmp/overlay-work
  mount -t 9p -o trans=virtio,version=9p2000.L,ro,cache=loose host /host ||
    { failed "cannot mount the host's root"; return; }
  mount -t overlay overlay -o lowerdir=/host,upperdir=/tmp/overlay-upper,workdir=/tmp/overlay-work /wine ||
    { failed "cannot make the overlay"; return; }
  for dir in dev proc sys; do mount -o bind "/$dir" "/wine/$dir"; done
  mount -t tmpfs tmpfs /wine/run
  mount -t tmpfs tmpfs /wine/tmp
  chroot /wine /lib/systemd/systemd-udevd --daemon >/tmp/udevd.log 2>&1 ||
    { failed "udevd did not start"; show /tmp/udevd.log; return; }
  # The prefix in the overlay is changed, the host's is not.
  sed -i 's/^"Description"="Wine HID bus driver"$/&\n"Enable SDL"=dword:00000000/' \
    "/wine$windows/wine-prefix/system.reg"
  start_devsim wine --sim-state /tmp/wine.state
  if wait_title "USB Connected" 20; then
    wine="cd /tmp && HOME=/tmp WINEPREFIX='$windows/wine-prefix' WINEDEBUG=-all"
    cli="/usr/lib/wine/wine64 '$windows/bin/vantrel-cli.exe' --no-color"
    # One server for all runs, so that Wine's services start once; its
    # output goes to a file, as it outlives the commands.
    chroot /wine /bin/sh -c "$wine /usr/lib/wine/wineserver -p" >/tmp/wineserver.log 2>&1
    started=$(uptime_now)
    chroot /wine /bin/sh -c "$wine $cli detect" >/tmp/wine-detect.txt 2>&1
    echo "guest: Wine's first detection (its services starting) from $started s to $(uptime_now) s:"
    show /tmp/wine-detect.txt
    started=$(uptime_now)
    chroot /wine /bin/sh -c "$wine $cli --result-json result.json upgrade" >/tmp/wine-upgrade.txt 2>&1
    code=$?
    echo "guest: the upgrade under Wine ended with status $code, from $started s to $(uptime_now) s:"
    show /tmp/wine-upgrade.txt
    [ "$code" -eq 0 ] || failed "the upgrade under Wine ended with status $code"
    chroot /wine /bin/sh -c "$wine /usr/lib/wine/wineserver -k" >/dev/null 2>&1
  fi
  stop_devsim
}
if want wine; then wine_check; fi

exit $status
