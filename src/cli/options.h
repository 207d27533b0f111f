#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vantrel::cli {

enum class Job { kUpgrade, kBootloaderUpgrade, kVersion, kDetect, kMonitor };

struct SimFault {
  std::string kind;  // silent, unplug-at-page, page-error, ...
  std::optional<long> value;
};

struct Options {
  Job job = Job::kUpgrade;
  bool help = false;
  bool noColor = false;
  std::string logFile;
  std::string resultJsonFile;
  std::string traceFile;
  // Not in --help: the console at the end of the job in the transcript
  // format of console/transcript.h, for tests that compare whole runs.
  std::string transcriptFile;
  std::optional<std::string> backupDir;
  std::string bootloaderKeyFile;
  std::chrono::milliseconds readTimeout{1000};
  std::optional<double> durationSeconds;  // monitor

  // The emulated device.
  bool simulate = false;
  enum class SimMode { kApplication, kBootloader, kAbsent };
  SimMode simMode = SimMode::kApplication;
  std::uint16_t simVersion = 0x0015;
  std::optional<std::string> simType;
  std::optional<long> simReenumMs;
  std::string simStateFile;
  std::vector<SimFault> simFaults;
  bool virtualTime = false;
};

struct ParseResult {
  std::optional<Options> options;
  std::string error;  // set when options is empty
};

// Parses the arguments after the program name. Options take their value as
// "--name VALUE" or "--name=VALUE".
ParseResult ParseOptions(const std::vector<std::string>& args);

// The text of --help.
std::string UsageText();

// vantrel-devsim: the emulated device's options and its control file.
struct DevsimOptions {
  Options device;  // only the --sim-* values are used
  std::string controlFile;
  bool help = false;
};

struct DevsimParseResult {
  std::optional<DevsimOptions> options;
  std::string error;  // set when options is empty
};

// Parses the arguments of vantrel-devsim after the program name: the
// --sim-* options of vantrel-cli, --control and --help.
DevsimParseResult ParseDevsimOptions(const std::vector<std::string>& args);

// The text of vantrel-devsim --help.
std::string DevsimUsageText();

// The fault kinds the emulated device knows, and whether each takes a value.
struct FaultKind {
  const char* name;
  bool takesValue;
};
const std::vector<FaultKind>& SimFaultKinds();

}  // namespace vantrel::cli
