#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "device/device_link.h"
#include "device/hid_bus.h"

namespace vantrel::upgrade {

// One device with the program's identity present now, as the list job and
// a job that finds several where it works on one show it.
struct PresentDevice {
  std::string port;  // empty: the platform gives it none
  bool bootloader = false;  // the personality it shows
  std::optional<std::uint16_t> version;   // in application mode, when read
  std::optional<std::string> deviceType;  // in application mode, when read
};

// Orders port paths as an operator reads them: numbers by their value, so
// "1-1.10" comes after "1-1.9" and "sim-10" after "sim-9".
bool PortBefore(const std::string& a, const std::string& b);

// The devices present now (at `settings.port` when it is not empty), in
// port order, those without a port last. Each one in application mode at a
// port is read through a link of its own bound to that port: its version
// and type, which change nothing in it. One without a port is not read, as
// no link can be bound to it alone. `stopped` is asked before each
// exchange, since a silent device takes a read timeout for each: once it
// says true, the search ends with the devices read whole so far.
std::vector<PresentDevice> DevicesPresent(device::HidBus& bus,
                                          const device::LinkSettings& settings,
                                          const std::function<bool()>& stopped = {});

// "sim-1: application mode, firmware 0.0.1.5, type PV4-STANDARD"; what is
// not known is left out, a device without a port is "(no port)", and
// control characters are escaped.
std::string DeviceLine(const PresentDevice& device);

}  // namespace vantrel::upgrade
