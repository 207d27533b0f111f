#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/result.h"

namespace vantrel::device {

// Every transfer is one report of 65 bytes: byte 0 is the report id (always
// 0), bytes 1 to 64 are the payload.
inline constexpr std::size_t kReportSize = 65;
inline constexpr std::size_t kPayloadSize = 64;
using Report = std::array<std::uint8_t, kReportSize>;

struct HidAttributes {
  std::uint16_t vendorId = 0;
  std::uint16_t productId = 0;
  std::uint16_t versionNumber = 0;
};

// One HID interface as an enumeration lists it. The ids are what the system
// reports without opening the interface; discovery still reads them again
// from the opened interface.
struct HidInterfaceInfo {
  std::string path;
  std::uint16_t vendorId = 0;
  std::uint16_t productId = 0;
  // Where the device sits: the USB port path of its device ("1-1.3" on
  // Linux), or the emulated bus's own port name. A device keeps it across
  // its restarts and mode switches, as it stays in the same socket, while
  // its path changes with each arrival. Empty when the bus does not know.
  std::string port;
};

enum class ReadStatus {
  kOk,       // a report arrived
  kTimeout,  // nothing arrived within the timeout
  kError,    // the interface failed (gone, closed, I/O error)
};

// One open HID interface. Closing happens in the destructor.
class HidDevice {
 public:
  virtual ~HidDevice() = default;

  virtual std::optional<HidAttributes> attributes() = 0;
  // nullopt when the string cannot be read.
  virtual std::optional<std::u16string> manufacturerString() = 0;
  virtual std::optional<std::u16string> productString() = 0;

  // Writes one whole report, report id in byte 0. Returns false on failure.
  virtual bool write(std::span<const std::uint8_t, kReportSize> report) = 0;
  // Reads one input report into `report` with the report id (0) in byte 0.
  // On a timeout or an error `report` is left unchanged.
  virtual ReadStatus read(std::span<std::uint8_t, kReportSize> report,
                          std::chrono::milliseconds timeout) = 0;
};

struct HotplugEvent {
  enum class Kind { kArrival, kRemoval };
  Kind kind = Kind::kArrival;
  std::string path;
};

using HotplugListener = std::function<void(const HotplugEvent&)>;

// The HID interfaces of one system (real or emulated).
class HidBus {
 public:
  virtual ~HidBus() = default;

  // The interfaces present now, in enumeration order.
  virtual std::vector<HidInterfaceInfo> enumerate() = 0;
  // Opens an interface for reading and writing (never null), or says why it
  // cannot: kNotFound (no such interface), kPermissionDenied (this user may
  // not open it), kBusy (held by another program) or kIo (anything else),
  // with the path in the detail.
  using OpenResult = base::Result<std::unique_ptr<HidDevice>>;
  virtual OpenResult open(const std::string& path) = 0;
  // Reports arrivals and removals of interfaces to `listener` (replacing any
  // earlier one; an empty function stops the reports). Returns false when
  // the bus cannot report them itself (a separate monitor then does).
  virtual bool setHotplugListener(HotplugListener /*listener*/) { return false; }
};

}  // namespace vantrel::device
