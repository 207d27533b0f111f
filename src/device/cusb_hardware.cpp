/*
 * Talks to a HID device in fixed-size reports: opens it, reads and writes blocks, asks it to
 * change mode and programs pages. An exchange holds the recursive mutex, drops stale input with
 * Resync, then calls Send and, where a reply is due, Receive. Receive leaves the reply in input_,
 * from which the callers copy their results. A read that times out sets outOfStep_, which makes
 * the next Resync wait for the late reply. FindDevice must have opened an interface before an
 * exchange can succeed.
 */
#include "device/cusb_hardware.h"

#include <algorithm>
#include <utility>

#include "base/text.h"
#include "device/device_identity.h"
#include "device/find_hid_device.h"

namespace vantrel::device {

namespace {

// Report byte of payload byte n.
constexpr std::size_t P(std::size_t n) { return n + 1; }

// Byte 0 is not part of the payload, so 0xAA, 0x55 and the code land in bytes 1, 2 and 3; the rest
// stays zero.
Report HeaderReport(std::uint8_t code) {
  Report report{};
  report[P(0)] = 0xAA;
  report[P(1)] = 0x55;
  report[P(2)] = code;
  return report;
}

}  // namespace

CUSBHardWare::CUSBHardWare(HidBus& bus, LinkSettings settings)
    : bus_(bus), settings_(std::move(settings)) {}

CUSBHardWare::~CUSBHardWare() {
  std::lock_guard lock(mutex_);
  device_.reset();
}

base::Result<void> CUSBHardWare::FindDevice(const char* product) {
  std::lock_guard lock(mutex_);
  // The interface held so far is closed before the search, so the search
  // can open the same device again.
  device_.reset();
  personality_.clear();
  outOfStep_ = false;
  HidBus::OpenResult found = OpenDevice(bus_, product);
  if (!found) {
    lastError_ = found.error();
    return lastError_;
  }
  lastError_ = {};
  device_ = std::move(found).value();
  personality_ = product;
  return {};
}

void CUSBHardWare::Disconnect() {
  std::lock_guard lock(mutex_);
  device_.reset();
  personality_.clear();
  outOfStep_ = false;
}

bool CUSBHardWare::ConnectApplication() { return !FindDevice(kApplicationProduct); }
bool CUSBHardWare::ConnectBootloader() { return !FindDevice(kBootloaderProduct); }

void CUSBHardWare::Failure(base::Error::Kind kind, const std::string& text) {
  lastError_ = {kind, text};
  TraceFailure(text);
}

void CUSBHardWare::TraceFailure(const std::string& text) {
  if (!trace_) return;
  TraceEvent event;
  event.kind = TraceEvent::Kind::kFailure;
  event.failure = text;
  trace_(event);
}

void CUSBHardWare::TraceDropped(Report report) {
  if (!trace_) return;
  TraceEvent event;
  event.kind = TraceEvent::Kind::kDropped;
  report[0] = 0;
  event.report = report;
  trace_(event);
}

// Reads without waiting until the queue is empty. Reaching kMaxStaleReports also counts as
// success, so a device that sends without pause can not hold the caller here; a read error gives
// false. device_ must not be null.
bool CUSBHardWare::DropQueued() {
  for (std::size_t dropped = 0; dropped < kMaxStaleReports; ++dropped) {
    Report stale{};
    switch (device_->read(stale, std::chrono::milliseconds::zero())) {
      case ReadStatus::kOk:
        break;
      case ReadStatus::kTimeout:
        return true;
      case ReadStatus::kError:
        return false;
    }
    TraceDropped(stale);
  }
  return true;
}

void CUSBHardWare::Resync() {
  // Each exchange starts here: LastError is about this one from now on.
  lastError_ = {};
  if (!device_) return;
  if (!DropQueued()) return;
  // The flag is lowered before the wait, so one timeout costs at most one such wait, however it
  // ends.
  if (!std::exchange(outOfStep_, false)) return;
  // The reply that did not come in time may still be on its way: wait until
  // one read timeout passes with nothing, dropping what comes meanwhile.
  for (std::size_t wait = 0; wait < kQuietSpellReads; ++wait) {
    Report stale{};
    const ReadStatus status = device_->read(stale, settings_.readTimeout);
    if (status != ReadStatus::kOk) return;  // quiet, or the interface failed
    TraceDropped(stale);
    if (!DropQueued()) return;
  }
}

// The masked range must lie within the report and is zeroed in the trace copy only; the device
// gets the report unchanged. Tracing comes before the check for a device, so an attempt without
// one is traced too. The sink runs with the mutex held and must not wait for a thread that needs
// this object.
bool CUSBHardWare::Send(const Report& report, std::size_t maskedFrom, std::size_t maskedCount) {
  if (trace_) {
    TraceEvent event;
    event.kind = TraceEvent::Kind::kWrite;
    event.report = report;
    std::fill_n(event.report.begin() + maskedFrom, maskedCount, 0);
    event.maskedFrom = maskedFrom;
    event.maskedCount = maskedCount;
    trace_(event);
  }
  if (!device_) {
    Failure(base::Error::Kind::kNotFound, "write failed: no device");
    return false;
  }
  if (!device_->write(report)) {
    Failure(base::Error::Kind::kIo, "write failed");
    return false;
  }
  return true;
}

bool CUSBHardWare::Receive() {
  if (!device_) {
    Failure(base::Error::Kind::kNotFound, "read failed: no device");
    return false;
  }
  // Read into a copy, so that a timeout or an error leaves the last good reply in input_.
  Report reply = input_;
  switch (device_->read(reply, settings_.readTimeout)) {
    case ReadStatus::kOk:
      reply[0] = 0;
      input_ = reply;
      if (trace_) {
        TraceEvent event;
        event.kind = TraceEvent::Kind::kRead;
        event.report = input_;
        trace_(event);
      }
      return true;
    case ReadStatus::kTimeout:
      // The reply may yet arrive and would then be taken for the answer to a later command.
      outOfStep_ = true;
      Failure(base::Error::Kind::kTimeout,
              "read failed: no reply within " + std::to_string(settings_.readTimeout.count()) + " ms");
      return false;
    case ReadStatus::kError:
      break;
  }
  Failure(base::Error::Kind::kIo, "read failed");
  return false;
}

bool CUSBHardWare::SendCommand(std::uint8_t code) { return Send(HeaderReport(code)); }

bool CUSBHardWare::WriteBlock(std::span<const std::uint8_t, kBlockSize> source, std::uint8_t block) {
  std::lock_guard lock(mutex_);
  Resync();
  Report parameter{};
  parameter[P(0)] = block;
  Report data{};
  std::copy(source.begin(), source.end(), data.begin() + P(0));
  // Each report is sent even when an earlier one failed, as the device would
  // otherwise be left in the middle of a command.
  bool ok = SendCommand(kCmdWriteBlock);
  // Send stands before ok because && would skip it after a failure.
  ok = Send(parameter) && ok;
  ok = Send(data) && ok;
  return ok;
}

bool CUSBHardWare::ReadBlock(std::uint8_t block, std::span<std::uint8_t, kBlockSize> destination) {
  std::lock_guard lock(mutex_);
  Resync();
  Report parameter{};
  parameter[P(0)] = block;
  parameter[P(1)] = kBlockSize;
  bool ok = SendCommand(kCmdReadBlock);
  ok = Send(parameter) && ok;
  ok = Receive() && ok;
  // Runs after a failure too: the destination then gets whatever input_ held before, so the result
  // must be checked.
  std::copy_n(input_.begin() + P(0), kBlockSize, destination.begin());
  return ok;
}

bool CUSBHardWare::RequestApplication() {
  std::lock_guard lock(mutex_);
  Resync();
  return SendCommand(kCmdRequestApplication);
}

bool CUSBHardWare::RequestBootloader() {
  std::lock_guard lock(mutex_);
  Resync();
  Report key{};
  const auto bytes = settings_.bootloaderKey.bytes();
  std::copy(bytes.begin(), bytes.end(), key.begin() + P(0));
  bool ok = SendCommand(kCmdRequestBootloader);
  // Bytes 1 to 25, the whole key, are zeros in the trace.
  ok = Send(key, P(0), bytes.size()) && ok;
  return ok;
}

bool CUSBHardWare::ReadDeviceInfo() {
  std::lock_guard lock(mutex_);
  Resync();
  bool ok = SendCommand(kCmdReadDeviceInfo);
  ok = Receive() && ok;
  std::copy_n(input_.begin() + P(0), kDeviceInfoSize, info_.begin());
  return ok;
}

std::optional<std::string> CUSBHardWare::ReadDeviceType() {
  std::lock_guard lock(mutex_);
  Block block{};
  if (!ReadBlock(kDeviceTypeBlock, block)) return std::nullopt;
  const auto first = block.begin() + 48;
  // The text runs from byte 48 to the first zero or the end of the block; a zero at byte 48 gives
  // an empty string, not nullopt.
  const auto end = std::find(first, block.end(), 0);
  // The field is single-byte text.
  return base::Latin1ToUtf8(std::string(first, end));
}

std::array<Block, 2> CUSBHardWare::BuildPageReports(std::span<const std::uint8_t> line) {
  std::array<Block, 2> halves{};
  for (std::size_t half = 0; half < 2; ++half) {
    Block& out = halves[half];
    std::copy_n(line.begin(), 12, out.begin());
    out[12] = static_cast<std::uint8_t>(half);
    // The line needs at least 76 bytes: half 0 takes bytes 12 to 43 and half 1 bytes 44 to 75,
    // each behind the same 12-byte head and the number of the half.
    std::copy_n(line.begin() + 12 + 32 * half, 32, out.begin() + 13);
    unsigned sum = 0;
    for (std::size_t i = 0; i < 45; ++i) sum += out[i];
    // The low byte of the sum over bytes 0 to 44: a sum of 0x1234 is stored as 0x34.
    out[45] = static_cast<std::uint8_t>(sum);
  }
  return halves;
}

CUSBHardWare::PageStatus CUSBHardWare::ProgramPage(std::span<const std::uint8_t> line) {
  std::lock_guard lock(mutex_);
  const auto halves = BuildPageReports(line);
  PageStatus result;
  std::uint8_t high = 0;
  std::uint8_t low = 0;
  bool answered = true;
  for (std::size_t half = 0; half < 2; ++half) {
    Report report{};
    std::copy(halves[half].begin(), halves[half].end(), report.begin() + 1);
    Resync();
    const bool ok = Send(report) && Receive();
    answered = answered && ok;
    result.halfAnswered[half] = ok;
    if (!ok) continue;
    if (half == 0)
      high = input_[1];
    else
      low = input_[2];
  }
  // The first answer gives the high byte and the second the low one: 0x12 and 0x34 make 0x1234.
  result.status = static_cast<std::uint16_t>(high << 8 | low);
  result.answered = answered;
  return result;
}

bool CUSBHardWare::SendBootloaderCommand(std::span<const std::uint8_t> line) {
  std::lock_guard lock(mutex_);
  Resync();
  Report report{};
  // The line must hold at least 10 bytes; the rest of the report stays zero.
  std::copy_n(line.begin(), 10, report.begin() + 1);
  if (!Send(report) || !Receive()) return false;
  if (input_[2] == kStatusOk) return true;
  lastError_ = {base::Error::Kind::kBadReply,
                "the boot loader answered " + base::HexBytes(std::span(&input_[2], 1))};
  return false;
}

// Tells that an interface is held, not that the device still answers: a failed read or write does
// not close it.
bool CUSBHardWare::HasDevice() const {
  std::lock_guard lock(mutex_);
  return device_ != nullptr;
}

base::Error CUSBHardWare::LastError() const {
  std::lock_guard lock(mutex_);
  return lastError_;
}

std::string CUSBHardWare::Personality() const {
  std::lock_guard lock(mutex_);
  return personality_;
}

DeviceInfo CUSBHardWare::DeviceInformation() const {
  std::lock_guard lock(mutex_);
  return info_;
}

std::uint16_t CUSBHardWare::FirmwareVersion() const {
  std::lock_guard lock(mutex_);
  // Low byte first: 0x34 in info_[1] and 0x12 in info_[2] give 0x1234.
  return static_cast<std::uint16_t>(info_[1] | info_[2] << 8);
}

Report CUSBHardWare::InputReport() const {
  std::lock_guard lock(mutex_);
  return input_;
}

// Lets a caller keep other threads out over several calls; its own calls still get in, as the
// mutex is recursive.
std::unique_lock<std::recursive_timed_mutex> CUSBHardWare::Lock() const {
  return std::unique_lock(mutex_);
}

std::unique_lock<std::recursive_timed_mutex> CUSBHardWare::TryLock(
    std::chrono::milliseconds timeout) const {
  return std::unique_lock(mutex_, timeout);
}

void CUSBHardWare::SetTraceSink(TraceSink sink) {
  std::lock_guard lock(mutex_);
  trace_ = std::move(sink);
}

}  // namespace vantrel::device
