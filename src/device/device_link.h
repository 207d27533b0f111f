#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>

#include "base/result.h"
#include "device/bootloader_key.h"
#include "device/find_hid_device.h"
#include "device/hid_bus.h"
#include "device/link_trace.h"
#include "device/protocol.h"

namespace vantrel::device {

struct LinkSettings {
  // How long an exchange waits for its reply before it gives up.
  std::chrono::milliseconds readTimeout{1000};
  BootloaderKey bootloaderKey;
  // When not empty, every search of the link looks only at this port path,
  // so a link bound to one socket never finds another device, and a device
  // that comes back in another socket counts as gone. Empty: the link may
  // be bound to the unit of one job at a time instead (UnitBinding).
  std::string port;
};

// The program's one connection to the device: the open interface (or none),
// the last input report, the last device information record and a
// re-entrant lock. Every exchange holds the lock from its first report to its
// last; every exchange returns whether all its writes and its read
// succeeded, and each failure (of a connect too) is kept as LastError. A
// failed read leaves the input report as it was; ReadBlock and
// ReadDeviceInfo then hand on that earlier reply's payload, so their
// callers go by the result.
//
// A reply names no request, so the link keeps itself in step: before each
// exchange (and each half of a page) it reads off and drops the input
// reports already queued on the interface, and after a read that timed out
// it first waits for a quiet spell of one read timeout, dropping what comes
// meanwhile (at most kQuietSpellReads read timeouts in all). Each report
// dropped is traced (TraceEvent::Kind::kDropped). A connect starts in step.
class DeviceLink {
 public:
  explicit DeviceLink(HidBus& bus, LinkSettings settings = {});
  ~DeviceLink();
  DeviceLink(const DeviceLink&) = delete;
  DeviceLink& operator=(const DeviceLink&) = delete;

  // Searches for the device in the personality named by its product string
  // (kApplicationProduct or kBootloaderProduct) and keeps what it found (or
  // nothing) in place of the interface held before, which is closed. Ok
  // when the device was found; otherwise why not.
  base::Result<void> FindDevice(const char* product);
  // FindDevice in one personality: true when the device was found in it.
  bool ConnectApplication();
  bool ConnectBootloader();
  // Connects to the device in whichever personality it runs: the
  // application first, then the boot loader. What was found; kNothing when
  // neither was (LastError then says why the boot loader was not).
  Found ConnectAny();
  // Closes the interface held, if any; the link then holds nothing.
  void Disconnect();

  // The unit of a job (see UnitBinding). From BindUnit until ReleaseUnit a
  // link without a port of its own (LinkSettings::port) searches only at
  // the unit's port. `port` nullopt: the unit is not known yet, and the
  // first device a search finds becomes it. A unit the platform gives no
  // port (an empty one) can not be told from another device: while more
  // than one device with the program's identity is present, a search for
  // it finds nothing (kSeveralDevices), as does a search for a unit not
  // known yet.
  void BindUnit(std::optional<std::string> port);
  void ReleaseUnit();
  // The unit's port once it is known (empty: it has none); nullopt when
  // no unit is bound or it has not been found yet.
  std::optional<std::string> UnitPort() const;

  // Application-mode commands.
  bool WriteBlock(std::span<const std::uint8_t, kBlockSize> source, std::uint8_t block);
  bool ReadBlock(std::uint8_t block, std::span<std::uint8_t, kBlockSize> destination);
  bool RequestApplication();
  bool RequestBootloader();
  // Reads the device information record. When the read fails the record is
  // overwritten all the same, with the payload of the input report as it
  // was: the last reply of any exchange, not information.
  bool ReadDeviceInfo();
  // The device type text of block 254 (bytes 48 to 63, up to the first zero
  // byte), or nullopt when the block could not be read.
  std::optional<std::string> ReadDeviceType();

  // Boot loader exchanges. `line` is a converted image line.
  // The two 64-byte payloads of the half-page reports of a page line.
  static std::array<Block, 2> BuildPageReports(std::span<const std::uint8_t> line);
  struct PageStatus {
    // High byte: byte 1 of the reply to the first half; low byte: byte 2 of
    // the reply to the second half. A half that got no reply counts as 0.
    std::uint16_t status = 0;
    bool answered = false;  // both halves were written and answered
    std::array<bool, 2> halfAnswered{};  // each half written and answered
  };
  PageStatus ProgramPage(std::span<const std::uint8_t> line);
  // Sends a begin or end command built from line bytes 0 to 9; true when the
  // reply came and its byte 2 is 0x20 (otherwise a kBadReply failure).
  bool SendBootloaderCommand(std::span<const std::uint8_t> line);

  // State of the link.
  bool HasDevice() const;
  // Why the last exchange or connect failed: kNotFound (no device held, or
  // none found), kPermissionDenied or kBusy (found but not opened), kTimeout
  // (no reply in time), kIo (a transfer failed), kBadReply (the boot loader
  // refused a command); kNone when it succeeded. The first failure of an
  // exchange is kept for the whole of it: for ProgramPage that of the first
  // half that failed.
  base::Error LastError() const;
  // The product string of the personality the link holds (application or
  // boot loader); empty when it holds nothing.
  std::string Personality() const;
  // The port the interface held is listed at (HidInterfaceInfo::port);
  // empty when the link holds nothing or the bus does not know.
  std::string Port() const;
  DeviceInfo DeviceInformation() const;
  // The firmware version word of the device information record.
  std::uint16_t FirmwareVersion() const;
  Report InputReport() const;
  HidBus& Bus() { return bus_; }
  const LinkSettings& Settings() const { return settings_; }

  // Holds the link's lock for a caller that needs several operations in a
  // row without another user of the link coming between them.
  std::unique_lock<std::recursive_timed_mutex> Lock() const;
  // Tries to take the lock within `timeout`; the returned lock does not own
  // the mutex when the time ran out.
  std::unique_lock<std::recursive_timed_mutex> TryLock(std::chrono::milliseconds timeout) const;

  void SetTraceSink(TraceSink sink);

  // Bounds of the resynchronisation, so that a device that floods the link
  // with reports cannot hold an exchange for ever: the queued reports
  // dropped in one go, and the reads with the read timeout of a quiet spell.
  static constexpr std::size_t kMaxStaleReports = 256;
  static constexpr std::size_t kQuietSpellReads = 3;

 private:
  bool Send(const Report& report, std::size_t maskedFrom = 0, std::size_t maskedCount = 0);
  bool Receive();
  bool SendCommand(std::uint8_t code);
  // Keeps a failure as LastError, unless one came earlier in the same
  // exchange, and traces `text`.
  void Failure(base::Error::Kind kind, const std::string& text);
  void TraceFailure(const std::string& text);
  // Starts an exchange: clears LastError for it and resynchronises.
  void BeginExchange();
  // Brings the link back in step before an exchange or a page's second
  // half (see the class).
  void Resync();
  // Drops the reports queued now; false when the interface failed.
  bool DropQueued();
  void TraceDropped(Report report);
  // The search of a link bound to a job's unit.
  base::Result<FoundInterface> FindBoundUnit(const char* product);

  HidBus& bus_;
  const LinkSettings settings_;
  mutable std::recursive_timed_mutex mutex_;
  std::unique_ptr<HidDevice> device_;
  std::string personality_;
  std::string port_;
  Report input_{};
  DeviceInfo info_{};
  base::Error lastError_;
  TraceSink trace_;
  // A read timed out since the last quiet spell: its reply may still come.
  bool outOfStep_ = false;
  bool unitBound_ = false;
  std::optional<std::string> unitPort_;
};

// Binds a link to the unit of one job for the binding's life, so that every
// search of the job (its mode phases, the return after programming, the
// restore) finds that unit or nothing (DeviceLink::BindUnit).
class UnitBinding {
 public:
  UnitBinding(DeviceLink& link, std::optional<std::string> port) : link_(link) {
    link_.BindUnit(std::move(port));
  }
  ~UnitBinding() { link_.ReleaseUnit(); }
  UnitBinding(const UnitBinding&) = delete;
  UnitBinding& operator=(const UnitBinding&) = delete;

 private:
  DeviceLink& link_;
};

}  // namespace vantrel::device
