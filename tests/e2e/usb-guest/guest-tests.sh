#!/bin/sh
# The checks the USB test guest runs, after /init has mounted proc, sys, dev
# and configfs and loaded the USB and HID modules. Exits non-zero when any
# check failed; everything it prints is the guest's report.
status=0
failed() {
  echo "guest: FAILED: $*"
  status=1
}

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

exit $status
