#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>

#include "device/device_identity.h"
#include "device/device_link.h"
#include "device/find_hid_device.h"
#include "platform/linux/hidapi_bus.h"
#include "support/temp_dir.h"

using namespace vantrel::device;
using namespace vantrel::platform::linux;

namespace {

// No device with the program's identity is attached to a build machine; the
// real backend must still enumerate, search and fail to open cleanly.
TEST(HidapiBus, EnumeratesWithoutOurDeviceAndListsEachPathOnce) {
  HidapiBus bus;
  const std::vector<HidInterfaceInfo> interfaces = bus.enumerate();
  std::set<std::string> paths;
  for (const HidInterfaceInfo& info : interfaces) {
    EXPECT_FALSE(info.path.empty());
    EXPECT_TRUE(paths.insert(info.path).second) << "listed twice: " << info.path;
    EXPECT_FALSE(info.vendorId == kVendorId && info.productId == kProductId)
        << "a device with our identity is attached at " << info.path;
  }
  // A second bus shares the library; dropping one leaves the other working.
  {
    HidapiBus other;
    EXPECT_EQ(other.enumerate().size(), interfaces.size());
  }
  EXPECT_EQ(bus.enumerate().size(), interfaces.size());
}

TEST(HidapiBus, OpeningAPathThatIsNoHidInterfaceFindsNothing) {
  HidapiBus bus;
  // Nodes that open but are no HID interface (a device, a regular file)
  // must fail like missing ones, not reach a library that cannot tell.
  const vantrel::testing::TempDir dir("vantrel-not-hid");
  const std::string file = (dir / "file").string();
  std::ofstream{file};
  for (const std::string& path :
       {std::string(), std::string("/dev/hidraw-missing"), std::string("/dev/null"),
        std::string("/dev/zero"), file, dir.path().string()})
    EXPECT_EQ(bus.open(path).error().kind, vantrel::base::Error::Kind::kNotFound) << path;
}

TEST(HidapiBus, SearchesAndConnectsFindNothing) {
  HidapiBus bus;
  EXPECT_EQ(
      FindHidDevice(bus, kVendorId, kManufacturer, kProductId, kApplicationProduct).error().kind,
      vantrel::base::Error::Kind::kNotFound);
  // Other products' nodes that this user may not open do not count.
  EXPECT_EQ(OpenDevice(bus, kApplicationProduct).error().kind, vantrel::base::Error::Kind::kNotFound);
  EXPECT_EQ(OpenDevice(bus, kBootloaderProduct).error().kind, vantrel::base::Error::Kind::kNotFound);

  DeviceLink link(bus);
  EXPECT_FALSE(link.ConnectApplication());
  EXPECT_FALSE(link.HasDevice());
  EXPECT_FALSE(link.ConnectBootloader());
  EXPECT_FALSE(link.HasDevice());
  // Exchanges on the empty link fail instead of touching a device.
  EXPECT_FALSE(link.RequestApplication());
  EXPECT_FALSE(link.ReadDeviceInfo());
}

}  // namespace

namespace {

// The port path is the USB device's directory nearest the interface; the
// bus's own directory ("usb1"), the interface ("1-1.3:1.0") and the HID
// device ("0003:...") are not port paths.
TEST(HidapiBus, UsbPortOfSysfsPath) {
  const struct {
    const char* sysfs;
    const char* port;
  } cases[] = {
      {"/sys/devices/pci0000:00/0000:00:14.0/usb1/1-1/1-1.3/1-1.3:1.0/0003:04B4:E006.0001",
       "1-1.3"},
      {"/sys/devices/platform/dummy_hcd.2/usb3/3-1/3-1:1.0/0003:04B4:E006.0007", "3-1"},
      {"/sys/devices/pci0000:00/usb2/2-4/2-4.1/2-4.1.12/2-4.1.12:1.2/0003:046D:C52B.0003",
       "2-4.1.12"},
      {"/sys/devices/virtual/misc/uhid/0003:04B4:E006.0009", ""},
      {"/sys/devices/platform/i8042/serio1/0005:1-2..3:1.0/0005:046D:B01A.0002", ""},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(UsbPortOfSysfsPath(c.sysfs), c.port) << c.sysfs;
}

// Adds hidraw node `name` to the sysfs tree at `sys` as the kernel lays it
// out: its directory under the HID device's `device` directory, with a
// relative `device` link back to it, and a relative link to it in
// class/hidraw.
void AddHidraw(const std::filesystem::path& sys, const std::string& name, const std::string& device) {
  const std::filesystem::path node = sys / "devices" / device / "hidraw" / name;
  std::filesystem::create_directories(node);
  std::filesystem::create_directory_symlink("../..", node / "device");
  std::filesystem::create_directories(sys / "class/hidraw");
  std::filesystem::create_directory_symlink(
      std::filesystem::path("../../devices") / device / "hidraw" / name, sys / "class/hidraw" / name);
}

// The node's class entry is followed to its device; the tree's own place,
// here a directory named like a USB device, is never taken for a port.
TEST(HidapiBus, UsbPortOfHidrawFollowsTheNodeInASysfsTree) {
  const vantrel::testing::TempDir root;
  const std::filesystem::path sys = root / "5-1/sys";
  AddHidraw(sys, "hidraw0", "platform/dummy_hcd.2/usb3/3-1/3-1:1.0/0003:04B4:E006.0007");
  AddHidraw(sys, "hidraw1", "pci0000:00/0000:00:14.0/usb1/1-1/1-1.3/1-1.3:1.0/0003:04B4:E006.0008");
  AddHidraw(sys, "hidraw2", "virtual/misc/uhid/0003:04B4:E006.0009");
  const struct {
    const char* node;
    const char* port;
  } cases[] = {
      {"/dev/hidraw0", "3-1"},
      {"/dev/hidraw1", "1-1.3"},
      {"/dev/hidraw2", ""},  // not on USB
      {"/dev/hidraw7", ""},  // gone
      {"/tmp/hidraw0", ""},  // not a node of /dev
      {"/dev/", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(UsbPortOfHidraw(c.node, sys), c.port) << c.node;
  EXPECT_EQ(UsbPortOfHidraw("/dev/hidraw0", root / "none"), "");
}

// The ids and strings come from the USB device's directory, not from the
// interface's: a device without strings has empty ones, and a node whose
// device is not on USB or lacks its ids has none.
TEST(HidapiBus, UsbIdentityOfHidrawReadsTheUsbDevicesAttributes) {
  const vantrel::testing::TempDir root;
  const std::filesystem::path sys = root / "sys";
  const std::string usb = "pci0000:00/0000:00:14.0/usb1/1-1/1-1.3";
  AddHidraw(sys, "hidraw0", usb + "/1-1.3:1.0/0003:04B4:E006.0001");
  AddHidraw(sys, "hidraw1", "virtual/misc/uhid/0003:04B4:E006.0002");
  AddHidraw(sys, "hidraw2", "pci0000:00/0000:00:14.0/usb1/1-2/1-2:1.0/0003:04B4:E006.0003");
  const auto write = [&](const std::string& dir, const char* name, const char* text) {
    std::ofstream(sys / "devices" / dir / name) << text;
  };
  write(usb, "idVendor", "04b4\n");
  write(usb, "idProduct", "e006\n");
  write(usb, "bcdDevice", "0102\n");
  write(usb, "product", "Ber\xC3\xA9 Board\n");
  write(usb + "/1-1.3:1.0", "idVendor", "ffff\n");  // an interface has none; never read
  write("pci0000:00/0000:00:14.0/usb1/1-2", "idVendor", "04b4\n");  // no product id

  const auto identity = UsbIdentityOfHidraw("/dev/hidraw0", sys);
  ASSERT_TRUE(identity.has_value());
  EXPECT_EQ(identity->attributes.vendorId, 0x04B4);
  EXPECT_EQ(identity->attributes.productId, 0xE006);
  EXPECT_EQ(identity->attributes.versionNumber, 0x0102);
  EXPECT_EQ(identity->manufacturer, u"");
  EXPECT_EQ(identity->product, u"Ber\u00E9 Board");
  EXPECT_FALSE(UsbIdentityOfHidraw("/dev/hidraw1", sys).has_value());
  EXPECT_FALSE(UsbIdentityOfHidraw("/dev/hidraw2", sys).has_value());
  EXPECT_FALSE(UsbIdentityOfHidraw("/dev/hidraw9", sys).has_value());
}

}  // namespace
