/*
 * Finds the devices on the HID bus, puts them in port order, then fills in version and type for
 * those in application mode that have a port. Sorting comes before reading, so a stop leaves an
 * unbroken front part of the ordered list. DeviceLine turns one entry into text and leaves out
 * what was not read.
 */
#include "upgrade/devices_present.h"

#include <algorithm>

#include "base/text.h"
#include "device/find_hid_device.h"
#include "upgrade/device_reports.h"

namespace vantrel::upgrade {

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// "007" gives "7" and "000" the empty text, so afterwards the longer run is the larger number and
// no run can overflow an integer.
std::string WithoutLeadingZeros(const std::string& digits) {
  const std::size_t first = digits.find_first_not_of('0');
  return first == std::string::npos ? std::string() : digits.substr(first);
}

// Reads the version and type of the device in application mode at the
// port `link` is bound to; nothing when it is not there in that mode.
// False when `stop` said true before it was read whole.
bool ReadApplicationDevice(device::DeviceLink& link, PresentDevice& present,
                           const std::function<bool()>& stop) {
  if (stop()) return false;
  // A failed connection still returns true, which keeps the device in the list with version and
  // type unset.
  if (!link.ConnectApplication()) return true;
  if (stop()) return false;
  if (link.ReadDeviceInfo()) present.version = link.FirmwareVersion();
  if (stop()) return false;
  present.deviceType = link.ReadDeviceType();
  return true;
}

}  // namespace

bool PortBefore(const std::string& a, const std::string& b) {
  std::size_t i = 0;
  std::size_t j = 0;
  while (i < a.size() && j < b.size()) {
    if (IsDigit(a[i]) && IsDigit(b[j])) {
      const std::size_t iEnd = std::min(a.find_first_not_of("0123456789", i), a.size());
      const std::size_t jEnd = std::min(b.find_first_not_of("0123456789", j), b.size());
      const std::string x = WithoutLeadingZeros(a.substr(i, iEnd - i));
      const std::string y = WithoutLeadingZeros(b.substr(j, jEnd - j));
      // For "1-1.10" against "1-1.9" the runs are "10" and "9": two digits against one, so the
      // first is larger. Runs of equal length compare as text, which for digits is the order by
      // value.
      if (x.size() != y.size()) return x.size() < y.size();
      if (x != y) return x < y;
      i = iEnd;
      j = jEnd;
      continue;
    }
    if (a[i] != b[j]) return a[i] < b[j];
    ++i;
    ++j;
  }
  // With "1-1" against "1-1.2" the rest is 0 against 2, so the shorter text comes first. When both
  // end together the result is false, as std::stable_sort needs for equal elements.
  return a.size() - i < b.size() - j;
}

std::vector<PresentDevice> DevicesPresent(device::HidBus& bus,
                                          const device::LinkSettings& settings,
                                          const std::function<bool()>& stopped) {
  std::vector<PresentDevice> devices;
  for (const device::FoundDevice& found : device::FindDevices(bus, settings.port)) {
    PresentDevice present;
    present.port = found.info.port;
    present.bootloader = found.bootloader;
    devices.push_back(std::move(present));
  }
  std::stable_sort(devices.begin(), devices.end(),
                   [](const PresentDevice& a, const PresentDevice& b) {
                     if (a.port.empty() || b.port.empty()) return !a.port.empty() && b.port.empty();
                     return PortBefore(a.port, b.port);
                   });
  // Once asked to stop, it stays stopped.
  bool halted = false;
  const auto stop = [&] { return halted = halted || (stopped && stopped()); };
  for (std::size_t i = 0; i < devices.size(); ++i) {
    PresentDevice& present = devices[i];
    if (present.bootloader || present.port.empty()) continue;
    device::LinkSettings bound = settings;
    bound.port = present.port;
    device::DeviceLink link(bus, bound);
    if (!ReadApplicationDevice(link, present, stop)) {
      // Drops the device whose reading was cut short and all after it, even those in boot loader
      // mode that need no reading. `present` refers to a dropped element from here on.
      devices.resize(i);
      break;
    }
  }
  return devices;
}

std::string DeviceLine(const PresentDevice& device) {
  std::string line = device.port.empty() ? "(no port)" : base::EscapeControls(device.port);
  line += device.bootloader ? ": boot loader mode" : ": application mode";
  if (device.version) line += ", firmware " + VersionText(*device.version);
  if (device.deviceType)
    line += ", type " + (device.deviceType->empty() ? std::string("[NULL]")
                                                    : base::EscapeControls(*device.deviceType));
  return line;
}

}  // namespace vantrel::upgrade
