#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "frontend/option_table.h"

namespace vantrel::frontend {

struct SimFault {
  // The emulated device's port it applies to; empty: every device.
  std::string port;
  std::string kind;  // silent, unplug-at-page, page-error, ...
  std::optional<long> value;
  std::optional<long> milliseconds;  // late-reply=N:MS
};

// The highest transfer number of --sim-fault exit-at=N.
inline constexpr long kMaxExitAt = 10'000'000;

// The fault kinds the emulated device knows, and whether each takes a value.
struct FaultKind {
  const char* name;
  bool takesValue;
};
const std::vector<FaultKind>& SimFaultKinds();

// What both programs take from their command line: how to reach the device
// (the computer's HID interfaces or the emulated device) and where the
// configuration backup goes.
struct LaunchOptions {
  std::optional<std::string> backupDir;
  std::string bootloaderKeyFile;
  std::chrono::milliseconds readTimeout{1000};

  // The emulated device.
  bool simulate = false;
  enum class SimMode { kApplication, kBootloader, kAbsent };
  SimMode simMode = SimMode::kApplication;
  std::uint16_t simVersion = 0x0015;
  std::optional<std::string> simType;
  std::optional<long> simReenumMs;
  // With more than one device, the directory of the states, one file per
  // port (SimStateFile).
  std::string simStateFile;
  // How many emulated devices sit on the bus, each at a port of its own.
  int simDevices = 1;
  std::vector<SimFault> simFaults;
  bool virtualTime = false;
  // The emulated bench's file (see SimBench): units plugged in and out
  // over time instead of the devices above.
  std::string simBench;

  // A window starts in its station view (--station): one tile per socket,
  // each unit plugged in gets its own job.
  bool station = false;
};

// What both windows take beyond LaunchOptions.
struct WindowLaunchOptions : LaunchOptions {
  bool help = false;
  bool version = false;
  // Nobody is at the screen: message boxes go to standard error and are
  // closed at once, the file dialog is cancelled, and the title after
  // start-up is written to standard output.
  bool unattended = false;
};

// The most emulated devices of --sim-devices.
inline constexpr int kMaxSimDevices = 16;

// The port of the emulated device number `index` (from 0): "sim-1", ...
std::string SimPort(int index);

// Adds the fault KIND[=VALUE] (as --sim-fault takes it, a port before a
// ':' too) to `faults`; the reason when it is malformed.
std::string AddSimFault(const std::string& text, std::vector<SimFault>& faults);

// The tables of these options, for the parser and --help of each program
// (see option_table.h); their handlers fill `options`. The device link's:
// --backup-dir, --bootloader-key-file, --read-timeout-ms.
OptionTable DeviceOptionTable(LaunchOptions& options);
// The emulated device's --sim-* options.
OptionTable SimDeviceOptionTable(LaunchOptions& options);
// --simulate, the --sim-* options and --virtual-time.
OptionTable SimulationOptionTable(LaunchOptions& options);

// --station, which both windows take.
OptionEntry StationOption(LaunchOptions& options);

// A window's table: the device's options, --help, --version, --station and
// the hidden --unattended, then the window's `own` (hidden) ones, then the
// emulated device's.
OptionTable WindowOptionTable(WindowLaunchOptions& options, const OptionTable& own);

// The --help of a window program (the Linux and the Windows one), made
// from its option table.
std::string WindowHelpText(const OptionTable& table);
// The same, for a window whose table `makeTable` makes over its options.
template <typename Options, typename MakeTable>
std::string WindowHelpText(MakeTable makeTable) {
  Options unused;
  return WindowHelpText(makeTable(unused));
}

}  // namespace vantrel::frontend
