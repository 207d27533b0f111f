#include "device/device_link.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "base/text.h"
#include "device/device_identity.h"
#include "device/find_hid_device.h"

namespace vantrel::device {

DeviceLink::DeviceLink(HidBus& bus, LinkSettings settings)
    : bus_(bus), settings_(std::move(settings)) {}

DeviceLink::~DeviceLink() {
  std::lock_guard lock(mutex_);
  device_.reset();
}

base::Result<void> DeviceLink::FindDevice(const char* product) {
  std::lock_guard lock(mutex_);
  // The interface held so far is closed before the search, so the search
  // can open the same device again.
  device_.reset();
  personality_.clear();
  port_.clear();
  outOfStep_ = false;
  base::Result<FoundInterface> found = unitBound_ && settings_.port.empty()
                                           ? FindBoundUnit(product)
                                           : OpenDevice(bus_, product, settings_.port);
  if (!found) {
    lastError_ = found.error();
    return lastError_;
  }
  lastError_ = {};
  device_ = std::move(found.value().device);
  personality_ = product;
  port_ = std::move(found.value().port);
  return {};
}

base::Result<FoundInterface> DeviceLink::FindBoundUnit(const char* product) {
  if (unitPort_ && !unitPort_->empty()) return OpenDevice(bus_, product, *unitPort_);
  // Not known yet, or no port to know it by: the unit is the device only
  // while it is the only one.
  const std::vector<FoundDevice> present = FindDevices(bus_);
  if (present.size() > 1)
    return base::Error{base::Error::Kind::kSeveralDevices,
                       std::to_string(present.size()) + " devices are connected"};
  const bool bootloader = std::strcmp(product, kBootloaderProduct) == 0;
  if (present.size() == 1 && present.front().bootloader == bootloader) {
    HidBus::OpenResult opened = bus_.open(present.front().info.path);
    if (!opened) return opened.error();
    if (!unitPort_) unitPort_ = present.front().info.port;
    return FoundInterface{std::move(opened).value(), present.front().info.port};
  }
  if (present.empty()) {
    // The search says why nothing is there (a device this user may not
    // open, ...). One it finds came meanwhile: it is left to the next
    // search, which sees whether it is alone.
    base::Result<FoundInterface> found = OpenDevice(bus_, product);
    if (!found) return found.error();
  }
  return base::Error{base::Error::Kind::kNotFound, std::string("no ") + product + " device"};
}

// Takes effect at the next FindDevice; an open interface stays open. With nullopt the port is
// learnt from the first lone device opened.
void DeviceLink::BindUnit(std::optional<std::string> port) {
  std::lock_guard lock(mutex_);
  unitBound_ = true;
  unitPort_ = std::move(port);
}

void DeviceLink::ReleaseUnit() {
  std::lock_guard lock(mutex_);
  unitBound_ = false;
  unitPort_.reset();
}

std::optional<std::string> DeviceLink::UnitPort() const {
  std::lock_guard lock(mutex_);
  // The result is nullopt both when no unit is bound and when the port of the bound one is not
  // known yet.
  return unitBound_ ? unitPort_ : std::nullopt;
}

void DeviceLink::Disconnect() {
  std::lock_guard lock(mutex_);
  device_.reset();
  personality_.clear();
  port_.clear();
  outOfStep_ = false;
}

bool DeviceLink::ConnectApplication() { return FindDevice(kApplicationProduct).ok(); }
bool DeviceLink::ConnectBootloader() { return FindDevice(kBootloaderProduct).ok(); }

// Application mode is tried first. When both searches fail, LastError tells of the boot loader
// search, as each search replaces it.
Found DeviceLink::ConnectAny() {
  if (ConnectApplication()) return Found::kApplication;
  if (ConnectBootloader()) return Found::kBootloader;
  return Found::kNothing;
}

// Keeps the first error but passes each one to the trace. This relies on lastError_ being cleared
// when an exchange begins; an old error would otherwise hide the new one.
void DeviceLink::Failure(base::Error::Kind kind, const std::string& text) {
  // The step that failed first is why the exchange failed; what fails after
  // it (the second half of a page, the reports sent after a failed one) is
  // a consequence.
  if (!lastError_.failed()) lastError_ = {kind, text};
  TraceFailure(text);
}

void DeviceLink::TraceFailure(const std::string& text) {
  if (!trace_) return;
  TraceEvent event;
  event.kind = TraceEvent::Kind::kFailure;
  event.failure = text;
  trace_(event);
}

void DeviceLink::TraceDropped(Report report) {
  if (!trace_) return;
  TraceEvent event;
  event.kind = TraceEvent::Kind::kDropped;
  report[0] = 0;
  event.report = report;
  trace_(event);
}

bool DeviceLink::DropQueued() {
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

// Called once per exchange, while Resync may run again within it without wiping the error of an
// earlier step.
void DeviceLink::BeginExchange() {
  // LastError is about this exchange from now on.
  lastError_ = {};
  Resync();
}

void DeviceLink::Resync() {
  if (!device_) return;
  if (!DropQueued()) return;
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

bool DeviceLink::Send(const Report& report, std::size_t maskedFrom, std::size_t maskedCount) {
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

bool DeviceLink::Receive() {
  if (!device_) {
    Failure(base::Error::Kind::kNotFound, "read failed: no device");
    return false;
  }
  Report reply = input_;
  switch (device_->read(reply, settings_.readTimeout)) {
    case ReadStatus::kOk:
      // Byte 0 lies outside the payload; zeroing it keeps stored and traced replies independent of
      // what the read put there.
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

bool DeviceLink::SendCommand(std::uint8_t code) { return Send(HeaderReport(code)); }

bool DeviceLink::WriteBlock(std::span<const std::uint8_t, kBlockSize> source, std::uint8_t block) {
  std::lock_guard lock(mutex_);
  BeginExchange();
  const Report parameter = WriteParameterReport(block);
  const Report data = BlockReport(source);
  // Each report is sent even when an earlier one failed, as the device would
  // otherwise be left in the middle of a command.
  bool ok = SendCommand(kCmdWriteBlock);
  ok = Send(parameter) && ok;
  ok = Send(data) && ok;
  return ok;
}

bool DeviceLink::ReadBlock(std::uint8_t block, std::span<std::uint8_t, kBlockSize> destination) {
  std::lock_guard lock(mutex_);
  BeginExchange();
  bool ok = SendCommand(kCmdReadBlock);
  ok = Send(ReadParameterReport(block)) && ok;
  // Receive is called even after a failed send, and may then wait the full read timeout.
  ok = Receive() && ok;
  // A failed read leaves the last reply in place, and that is what the
  // caller gets.
  const Block data = BlockOf(input_);
  std::copy(data.begin(), data.end(), destination.begin());
  return ok;
}

bool DeviceLink::RequestApplication() {
  std::lock_guard lock(mutex_);
  BeginExchange();
  return SendCommand(kCmdRequestApplication);
}

bool DeviceLink::RequestBootloader() {
  std::lock_guard lock(mutex_);
  BeginExchange();
  const auto key = settings_.bootloaderKey.bytes();
  bool ok = SendCommand(kCmdRequestBootloader);
  ok = Send(KeyReport(key), kKeyByte, key.size()) && ok;
  return ok;
}

bool DeviceLink::ReadDeviceInfo() {
  std::lock_guard lock(mutex_);
  BeginExchange();
  bool ok = SendCommand(kCmdReadDeviceInfo);
  ok = Receive() && ok;
  info_ = DeviceInfoOf(input_);
  return ok;
}

std::optional<std::string> DeviceLink::ReadDeviceType() {
  std::lock_guard lock(mutex_);
  Block block{};
  // ReadBlock takes the mutex again, which a plain, non-recursive one would not allow.
  if (!ReadBlock(kDeviceTypeBlock, block)) return std::nullopt;
  // The field is single-byte text.
  return base::Latin1ToUtf8(DeviceTypeOf(block));
}

std::array<Block, 2> DeviceLink::BuildPageReports(std::span<const std::uint8_t> line) {
  std::array<Block, 2> halves{};
  for (std::size_t half = 0; half < 2; ++half) {
    const Report report = HalfPageReport(line, half);
    const auto payload = PayloadOf(report);
    std::copy(payload.begin(), payload.end(), halves[half].begin());
  }
  return halves;
}

DeviceLink::PageStatus DeviceLink::ProgramPage(std::span<const std::uint8_t> line) {
  std::lock_guard lock(mutex_);
  PageStatus result;
  std::array<std::uint8_t, 2> codes{};  // high byte, low byte
  bool answered = true;
  BeginExchange();
  for (std::size_t half = 0; half < 2; ++half) {
    // After a timeout in the first half, its late reply must not count as the answer to the
    // second.
    if (half > 0) Resync();
    const bool ok = Send(HalfPageReport(line, half)) && Receive();
    answered = answered && ok;
    result.halfAnswered[half] = ok;
    // An unanswered half leaves its code at 0, so halfAnswered is needed to tell that from a
    // reported 0.
    if (ok) codes[half] = HalfPageStatus(input_, half);
  }
  // Codes 0x12 and 0x34 give 0x1234.
  result.status = static_cast<std::uint16_t>(codes[0] << 8 | codes[1]);
  result.answered = answered;
  return result;
}

bool DeviceLink::SendBootloaderCommand(std::span<const std::uint8_t> line) {
  std::lock_guard lock(mutex_);
  BeginExchange();
  if (!Send(CommandReport(line)) || !Receive()) return false;
  if (CommandAcknowledged(input_)) return true;
  // Send and Receive went well, so lastError_ is still clear here. The refusal is not traced as a
  // failure; the trace has the reply itself.
  lastError_ = {base::Error::Kind::kBadReply,
                "the boot loader answered " +
                    base::HexBytes(std::span(&input_[kCommandStatusByte], 1))};
  return false;
}

bool DeviceLink::HasDevice() const {
  std::lock_guard lock(mutex_);
  return device_ != nullptr;
}

base::Error DeviceLink::LastError() const {
  std::lock_guard lock(mutex_);
  return lastError_;
}

std::string DeviceLink::Personality() const {
  std::lock_guard lock(mutex_);
  return personality_;
}

std::string DeviceLink::Port() const {
  std::lock_guard lock(mutex_);
  return port_;
}

DeviceInfo DeviceLink::DeviceInformation() const {
  std::lock_guard lock(mutex_);
  return info_;
}

// Decodes what ReadDeviceInfo stored last; nothing is sent to the device.
std::uint16_t DeviceLink::FirmwareVersion() const {
  std::lock_guard lock(mutex_);
  return FirmwareVersionOf(info_);
}

// The last reply that arrived, which may belong to an earlier exchange than the latest one.
Report DeviceLink::InputReport() const {
  std::lock_guard lock(mutex_);
  return input_;
}

std::unique_lock<std::recursive_timed_mutex> DeviceLink::Lock() const {
  return std::unique_lock(mutex_);
}

std::unique_lock<std::recursive_timed_mutex> DeviceLink::TryLock(
    std::chrono::milliseconds timeout) const {
  // The result may not own the mutex, so callers must test it before relying on it. A thread that
  // already holds the mutex gets it at once.
  return std::unique_lock(mutex_, timeout);
}

// An empty sink turns tracing off. The change waits for an exchange running on another thread to
// end.
void DeviceLink::SetTraceSink(TraceSink sink) {
  std::lock_guard lock(mutex_);
  trace_ = std::move(sink);
}

}  // namespace vantrel::device
