/*
 * Emulates a HID bus in memory. Its whole state sits in one State block behind one mutex, owned
 * jointly by the bus and its handles, so a handle still works after the bus is gone. Output
 * reports go from a handle's write() to the handler of the interface, input reports from
 * sendInputReport() through a queue per handle to read(). Callbacks are copied under the lock and
 * called after its release, so they may call back into the bus. attach() and detach() queue a
 * hotplug event in the same locked step as the change and deliver it afterwards.
 */
#include "sim/sim_bus.h"

#include <algorithm>
#include <deque>
#include <map>
#include <mutex>
#include <optional>

namespace vantrel::sim {

using namespace std::chrono_literals;

struct SimBus::State {
  // The clock is held by reference, so it must outlive the bus and also the handles that outlive
  // the bus.
  explicit State(base::Clock& c) : clock(c) {}

  struct Entry {
    std::string path;
    SimInterface interface;
  };
  // Keeps the path instead of a pointer to the entry, because the vector moves its entries as
  // interfaces come and go. Paths are not re-used, so a handle left over from a removed interface
  // cannot match a later arrival.
  struct OpenHandle {
    std::string path;
    std::deque<device::Report> queue;
  };

  // Callers hold `mutex`.
  const Entry* find(const std::string& path) const {
    const auto it = std::find_if(interfaces.begin(), interfaces.end(),
                                 [&](const Entry& entry) { return entry.path == path; });
    // The pointer leads into the vector and is good only until the lock is released or the list
    // changes.
    return it == interfaces.end() ? nullptr : &*it;
  }

  // Delivers the queued hotplug events one at a time without holding the
  // lock. A thread that finds another one delivering leaves its events to
  // it, so events never overtake each other and a listener that changes the
  // bus itself does not recurse.
  void deliverEvents() {
    std::unique_lock lock(mutex);
    if (delivering) return;
    delivering = true;
    while (!events.empty()) {
      const device::HotplugEvent event = std::move(events.front());
      events.pop_front();
      // Copied anew for each event, so a listener replaced between two events gets the second one.
      // With no listener the event is dropped.
      const device::HotplugListener current = listener;
      lock.unlock();
      try {
        if (current) current(event);
      } catch (...) {
        // The event whose listener threw is already off the queue and is not repeated. Clearing
        // the flag lets the next attach() or detach() deliver the events that are left.
        lock.lock();
        delivering = false;
        throw;
      }
      lock.lock();
    }
    // Cleared under the same lock that saw the queue empty: an event queued later finds nobody
    // delivering, so its own thread delivers it and it cannot get stuck.
    delivering = false;
  }

  base::Clock& clock;
  mutable std::mutex mutex;
  std::vector<Entry> interfaces;  // in enumeration order
  std::map<std::uint64_t, OpenHandle> handles;
  // Counts up without re-use, so a read() whose handle was closed cannot end up on the queue of a
  // newer handle.
  std::uint64_t nextHandle = 1;
  std::uint64_t nextPath = 0;
  std::size_t peakHandles = 0;
  std::uint64_t reportsWritten = 0;
  std::uint64_t transfers = 0;
  std::function<void(std::uint64_t)> transferListener;
  device::HotplugListener listener;
  std::function<void(const std::string&)> inputListener;
  std::deque<device::HotplugEvent> events;
  bool delivering = false;
};

// One open handle. Every operation works on a local copy of the shared
// state, because a hotplug listener running inside write() or read() may
// destroy the handle it was called on.
class SimBus::Handle final : public device::HidDevice {
 public:
  Handle(std::shared_ptr<State> state, std::uint64_t id) : state_(std::move(state)), id_(id) {}

  ~Handle() override {
    std::lock_guard lock(state_->mutex);
    // Drops the queued reports too. A read() still waiting finds its id missing at its next look
    // and returns kError.
    state_->handles.erase(id_);
  }

  std::optional<device::HidAttributes> attributes() override {
    std::lock_guard lock(state_->mutex);
    const State::Entry* entry = present();
    if (entry == nullptr) return std::nullopt;
    return entry->interface.attributes;
  }

  std::optional<std::u16string> manufacturerString() override {
    std::lock_guard lock(state_->mutex);
    const State::Entry* entry = present();
    if (entry == nullptr || entry->interface.manufacturerReadFails) return std::nullopt;
    return entry->interface.manufacturer;
  }

  std::optional<std::u16string> productString() override {
    std::lock_guard lock(state_->mutex);
    const State::Entry* entry = present();
    if (entry == nullptr || entry->interface.productReadFails) return std::nullopt;
    return entry->interface.product;
  }

  bool write(std::span<const std::uint8_t, device::kReportSize> report) override {
    const std::shared_ptr<State> state = state_;
    OutputReportHandler handler;
    std::string path;
    bool gone = false;
    std::uint64_t number = 0;
    std::function<void(std::uint64_t)> listener;
    {
      std::lock_guard lock(state->mutex);
      // Numbered before the presence check, so a write to an interface that has gone counts as a
      // transfer but not in reportsWritten.
      number = ++state->transfers;
      listener = state->transferListener;
      // present() uses members of the handle, so it has to run before the first callback, which
      // may destroy the handle.
      const State::Entry* entry = present();
      gone = entry == nullptr;
      if (!gone) {
        ++state->reportsWritten;
        handler = entry->interface.onOutputReport;
        path = entry->path;
      }
    }
    if (listener) listener(number);
    // Decided before the transfer listener ran. If that listener removed the interface, the copied
    // handler still gets the report and decides the result.
    if (gone) return false;
    if (!handler) return true;
    device::Report copy;
    std::copy(report.begin(), report.end(), copy.begin());
    return handler(path, copy);
  }

  device::ReadStatus read(std::span<std::uint8_t, device::kReportSize> report,
                          std::chrono::milliseconds timeout) override {
    const std::shared_ptr<State> state = state_;
    const std::uint64_t id = id_;
    base::Clock& clock = state->clock;
    // A zero timeout gives exactly one look at the queue, since the deadline has been reached on
    // the first pass.
    const base::Clock::TimePoint deadline = clock.now() + timeout;
    for (;;) {
      // The time is read before the queue is looked at: a report that came
      // by the deadline is delivered, even when another thread moved the
      // clock past it meanwhile (threads that share a VirtualClock do).
      const bool expired = clock.now() >= deadline;
      std::optional<device::Report> delivered;
      std::uint64_t number = 0;
      std::function<void(std::uint64_t)> listener;
      {
        std::lock_guard lock(state->mutex);
        const auto it = state->handles.find(id);
        if (it == state->handles.end()) return device::ReadStatus::kError;  // closed meanwhile
        std::deque<device::Report>& queue = it->second.queue;
        // The queue comes before the presence check, so reports sent before a removal can still be
        // read out; kError follows only once it is empty.
        if (!queue.empty()) {
          delivered = queue.front();
          queue.pop_front();
          number = ++state->transfers;
          listener = state->transferListener;
        } else if (state->find(it->second.path) == nullptr) {
          return device::ReadStatus::kError;
        }
      }
      if (delivered) {
        if (listener) listener(number);
        std::copy(delivered->begin(), delivered->end(), report.begin());
        return device::ReadStatus::kOk;
      }
      if (expired) return device::ReadStatus::kTimeout;
      const base::Clock::TimePoint now = clock.now();
      // Sleeps 1 ms, or the rest of the timeout if that is shorter: with 0.4 ms left it sleeps 0.4
      // ms. The lower bound of one clock tick covers a deadline that passed since the check, where
      // the difference would be zero or negative.
      clock.sleepFor(std::min<base::Clock::Duration>(1ms, std::max(deadline - now, base::Clock::Duration(1))));
    }
  }

 private:
  // The interface this handle is open on, or null when it has gone.
  // Callers hold the state's mutex.
  const State::Entry* present() const {
    const auto it = state_->handles.find(id_);
    return it == state_->handles.end() ? nullptr : state_->find(it->second.path);
  }

  const std::shared_ptr<State> state_;
  const std::uint64_t id_;
};

SimBus::SimBus(base::Clock& clock) : state_(std::make_shared<State>(clock)) {}

SimBus::~SimBus() = default;

std::vector<device::HidInterfaceInfo> SimBus::enumerate() {
  std::lock_guard lock(state_->mutex);
  std::vector<device::HidInterfaceInfo> list;
  list.reserve(state_->interfaces.size());
  for (const State::Entry& entry : state_->interfaces)
    list.push_back({entry.path, entry.interface.attributes.vendorId,
                    entry.interface.attributes.productId, entry.interface.port});
  return list;
}

device::HidBus::OpenResult SimBus::open(const std::string& path) {
  std::lock_guard lock(state_->mutex);
  const State::Entry* entry = state_->find(path);
  if (entry == nullptr) return base::Error{base::Error::Kind::kNotFound, path};
  if (entry->interface.openError != base::Error::Kind::kNone)
    return base::Error{entry->interface.openError, path};
  const std::uint64_t id = state_->nextHandle++;
  // Creates the entry with an empty queue, so a handle does not see reports sent before it was
  // opened.
  state_->handles[id].path = path;
  state_->peakHandles = std::max(state_->peakHandles, state_->handles.size());
  return std::unique_ptr<device::HidDevice>(std::make_unique<Handle>(state_, id));
}

bool SimBus::setHotplugListener(device::HotplugListener listener) {
  std::lock_guard lock(state_->mutex);
  // Does not wait for a delivery under way: the old listener may still be running on another
  // thread when this returns.
  state_->listener = std::move(listener);
  return true;
}

std::string SimBus::attach(SimInterface interface) {
  std::string path;
  {
    std::lock_guard lock(state_->mutex);
    path = "sim:hidraw" + std::to_string(state_->nextPath++);
    state_->interfaces.push_back({path, std::move(interface)});
    state_->events.push_back({device::HotplugEvent::Kind::kArrival, path});
  }
  state_->deliverEvents();
  // The listener may already have acted on the arrival, so the interface can be gone again by the
  // time the caller gets its path.
  return path;
}

bool SimBus::detach(const std::string& path) {
  {
    std::lock_guard lock(state_->mutex);
    auto& interfaces = state_->interfaces;
    const auto it = std::find_if(interfaces.begin(), interfaces.end(),
                                 [&](const State::Entry& entry) { return entry.path == path; });
    if (it == interfaces.end()) return false;
    // Handles open on the path stay in the map with their queues. They notice the removal because
    // find() no longer knows their path.
    interfaces.erase(it);
    state_->events.push_back({device::HotplugEvent::Kind::kRemoval, path});
  }
  state_->deliverEvents();
  return true;
}

bool SimBus::isPresent(const std::string& path) const {
  std::lock_guard lock(state_->mutex);
  return state_->find(path) != nullptr;
}

bool SimBus::sendInputReport(const std::string& path, const device::Report& report) {
  std::function<void(const std::string&)> listener;
  {
    std::lock_guard lock(state_->mutex);
    if (state_->find(path) == nullptr) return false;
    for (auto& [id, handle] : state_->handles) {
      if (handle.path != path) continue;
      handle.queue.push_back(report);
      // With 64 reports waiting, the new one makes 65 and the oldest is dropped, so a slow reader
      // loses old reports, not recent ones.
      if (handle.queue.size() > kQueueLimit) handle.queue.pop_front();
      // Set inside the loop, so it stays empty and nobody is told when no handle is open on the
      // path. The call still returns true then.
      listener = state_->inputListener;
    }
  }
  if (listener) listener(path);
  return true;
}

void SimBus::setInputReportListener(std::function<void(const std::string& path)> listener) {
  std::lock_guard lock(state_->mutex);
  state_->inputListener = std::move(listener);
}

std::size_t SimBus::openHandleCount() const {
  std::lock_guard lock(state_->mutex);
  return state_->handles.size();
}

std::size_t SimBus::peakOpenHandles() const {
  std::lock_guard lock(state_->mutex);
  return state_->peakHandles;
}

void SimBus::resetPeakOpenHandles() {
  std::lock_guard lock(state_->mutex);
  // Restarts from the handles still open, not from zero: with two open, the peak reads 2 right
  // after the reset.
  state_->peakHandles = state_->handles.size();
}

std::uint64_t SimBus::reportsWritten() const {
  std::lock_guard lock(state_->mutex);
  return state_->reportsWritten;
}

std::uint64_t SimBus::transfers() const {
  std::lock_guard lock(state_->mutex);
  return state_->transfers;
}

void SimBus::setTransferListener(std::function<void(std::uint64_t number)> listener) {
  std::lock_guard lock(state_->mutex);
  state_->transferListener = std::move(listener);
}

base::Clock& SimBus::clock() const { return state_->clock; }

}  // namespace vantrel::sim
