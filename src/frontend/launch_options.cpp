#include "frontend/launch_options.h"

#include <charconv>
#include <map>

namespace vantrel::frontend {

namespace {

// Whole-text number in the given base; "0x" allowed for base 16 only.
template <typename T>
std::optional<T> ParseNumber(std::string_view text, int base = 10) {
  if (base == 16 && (text.starts_with("0x") || text.starts_with("0X"))) text.remove_prefix(2);
  T value{};
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, base);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::string ParseFault(std::string text, LaunchOptions& options) {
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
  options.simFaults.push_back(fault);
  return {};
}

}  // namespace

std::string SimPort(int index) { return "sim-" + std::to_string(index + 1); }

const std::vector<FaultKind>& SimFaultKinds() {
  static const std::vector<FaultKind> kinds = {
      {"silent", false},         {"unplug-at-page", true}, {"page-error", true},
      {"ignore-bootloader-request", false}, {"no-return", false},      {"reject-begin", false},
      {"exit-at", true}, {"late-reply", true},
  };
  return kinds;
}

bool LaunchOptions::*LaunchFlag(std::string_view name) {
  if (name == "--simulate") return &LaunchOptions::simulate;
  if (name == "--virtual-time") return &LaunchOptions::virtualTime;
  return nullptr;
}

bool ParseLaunchOption(std::string_view name, const std::string& v, LaunchOptions& options,
                       std::string& error) {
  error.clear();
  // An empty name would silently mean "none" or "here": refused.
  if (v.empty() && (name == "--backup-dir" || name == "--bootloader-key-file" ||
                    name == "--sim-state")) {
    error = std::string(name) +
            (name == "--backup-dir" ? " needs a directory name" : " needs a file name");
    return true;
  }
  if (name == "--backup-dir") {
    options.backupDir = v;
  } else if (name == "--bootloader-key-file") {
    options.bootloaderKeyFile = v;
  } else if (name == "--read-timeout-ms") {
    const auto ms = ParseNumber<unsigned>(v);
    if (!ms || *ms == 0 || *ms > 60000)
      error = "--read-timeout-ms needs a number of milliseconds from 1 to 60000";
    else
      options.readTimeout = std::chrono::milliseconds(*ms);
  } else if (name == "--sim-mode") {
    if (v == "app")
      options.simMode = LaunchOptions::SimMode::kApplication;
    else if (v == "boot")
      options.simMode = LaunchOptions::SimMode::kBootloader;
    else if (v == "absent")
      options.simMode = LaunchOptions::SimMode::kAbsent;
    else
      error = "--sim-mode must be app, boot or absent";
  } else if (name == "--sim-version") {
    const auto version = ParseNumber<std::uint16_t>(v, 16);
    if (!version)
      error = "--sim-version needs a hexadecimal version word such as 0x0015";
    else
      options.simVersion = *version;
  } else if (name == "--sim-type") {
    if (v.size() > 16)
      error = "--sim-type holds at most 16 characters";
    else
      options.simType = v;
  } else if (name == "--sim-reenum-ms") {
    const auto ms = ParseNumber<long>(v);
    if (!ms || *ms < 0 || *ms > 600000)
      error = "--sim-reenum-ms needs a number of milliseconds from 0 to 600000";
    else
      options.simReenumMs = *ms;
  } else if (name == "--sim-devices") {
    const auto count = ParseNumber<int>(v);
    if (!count || *count < 1 || *count > kMaxSimDevices)
      error = "--sim-devices needs a number from 1 to " + std::to_string(kMaxSimDevices);
    else
      options.simDevices = *count;
  } else if (name == "--sim-state") {
    options.simStateFile = v;
  } else if (name == "--sim-fault") {
    error = ParseFault(v, options);
  } else {
    return false;
  }
  return true;
}

std::string DeviceOptionsUsage() {
  return R"(  --backup-dir DIR             directory of membuff.bin (default: the start-up
                               directory)
  --bootloader-key-file FILE   read the boot loader entry key from FILE
                               (or set VANTREL_BOOTLOADER_KEY)
  --read-timeout-ms N          how long an exchange waits for a reply (1000)
)";
}

std::string SimDeviceUsage() {
  return R"(  --sim-mode app|boot|absent   its personality at start (app)
  --sim-version 0xNNNN         its firmware version (0x0015)
  --sim-type TEXT              its device type
  --sim-reenum-ms N            its re-enumeration delay in milliseconds
  --sim-state FILE             load it from FILE if it exists, keep it there
                               as it changes (with --sim-devices: a
                               directory, one file PORT.state per device)
  --sim-devices N              N emulated devices, at ports sim-1 to sim-N
  --sim-fault [PORT:]KIND[=VALUE]
                               the fault of one device (default: all):
                               silent, unplug-at-page=P, page-error=P,
                               ignore-bootloader-request, no-return,
                               reject-begin, exit-at=N (the process ends
                               as the host starts its Nth transfer),
                               late-reply=N[:MS] (the Nth reply MS ms late,
                               by default one and a half read timeouts)
                               (repeatable)
)";
}

std::string SimulationUsage() {
  return "Emulated device:\n"
         "  --simulate                   use the built-in emulated device\n" +
         SimDeviceUsage() +
         "  --virtual-time               pauses and device timing on simulated time\n";
}

}  // namespace vantrel::frontend
