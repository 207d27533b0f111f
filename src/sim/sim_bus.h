#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/clock.h"
#include "device/hid_bus.h"

namespace vantrel::sim {

// Receives the output reports written to an emulated interface. Called on
// the writer's thread with no lock of the bus held; `path` is the
// interface's path. Returns whether the device took the report: false makes
// the write fail, as when a device drops off the bus in the middle of it.
using OutputReportHandler =
    std::function<bool(const std::string& path, const device::Report& report)>;

// One emulated HID interface as it is attached to a SimBus.
struct SimInterface {
  device::HidAttributes attributes;
  std::u16string manufacturer;
  std::u16string product;
  bool manufacturerReadFails = false;
  bool productReadFails = false;
  // kNone: it opens. Otherwise it is listed by the enumeration, but opening
  // it fails for this reason (kPermissionDenied: a node the user may not
  // open; kBusy: held exclusively by another program).
  base::Error::Kind openError = base::Error::Kind::kNone;
  // The port path the enumeration lists it at (HidInterfaceInfo::port).
  std::string port;
  // Empty: reports are accepted and dropped.
  OutputReportHandler onOutputReport;
};

// An emulated set of HID interfaces, behaving like hidraw:
// - every arrival gets a new path ("sim:hidraw0", "sim:hidraw1", ...), so a
//   device that re-enumerates shows under a new path;
// - each open handle has its own queue of input reports; a report a device
//   sends goes to every handle open on it at that moment (at most 64 wait
//   per handle, the oldest is dropped beyond that);
// - once an interface has gone, writes on its handles fail, and reads
//   return what was queued before it went and then ReadStatus::kError;
// - a read with nothing queued waits on the Clock in steps of 1 ms until a
//   report comes or the timeout has passed, so on a VirtualClock a silent
//   device costs only simulated time.
//
// Thread-safe. Hotplug events are delivered in the order of the changes, one
// at a time and never while the bus's lock is held, on the thread that made
// the change (or, when another thread is already delivering, by that thread).
// A listener may enumerate, open and write; it may also close a handle whose
// write or read is under way on the same thread. Handles may outlive the bus.
class SimBus final : public device::HidBus {
 public:
  static constexpr std::size_t kQueueLimit = 64;

  explicit SimBus(base::Clock& clock);
  ~SimBus() override;
  SimBus(const SimBus&) = delete;
  SimBus& operator=(const SimBus&) = delete;

  std::vector<device::HidInterfaceInfo> enumerate() override;
  OpenResult open(const std::string& path) override;
  bool setHotplugListener(device::HotplugListener listener) override;

  // Adds an interface at the end of the enumeration order, reports its
  // arrival and returns its new path.
  std::string attach(SimInterface interface);
  // Removes an interface and reports its removal; false when it was not
  // present.
  bool detach(const std::string& path);
  bool isPresent(const std::string& path) const;
  // Queues an input report (report id in byte 0) for every handle open on
  // the interface; false when it is not present.
  bool sendInputReport(const std::string& path, const device::Report& report);
  // Tells `listener` the interface's path each time an input report has
  // been queued for at least one open handle, so that a reader can wait for
  // reports without polling (replaces any earlier listener; an empty
  // function stops it). Called on the sending thread with no lock of the bus
  // held.
  void setInputReportListener(std::function<void(const std::string& path)> listener);

  // Counters for tests.
  std::size_t openHandleCount() const;
  // The most handles that were open at once since the last reset.
  std::size_t peakOpenHandles() const;
  void resetPeakOpenHandles();
  // Output reports that reached an interface, over the bus's life.
  std::uint64_t reportsWritten() const;
  // The host's transfers on the bus's handles over the bus's life, in the
  // order they start: each write (also one that fails because its interface
  // has gone) and each read that delivers a report (not one that times out
  // or fails).
  std::uint64_t transfers() const;
  // Tells `listener` the number of each transfer (from 1) as it starts,
  // before its report is handed on: on the host's thread, with no lock of
  // the bus held (replaces any earlier listener; an empty function stops
  // it).
  void setTransferListener(std::function<void(std::uint64_t number)> listener);

  base::Clock& clock() const;

 private:
  struct State;
  class Handle;

  std::shared_ptr<State> state_;
};

}  // namespace vantrel::sim
