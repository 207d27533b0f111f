#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "device/hid_bus.h"

namespace vantrel::platform::linux {

class HidapiLibrary;

// The USB port path ("1-1.3") in a sysfs device path of a HID interface
// (/sys/devices/.../usb1/1-1/1-1.3/1-1.3:1.0/0003:04B4:E006.0001): the
// nearest directory above it named like a USB device, bus number, '-', and
// the port numbers joined by '.'. Empty when there is none (not on USB).
std::string UsbPortOfSysfsPath(const std::string& sysfsPath);

// The USB port path of the device behind the hidraw node `node`
// ("/dev/hidraw3"), from the sysfs tree at `sysfs`: the node's class entry
// followed to its device's real place, and that place's port path
// (UsbPortOfSysfsPath), looked for only inside the tree. Empty for a node
// that is not in /dev, has no entry (gone) or is not on USB.
std::string UsbPortOfHidraw(const std::string& node, const std::filesystem::path& sysfs = "/sys");

// What the USB device behind a hidraw node says of itself, as the kernel
// keeps it in sysfs: its ids and release number (idVendor, idProduct,
// bcdDevice) and its manufacturer and product strings (empty when the device
// has none). nullopt for a node that is gone or not on USB.
struct UsbIdentity {
  device::HidAttributes attributes;
  std::u16string manufacturer;
  std::u16string product;
};
std::optional<UsbIdentity> UsbIdentityOfHidraw(const std::string& node,
                                               const std::filesystem::path& sysfs = "/sys");

// The HID interfaces of this computer, reached through hidapi. The library
// stays initialised while any bus or any device opened from one is alive, so
// a device may outlive the bus that opened it. Calls that touch hidapi's
// process-wide state (enumeration, opening) are serialised across buses.
class HidapiBus final : public device::HidBus {
 public:
  HidapiBus();
  ~HidapiBus() override;
  HidapiBus(const HidapiBus&) = delete;
  HidapiBus& operator=(const HidapiBus&) = delete;

  // Every HID interface present (any vendor, any product), in hidapi's order.
  // An interface that hidapi lists once per usage appears once, at its first
  // place. On Linux each carries the USB port path of its device, read
  // from sysfs.
  std::vector<device::HidInterfaceInfo> enumerate() override;
  // Opens the interface at `path` (on Linux a /dev/hidrawN node). A path
  // that is not a hidraw node is not found. On Linux the ids and strings of
  // a USB device are read from sysfs when it is opened, as the library's
  // own look-up of them can fail badly for a device that leaves meanwhile.
  OpenResult open(const std::string& path) override;

 private:
  std::shared_ptr<HidapiLibrary> library_;
};

}  // namespace vantrel::platform::linux
