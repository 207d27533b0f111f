#include "platform/windows/win_hid_bus.h"

#include <windows.h>
#include <cfgmgr32.h>
#include <setupapi.h>

#include "platform/windows/hid_class.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string>

#include "platform/windows/handles.h"
#include "platform/windows/usb_location.h"

namespace vantrel::platform::windows {

namespace {

using device::HidAttributes;
using device::kReportSize;
using device::ReadStatus;

// Room for the longest string a USB string descriptor holds (126 UTF-16
// units) with plenty to spare; the class library wants the size in bytes.
constexpr std::size_t kStringCapacity = 256;

// The device information set of the present HID interfaces, destroyed when
// the owner goes.
class InterfaceSet {
 public:
  explicit InterfaceSet(const GUID& guid)
      : set_(::SetupDiGetClassDevsW(&guid, nullptr, nullptr,
                                    DIGCF_PRESENT | DIGCF_DEVICEINTERFACE)) {}
  ~InterfaceSet() {
    if (Valid()) ::SetupDiDestroyDeviceInfoList(set_);
  }
  InterfaceSet(const InterfaceSet&) = delete;
  InterfaceSet& operator=(const InterfaceSet&) = delete;

  bool Valid() const { return set_ != INVALID_HANDLE_VALUE; }
  HDEVINFO Get() const { return set_; }

 private:
  HDEVINFO set_;
};

// The device path of one interface of `set`, empty when it can not be read;
// `node` gets the device node the interface belongs to (its HID collection).
std::wstring InterfacePath(HDEVINFO set, SP_DEVICE_INTERFACE_DATA& data, SP_DEVINFO_DATA& node) {
  DWORD required = 0;
  ::SetupDiGetDeviceInterfaceDetailW(set, &data, nullptr, 0, &required, nullptr);
  if (required < sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W)) return {};
  // DWORDs keep the record aligned as the structure needs.
  std::vector<DWORD> buffer((required + sizeof(DWORD) - 1) / sizeof(DWORD));
  auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_W*>(buffer.data());
  detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W);
  node.cbSize = sizeof node;
  if (!::SetupDiGetDeviceInterfaceDetailW(set, &data, detail, required, nullptr, &node))
    return {};
  return detail->DevicePath;
}

// The first location path of device node `node`, empty when it has none.
std::wstring FirstLocationPath(DEVINST node) {
  ULONG type = 0;
  ULONG size = 0;
  if (::CM_Get_DevNode_Registry_PropertyW(node, CM_DRP_LOCATION_PATHS, &type, nullptr, &size, 0) !=
          CR_BUFFER_SMALL ||
      size == 0)
    return {};
  // One more terminator than the list needs, so that a list the system
  // left unterminated still ends.
  std::vector<wchar_t> paths(size / sizeof(wchar_t) + 2, L'\0');
  if (::CM_Get_DevNode_Registry_PropertyW(node, CM_DRP_LOCATION_PATHS, &type, paths.data(), &size,
                                          0) != CR_SUCCESS ||
      type != REG_MULTI_SZ)
    return {};
  return paths.data();
}

// The USB port of the device that HID collection `node` belongs to: the
// port of the first node up the device tree whose location path ends in a
// USB device, past the node of a composite device's function. Empty for a
// device on no USB port (or one that gives no location path).
std::string UsbPortOfNode(DEVINST node) {
  // The tree of a USB device is never this deep; the bound keeps a broken
  // tree from holding the listing.
  for (int depth = 0; depth < 16; ++depth) {
    const std::string port = UsbPortOfLocationPath(Narrow(FirstLocationPath(node)));
    if (!port.empty()) return port;
    DEVINST parent = 0;
    if (::CM_Get_Parent(&parent, node, 0) != CR_SUCCESS) break;
    node = parent;
  }
  return {};
}

UniqueHandle OpenInterface(const std::wstring& path, DWORD access, DWORD flags) {
  return UniqueHandle(::CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                    nullptr, OPEN_EXISTING, flags, nullptr));
}

std::optional<HidAttributes> AttributesOf(HANDLE handle) {
  HIDD_ATTRIBUTES attributes{};
  attributes.Size = sizeof attributes;
  if (!::HidD_GetAttributes(handle, &attributes)) return std::nullopt;
  return HidAttributes{attributes.VendorID, attributes.ProductID, attributes.VersionNumber};
}

// Waits at most `timeout` for the transfer of `overlapped` to finish and
// cancels it when it does not. Returns the bytes moved, or nullopt with the
// reason in `error` (ERROR_OPERATION_ABORTED when the time ran out). The
// transfer is over when this returns, so `overlapped` and its buffer may go.
std::optional<DWORD> Finish(HANDLE handle, OVERLAPPED& overlapped,
                            std::chrono::milliseconds timeout, DWORD& error) {
  const auto ms = std::clamp<std::chrono::milliseconds::rep>(timeout.count(), 0, INFINITE - 1);
  if (::WaitForSingleObject(overlapped.hEvent, static_cast<DWORD>(ms)) != WAIT_OBJECT_0)
    ::CancelIoEx(handle, &overlapped);
  DWORD moved = 0;
  // Waits for the cancel to take effect; a transfer that finished just
  // before it still counts.
  if (::GetOverlappedResult(handle, &overlapped, &moved, TRUE)) return moved;
  error = ::GetLastError();
  return std::nullopt;
}

class WinHidDevice final : public device::HidDevice {
 public:
  explicit WinHidDevice(UniqueHandle handle)
      : handle_(std::move(handle)),
        readDone_(::CreateEventW(nullptr, TRUE, FALSE, nullptr)),
        writeDone_(::CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}

  bool Valid() const { return handle_.Valid() && readDone_.Valid() && writeDone_.Valid(); }

  std::optional<HidAttributes> attributes() override { return AttributesOf(handle_.Get()); }

  std::optional<std::u16string> manufacturerString() override {
    return ReadString(::HidD_GetManufacturerString);
  }

  std::optional<std::u16string> productString() override {
    return ReadString(::HidD_GetProductString);
  }

  bool write(std::span<const std::uint8_t, kReportSize> report) override {
    // The class driver takes the report id in byte 0 and the whole output
    // report length (65 bytes for the device) in one write.
    device::Report buffer{};
    std::copy(report.begin(), report.end(), buffer.begin());
    OVERLAPPED overlapped{};
    overlapped.hEvent = writeDone_.Get();
    ::ResetEvent(overlapped.hEvent);
    if (!::WriteFile(handle_.Get(), buffer.data(), kReportSize, nullptr, &overlapped) &&
        ::GetLastError() != ERROR_IO_PENDING)
      return false;
    DWORD error = 0;
    const auto written = Finish(handle_.Get(), overlapped, kWriteTimeout, error);
    return written && *written == kReportSize;
  }

  ReadStatus read(std::span<std::uint8_t, kReportSize> report,
                  std::chrono::milliseconds timeout) override {
    // The report arrives with its id (0) in byte 0; bytes a short report
    // does not cover stay zero.
    device::Report buffer{};
    OVERLAPPED overlapped{};
    overlapped.hEvent = readDone_.Get();
    ::ResetEvent(overlapped.hEvent);
    if (!::ReadFile(handle_.Get(), buffer.data(), kReportSize, nullptr, &overlapped) &&
        ::GetLastError() != ERROR_IO_PENDING)
      return ReadStatus::kError;
    DWORD error = 0;
    const auto got = Finish(handle_.Get(), overlapped, timeout, error);
    if (!got) return error == ERROR_OPERATION_ABORTED ? ReadStatus::kTimeout : ReadStatus::kError;
    if (*got == 0) return ReadStatus::kError;
    std::copy(buffer.begin(), buffer.end(), report.begin());
    return ReadStatus::kOk;
  }

 private:
  using StringGetter = BOOLEAN(__stdcall*)(HANDLE, PVOID, ULONG);

  std::optional<std::u16string> ReadString(StringGetter getter) {
    std::array<wchar_t, kStringCapacity> buffer{};
    if (!getter(handle_.Get(), buffer.data(), sizeof(wchar_t) * (buffer.size() - 1)))
      return std::nullopt;
    const std::wstring_view text(buffer.data(), std::wcslen(buffer.data()));
    return std::u16string(text.begin(), text.end());
  }

  UniqueHandle handle_;
  UniqueHandle readDone_;
  UniqueHandle writeDone_;
};

}  // namespace

std::vector<device::HidInterfaceInfo> WinHidBus::enumerate() {
  std::vector<device::HidInterfaceInfo> interfaces;
  GUID guid;
  ::HidD_GetHidGuid(&guid);
  const InterfaceSet set(guid);
  if (!set.Valid()) return interfaces;
  for (DWORD index = 0;; ++index) {
    SP_DEVICE_INTERFACE_DATA data{};
    data.cbSize = sizeof data;
    if (!::SetupDiEnumDeviceInterfaces(set.Get(), nullptr, &guid, index, &data)) break;
    SP_DEVINFO_DATA node{};
    const std::wstring path = InterfacePath(set.Get(), data, node);
    if (path.empty()) continue;
    device::HidInterfaceInfo info{Narrow(path), 0, 0, UsbPortOfNode(node.DevInst)};
    // Access 0: a query that opens even an interface another program holds.
    const UniqueHandle query = OpenInterface(path, 0, 0);
    if (const auto attributes = query.Valid() ? AttributesOf(query.Get()) : std::nullopt) {
      info.vendorId = attributes->vendorId;
      info.productId = attributes->productId;
    }
    interfaces.push_back(std::move(info));
  }
  return interfaces;
}

device::HidBus::OpenResult WinHidBus::open(const std::string& path) {
  using Kind = base::Error::Kind;
  if (path.empty()) return base::Error{Kind::kNotFound, "no interface path"};
  UniqueHandle handle =
      OpenInterface(Widen(path), GENERIC_READ | GENERIC_WRITE, FILE_FLAG_OVERLAPPED);
  if (!handle.Valid()) {
    const DWORD code = ::GetLastError();
    if (code == ERROR_ACCESS_DENIED) return base::Error{Kind::kPermissionDenied, path};
    if (code == ERROR_SHARING_VIOLATION) return base::Error{Kind::kBusy, path};
    if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND ||
        code == ERROR_INVALID_NAME)
      return base::Error{Kind::kNotFound, path};
    return base::Error{Kind::kIo, path + ": system error " + std::to_string(code)};
  }
  // A path that opens but is no HID interface (a file, a disk) has no HID
  // attributes.
  if (!AttributesOf(handle.Get())) return base::Error{Kind::kNotFound, path + " is no HID interface"};
  return std::unique_ptr<device::HidDevice>(MakeHidDevice(std::move(handle)));
}

std::unique_ptr<device::HidDevice> MakeHidDevice(UniqueHandle handle) {
  auto device = std::make_unique<WinHidDevice>(std::move(handle));
  if (!device->Valid()) return nullptr;
  return device;
}

}  // namespace vantrel::platform::windows
