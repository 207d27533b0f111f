#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>

#include "device/cusb_hardware.h"
#include "device/device_identity.h"
#include "device/find_hid_device.h"
#include "device/hidapi_bus.h"
#include "device/unopenable_devices.h"

using namespace vantrel::device;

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

TEST(HidapiBus, OpeningAPathThatIsNoHidInterfaceGivesNull) {
  HidapiBus bus;
  // Nodes that open but are no HID interface (a device, a regular file)
  // must fail like missing ones, not reach a library that cannot tell.
  char file[] = "/tmp/vantrel-not-hid-XXXXXX";
  const int fd = ::mkstemp(file);
  ASSERT_NE(fd, -1);
  ::close(fd);
  for (const char* path : {"", "/dev/hidraw-missing", "/dev/null", "/dev/zero",
                           static_cast<const char*>(file), "/tmp"})
    EXPECT_EQ(bus.open(path), nullptr) << path;
  ::unlink(file);
}

TEST(HidapiBus, SearchesAndConnectsFindNothing) {
  HidapiBus bus;
  std::unique_ptr<HidDevice> found;
  EXPECT_EQ(FindHidDevice(bus, found, kVendorId, kManufacturer, kProductId, kApplicationProduct),
            kNotFound);
  EXPECT_EQ(found, nullptr);
  EXPECT_EQ(OpenDevice(bus, kApplicationProduct), nullptr);
  EXPECT_EQ(OpenDevice(bus, kBootloaderProduct), nullptr);

  CUSBHardWare link(bus);
  EXPECT_TRUE(link.ConnectApplication());
  EXPECT_FALSE(link.HasDevice());
  EXPECT_TRUE(link.ConnectBootloader());
  EXPECT_FALSE(link.HasDevice());
  // Exchanges on the empty link fail instead of touching a device.
  EXPECT_FALSE(link.RequestApplication());
  EXPECT_FALSE(link.ReadDeviceInfo());
}

// A bus that lists fixed interfaces and opens none, as hidraw nodes that
// this user may not open look to a search.
class ListedOnlyBus final : public HidBus {
 public:
  explicit ListedOnlyBus(std::vector<HidInterfaceInfo> interfaces)
      : interfaces_(std::move(interfaces)) {}
  std::vector<HidInterfaceInfo> enumerate() override { return interfaces_; }
  std::unique_ptr<HidDevice> open(const std::string&) override { return nullptr; }

 private:
  std::vector<HidInterfaceInfo> interfaces_;
};

// Runs `body` in a child process as an unprivileged user (root passes every
// permission check) and returns what it wrote, or nullopt when the user
// cannot be changed here.
template <typename Body>
std::optional<std::string> RunUnprivileged(Body body) {
  int fds[2];
  if (::pipe(fds) != 0) return std::nullopt;
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(fds[0]);
    constexpr uid_t kNobody = 65534;
    if (::geteuid() == 0 && (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0)) ::_exit(3);
    const std::string out = body();
    const bool written = ::write(fds[1], out.data(), out.size()) == static_cast<ssize_t>(out.size());
    ::_exit(written ? 0 : 1);
  }
  ::close(fds[1]);
  std::string out;
  char chunk[256];
  for (ssize_t n; (n = ::read(fds[0], chunk, sizeof chunk)) > 0;) out.append(chunk, n);
  ::close(fds[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  return out;
}

TEST(UnopenableDevices, ListsOurNodesThatPermissionsKeepClosed) {
  char pattern[] = "/tmp/vantrel-nodes-XXXXXX";
  ASSERT_NE(::mkdtemp(pattern), nullptr);
  const std::filesystem::path dir = pattern;
  ::chmod(dir.c_str(), 0755);
  const auto node = [&](const char* name, mode_t mode) {
    const std::string path = dir / name;
    std::ofstream{path};
    ::chmod(path.c_str(), mode);
    return path;
  };
  const std::string denied = node("denied", 0000);
  const std::string readOnly = node("read-only", 0444);
  const std::string open = node("open", 0666);
  const std::string otherDevice = node("other-device", 0000);
  const std::string gone = (dir / "gone").string();

  ListedOnlyBus bus({{open, kVendorId, kProductId, {}},
                     {denied, kVendorId, kProductId, {}},
                     {otherDevice, kVendorId, 0x1234, {}},
                     {gone, kVendorId, kProductId, {}},
                     {"sim:1", kVendorId, kProductId, {}},
                     {readOnly, kVendorId, kProductId, {}}});
  const std::optional<std::string> listed = RunUnprivileged([&bus] {
    std::string out;
    for (const std::string& path : UnopenableDevices(bus)) out += path + "\n";
    return out;
  });
  std::filesystem::remove_all(dir);
  if (!listed) GTEST_SKIP() << "cannot run as an unprivileged user here";
  EXPECT_EQ(*listed, denied + "\n" + readOnly + "\n");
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

}  // namespace
