#include "platform/linux/hidapi_bus.h"

#include <hidapi.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/stat.h>
#include <sys/sysmacros.h>
#endif

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstring>
#include <cwchar>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <utility>
#include <mutex>
#include <string_view>
#include <unordered_set>

#include "base/errno_error.h"
#include "base/text.h"

namespace vantrel::platform::linux {

using device::HidAttributes;
using device::HidBus;
using device::HidDevice;
using device::HidInterfaceInfo;
using device::kPayloadSize;
using device::kReportSize;
using device::ReadStatus;
using device::Report;

// hidapi keeps process-wide state (its last error, and on some platforms a
// device list) that hid_init creates and hid_exit frees. Each bus holds one
// of these and shares it with the devices it opens; hid_exit runs when the
// last one in the process is gone.
class HidapiLibrary {
 public:
  HidapiLibrary() {
    const std::lock_guard lock(Mutex());
    // A failed hid_init is not fatal: hidapi tries again on its own in
    // hid_enumerate and hid_open_path, whose failures the bus reports as
    // "nothing present" and "cannot open".
    if (Users()++ == 0) hid_init();
  }
  ~HidapiLibrary() {
    const std::lock_guard lock(Mutex());
    if (--Users() == 0) hid_exit();
  }
  HidapiLibrary(const HidapiLibrary&) = delete;
  HidapiLibrary& operator=(const HidapiLibrary&) = delete;

  // Serialises the calls that use hidapi's process-wide state, and every
  // call but a read and a write, which the library does not promise to be
  // safe beside a search on another thread: several device jobs search,
  // open and close at once.
  static std::mutex& Mutex() {
    static std::mutex mutex;
    return mutex;
  }

 private:
  static int& Users() {
    static int users = 0;
    return users;
  }
};

namespace {

// Room for the longest string a USB string descriptor can hold (126 UTF-16
// units) with plenty to spare, plus the terminating zero.
constexpr std::size_t kStringCapacity = 256;

std::u16string WideToUtf16(std::wstring_view text) {
  if constexpr (sizeof(wchar_t) == sizeof(char16_t)) {
    return std::u16string(text.begin(), text.end());
  } else {
    return base::Utf32ToUtf16(std::u32string(text.begin(), text.end()));
  }
}

// hid_read_timeout takes an int where -1 means "wait for ever"; an exchange
// must never wait for ever, so negative timeouts become "do not wait". With
// 0 it polls once and returns 0 at once when no report is queued, which is
// how the link reads off stale reports without waiting.
int TimeoutMs(std::chrono::milliseconds timeout) {
  return static_cast<int>(std::clamp<std::chrono::milliseconds::rep>(timeout.count(), 0, INT_MAX));
}

#ifdef __linux__
// The hidraw backend of hidapi 0.13 crashes when it is asked to open a node
// that opens but is not a hidraw device (a regular file, /dev/null), so the
// node's kind is checked first: a character device of the hidraw class.
bool IsHidrawNode(const std::string& path) {
  struct stat node {};
  if (::stat(path.c_str(), &node) != 0 || !S_ISCHR(node.st_mode)) return false;
  const std::string subsystem = "/sys/dev/char/" + std::to_string(major(node.st_rdev)) + ":" +
                                std::to_string(minor(node.st_rdev)) + "/subsystem";
  std::error_code error;
  const std::filesystem::path target = std::filesystem::read_symlink(subsystem, error);
  return !error && target.filename() == "hidraw";
}
#endif

// Why `path` could not be opened, asked of the system afterwards: hidapi
// keeps only a text, and its calls after the failed open may have changed
// errno.
base::Error OpenFailure(const std::string& path) {
  using Kind = base::Error::Kind;
  if (::access(path.c_str(), R_OK | W_OK) == 0) return {Kind::kIo, path + ": can not be opened"};
  // The path alone is the detail of a kind that says it all.
  const int code = errno;
  const Kind kind = base::ErrnoKind(code);
  if (kind != Kind::kIo) return {kind, path};
  return base::ErrnoError(path, code);
}

class HidapiDevice final : public HidDevice {
 public:
  HidapiDevice(std::shared_ptr<HidapiLibrary> library, hid_device* handle,
               std::optional<UsbIdentity> identity)
      : library_(std::move(library)), handle_(handle), identity_(std::move(identity)) {}
  ~HidapiDevice() override {
    const std::lock_guard lock(HidapiLibrary::Mutex());
    hid_close(handle_);
  }
  HidapiDevice(const HidapiDevice&) = delete;
  HidapiDevice& operator=(const HidapiDevice&) = delete;

  std::optional<HidAttributes> attributes() override {
    if (identity_) return identity_->attributes;
    // The record belongs to the handle; hidapi frees it in hid_close.
    const std::lock_guard lock(HidapiLibrary::Mutex());
    const hid_device_info* info = hid_get_device_info(handle_);
    if (info == nullptr) return std::nullopt;
    return HidAttributes{info->vendor_id, info->product_id, info->release_number};
  }

  std::optional<std::u16string> manufacturerString() override {
    if (identity_) return identity_->manufacturer;
    return ReadString(hid_get_manufacturer_string);
  }

  std::optional<std::u16string> productString() override {
    if (identity_) return identity_->product;
    return ReadString(hid_get_product_string);
  }

  bool write(std::span<const std::uint8_t, kReportSize> report) override {
    // Byte 0 is the report id (0: the device has a single, unnumbered
    // report), which hidapi expects in front of the payload.
    const int written = hid_write(handle_, report.data(), report.size());
    return written >= static_cast<int>(kReportSize);
  }

  ReadStatus read(std::span<std::uint8_t, kReportSize> report,
                  std::chrono::milliseconds timeout) override {
    // hidapi returns an unnumbered report without its id, so the payload is
    // read to byte 1 onwards and byte 0 stays 0. The bytes a short report
    // does not cover stay zero as well.
    Report received{};
    int count = hid_read_timeout(handle_, received.data() + 1, kPayloadSize, TimeoutMs(timeout));
#ifdef __linux__
    // The hidraw backend gives up as soon as the node reports that its
    // device has gone, even when a report that came before is still queued:
    // the reply of a device that restarts right after answering (the boot
    // loader's end command) would be lost. A node whose device has gone
    // never blocks a read: it gives the queued reports, then an error.
    if (count < 0 && DeviceGone())
      count = hid_read_timeout(handle_, received.data() + 1, kPayloadSize, -1);
#endif
    if (count == 0) return ReadStatus::kTimeout;
    if (count < 0) return ReadStatus::kError;
    std::copy(received.begin(), received.end(), report.begin());
    return ReadStatus::kOk;
  }

 private:
  using StringGetter = int (*)(hid_device*, wchar_t*, std::size_t);

  std::optional<std::u16string> ReadString(StringGetter getter) {
    std::array<wchar_t, kStringCapacity> buffer{};
    {
      const std::lock_guard lock(HidapiLibrary::Mutex());
      if (getter(handle_, buffer.data(), buffer.size()) != 0) return std::nullopt;
    }
    buffer.back() = L'\0';
    return WideToUtf16(std::wstring_view(buffer.data(), std::wcslen(buffer.data())));
  }

#ifdef __linux__
  // Whether the last read failed because the node reported a hang-up, which
  // hidraw does only once the device has gone: hidapi 0.13 records no error
  // text then, later releases one that says so.
  bool DeviceGone() {
    const wchar_t* text = hid_error(handle_);
    return text != nullptr &&
           (std::wcscmp(text, L"Success") == 0 || std::wcsstr(text, L"device disconnected") != nullptr);
  }
#endif

  std::shared_ptr<HidapiLibrary> library_;
  hid_device* handle_;
  // What the device said of itself when it was opened, when it is on USB.
  const std::optional<UsbIdentity> identity_;
};

bool IsUsbDeviceName(std::string_view name) {
  const std::size_t dash = name.find('-');
  if (dash == 0 || dash == std::string_view::npos || dash + 1 == name.size()) return false;
  const auto digit = [](char c) { return c >= '0' && c <= '9'; };
  if (!std::all_of(name.begin(), name.begin() + static_cast<std::ptrdiff_t>(dash), digit)) return false;
  char last = '-';
  for (const char c : name.substr(dash + 1)) {
    if (!digit(c) && (c != '.' || last == '.' || last == '-')) return false;
    last = c;
  }
  return last != '.';
}

// The nearest directory of `path` (itself included) named like a USB
// device, nullopt when there is none.
std::optional<std::filesystem::path> UsbDeviceAncestor(const std::filesystem::path& path) {
  for (std::filesystem::path dir = path; dir.has_relative_path(); dir = dir.parent_path()) {
    const std::string name = dir.filename().string();
    if (IsUsbDeviceName(name)) return dir;
    if (name.empty()) break;
  }
  return std::nullopt;
}

}  // namespace

std::string UsbPortOfSysfsPath(const std::string& sysfsPath) {
  const auto device = UsbDeviceAncestor(sysfsPath);
  return device ? device->filename().string() : std::string();
}

namespace {

// The sysfs directory of the USB device behind the hidraw node `node`: the
// node's class entry followed to its device's real place, and the nearest
// directory above that is named like a USB device, looked for only inside
// the tree. nullopt for a node that is not in /dev, has no entry (gone) or
// is not on USB.
std::optional<std::filesystem::path> UsbDeviceDirectoryOfHidraw(const std::string& node,
                                                                const std::filesystem::path& sysfs) {
  const std::filesystem::path path(node);
  if (path.parent_path() != "/dev" || path.filename().empty()) return std::nullopt;
  std::error_code error;
  const std::filesystem::path root = std::filesystem::canonical(sysfs, error);
  if (error) return std::nullopt;
  const std::filesystem::path device =
      std::filesystem::canonical(root / "class/hidraw" / path.filename() / "device", error);
  if (error) return std::nullopt;
  // Only the part inside the tree is searched: no directory above it, whose
  // name may happen to look like a USB device's, is taken for a port.
  const std::filesystem::path inside = device.lexically_relative(root);
  if (inside.empty() || *inside.begin() == "..") return std::nullopt;
  const auto usbDevice = UsbDeviceAncestor(inside);
  if (!usbDevice) return std::nullopt;
  return root / *usbDevice;
}

// The first line of a sysfs attribute file, nullopt when it can not be read.
std::optional<std::string> SysfsLine(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::string line;
  if (!in || !std::getline(in, line)) return std::nullopt;
  return line;
}

std::optional<std::uint16_t> SysfsHex(const std::filesystem::path& file) {
  const auto line = SysfsLine(file);
  if (!line || line->empty()) return std::nullopt;
  char* end = nullptr;
  const unsigned long value = std::strtoul(line->c_str(), &end, 16);
  if (*end != '\0' || value > 0xFFFF) return std::nullopt;
  return static_cast<std::uint16_t>(value);
}

}  // namespace

std::string UsbPortOfHidraw(const std::string& node, const std::filesystem::path& sysfs) {
  const auto directory = UsbDeviceDirectoryOfHidraw(node, sysfs);
  return directory ? directory->filename().string() : std::string();
}

std::optional<UsbIdentity> UsbIdentityOfHidraw(const std::string& node,
                                               const std::filesystem::path& sysfs) {
  const auto directory = UsbDeviceDirectoryOfHidraw(node, sysfs);
  if (!directory) return std::nullopt;
  const auto vendor = SysfsHex(*directory / "idVendor");
  const auto product = SysfsHex(*directory / "idProduct");
  const auto release = SysfsHex(*directory / "bcdDevice");
  if (!vendor || !product || !release) return std::nullopt;
  // A device without a string has no file for it.
  const auto text = [&](const char* name) {
    return base::Utf8ToUtf16(SysfsLine(*directory / name).value_or(std::string()));
  };
  return UsbIdentity{{*vendor, *product, *release}, text("manufacturer"), text("product")};
}

HidapiBus::HidapiBus() : library_(std::make_shared<HidapiLibrary>()) {}

HidapiBus::~HidapiBus() = default;

#ifdef __linux__
namespace {

// The vendor and product id of the HID device under a hidraw class entry,
// from the HID_ID line of its uevent ("HID_ID=0003:000004B4:0000E006");
// nullopt when the entry has gone meanwhile.
std::optional<std::pair<std::uint16_t, std::uint16_t>> HidIdsOf(const std::filesystem::path& entry) {
  std::ifstream in(entry / "device/uevent");
  for (std::string line; std::getline(in, line);) {
    unsigned bus = 0;
    unsigned vendor = 0;
    unsigned product = 0;
    if (std::sscanf(line.c_str(), "HID_ID=%x:%x:%x", &bus, &vendor, &product) == 3)
      return std::pair(static_cast<std::uint16_t>(vendor), static_cast<std::uint16_t>(product));
  }
  return std::nullopt;
}

// The number of a hidraw node's name ("hidraw12" gives 12).
unsigned long NodeNumber(const std::string& name) {
  return std::strtoul(name.c_str() + std::min<std::size_t>(name.size(), 6), nullptr, 10);
}

}  // namespace

// The hidraw nodes are listed from sysfs rather than through the library:
// its listing reads each device's information in a way that can fail
// badly for a device that leaves the bus in the middle of it, which is
// what devices switching mode do while other jobs search. A node that
// goes meanwhile is left out.
std::vector<HidInterfaceInfo> HidapiBus::enumerate() {
  const std::filesystem::path classDirectory = "/sys/class/hidraw";
  std::vector<std::string> names;
  std::error_code error;
  for (std::filesystem::directory_iterator it(classDirectory, error), end; !error && it != end;
       it.increment(error))
    names.push_back(it->path().filename().string());
  std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
    return NodeNumber(a) < NodeNumber(b);
  });
  std::vector<HidInterfaceInfo> interfaces;
  for (const std::string& name : names) {
    const auto ids = HidIdsOf(classDirectory / name);
    if (!ids) continue;
    const std::string node = "/dev/" + name;
    interfaces.push_back({node, ids->first, ids->second, UsbPortOfHidraw(node)});
  }
  return interfaces;
}
#else
std::vector<HidInterfaceInfo> HidapiBus::enumerate() {
  std::vector<HidInterfaceInfo> interfaces;
  const std::lock_guard lock(HidapiLibrary::Mutex());
  hid_device_info* const list = hid_enumerate(0, 0);
  // hidapi may list one interface once per usage of its report descriptor,
  // all with the same path; one entry per path is what a search needs.
  std::unordered_set<std::string_view> seen;
  for (const hid_device_info* info = list; info != nullptr; info = info->next) {
    if (info->path == nullptr || !seen.insert(info->path).second) continue;
    interfaces.push_back({info->path, info->vendor_id, info->product_id, {}});
  }
  hid_free_enumeration(list);
  return interfaces;
}
#endif

HidBus::OpenResult HidapiBus::open(const std::string& path) {
#ifdef __linux__
  if (!IsHidrawNode(path)) return base::Error{base::Error::Kind::kNotFound, path + ": no HID device"};
#endif
  hid_device* handle = nullptr;
  {
    const std::lock_guard lock(HidapiLibrary::Mutex());
    handle = hid_open_path(path.c_str());
  }
  if (handle == nullptr) return OpenFailure(path);
#ifdef __linux__
  std::optional<UsbIdentity> identity = UsbIdentityOfHidraw(path);
#else
  std::optional<UsbIdentity> identity;
#endif
  return std::unique_ptr<HidDevice>(std::make_unique<HidapiDevice>(library_, handle, std::move(identity)));
}

}  // namespace vantrel::platform::linux
