#pragma once

#include <string>
#include <vector>

#include "device/hid_bus.h"

namespace vantrel::device {

// The interfaces on `bus` with the device's vendor and product id whose
// device node exists but may not be opened for reading and writing by this
// user, in enumeration order. A search skips such an interface silently; this
// lets a front-end tell the operator that a device is there but access is
// denied (typically a missing udev rule) instead of "no device". Paths that
// are not file-system nodes (as an emulated bus uses) are never listed.
std::vector<std::string> UnopenableDevices(HidBus& bus);

}  // namespace vantrel::device
