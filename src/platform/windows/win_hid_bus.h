#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "device/hid_bus.h"
#include "platform/windows/handles.h"

namespace vantrel::platform::windows {

// The HID interfaces of this computer, reached through the setup and HID
// class libraries of Windows. Paths are the interfaces' device paths
// (\\?\hid#...), in UTF-8.
class WinHidBus final : public device::HidBus {
 public:
  // Every HID interface present, in the order the system lists them. Its
  // ids come from the interface opened for queries only, which works also
  // for a device that another program holds (a keyboard, a mouse); an
  // interface whose ids can not be read is listed with ids 0. Each carries
  // the USB port of its device (UsbPortOfLocationPath), empty for one that
  // is not on a USB port.
  std::vector<device::HidInterfaceInfo> enumerate() override;
  // Opens the interface at `path` for reading and writing, shared with other
  // programs; null when it can not be opened or is no HID interface.
  OpenResult open(const std::string& path) override;
};

// The device over a handle opened for overlapped transfers, as open() makes
// it for each interface it opens; null when it can not be set up.
std::unique_ptr<device::HidDevice> MakeHidDevice(UniqueHandle handle);

// How long a report write may take before it is given up; a device that
// takes no reports must not hold the program for ever.
inline constexpr std::chrono::milliseconds kWriteTimeout{5000};

}  // namespace vantrel::platform::windows
