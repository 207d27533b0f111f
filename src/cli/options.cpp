#include "cli/options.h"

#include <charconv>
#include <map>

#include "frontend/option_reader.h"

namespace vantrel::cli {

namespace {

std::optional<double> ParseSeconds(std::string_view text) {
  double value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size() || !(value >= 0) ||
      value > 1e9)
    return std::nullopt;
  return value;
}

ParseResult Error(std::string text) { return ParseResult{std::nullopt, std::move(text)}; }

// --port and --all choose the devices of the jobs that run one per device.
std::string CheckDeviceSelection(const Options& options) {
  if (options.ports.empty() && !options.all) return {};
  if (!options.ports.empty() && options.all) return "--port and --all exclude each other";
  const bool perDevice = options.job == Job::kUpgrade || options.job == Job::kBootloaderUpgrade ||
                         options.job == Job::kVersion || options.job == Job::kRestore;
  if (!perDevice)
    return "--port and --all go with upgrade, bootloader-upgrade, version and restore";
  for (const auto& [file, name] : {std::pair{&options.logFile, "--log"},
                                   std::pair{&options.traceFile, "--trace"},
                                   std::pair{&options.transcriptFile, "--transcript"}})
    if (!file->empty()) return std::string(name) + " can not be used with --port or --all";
  for (std::size_t i = 0; i < options.ports.size(); ++i)
    for (std::size_t j = 0; j < i; ++j)
      if (options.ports[i] == options.ports[j])
        return "--port " + options.ports[i] + " is given twice";
  return {};
}

}  // namespace

ParseResult ParseOptions(const std::vector<std::string>& args) {
  Options options;
  std::optional<Job> job;
  static const std::map<std::string, Job> kJobs = {
      {"upgrade", Job::kUpgrade}, {"bootloader-upgrade", Job::kBootloaderUpgrade},
      {"version", Job::kVersion}, {"detect", Job::kDetect},
      {"monitor", Job::kMonitor}, {"restore", Job::kRestore},
      {"list", Job::kList},
  };
  // Options without a value.
  static const std::map<std::string, bool Options::*> kFlags = {
      {"--help", &Options::help},
      {"--no-color", &Options::noColor},
      {"--no-session-log", &Options::noSessionLog},
      {"--all", &Options::all},
  };

  frontend::OptionReader reader(args);
  std::string error;
  while (reader.Next()) {
    if (!reader.IsOption()) {
      const auto found = kJobs.find(reader.Word());
      if (found == kJobs.end()) return Error("unknown job '" + reader.Word() + "'");
      if (job) return Error("only one job may be given");
      job = found->second;
      continue;
    }
    const std::string& name = reader.Name();
    bool Options::*flag = frontend::LaunchFlag(name);
    if (const auto found = kFlags.find(name); found != kFlags.end()) flag = found->second;
    if (flag != nullptr) {
      if (!reader.NoValue(error)) return Error(error);
      options.*flag = true;
      continue;
    }
    const std::optional<std::string> value = reader.Value(error);
    if (!value) return Error(error);
    const std::string& v = *value;
    if (v.empty() && (name == "--log" || name == "--result-json" || name == "--trace" ||
                      name == "--transcript"))
      return Error(name + " needs a file name");
    if (name == "--session-log") {
      if (v.empty()) return Error("--session-log needs a directory name");
      options.sessionLogDir = v;
    } else if (name == "--port") {
      if (v.empty()) return Error("--port needs a port path, such as 1-1.3");
      options.ports.push_back(v);
    } else if (name == "--log") {
      options.logFile = v;
    } else if (name == "--result-json") {
      options.resultJsonFile = v;
    } else if (name == "--trace") {
      options.traceFile = v;
    } else if (name == "--transcript") {
      options.transcriptFile = v;
    } else if (name == "--duration") {
      const auto seconds = ParseSeconds(v);
      if (!seconds) return Error("--duration needs a number of seconds");
      options.durationSeconds = seconds;
    } else if (frontend::ParseLaunchOption(name, v, options, error)) {
      if (!error.empty()) return Error(error);
    } else {
      return Error("unknown option '" + name + "'");
    }
  }
  if (options.help) return ParseResult{options, {}};
  if (options.sessionLogDir && options.noSessionLog)
    return Error("--session-log and --no-session-log exclude each other");
  if (!job)
    return Error(
        "no job given: upgrade, bootloader-upgrade, restore, version, detect, monitor or list");
  options.job = *job;
  if (const std::string error = CheckDeviceSelection(options); !error.empty()) return Error(error);
  return ParseResult{options, {}};
}

std::string UsageText() {
  return R"(Usage: vantrel-cli [options] upgrade | bootloader-upgrade | restore | version | detect |
                                 monitor | list

Jobs:
  upgrade               full upgrade: back up the configuration, program the
                        firmware, restore the configuration
  bootloader-upgrade    program a device that is in boot loader mode and restore
                        a configuration backup left by an interrupted upgrade
  restore               write the configuration backup left by an interrupted
                        upgrade into a device in application mode
  version               show the firmware version and device type
  detect                look for the device once and show the title and lines
  monitor               follow device arrival and removal
  list                  one line per device present: port, mode, firmware
                        version, device type

Options:
  --log FILE                   save the whole log as RTF when the job ends
  --result-json FILE           write a summary of the job as JSON
  --trace FILE                 write every report exchanged with the device
  --session-log DIR            append every console line, with its time, to
                               the day's session-YYYY-MM-DD.log in DIR
                               (default: $XDG_STATE_HOME/vantrel, or
                               ~/.local/state/vantrel)
  --no-session-log             keep no session log
  --port PATH                  run the job on the device at this USB port path
                               (such as 1-1.3; repeatable: one job per device,
                               all at once, backups in BACKUP_DIR/PORT/)
  --all                        run the job on every device present, as --port
)" + frontend::DeviceOptionsUsage() + R"(  --duration SECONDS           monitor: stop after this time
  --no-color                   no terminal colours (also NO_COLOR)
  --help                       show this text

)" + frontend::SimulationUsage() + R"(
Exit status: 0 when the job completed (with --port or --all: on every
device), 1 when it ended early, found no device or reported a failure, 2 for
a usage error, 130 when a second interrupt stopped a job that had changed
the device (it prints how to recover).

Interrupts: before the boot loader request an upgrade stops at once; from
then until its configuration is restored it goes on, and a second interrupt
stops it at once.
)";
}

DevsimParseResult ParseDevsimOptions(const std::vector<std::string>& args) {
  DevsimOptions options;
  options.device.simulate = true;
  const auto error = [](std::string text) { return DevsimParseResult{std::nullopt, std::move(text)}; };
  frontend::OptionReader reader(args);
  std::string simError;
  while (reader.Next()) {
    if (reader.Word() == "--help") {
      options.help = true;
      continue;
    }
    if (!reader.IsOption()) return error("unexpected argument '" + reader.Word() + "'");
    const std::string& name = reader.Name();
    const std::optional<std::string> value = reader.Value(simError);
    if (!value) return error(simError);
    if (name == "--control") {
      if (value->empty()) return error("--control needs a file name");
      options.controlFile = *value;
    } else if (name.starts_with("--sim-") &&
               frontend::ParseLaunchOption(name, *value, options.device, simError)) {
      if (!simError.empty()) return error(simError);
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
)" + frontend::SimDeviceUsage() +
         R"(
On its way out it saves the device to --sim-state, if given, and says how many
reports it received.
)";
}

}  // namespace vantrel::cli
