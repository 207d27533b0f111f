#include "sim/gadget_bridge.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <system_error>
#include <utility>

#include "base/files.h"
#include "base/text.h"
#include "device/protocol.h"

namespace vantrel::sim {

using namespace std::chrono_literals;

// What the bus's listeners hand to the bridge's thread: hotplug events in
// order, and a wake-up descriptor that becomes readable with each of them
// and with each input report.
struct GadgetBridge::Inbox {
  Inbox() : wakeFd(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {
    if (!wakeFd.Valid()) throw std::system_error(errno, std::generic_category(), "eventfd");
  }
  Inbox(const Inbox&) = delete;
  Inbox& operator=(const Inbox&) = delete;

  void push(const device::HotplugEvent& event) {
    {
      std::lock_guard lock(mutex);
      events.push_back(event);
    }
    wake();
  }

  void wake() const {
    const std::uint64_t one = 1;
    // Fails only when the counter is full, and then it is readable anyway.
    [[maybe_unused]] const ssize_t ignored = ::write(wakeFd.Get(), &one, sizeof one);
  }

  // The events so far; the wake-up is reset first, so that an event or
  // report that comes meanwhile wakes the bridge again.
  std::deque<device::HotplugEvent> take() {
    std::uint64_t count = 0;
    [[maybe_unused]] const ssize_t ignored = ::read(wakeFd.Get(), &count, sizeof count);
    std::lock_guard lock(mutex);
    return std::exchange(events, {});
  }

  const base::UniqueFd wakeFd;
  std::mutex mutex;
  std::deque<device::HotplugEvent> events;
};

GadgetBridge::GadgetBridge(SimBus& bus, GadgetPort& port, NoteSink notes)
    : bus_(bus), port_(port), notes_(std::move(notes)), inbox_(std::make_shared<Inbox>()) {
  bus_.setHotplugListener([inbox = inbox_](const device::HotplugEvent& event) { inbox->push(event); });
  bus_.setInputReportListener([inbox = inbox_](const std::string&) { inbox->wake(); });
  // What is on the bus already counts as arrived. An interface whose own
  // arrival event is queued as well is taken once: the second arrival finds
  // it served.
  for (const device::HidInterfaceInfo& info : bus_.enumerate())
    inbox_->push({device::HotplugEvent::Kind::kArrival, info.path});
}

GadgetBridge::~GadgetBridge() {
  bus_.setHotplugListener({});
  bus_.setInputReportListener({});
  handle_.reset();
  if (!path_.empty()) port_.detach();
}

std::vector<pollfd> GadgetBridge::waitSet() const {
  std::vector<pollfd> set{{inbox_->wakeFd.Get(), POLLIN, 0}};
  if (!path_.empty() && port_.fd() >= 0) {
    const short events = input_.empty() ? POLLIN : POLLIN | POLLOUT;
    set.push_back({port_.fd(), events, 0});
  }
  return set;
}

base::Result<void> GadgetBridge::serve() {
  // Enough to keep up with a host, few enough to come back to the caller's
  // other descriptors soon; what is left keeps the gadget readable.
  constexpr int kReportsPerServe = 64;
  base::Result<void> ok;
  for (int served = 0; ok; ++served) {
    // Events first, and again after every report: a report can make the
    // device leave, and what the host sends after that must not reach it.
    for (const device::HotplugEvent& event : inbox_->take()) {
      ok = handle(event);
      if (!ok) break;
    }
    if (!ok) break;
    takeInput();
    ok = sendInput();
    if (!ok || path_.empty() || served == kReportsPerServe) break;
    GadgetReport output;
    const base::Result<GadgetTransfer> received = port_.receive(output);
    if (!received) {
      ok = received.error();
      break;
    }
    if (received.value() == GadgetTransfer::kNotReady) break;
    forward(output);
  }
  if (ok) return ok;
  // The gadget is of no use any more; the device is left as it is.
  handle_.reset();
  path_.clear();
  input_.clear();
  port_.detach();
  return ok;
}

base::Result<void> GadgetBridge::handle(const device::HotplugEvent& event) {
  if (event.kind == device::HotplugEvent::Kind::kArrival) {
    if (!path_.empty()) return {};
    return arrive(event.path);
  }
  if (event.path != path_) return {};
  return depart();
}

base::Result<void> GadgetBridge::arrive(const std::string& path) {
  // An interface that has left again before its arrival was handled is
  // skipped; its removal event follows.
  device::HidBus::OpenResult opened = bus_.open(path);
  if (!opened) return {};
  std::unique_ptr<device::HidDevice> handle = std::move(opened).value();
  const std::optional<device::HidAttributes> attributes = handle->attributes();
  const std::optional<std::u16string> manufacturer = handle->manufacturerString();
  const std::optional<std::u16string> product = handle->productString();
  if (!attributes || !manufacturer || !product) return {};
  const GadgetIdentity identity{.vendorId = attributes->vendorId,
                                .productId = attributes->productId,
                                .deviceRelease = attributes->versionNumber,
                                .manufacturer = base::Utf16ToUtf8(*manufacturer),
                                .product = base::Utf16ToUtf8(*product),
                                .serialNumber = kSerialNumber};
  if (base::Result<void> attached = port_.attach(identity); !attached) return attached;
  handle_ = std::move(handle);
  path_ = path;
  note("attached as " + identity.product);
  return {};
}

base::Result<void> GadgetBridge::depart() {
  // What the device sent before it left goes out before the host sees it
  // leave, as far as the host collects it in time.
  takeInput();
  base::Clock& clock = bus_.clock();
  const base::Clock::TimePoint deadline = clock.now() + kFlushLimit;
  const auto timeLeft = [&] {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
        std::max(deadline - clock.now(), base::Clock::Duration::zero()));
  };
  base::Result<void> ok;
  while (!input_.empty()) {
    const base::Result<GadgetTransfer> sent = port_.offer(input_.front());
    if (!sent) {
      ok = sent.error();
      break;
    }
    if (sent.value() == GadgetTransfer::kDone) {
      input_.pop_front();
      ++inputReports_;
      lastInput_ = clock.now();
    } else if (!port_.flush(timeLeft())) {
      break;
    }
  }
  if (ok && input_.empty()) port_.flush(timeLeft());
  if (!input_.empty()) {
    droppedInputReports_ += input_.size();
    note("the host did not collect " + std::to_string(input_.size()) +
         " input report(s) before the device left");
    input_.clear();
  }
  if (ok && lastInput_) {
    const base::Clock::Duration since = clock.now() - *lastInput_;
    if (since < kReplyGrace) clock.sleepFor(kReplyGrace - since);
  }
  lastInput_.reset();
  handle_.reset();
  path_.clear();
  if (!ok) return ok;
  if (base::Result<void> detached = port_.detach(); !detached) return detached;
  note("detached");
  return {};
}

void GadgetBridge::forward(const GadgetReport& output) {
  device::Report report{};  // report id 0
  std::copy(output.begin(), output.end(), report.begin() + device::PayloadByte(0));
  ++outputReports_;
  // A failed write is a device that dropped off the bus in the middle of
  // it: the host's report is lost, as on a real bus, and the removal event
  // is already in the inbox.
  handle_->write(report);
}

void GadgetBridge::takeInput() {
  if (!handle_) return;
  device::Report report;
  while (handle_->read(report, 0ms) == device::ReadStatus::kOk) {
    const auto payload = device::PayloadOf(report);
    input_.push_back(GadgetReport{});
    std::copy(payload.begin(), payload.end(), input_.back().begin());
    if (input_.size() > SimBus::kQueueLimit) {
      input_.pop_front();
      ++droppedInputReports_;
    }
  }
}

base::Result<void> GadgetBridge::sendInput() {
  while (!input_.empty()) {
    const base::Result<GadgetTransfer> sent = port_.offer(input_.front());
    if (!sent) return sent.error();
    if (sent.value() == GadgetTransfer::kNotReady) return {};  // waitSet() asks for room
    input_.pop_front();
    ++inputReports_;
    lastInput_ = bus_.clock().now();
  }
  return {};
}

void GadgetBridge::note(const std::string& text) const {
  if (notes_) notes_(text);
}

}  // namespace vantrel::sim
