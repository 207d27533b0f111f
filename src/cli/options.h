#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "frontend/launch_options.h"

namespace vantrel::cli {

enum class Job {
  kUpgrade,
  kBootloaderUpgrade,
  kVersion,
  kDetect,
  kMonitor,
  kRestore,
  kList,
  kDiscardRecord,
  kHistory,
  kStation,
};

// One job of vantrel-cli: the word that names it, its lines in --help
// ('\n' between them) and which of the options that go with some jobs only
// (JobOptionNames) it takes; every other option goes with every job. The
// parser, its errors, --help and the manual page's check all go by this
// table.
struct JobEntry {
  std::string name;
  Job job;
  std::string help;
  std::vector<std::string> options;
};

// The options that go with some jobs only, in the order their refusals are
// checked.
const std::vector<std::string>& JobOptionNames();

// Every job, in the order of --help.
const std::vector<JobEntry>& CliJobTable();

using frontend::FaultKind;
using frontend::SimFault;
using frontend::SimFaultKinds;

// The device and emulated-device options are those of every front-end.
struct Options : frontend::LaunchOptions {
  Job job = Job::kUpgrade;
  bool help = false;
  bool version = false;
  bool noColor = false;
  std::string logFile;
  std::string resultJsonFile;
  std::string traceFile;
  // Not in --help: the console at the end of the job in the transcript
  // format of console/transcript.h, for tests that compare whole runs.
  std::string transcriptFile;
  std::optional<double> durationSeconds;  // monitor
  // The session log's directory; unset: the default one (see
  // frontend::DefaultSessionLogDirectory).
  std::optional<std::string> sessionLogDir;
  bool noSessionLog = false;
  // The history's database file; unset: the default one (see
  // frontend::DefaultHistoryFile).
  std::optional<std::string> historyFile;
  bool noHistory = false;
  // history: only the jobs started from this time on, and the listing as
  // JSON lines or CSV instead of a table (--port chooses the ports).
  std::optional<std::chrono::system_clock::time_point> since;
  bool json = false;
  bool csv = false;
  // restore: the history's row whose saved configuration is written back
  // (--from-history), instead of the backup directory's.
  std::optional<std::int64_t> fromHistory;
  // Not an option: where restore --from-history put the recorded
  // configuration, which the restore reads instead of the backup directory.
  std::filesystem::path recordedConfiguration;
  // One job per device: the devices at these port paths (--port, repeatable),
  // or every device present (--all). For history: the ports whose jobs it
  // lists.
  std::vector<std::string> ports;
  bool all = false;
  // upgrade: goes on with a device that already runs the image's version,
  // which is refused otherwise.
  bool again = false;
  // station: ends once no job runs and the emulated bench has no event
  // left.
  bool untilIdle = false;
};

using ParseResult = frontend::ParsedOptions<Options>;

// Parses the arguments after the program name. Options take their value as
// "--name VALUE" or "--name=VALUE".
ParseResult ParseOptions(const std::vector<std::string>& args);

// The text of --help.
std::string UsageText();

// The options of vantrel-cli, in the order of its --help, filling `options`;
// --transcript is hidden.
frontend::OptionTable CliOptionTable(Options& options);

// vantrel-devsim: the emulated device's options and its control file.
struct DevsimOptions {
  Options device;  // only the --sim-* values are used
  std::string controlFile;
  // --udc: the USB device controller to serve on; empty: the first.
  std::string controller;
  bool help = false;
  bool version = false;
};

using DevsimParseResult = frontend::ParsedOptions<DevsimOptions>;

// Parses the arguments of vantrel-devsim after the program name: the
// --sim-* options of vantrel-cli, --control and --help.
DevsimParseResult ParseDevsimOptions(const std::vector<std::string>& args);

// The text of vantrel-devsim --help.
std::string DevsimUsageText();

// The options of vantrel-devsim, in the order of its --help.
frontend::OptionTable DevsimOptionTable(DevsimOptions& options);

}  // namespace vantrel::cli
