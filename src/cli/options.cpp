#include "cli/options.h"

#include <algorithm>
#include <charconv>
#include <set>

#include "base/local_time.h"
#include "frontend/option_table.h"

namespace vantrel::cli {

namespace {

// The whole text has to be one number: "2.5" gives 2.5, while "5s" is refused because parsing
// stops at the "s". from_chars skips no leading blank and takes no leading plus sign, so those
// fail too.
std::optional<double> ParseSeconds(std::string_view text) {
  double value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars also reads "nan" and "inf". Writing the lower bound as !(value >= 0) refuses NaN
  // along with negatives, which value < 0 would let through; the upper bound of 1e9 refuses
  // infinity.
  if (text.empty() || ec != std::errc() || end != text.data() + text.size() || !(value >= 0) ||
      value > 1e9)
    return std::nullopt;
  return value;
}

// What an option says when it is given with a job that does not take it
// (JobEntry::options); with `job` set, only with that job. The first that
// names the option speaks.
struct Refusal {
  std::vector<std::string> options;
  std::optional<Job> job;
  std::string text;
};

const std::vector<Refusal>& Refusals() {
  static const std::vector<Refusal> kRefusals = {
      {{"--all"}, Job::kHistory, "--all does not go with history; --port chooses the ports it lists"},
      {{"--no-history"}, Job::kHistory, "--no-history does not go with history"},
      {{"--port", "--all"},
       std::nullopt,
       "--port and --all go with upgrade, bootloader-upgrade, version, restore, "
       "discard-record and station (--port also with history)"},
      {{"--since"}, std::nullopt, "--since goes with history"},
      {{"--json", "--csv"}, std::nullopt, "--json and --csv go with history"},
      {{"--from-history"}, std::nullopt, "--from-history goes with restore and bootloader-upgrade"},
      {{"--until-idle"}, std::nullopt, "--until-idle goes with station"},
  };
  return kRefusals;
}

const JobEntry& EntryOf(Job job) {
  const auto& jobs = CliJobTable();
  return *std::find_if(jobs.begin(), jobs.end(), [job](const JobEntry& e) { return e.job == job; });
}

// The first option of `given` that the job does not take, refused.
std::string CheckJobOptions(Job job, const std::set<std::string>& given) {
  const std::vector<std::string>& takes = EntryOf(job).options;
  for (const Refusal& refusal : Refusals()) {
    if (refusal.job && refusal.job != job) continue;
    for (const std::string& option : refusal.options)
      if (given.contains(option) && std::find(takes.begin(), takes.end(), option) == takes.end())
        return refusal.text;
  }
  return {};
}

// The options that exclude each other, or that a job of several devices
// can not take.
std::string CheckAcrossOptions(const Options& options) {
  if (!options.ports.empty() && options.all) return "--port and --all exclude each other";
  if (options.job != Job::kHistory) {
    for (const auto& [file, name] : {std::pair{&options.logFile, "--log"},
                                     std::pair{&options.traceFile, "--trace"},
                                     std::pair{&options.transcriptFile, "--transcript"}})
      if ((!options.ports.empty() || options.all) && !file->empty())
        return std::string(name) + " can not be used with --port or --all";
    for (std::size_t i = 0; i < options.ports.size(); ++i)
      for (std::size_t j = 0; j < i; ++j)
        if (options.ports[i] == options.ports[j])
          return "--port " + options.ports[i] + " is given twice";
  }
  if (options.historyFile && options.noHistory) return "--history and --no-history exclude each other";
  if (options.json && options.csv) return "--json and --csv exclude each other";
  if (options.fromHistory && options.noHistory)
    return "--from-history reads the history; it does not go with --no-history";
  // --from-history writes one recorded configuration into one unit, as the
  // jobs that restore a backup do.
  if (options.fromHistory && (options.all || options.ports.size() > 1))
    return "--from-history writes one device: --port may be given once, --all not at all";
  return {};
}

}  // namespace

frontend::OptionTable CliOptionTable(Options& o) {
  const auto duration = [&o](const std::string& value) {
    o.durationSeconds = ParseSeconds(value);
    return o.durationSeconds ? std::string() : "--duration needs a number of seconds";
  };
  const auto since = [&o](const std::string& value) {
    o.since = base::ParseLocalTime(value);
    return o.since ? std::string()
                   : "--since needs a date in local time: YYYY-MM-DD or YYYY-MM-DDTHH:MM[:SS]";
  };
  const auto fromHistory = [&o](const std::string& value) {
    std::int64_t id = 0;
    const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), id);
    if (value.empty() || ec != std::errc() || end != value.data() + value.size() || id < 1)
      return std::string("--from-history needs the number of a job in the history (see history)");
    o.fromHistory = id;
    return std::string();
  };
  const auto port = [&o](const std::string& value) {
    if (value.empty()) return std::string("--port needs a port path, such as 1-1.3");
    o.ports.push_back(value);
    return std::string();
  };
  frontend::OptionTable table = {
      {"--log", "FILE", "save the whole log as RTF when the job ends", "Options",
       frontend::SetName(o.logFile, "--log")},
      {"--result-json", "FILE", "write a summary of the job as JSON", "Options",
       frontend::SetName(o.resultJsonFile, "--result-json")},
      {"--trace", "FILE", "write every report exchanged with the device", "Options",
       frontend::SetName(o.traceFile, "--trace")},
      {"--transcript", "FILE", "", "Options", frontend::SetName(o.transcriptFile, "--transcript")},
      {"--session-log", "DIR",
       "append every console line, with its time, to\nthe day's session-YYYY-MM-DD.log in DIR\n"
       "(default: $XDG_STATE_HOME/vantrel, or\n~/.local/state/vantrel)",
       "Options", frontend::SetName(o.sessionLogDir, "--session-log", "directory")},
      {"--no-session-log", "", "keep no session log", "Options", frontend::SetFlag(o.noSessionLog)},
      {"--history", "FILE",
       "record every job in the SQLite database FILE\n(default: history.sqlite3 in the session\n"
       "log's directory)",
       "Options", frontend::SetName(o.historyFile, "--history")},
      {"--no-history", "", "keep no history of the jobs", "Options", frontend::SetFlag(o.noHistory)},
      {"--port", "PATH",
       "run the job on the device at this USB port path\n(such as 1-1.3; repeatable: one job per "
       "device,\nall at once, backups in BACKUP_DIR/PORT/);\nhistory: list the jobs at this port",
       "Options", port},
      {"--all", "", "run the job on every device present, as --port", "Options",
       frontend::SetFlag(o.all)},
      {"--again", "", "upgrade: go on with a device that already runs\nthe program's firmware",
       "Options", frontend::SetFlag(o.again)},
  };
  frontend::Add(table, frontend::DeviceOptionTable(o));
  frontend::Add(table, {
      {"--duration", "SECONDS", "monitor: stop after this time", "Options", duration},
      {"--since", "DATE",
       "history: only the jobs started from DATE on\n(YYYY-MM-DD or YYYY-MM-DDTHH:MM[:SS], local\n"
       "time)",
       "Options", since},
      {"--from-history", "ID",
       "restore, bootloader-upgrade: write back the\nconfiguration that the job numbered ID in the\n"
       "history saved (see history), once the device is\nfound to be the unit it was saved from",
       "Options", fromHistory},
      {"--json", "", "history: one JSON object per line", "Options", frontend::SetFlag(o.json)},
      {"--csv", "", "history: CSV, a header line first", "Options", frontend::SetFlag(o.csv)},
      {"--until-idle", "", "station: end once no job runs and the emulated\nbench has no event left",
       "Options", frontend::SetFlag(o.untilIdle)},
      {"--no-color", "", "no terminal colours (also NO_COLOR)", "Options",
       frontend::SetFlag(o.noColor)},
      frontend::HelpOption(o.help),
      frontend::VersionOption(o.version),
  });
  frontend::Add(table, frontend::SimulationOptionTable(o));
  return table;
}

// As with CliOptionTable, the handlers refer to o, here including its nested device options, so o
// must neither move nor die before the table.
frontend::OptionTable DevsimOptionTable(DevsimOptions& o) {
  frontend::OptionTable table = {
      {"--control", "FILE",
       "make FILE a named pipe and take commands from\nit, one a line: bootloader or application\n"
       "(restart in that mode), unplug, plug,\nunplug-at-page P (drop off at page P of the\n"
       "next programming pass and stay away until plug)",
       "Options", frontend::SetName(o.controlFile, "--control")},
      {"--udc", "NAME",
       "serve the device on this USB device controller\n(a name in /sys/class/udc; default: the\n"
       "first); each controller serves one device",
       "Options", frontend::SetName(o.controller, "--udc", "controller")},
      frontend::HelpOption(o.help),
      frontend::VersionOption(o.version),
  };
  frontend::Add(table, frontend::SimDeviceOptionTable(o.device));
  return table;
}

const std::vector<JobEntry>& CliJobTable() {
  // The jobs of one device each take --port and --all, to run once per
  // device; every job but history is recorded in the history.
  const std::vector<std::string> perDevice = {"--port", "--all", "--no-history"};
  static const std::vector<JobEntry> kJobs = {
      {"upgrade", Job::kUpgrade,
       "full upgrade: back up the configuration, program the\nfirmware, restore the configuration",
       perDevice},
      {"bootloader-upgrade", Job::kBootloaderUpgrade,
       "program a device that is in boot loader mode and restore\na configuration backup left by "
       "an interrupted upgrade",
       {"--port", "--all", "--no-history", "--from-history"}},
      {"restore", Job::kRestore,
       "write the configuration backup left by an interrupted\nupgrade into a device in "
       "application mode",
       {"--port", "--all", "--no-history", "--from-history"}},
      {"discard-record", Job::kDiscardRecord,
       "set the upgrade record and the configuration backup\naside under dated names, so that an "
       "upgrade can start\nagain (the device keeps the configuration it has)",
       perDevice},
      {"version", Job::kVersion, "show the firmware version and device type", perDevice},
      {"detect", Job::kDetect, "look for the device once and show the title and lines",
       {"--no-history"}},
      {"monitor", Job::kMonitor, "follow device arrival and removal", {"--no-history"}},
      {"list", Job::kList,
       "one line per device present: port, mode, firmware\nversion, device type",
       {"--no-history"}},
      {"history", Job::kHistory,
       "the jobs recorded in the history, oldest first: a\ntable, or with --json or --csv every "
       "field",
       {"--port", "--since", "--json", "--csv"}},
      {"station", Job::kStation,
       "flash units as they are plugged in, one job per port,\nuntil interrupted; then a summary "
       "(--port: only\nthese ports)",
       {"--port", "--all", "--no-history", "--until-idle"}},
  };
  return kJobs;
}

const std::vector<std::string>& JobOptionNames() {
  static const std::vector<std::string> kNames = [] {
    std::vector<std::string> names;
    for (const Refusal& refusal : Refusals())
      for (const std::string& option : refusal.options)
        if (std::find(names.begin(), names.end(), option) == names.end()) names.push_back(option);
    return names;
  }();
  return kNames;
}

ParseResult ParseOptions(const std::vector<std::string>& args) {
  Options options;
  std::optional<Job> job;
  const auto takeJob = [&job](const std::string& word) {
    const auto& jobs = CliJobTable();
    const auto found = std::find_if(jobs.begin(), jobs.end(),
                                    [&](const JobEntry& entry) { return entry.name == word; });
    if (found == jobs.end()) return "unknown job '" + word + "'";
    if (job) return std::string("only one job may be given");
    job = found->job;
    return std::string();
  };
  const auto error = [](std::string text) {
    return ParseResult(frontend::UsageFailure(std::move(text)));
  };
  // Which options were given, for the jobs that do not take them.
  std::set<std::string> given;
  frontend::OptionTable table = CliOptionTable(options);
  for (frontend::OptionEntry& entry : table)
    entry.take = [&given, name = entry.name, take = entry.take](const std::string& value) {
      given.insert(name);
      return take(value);
    };
  if (std::string text = frontend::ParseCommandLine(args, table, takeJob); !text.empty())
    return error(std::move(text));
  if (options.help || options.version) return ParseResult(options);
  if (options.sessionLogDir && options.noSessionLog)
    return error("--session-log and --no-session-log exclude each other");
  if (!job) {
    std::string names;
    const auto& jobs = CliJobTable();
    for (std::size_t i = 0; i < jobs.size(); ++i)
      names += (i == 0 ? "" : i + 1 == jobs.size() ? " or " : ", ") + jobs[i].name;
    return error("no job given: " + names);
  }
  options.job = *job;
  if (std::string text = CheckJobOptions(options.job, given); !text.empty())
    return error(std::move(text));
  if (std::string text = CheckAcrossOptions(options); !text.empty()) return error(std::move(text));
  return ParseResult(options);
}

std::string UsageText() {
  std::string text = "Usage: vantrel-cli [options] JOB\n";
  // The jobs' help, from column 24.
  constexpr std::size_t kHelpColumn = 24;
  text += "\nJobs:\n";
  for (const JobEntry& entry : CliJobTable()) {
    std::string line = "  " + entry.name;
    // The subtraction is unsigned, so the two blanks and the name together must not exceed 24
    // characters. The longest name, bootloader-upgrade, makes 2 + 18 = 20 and gets 4 blanks of
    // padding.
    line += std::string(kHelpColumn - line.size(), ' ');
    // Each line break in the help is followed by 24 blanks, which keeps continuation lines under
    // the first one.
    for (const char c : entry.help)
      line += c == '\n' ? "\n" + std::string(kHelpColumn, ' ') : std::string(1, c);
    text += line + "\n";
  }
  // Exists only because a table needs a struct for its handlers to refer to; nothing is read from
  // it here.
  Options unused;
  return text + "\n" + frontend::OptionsHelp(CliOptionTable(unused)) + R"(
Exit status: 0 when the job completed (with --port or --all: on every
device), 1 when it ended early, found no device, reported a failure or the
history could not be read, 2 for a usage error, 130 when a second interrupt
stopped a job that had changed the device (it prints how to recover).

Every job is recorded in the history (see --history); a history that can not
be written is said in one yellow line and never fails the job.

Interrupts: before the boot loader request an upgrade stops at once; from
then until its configuration is restored it goes on, and a second interrupt
stops it at once.
)";
}

DevsimParseResult ParseDevsimOptions(const std::vector<std::string>& args) {
  DevsimOptions options;
  options.device.simulate = true;
  DevsimParseResult parsed = frontend::ParseInto(std::move(options), args, DevsimOptionTable);
  // The gadget bridge serves the one device of the bus.
  if (parsed && parsed->device.simDevices > 1)
    return frontend::UsageFailure("vantrel-devsim serves one device: --sim-devices 1");
  return parsed;
}

// Takes the option help from the same table that ParseDevsimOptions parses with, so a new row
// there shows up here too. The struct only gives the handlers something to refer to.
std::string DevsimUsageText() {
  DevsimOptions unused;
  return R"(Usage: vantrel-devsim [options]

Serves the emulated Pelion device as a USB HID device of this machine, through
the kernel's USB gadget framework, until it receives SIGTERM or SIGINT. Needs
root and a USB device controller (such as the one of dummy_hcd).

)" + frontend::OptionsHelp(DevsimOptionTable(unused)) +
         R"(
On its way out it saves the device to --sim-state, if given, and says how many
reports it received.
)";
}

}  // namespace vantrel::cli
