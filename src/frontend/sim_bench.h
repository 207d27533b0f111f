#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/result.h"
#include "device/bootloader_key.h"
#include "frontend/launch_options.h"
#include "sim/device_state.h"
#include "sim/sim_bus.h"
#include "sim/sim_device.h"

namespace vantrel::frontend {

// The emulated device's faults of `faults` for the device at `port`: those
// given for it and those given for every device. A late reply comes by
// default one and a half `readTimeout`s late; a unit that drops off
// mid-programming is plugged back after 2 s.
sim::SimFaults SimFaultsOf(const std::vector<SimFault>& faults,
                           std::chrono::milliseconds readTimeout, const std::string& port);

// One line of a bench file (--sim-bench): at `at` after the start, a new
// unit is plugged into `port`, the unit there is unplugged, or it is moved
// to `toPort` (unplugged, and plugged in again there). A plug with
// `again` brings back unit `unit`, unplugged before, as it was then.
struct BenchEvent {
  enum class Kind { kPlug, kUnplug, kMove };
  Kind kind = Kind::kPlug;
  base::Clock::Duration at{0};
  std::string port;
  int line = 0;
  // kPlug: the unit's number (from 1, the plugs in file order), its type
  // and version (empty: the --sim-* defaults), whether it shows its boot
  // loader (its application cut short), and its faults.
  int unit = 0;
  bool again = false;
  std::optional<std::string> type;
  std::optional<std::uint16_t> version;
  bool bootloader = false;
  std::vector<SimFault> faults;
  // kMove: the socket it goes to.
  std::string toPort;
};

// Reads a bench file's text: one event a line,
//   SECONDS PORT plug [type=TYPE] [version=A.B.C.D] [mode=bootloader] [fault=KIND[=VALUE]]...
//   SECONDS PORT plug unit=N [fault=KIND[=VALUE]]...   (unit N again, with these faults)
//   SECONDS PORT unplug
//   SECONDS PORT move PORT2
// with '#' comments and blank lines. The events in time order (lines of
// one time in file order). A malformed line, a plug into a socket that
// holds a unit at that moment, or an unplug or move of an empty one is
// refused, as is a plug of a unit that is not away then, with the reason
// "line N: ...".
base::Result<std::vector<BenchEvent>> ParseBench(std::string_view text);

// What a bench's units are made with where their line says nothing.
struct BenchDefaults {
  std::uint16_t version = 0x0015;
  std::string type = "PV4-STANDARD";
  std::optional<base::Clock::Duration> reenumerationDelay;
  device::BootloaderKey bootloaderKey;
  std::chrono::milliseconds readTimeout{1000};
};

// The emulated bench: a SimDevice for each plug, each with a configuration
// of its own (sim::UnitConfiguration of its number), plugged into, moved
// between and unplugged from the ports of `bus` at the times of its
// events, on `clock`. The bus reports each arrival and removal as a device
// event, as a real hotplug would.
//
// Thread-safe; the events run as clock tasks. A unit unplugged is gone
// for good (its SimDevice is destroyed) unless a later line plugs it in
// again.
class SimBench {
 public:
  SimBench(sim::SimBus& bus, base::Clock& clock, std::vector<BenchEvent> events,
           BenchDefaults defaults);
  ~SimBench();
  SimBench(const SimBench&) = delete;
  SimBench& operator=(const SimBench&) = delete;

  // Hears each unit's state as it is plugged in (plugged: before it
  // arrives) and as it is unplugged or the bench ends (Finish), on the
  // thread of the event.
  using UnitListener =
      std::function<void(int unit, bool plugged, const sim::DeviceState& state)>;
  void SetUnitListener(UnitListener listener);

  // Schedules every event, its time counted from now.
  void Start();
  // The events not run yet, and the clock's time of the next one.
  std::size_t EventsLeft() const;
  std::optional<base::Clock::TimePoint> NextEventTime() const;
  // The units on the bench now, by port.
  std::map<std::string, int> UnitsPlugged() const;
  // Each unit still plugged in hands its state to the listener; the units
  // stay where they are.
  void Finish();

 private:
  struct Unit {
    int number = 0;
    std::unique_ptr<sim::SimDevice> device;
  };
  void Run(const BenchEvent& event);

  sim::SimBus& bus_;
  base::Clock& clock_;
  const std::vector<BenchEvent> events_;
  const BenchDefaults defaults_;
  mutable std::mutex mutex_;
  UnitListener listener_;
  std::map<std::string, Unit> plugged_;
  // Units unplugged that a later line plugs in again, by number.
  std::map<int, Unit> away_;
  std::set<int> comesBack_;
  std::vector<base::Clock::TaskId> tasks_;
  base::Clock::TimePoint start_{0};
  std::size_t done_ = 0;
  bool started_ = false;
};

}  // namespace vantrel::frontend
