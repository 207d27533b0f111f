#pragma once

#include <poll.h>

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "device/hid_bus.h"
#include "sim/gadget_port.h"
#include "sim/sim_bus.h"

namespace vantrel::sim {

// Serves the emulated device of a SimBus to a real USB host through a
// GadgetPort, so that the same device logic answers whether it is reached
// in-process or over USB; only the transport differs.
//
// It follows the bus's hotplug events: an arrival of an interface (the
// first one while none is served) opens a handle on it and attaches the
// gadget with that interface's identity; the removal of that interface
// detaches the gadget, so every restart or change of personality of the
// device is a real re-enumeration. Output reports from the host (64 bytes)
// are written to the handle with report id 0 in front; input reports read
// from the handle go to the host without it.
//
// Nothing in it waits for the host except when the device leaves: its last
// input reports are then given up to kFlushLimit to be collected, and a
// device that sent one less than kReplyGrace ago stays that long, as a real
// device finishes its reply before it restarts. Input reports the host does
// not collect wait in order (at most SimBus::kQueueLimit; the oldest is
// dropped beyond that).
//
// Use from one thread: poll the descriptors of waitSet() and call serve()
// when one is ready (or after changing the device). It replaces the bus's
// hotplug and input report listeners for its lifetime.
class GadgetBridge {
 public:
  static constexpr std::chrono::milliseconds kFlushLimit{250};
  // The host controller hands a report to the host's drivers a little after
  // the device side has seen it collected; a device that left at once could
  // overtake its own reply, and the host program would see only the
  // removal.
  static constexpr std::chrono::milliseconds kReplyGrace{50};
  // The serial number the gadget shows; the device has none of its own.
  static constexpr char kSerialNumber[] = "0001";

  // What the bridge did, for a log: "attached as PelionV4", ...
  using NoteSink = std::function<void(const std::string&)>;

  GadgetBridge(SimBus& bus, GadgetPort& port, NoteSink notes = {});
  ~GadgetBridge();
  GadgetBridge(const GadgetBridge&) = delete;
  GadgetBridge& operator=(const GadgetBridge&) = delete;

  // The descriptors to poll: the bridge's own wake-up (bus events and input
  // reports) and, while attached, the gadget (readable: an output report;
  // writable, asked for only while input reports wait: room for one).
  std::vector<pollfd> waitSet() const;

  // Does everything that can be done now: the bus's events in order, the
  // host's output reports to the device, the device's input reports to the
  // host. When the gadget failed, its error as the port gave it; the bridge
  // is then detached.
  base::Result<void> serve();

  // The path of the interface served now; empty when none is.
  const std::string& path() const { return path_; }
  // Output reports handed to the device, input reports sent to the host,
  // and input reports lost because the host did not collect them.
  std::uint64_t outputReports() const { return outputReports_; }
  std::uint64_t inputReports() const { return inputReports_; }
  std::uint64_t droppedInputReports() const { return droppedInputReports_; }

 private:
  struct Inbox;

  base::Result<void> handle(const device::HotplugEvent& event);
  base::Result<void> arrive(const std::string& path);
  base::Result<void> depart();
  void forward(const GadgetReport& output);
  void takeInput();
  base::Result<void> sendInput();
  void note(const std::string& text) const;

  SimBus& bus_;
  GadgetPort& port_;
  const NoteSink notes_;
  // Shared with the bus's listeners, which may still run on another thread
  // while the bridge is being destroyed.
  const std::shared_ptr<Inbox> inbox_;

  std::string path_;
  std::unique_ptr<device::HidDevice> handle_;
  std::deque<GadgetReport> input_;
  // When the last input report went to the host, on the bus's clock.
  std::optional<base::Clock::TimePoint> lastInput_;
  std::uint64_t outputReports_ = 0;
  std::uint64_t inputReports_ = 0;
  std::uint64_t droppedInputReports_ = 0;
};

}  // namespace vantrel::sim
