#include "cli/options.h"

#include <charconv>
#include <map>

namespace vantrel::cli {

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

std::optional<double> ParseSeconds(std::string_view text) {
  double value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size() || !(value >= 0) ||
      value > 1e9)
    return std::nullopt;
  return value;
}

ParseResult Error(std::string text) { return ParseResult{std::nullopt, std::move(text)}; }

// Takes one option of the emulated device with its value `v`. Returns
// nullopt when `name` is not such an option, otherwise an error text that is
// empty when the value was good.
std::optional<std::string> TakeSimOption(const std::string& name, const std::string& v,
                                         Options& options) {
  if (name == "--sim-mode") {
    if (v == "app")
      options.simMode = Options::SimMode::kApplication;
    else if (v == "boot")
      options.simMode = Options::SimMode::kBootloader;
    else if (v == "absent")
      options.simMode = Options::SimMode::kAbsent;
    else
      return "--sim-mode must be app, boot or absent";
  } else if (name == "--sim-version") {
    const auto version = ParseNumber<std::uint16_t>(v, 16);
    if (!version) return "--sim-version needs a hexadecimal version word such as 0x0015";
    options.simVersion = *version;
  } else if (name == "--sim-type") {
    if (v.size() > 16) return "--sim-type holds at most 16 characters";
    options.simType = v;
  } else if (name == "--sim-reenum-ms") {
    const auto ms = ParseNumber<long>(v);
    if (!ms || *ms < 0 || *ms > 600000)
      return "--sim-reenum-ms needs a number of milliseconds from 0 to 600000";
    options.simReenumMs = *ms;
  } else if (name == "--sim-state") {
    options.simStateFile = v;
  } else if (name == "--sim-fault") {
    SimFault fault;
    const auto eq = v.find('=');
    fault.kind = v.substr(0, eq);
    const FaultKind* kind = nullptr;
    for (const FaultKind& k : SimFaultKinds())
      if (fault.kind == k.name) kind = &k;
    if (kind == nullptr) return "unknown --sim-fault kind '" + fault.kind + "'";
    if (kind->takesValue) {
      const auto number =
          eq == std::string::npos ? std::nullopt : ParseNumber<long>(v.substr(eq + 1));
      if (!number || *number < 0 || *number > 0xFFFF)
        return "--sim-fault " + fault.kind + " needs a page number, as " + fault.kind + "=P";
      fault.value = number;
    } else if (eq != std::string::npos) {
      return "--sim-fault " + fault.kind + " takes no value";
    }
    options.simFaults.push_back(fault);
  } else {
    return std::nullopt;
  }
  return std::string();
}

}  // namespace

const std::vector<FaultKind>& SimFaultKinds() {
  static const std::vector<FaultKind> kinds = {
      {"silent", false},         {"unplug-at-page", true}, {"page-error", true},
      {"ignore-bootloader-request", false}, {"no-return", false},      {"reject-begin", false},
  };
  return kinds;
}

ParseResult ParseOptions(const std::vector<std::string>& args) {
  Options options;
  std::optional<Job> job;
  static const std::map<std::string, Job> kJobs = {
      {"upgrade", Job::kUpgrade}, {"bootloader-upgrade", Job::kBootloaderUpgrade},
      {"version", Job::kVersion}, {"detect", Job::kDetect},
      {"monitor", Job::kMonitor},
  };
  // Options without a value.
  static const std::map<std::string, bool Options::*> kFlags = {
      {"--help", &Options::help},
      {"--no-color", &Options::noColor},
      {"--simulate", &Options::simulate},
      {"--virtual-time", &Options::virtualTime},
  };

  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (!arg.starts_with("--")) {
      const auto found = kJobs.find(arg);
      if (found == kJobs.end()) return Error("unknown job '" + arg + "'");
      if (job) return Error("only one job may be given");
      job = found->second;
      continue;
    }
    std::string name = arg;
    std::optional<std::string> value;
    if (const auto eq = arg.find('='); eq != std::string::npos) {
      name = arg.substr(0, eq);
      value = arg.substr(eq + 1);
    }
    if (const auto flag = kFlags.find(name); flag != kFlags.end()) {
      if (value) return Error(name + " takes no value");
      options.*(flag->second) = true;
      continue;
    }
    if (!value) {
      if (i + 1 >= args.size()) return Error(name + " needs a value");
      value = args[++i];
    }
    const std::string& v = *value;
    if (name == "--log") {
      options.logFile = v;
    } else if (name == "--result-json") {
      options.resultJsonFile = v;
    } else if (name == "--trace") {
      options.traceFile = v;
    } else if (name == "--transcript") {
      options.transcriptFile = v;
    } else if (name == "--backup-dir") {
      options.backupDir = v;
    } else if (name == "--bootloader-key-file") {
      options.bootloaderKeyFile = v;
    } else if (name == "--read-timeout-ms") {
      const auto ms = ParseNumber<unsigned>(v);
      if (!ms || *ms == 0 || *ms > 60000)
        return Error("--read-timeout-ms needs a number of milliseconds from 1 to 60000");
      options.readTimeout = std::chrono::milliseconds(*ms);
    } else if (name == "--duration") {
      const auto seconds = ParseSeconds(v);
      if (!seconds) return Error("--duration needs a number of seconds");
      options.durationSeconds = seconds;
    } else if (const auto simError = TakeSimOption(name, v, options)) {
      if (!simError->empty()) return Error(*simError);
    } else {
      return Error("unknown option '" + name + "'");
    }
  }
  if (options.help) return ParseResult{options, {}};
  if (!job) return Error("no job given: upgrade, bootloader-upgrade, version, detect or monitor");
  options.job = *job;
  return ParseResult{options, {}};
}

// The options of the emulated device, shared by both programs' help.
constexpr char kSimOptionsText[] = R"(  --sim-mode app|boot|absent   its personality at start (app)
  --sim-version 0xNNNN         its firmware version (0x0015)
  --sim-type TEXT              its device type
  --sim-reenum-ms N            its re-enumeration delay in milliseconds
  --sim-state FILE             load it from FILE if it exists, save it back at
                               the end
  --sim-fault KIND[=VALUE]     silent, unplug-at-page=P, page-error=P,
                               ignore-bootloader-request, no-return,
                               reject-begin (repeatable)
)";

std::string UsageText() {
  return R"(Usage: vantrel-cli [options] upgrade | bootloader-upgrade | version | detect | monitor

Jobs:
  upgrade               full upgrade: back up the configuration, program the
                        firmware, restore the configuration
  bootloader-upgrade    program a device that is in boot loader mode and restore
                        a configuration backup left by an interrupted upgrade
  version               show the firmware version and device type
  detect                look for the device once and show the title and lines
  monitor               follow device arrival and removal

Options:
  --log FILE                   save the whole log as RTF when the job ends
  --result-json FILE           write a summary of the job as JSON
  --trace FILE                 write every report exchanged with the device
  --backup-dir DIR             directory of membuff.bin (default: the start-up
                               directory)
  --bootloader-key-file FILE   read the boot loader entry key from FILE
                               (or set VANTREL_BOOTLOADER_KEY)
  --read-timeout-ms N          how long an exchange waits for a reply (1000)
  --duration SECONDS           monitor: stop after this time
  --no-color                   no terminal colours (also NO_COLOR)
  --help                       show this text

Emulated device:
  --simulate                   use the built-in emulated device
)" + std::string(kSimOptionsText) + R"(  --virtual-time               pauses and device timing on simulated time

Exit status: 0 when the job completed, 1 when it ended early, found no
device or reported a failure, 2 for a usage error.
)";
}

DevsimParseResult ParseDevsimOptions(const std::vector<std::string>& args) {
  DevsimOptions options;
  options.device.simulate = true;
  const auto error = [](std::string text) { return DevsimParseResult{std::nullopt, std::move(text)}; };
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--help") {
      options.help = true;
      continue;
    }
    if (!arg.starts_with("--")) return error("unexpected argument '" + arg + "'");
    std::string name = arg;
    std::optional<std::string> value;
    if (const auto eq = arg.find('='); eq != std::string::npos) {
      name = arg.substr(0, eq);
      value = arg.substr(eq + 1);
    }
    if (!value) {
      if (i + 1 >= args.size()) return error(name + " needs a value");
      value = args[++i];
    }
    if (name == "--control") {
      options.controlFile = *value;
    } else if (const auto simError = TakeSimOption(name, *value, options.device)) {
      if (!simError->empty()) return error(*simError);
    } else {
      return error("unknown option '" + name + "'");
    }
  }
  return DevsimParseResult{options, {}};
}

std::string DevsimUsageText() {
  return R"(Usage: vantrel-devsim [options]

Serves the emulated Pelion device as a USB HID device of this machine, through
the kernel's USB gadget framework, until it receives SIGTERM or SIGINT. Needs
root and a USB device controller (such as the one of dummy_hcd).

Options:
  --control FILE               make FILE a named pipe and take commands from
                               it, one a line: bootloader or application
                               (restart in that mode), unplug, plug
  --help                       show this text

Emulated device:
)" + std::string(kSimOptionsText) +
         R"(
On its way out it saves the device to --sim-state, if given, and says how many
reports it received.
)";
}

}  // namespace vantrel::cli
