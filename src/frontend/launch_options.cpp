#include "frontend/launch_options.h"

#include <charconv>

namespace vantrel::frontend {

namespace {

// Whole-text number in the given base; "0x" allowed for base 16 only.
template <typename T>
std::optional<T> ParseNumber(std::string_view text, int base = 10) {
  // from_chars does not accept the prefix, so it is cut off first: "0x0015" is read as "0015" and
  // gives 21, while "0x" alone becomes empty and is refused below.
  if (base == 16 && (text.starts_with("0x") || text.starts_with("0X"))) text.remove_prefix(2);
  T value{};
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, base);
  // from_chars stops at the first character that does not fit, so the end check is what refuses
  // "12ms". A value too large for T sets ec, and a leading space or '+' is not skipped but fails.
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::string ParseFault(std::string text, std::vector<SimFault>& faults) {
  SimFault fault;
  // PORT:KIND[=VALUE] gives the fault to one device; no kind has a ':'.
  if (const auto colon = text.find(':'); colon < text.find('=')) {
    fault.port = text.substr(0, colon);
    text.erase(0, colon + 1);
    if (fault.port.empty()) return "--sim-fault PORT:KIND needs a port before the ':'";
  }
  const auto eq = text.find('=');
  fault.kind = text.substr(0, eq);
  const FaultKind* kind = nullptr;
  for (const FaultKind& k : SimFaultKinds())
    if (fault.kind == k.name) kind = &k;
  if (kind == nullptr) return "unknown --sim-fault kind '" + fault.kind + "'";
  if (fault.kind == "exit-at") {
    const auto number =
        eq == std::string::npos ? std::nullopt : ParseNumber<long>(text.substr(eq + 1));
    if (!number || *number < 1 || *number > kMaxExitAt)
      return "--sim-fault exit-at needs a transfer number from 1 to " +
             std::to_string(kMaxExitAt) + ", as exit-at=N";
    fault.value = number;
  } else if (fault.kind == "late-reply") {
    // N[:MS]: the reply counted from the start, and how late it comes.
    const std::string value = eq == std::string::npos ? std::string() : text.substr(eq + 1);
    const auto colon = value.find(':');
    const auto number = ParseNumber<long>(value.substr(0, colon));
    if (colon != std::string::npos) fault.milliseconds = ParseNumber<long>(value.substr(colon + 1));
    const bool msOk = colon == std::string::npos ||
                      (fault.milliseconds && *fault.milliseconds >= 1 && *fault.milliseconds <= 600000);
    if (!number || *number < 1 || *number > 0xFFFF || !msOk)
      return "--sim-fault late-reply needs a reply number from 1 to 65535 and, if given, a delay "
             "of 1 to 600000 ms, as late-reply=N or late-reply=N:MS";
    fault.value = number;
  } else if (kind->takesValue) {
    const auto number =
        eq == std::string::npos ? std::nullopt : ParseNumber<long>(text.substr(eq + 1));
    if (!number || *number < 0 || *number > 0xFFFF)
      return "--sim-fault " + fault.kind + " needs a page number, as " + fault.kind + "=P";
    fault.value = number;
  } else if (eq != std::string::npos) {
    return "--sim-fault " + fault.kind + " takes no value";
  }
  faults.push_back(fault);
  return {};
}

std::string ParseReadTimeout(const std::string& value, LaunchOptions& options) {
  // Parsed as unsigned, so a minus sign already fails here; zero parses and needs its own test.
  const auto ms = ParseNumber<unsigned>(value);
  if (!ms || *ms == 0 || *ms > 60000)
    return "--read-timeout-ms needs a number of milliseconds from 1 to 60000";
  options.readTimeout = std::chrono::milliseconds(*ms);
  return {};
}

std::string ParseMode(const std::string& value, LaunchOptions& options) {
  if (value == "app")
    options.simMode = LaunchOptions::SimMode::kApplication;
  else if (value == "boot")
    options.simMode = LaunchOptions::SimMode::kBootloader;
  else if (value == "absent")
    options.simMode = LaunchOptions::SimMode::kAbsent;
  else
    return "--sim-mode must be app, boot or absent";
  return {};
}

std::string ParseVersion(const std::string& value, LaunchOptions& options) {
  // The 16-bit type sets the range: "0x10000" overflows and is refused. The prefix is optional, so
  // "15" also means 0x15.
  const auto version = ParseNumber<std::uint16_t>(value, 16);
  if (!version) return "--sim-version needs a hexadecimal version word such as 0x0015";
  options.simVersion = *version;
  return {};
}

std::string ParseType(const std::string& value, LaunchOptions& options) {
  // The limit equals the device type field, kDeviceTypeLength; a text of exactly 16 bytes fits, as
  // that field needs no terminating zero.
  if (value.size() > 16) return "--sim-type holds at most 16 characters";
  options.simType = value;
  return {};
}

std::string ParseReenumeration(const std::string& value, LaunchOptions& options) {
  const auto ms = ParseNumber<long>(value);
  // Zero is a valid delay, distinct from simReenumMs left empty when the option is not given.
  if (!ms || *ms < 0 || *ms > 600000)
    return "--sim-reenum-ms needs a number of milliseconds from 0 to 600000";
  options.simReenumMs = *ms;
  return {};
}

std::string ParseDeviceCount(const std::string& value, LaunchOptions& options) {
  const auto count = ParseNumber<int>(value);
  if (!count || *count < 1 || *count > kMaxSimDevices)
    return "--sim-devices needs a number from 1 to " + std::to_string(kMaxSimDevices);
  options.simDevices = *count;
  return {};
}

}  // namespace

std::string AddSimFault(const std::string& text, std::vector<SimFault>& faults) {
  return ParseFault(text, faults);
}

std::string SimPort(int index) { return "sim-" + std::to_string(index + 1); }

const std::vector<FaultKind>& SimFaultKinds() {
  // Built once, on the first call, and kept until the program ends, so the pointer ParseFault
  // takes into it stays valid. A kind added with true is read as a page number unless ParseFault
  // gets a branch for it.
  static const std::vector<FaultKind> kinds = {
      {"silent", false},         {"unplug-at-page", true}, {"page-error", true},
      {"ignore-bootloader-request", false}, {"no-return", false},      {"reject-begin", false},
      {"exit-at", true}, {"late-reply", true},
  };
  return kinds;
}

// The handlers hold a reference to `options`, so it must outlive the returned table.
OptionTable DeviceOptionTable(LaunchOptions& options) {
  return {
      {"--backup-dir", "DIR", "directory of membuff.bin (default: the start-up\ndirectory)",
       "Options", SetName(options.backupDir, "--backup-dir", "directory")},
      {"--bootloader-key-file", "FILE",
       "read the boot loader entry key from FILE\n(or set VANTREL_BOOTLOADER_KEY)", "Options",
       SetName(options.bootloaderKeyFile, "--bootloader-key-file")},
      {"--read-timeout-ms", "N", "how long an exchange waits for a reply (1000)", "Options",
       [&options](const std::string& value) { return ParseReadTimeout(value, options); }},
  };
}

OptionTable SimDeviceOptionTable(LaunchOptions& options) {
  const std::string section = "Emulated device";
  return {
      {"--sim-mode", "app|boot|absent", "its personality at start (app)", section,
       [&options](const std::string& value) { return ParseMode(value, options); }},
      {"--sim-version", "0xNNNN", "its firmware version (0x0015)", section,
       [&options](const std::string& value) { return ParseVersion(value, options); }},
      {"--sim-type", "TEXT", "its device type", section,
       [&options](const std::string& value) { return ParseType(value, options); }},
      {"--sim-reenum-ms", "N", "its re-enumeration delay in milliseconds", section,
       [&options](const std::string& value) { return ParseReenumeration(value, options); }},
      {"--sim-state", "FILE",
       "load it from FILE if it exists, keep it there\nas it changes (with --sim-devices: a\n"
       "directory, one file PORT.state per device)",
       section, SetName(options.simStateFile, "--sim-state")},
      {"--sim-devices", "N", "N emulated devices, at ports sim-1 to sim-N", section,
       [&options](const std::string& value) { return ParseDeviceCount(value, options); }},
      {"--sim-fault", "[PORT:]KIND[=VALUE]",
       "the fault of one device (default: all):\n"
       "silent, unplug-at-page=P, page-error=P,\n"
       "ignore-bootloader-request, no-return,\n"
       "reject-begin, exit-at=N (the process ends\n"
       "as the host starts its Nth transfer),\n"
       "late-reply=N[:MS] (the Nth reply MS ms late,\n"
       "by default one and a half read timeouts)\n"
       "(repeatable)",
       section,
       [&options](const std::string& value) { return ParseFault(value, options.simFaults); }},
  };
}

OptionTable SimulationOptionTable(LaunchOptions& options) {
  OptionTable table = {{"--simulate", "", "use the built-in emulated device", "Emulated device",
                        SetFlag(options.simulate)}};
  Add(table, SimDeviceOptionTable(options));
  table.push_back({"--sim-bench", "FILE",
                   "units plugged in and out over time, one event\na line (see README: Stations); "
                   "with --sim-state\nDIR/ each unit N's state goes to\n"
                   "DIR/unit-N.plugged.state and DIR/unit-N.state",
                   "Emulated device", SetName(options.simBench, "--sim-bench")});
  table.push_back({"--virtual-time", "", "pauses and device timing on simulated time",
                   "Emulated device", SetFlag(options.virtualTime)});
  return table;
}

OptionEntry StationOption(LaunchOptions& options) {
  return {"--station", "",
          "start in the station view: one tile per socket,\n"
          "each unit plugged in gets its own job",
          "Options", SetFlag(options.station)};
}

OptionTable WindowOptionTable(WindowLaunchOptions& o, const OptionTable& own) {
  OptionTable table = DeviceOptionTable(o);
  Add(table, {
      HelpOption(o.help),
      VersionOption(o.version),
      StationOption(o),
      {"--unattended", "", "", "Options", SetFlag(o.unattended)},
  });
  Add(table, own);
  Add(table, SimulationOptionTable(o));
  return table;
}

std::string WindowHelpText(const OptionTable& table) {
  return "Usage: vantrel [options]\n"
         "\n"
         "The Vantrel window: upgrade the firmware of a Pelion device, read its\n"
         "version, and follow its connection.\n"
         "\n" +
         OptionsHelp(table) +
         "\n"
         "Exit status: 0 when the window was closed, 1 when another copy runs or\n"
         "the program could not start, 2 for a usage error.\n";
}

}  // namespace vantrel::frontend
