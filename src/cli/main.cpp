// vantrel-cli: the jobs of the main dialog from a terminal, against a real
// device or the emulated one.

#include <condition_variable>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "app/dialog_core.h"
#include "app/recorded_configuration.h"
#include "app/release.h"
#include "base/clock.h"
#include "base/files.h"
#include "base/text.h"
#include "cli/cli_view.h"
#include "cli/device_jobs.h"
#include "cli/options.h"
#include "cli/result_json.h"
#include "cli/station_job.h"
#include "cli/terminal_output.h"
#include "console/rtf_writer.h"
#include "console/transcript.h"
#include "device/link_trace.h"
#include "frontend/backend.h"
#include "frontend/dialog_settings.h"
#include "frontend/exit_code.h"
#include "frontend/hotplug_source.h"
#include "history/history_store.h"
#include "history/history_text.h"
#include "platform/platform.h"
#include "upgrade/upgrade_journal.h"

namespace vantrel::cli {
namespace {

using frontend::ExitCode;

constexpr char kStopAgain[] = "Press Ctrl-C again";

// Interrupts are taken by the main thread alone, when it asks for them
// (platform::TakeOverInterrupts).
bool Interrupted(std::chrono::milliseconds wait) { return platform::WaitForInterrupt(wait); }

ExitCode UsageError(const std::string& message) {
  std::fprintf(stderr, "vantrel-cli: %s\nTry 'vantrel-cli --help'.\n", message.c_str());
  return ExitCode::kUsage;
}

app::Workflow WorkflowOf(Job job) {
  switch (job) {
    case Job::kBootloaderUpgrade: return app::Workflow::kBootloaderUpgrade;
    case Job::kVersion: return app::Workflow::kVersionQuery;
    case Job::kRestore: return app::Workflow::kRestore;
    case Job::kDiscardRecord: return app::Workflow::kDiscardRecord;
    default: return app::Workflow::kUpgrade;
  }
}

// `text` as one word of the operator's shell.
std::string ShellQuoted(const std::string& text) {
#ifdef _WIN32
  // A Windows path holds no double quote; the console's quoting is that.
  return "\"" + text + "\"";
#else
  std::string quoted = "'";
  for (const char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
#endif
}

// The command that starts `action` here, as the operator would type it; for
// the device at `port` when it is one of several devices'.
std::string CommandFor(upgrade::RecoveryAction action, const Options& options,
                       const std::filesystem::path& backupDir, const std::string& port = {}) {
  // The words are the operator's and are shown: a control character in one
  // is written escaped, never sent to the terminal.
  std::string command = "vantrel-cli";
  // A job that writes a configuration from the history is started again the
  // same way: it reads that, not the backup directory.
  const bool fromHistory = options.fromHistory && (action == upgrade::RecoveryAction::kRestore ||
                                                   action == upgrade::RecoveryAction::kBootloaderUpgrade);
  const std::string recorded =
      fromHistory ? " --from-history " + std::to_string(*options.fromHistory) : "";
  if (options.backupDir && !fromHistory)
    command += " --backup-dir " + ShellQuoted(base::ShownPath(backupDir));
  if (!port.empty()) {
    const bool plain = port.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
                                              "0123456789-._:/") == std::string::npos;
    command += " --port " + (plain ? port : ShellQuoted(base::EscapeControls(port)));
  }
  switch (action) {
    case upgrade::RecoveryAction::kUpgrade: return command + " upgrade";
    case upgrade::RecoveryAction::kBootloaderUpgrade: return command + " bootloader-upgrade" + recorded;
    case upgrade::RecoveryAction::kRestore: return command + " restore" + recorded;
    case upgrade::RecoveryAction::kDiscardRecord: return command + " discard-record";
    case upgrade::RecoveryAction::kNone: break;
  }
  return command;
}

// Device events for `monitor`, from the emulated bus or from the system, handed
// to the dialog on the main thread.
class EventQueue {
 public:
  void Push(const device::HotplugEvent& event) {
    std::lock_guard lock(mutex_);
    events_.push_back(event);
    ready_.notify_all();
  }
  std::deque<device::HotplugEvent> Take() {
    std::lock_guard lock(mutex_);
    return std::exchange(events_, {});
  }

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<device::HotplugEvent> events_;
};

void Deliver(app::DialogCore& dialog, const device::HotplugEvent& event) {
  dialog.OnDeviceChange(app::DeviceChangeOf(event));
}

ExitCode Monitor(app::DialogCore& dialog, const Options& options, device::HidBus& bus) {
  const auto start = std::chrono::steady_clock::now();
  auto timeLeft = [&] {
    if (!options.durationSeconds) return true;
    return std::chrono::steady_clock::now() - start <
           std::chrono::duration<double>(*options.durationSeconds);
  };
  constexpr std::chrono::milliseconds kWake{100};

  EventQueue queue;
  frontend::HotplugSource source(bus);
  if (const base::Result<void> started =
          source.Start([&](const device::HotplugEvent& e) { queue.Push(e); });
      !started) {
    std::fprintf(stderr, "vantrel-cli: can not follow device events: %s\n",
                 started.error().detail.c_str());
    return ExitCode::kFailed;
  }
  dialog.OnInitDialog();
  platform::HotplugMonitor* const monitor = source.Monitor();
  if (monitor == nullptr) {
    while (timeLeft() && !Interrupted(kWake))
      for (const auto& event : queue.Take()) Deliver(dialog, event);
    return ExitCode::kCompleted;
  }
  while (timeLeft() && !Interrupted(std::chrono::milliseconds(0)))
    for (const auto& event : monitor->WaitForEvents(kWake)) Deliver(dialog, event);
  return ExitCode::kCompleted;
}

// Tells the operator about a device that is there but may not be opened,
// which would otherwise look like no device at all: a job that ended for
// want of permission names the node it was refused.
void ReportDenied(const base::Error& cause) {
  if (cause.kind != base::Error::Kind::kPermissionDenied) return;
  std::fprintf(stderr, "vantrel-cli: the device at %s can not be opened: permission denied.\n%s\n",
               base::EscapeControls(cause.detail).c_str(), platform::UnopenableAdvice().c_str());
}

// A job that found no device, in either mode, says so in one line and sends
// nothing; where the device is there but may not be opened, ReportDenied
// says how to get access instead.
ExitCode NoDevice(JobSummary& summary, base::Error cause) {
  const bool absent = cause.kind == base::Error::Kind::kNotFound || !cause.failed();
  if (absent) cause = {base::Error::Kind::kNotFound, "no PelionV4 or PelionBootloader device"};
  summary.outcome = "no device";
  summary.result.cause = cause;
  summary.result.reason =
      absent ? "No device found." : "No device could be opened: " + cause.text() + ".";
  if (absent)
    std::fprintf(stderr, "vantrel-cli: no device found.\n");
  else if (cause.kind != base::Error::Kind::kPermissionDenied)
    std::fprintf(stderr, "vantrel-cli: no device could be opened: %s.\n", cause.text().c_str());
  return ExitCode::kFailed;
}

// Everything one run of the program works with.
struct Session {
  const Options& options;
  frontend::Backend& backend;
  app::DialogCore& dialog;
  TerminalOutput& output;
  JobSummary summary;
  base::Clock::TimePoint start;
  // The settings of the dialog, which the jobs of several devices start from.
  app::DialogSettings dialogSettings;
  // What --result-json gets when it is not the summary of the one job (the
  // list of devices, the array of several devices' summaries).
  std::string resultJson;
};

// Writes --log, --transcript, --result-json and the emulated device's
// state; every way out of a job comes through here. Returns false when one
// of them can not be written.
bool WriteOutputs(Session& s) {
  bool ok = true;
  const auto fail = [&](const std::string& text) {
    std::fprintf(stderr, "vantrel-cli: %s\n", text.c_str());
    ok = false;
  };
  s.summary.elapsed = s.backend.clock().now() - s.start;
  s.summary.left = s.dialog.TimeOfJob().left;
  const auto snapshot = s.dialog.Console().Snapshot();
  if (!s.options.logFile.empty()) {
    const auto written = console::WriteRtfFile(s.options.logFile, snapshot);
    if (!written) fail(written.error().detail);
  }
  // A named pipe that no program reads is refused, never waited on.
  const auto write = [&](const std::string& file, const std::string& content) {
    if (const base::Result<void> written = base::WriteWholeFile(file, content); !written)
      fail("can not write " + base::ShownPath(file) + ": " + written.error().detail);
  };
  if (!s.options.transcriptFile.empty())
    write(s.options.transcriptFile, console::Transcript(snapshot));
  const auto backupFile = s.backend.backupDirectory() / upgrade::kBackupFileName;
  std::error_code error;
  if (std::filesystem::exists(std::filesystem::symlink_status(backupFile, error)))
    s.summary.backupFile = backupFile.string();
  if (!s.options.resultJsonFile.empty())
    write(s.options.resultJsonFile, s.resultJson.empty() ? ResultJson(s.summary) : s.resultJson);
  if (const base::Result<void> saved = s.backend.SaveSimulation(); !saved)
    fail(saved.error().detail);
  return ok;
}

using app::RecoveryText;

// A second interrupt after the job changed the device: it ends now, and
// says how to go on from where the device is.
[[noreturn]] void StopAtOnce(Session& s) {
  const upgrade::Advice advice = s.dialog.AdviceAfterStop();
  s.output.EndProgress();
  std::fprintf(stderr, "vantrel-cli: stopped at once. %s\n", RecoveryText(advice).c_str());
  s.summary.result = s.dialog.LastResult();
  s.summary.outcome = "interrupted";
  s.summary.result.reason = "Stopped by a second interrupt. " + RecoveryText(advice);
  s.summary.result.advice = advice;
  s.summary.result.cause = {base::Error::Kind::kStopped, "stopped at once by a second interrupt"};
  s.dialog.RecordJobCutShort(s.summary.result, s.summary.outcome);
  WriteOutputs(s);
  std::fflush(nullptr);
  std::_Exit(frontend::Status(ExitCode::kInterrupted));
}

// Runs one workflow on a worker while the main thread takes the
// interrupts: the first one stops the job if it has not changed the device
// yet, and otherwise is told to go on; a second one then stops at once.
ExitCode RunWorkflow(Session& s) {
  // The link starts out holding what the window's start-up detection
  // would have found, silently: the transcript is the job's own.
  s.dialog.Link().ConnectAny();
  s.dialog.ShowUnfinishedUpgrade();
  if (!s.dialog.Link().HasDevice()) return NoDevice(s.summary, s.dialog.Link().LastError());
  s.dialog.StartWorkflow(WorkflowOf(s.options.job));
  // A second interrupt ends the program here and now, the job's worker
  // left as it is: it is not asked to stop, so nothing of its own end
  // (its verdict, its row) races with what StopAtOnce writes.
  bool goingOn = false;
  while (s.dialog.WorkflowRunning()) {
    if (!Interrupted(std::chrono::milliseconds(50))) continue;
    if (goingOn) StopAtOnce(s);
    if (s.dialog.RequestStop() == app::StopAnswer::kGoingOn) {
      goingOn = true;
      s.output.EndProgress();
      std::fprintf(stderr, "vantrel-cli: %s\n", app::GoingOnText(kStopAgain).c_str());
    }
  }
  s.dialog.WaitForWorkflows();
  s.output.EndProgress();
  s.summary.result = s.dialog.LastResult();
  s.summary.outcome = OutcomeName(s.summary.result.outcome);
  // An upgrade of a current unit without --again is refused as a wrong
  // request would be.
  if (s.summary.result.refusedAgain) return ExitCode::kUsage;
  return s.summary.result.outcome == upgrade::WorkflowOutcome::kCompleted ? ExitCode::kCompleted
                                                                          : ExitCode::kFailed;
}

// An interrupt ends a search of several devices on the main thread (list,
// the search of --all) before its next exchange: a device that does not
// answer would hold each one for a read timeout. Once one came it stays.
struct SearchInterrupts {
  bool came = false;
  StopAsked Asked() {
    return [this] { return came = came || Interrupted(std::chrono::milliseconds(0)); };
  }
};

constexpr char kSearchStopped[] = "stopped before every device was read.";

// A second interrupt while several devices' jobs run: each device that was
// changed is told how to recover, and the program ends at once.
[[noreturn]] void StopDevicesAtOnce(Session& s, DeviceJobs& jobs) {
  s.output.EndAllProgress();
  std::vector<JobSummary> summaries = jobs.Summaries();
  for (std::size_t i = 0; i < summaries.size(); ++i) {
    const DeviceJobs::Job& job = jobs.Jobs()[i];
    if (!job.dialog->WorkflowRunning()) continue;
    const upgrade::Advice advice = job.dialog->AdviceAfterStop();
    std::fprintf(stderr, "vantrel-cli: [%s] stopped at once. %s\n",
                 base::EscapeControls(job.port).c_str(), RecoveryText(advice).c_str());
    summaries[i].outcome = "interrupted";
    summaries[i].result.reason = "Stopped by a second interrupt. " + RecoveryText(advice);
    summaries[i].result.advice = advice;
    upgrade::WorkflowResult cut = summaries[i].result;
    cut.cause = {base::Error::Kind::kStopped, "stopped at once by a second interrupt"};
    job.dialog->RecordJobCutShort(cut, summaries[i].outcome);
  }
  for (JobSummary& summary : summaries) summary.job = s.options.job;
  s.resultJson = ResultJsonArray(summaries);
  WriteOutputs(s);
  std::fflush(nullptr);
  std::_Exit(frontend::Status(ExitCode::kInterrupted));
}

// --port and --all: one job per device, all at once, then a table of how
// each went. Completed only when every device's job completed.
ExitCode RunOnDevices(Session& s) {
  SearchInterrupts interrupts;
  const std::vector<std::string> ports =
      s.options.all ? DevicePorts(s.backend.bus(), s.backend.linkSettings(), interrupts.Asked())
                    : s.options.ports;
  s.resultJson = "[]\n";
  if (interrupts.came) {
    std::fprintf(stderr, "vantrel-cli: %s No job was started.\n", kSearchStopped);
    s.summary.outcome = OutcomeName(upgrade::WorkflowOutcome::kEndedEarly);
    return ExitCode::kFailed;
  }
  if (ports.empty()) return NoDevice(s.summary, {});
  DeviceJobSettings settings;
  settings.workflow = WorkflowOf(s.options.job);
  settings.linkSettings = s.backend.linkSettings();
  settings.backupRoot = s.options.recordedConfiguration.empty() ? s.backend.backupDirectory()
                                                               : s.options.recordedConfiguration;
  settings.dialog = s.dialogSettings;
  settings.describe = [&s](upgrade::RecoveryAction action, const std::string& port,
                           const std::filesystem::path&) {
    return "run " + CommandFor(action, s.options, s.backend.backupDirectory(), port);
  };
  DeviceJobs jobs(s.backend.bus(), s.backend.clock(), settings, ports, s.output);
  if (const base::Result<void> started = jobs.Start(); !started) {
    std::fprintf(stderr, "vantrel-cli: %s\n", started.error().detail.c_str());
    return ExitCode::kFailed;
  }
  bool goingOn = false;
  while (jobs.Running()) {
    if (!Interrupted(std::chrono::milliseconds(50))) continue;
    if (goingOn) StopDevicesAtOnce(s, jobs);
    if (jobs.RequestStop()) {
      goingOn = true;
      s.output.EndAllProgress();
      std::fprintf(stderr, "vantrel-cli: %s\n", app::GoingOnText(kStopAgain).c_str());
    }
  }
  jobs.Wait();
  std::vector<JobSummary> summaries = jobs.Summaries();
  for (JobSummary& summary : summaries) {
    summary.job = s.options.job;
    summary.elapsed = s.backend.clock().now() - s.start;
    summary.virtualTime = s.options.virtualTime;
  }
  const RecoveryCommand command = [&s](upgrade::RecoveryAction action, const std::string& port) {
    return CommandFor(action, s.options, s.backend.backupDirectory(), port);
  };
  std::fputs(("\n" + SummaryTable(settings.workflow, summaries, command)).c_str(), stdout);
  s.resultJson = ResultJsonArray(summaries);
  const bool all = AllCompleted(summaries);
  s.summary.outcome = all ? "completed" : "failed";
  return all ? ExitCode::kCompleted : ExitCode::kFailed;
}

// A second interrupt while the station's jobs run: each running job is
// recorded as cut short, its unit is told how to recover, and the program
// ends at once.
[[noreturn]] void StopStationAtOnce(Session& s, app::StationCore& station) {
  s.output.EndAllProgress();
  for (const auto& [port, advice] :
       station.CutShortRunning("interrupted", "Stopped by a second interrupt."))
    std::fprintf(stderr, "vantrel-cli: [%s] stopped at once. %s\n",
                 base::EscapeControls(port).c_str(), RecoveryText(advice).c_str());
  std::fputs(("\n" + StationSummaryTable(station.Snapshot().counts)).c_str(), stdout);
  s.summary.outcome = "interrupted";
  WriteOutputs(s);
  std::fflush(nullptr);
  std::_Exit(frontend::Status(ExitCode::kInterrupted));
}

// station: each unit plugged in at a port gets a job of its own, until an
// interrupt (or, with --until-idle, until no job runs and the emulated
// bench has no event left); the first interrupt takes no new units and lets
// the running jobs end, a second ends them at once. Then the counts.
ExitCode StationJob(Session& s) {
  app::StationSettings settings;
  settings.ports.linkSettings = s.backend.linkSettings();
  settings.ports.backupRoot = s.backend.backupDirectory();
  settings.ports.dialog = s.dialogSettings;
  settings.ports.describe = [&s](upgrade::RecoveryAction action, const std::string& port,
                                 const std::filesystem::path&) {
    return "run " + CommandFor(action, s.options, s.backend.backupDirectory(), port);
  };
  settings.allowedPorts = s.options.ports;
  settings.autoStart = true;
  CliStationView view(s.output);
  app::StationCore station(s.backend.bus(), s.backend.clock(), settings, view);
  frontend::HotplugSource source(s.backend.bus());
  if (const base::Result<void> started =
          source.Start([&station](const device::HotplugEvent& e) { station.OnDeviceEvent(e); });
      !started) {
    std::fprintf(stderr, "vantrel-cli: can not follow device events: %s\n",
                 started.error().detail.c_str());
    return ExitCode::kFailed;
  }
  station.Begin();
  frontend::Simulation* const simulation = s.backend.simulation();
  frontend::SimBench* const bench = simulation ? simulation->Bench() : nullptr;
  auto* const virtualClock = dynamic_cast<base::VirtualClock*>(&s.backend.clock());
  platform::HotplugMonitor* const monitor = source.Monitor();
  constexpr std::chrono::milliseconds kWake{50};
  bool stopping = false;
  for (;;) {
    const bool idle = station.Idle();
    const std::size_t left = bench ? bench->EventsLeft() : 0;
    if (idle && (stopping || (s.options.untilIdle && left == 0))) break;
    bool interrupted = false;
    if (virtualClock && idle && left > 0) {
      // Nothing runs, so nothing moves simulated time: it goes on to the
      // bench's next event.
      if (const auto next = bench->NextEventTime())
        virtualClock->sleepFor(std::max(*next - virtualClock->now(), base::Clock::Duration{0}));
      interrupted = Interrupted(std::chrono::milliseconds(0));
    } else if (monitor) {
      interrupted = Interrupted(std::chrono::milliseconds(0));
      for (const auto& event : monitor->WaitForEvents(kWake)) station.OnDeviceEvent(event);
    } else {
      interrupted = Interrupted(kWake);
    }
    if (!interrupted) continue;
    if (stopping) StopStationAtOnce(s, station);
    stopping = true;
    station.StopTakingUnits();
    s.output.EndAllProgress();
    std::fprintf(stderr,
                 "vantrel-cli: no new units are taken; the running jobs go on to their end. "
                 "Press Ctrl-C again to stop them at once.\n");
  }
  station.StopTakingUnits();
  source.Stop();
  station.Wait();
  s.output.EndAllProgress();
  const app::StationCounts counts = station.Snapshot().counts;
  std::fputs(("\n" + StationSummaryTable(counts)).c_str(), stdout);
  const bool passed = station.AllPassed();
  s.summary.outcome = passed ? "completed" : "failed";
  return passed ? ExitCode::kCompleted : ExitCode::kFailed;
}

// list: the devices present, one line each.
ExitCode ListJob(Session& s) {
  SearchInterrupts interrupts;
  const std::vector<ListedDevice> devices =
      ListDevices(s.backend.bus(), s.backend.linkSettings(), interrupts.Asked());
  std::fputs(ListText(devices).c_str(), stdout);
  s.resultJson = ListJson(devices);
  if (interrupts.came) {
    std::fflush(stdout);
    std::fprintf(stderr, "vantrel-cli: %s\n", kSearchStopped);
    s.summary.outcome = OutcomeName(upgrade::WorkflowOutcome::kEndedEarly);
    return ExitCode::kFailed;
  }
  s.summary.outcome = devices.empty() ? "no device" : "completed";
  return devices.empty() ? ExitCode::kFailed : ExitCode::kCompleted;
}

ExitCode RunJob(Session& s) {
  if (s.options.job == Job::kStation) return StationJob(s);
  if (!s.options.ports.empty() || s.options.all) return RunOnDevices(s);
  switch (s.options.job) {
    case Job::kList:
      return ListJob(s);
    case Job::kMonitor: {
      const ExitCode status = Monitor(s.dialog, s.options, s.backend.bus());
      s.summary.outcome = "completed";
      return status;
    }
    case Job::kDetect: {
      s.dialog.OnInitDialog();
      if (!s.dialog.Link().HasDevice()) return NoDevice(s.summary, s.dialog.Link().LastError());
      s.summary.outcome = "completed";
      return ExitCode::kCompleted;
    }
    default:
      return RunWorkflow(s);
  }
}

// The --trace file, opened without waiting (a named pipe that no program
// reads is refused).
base::UniqueFd OpenTrace(const Options& options) {
  if (options.traceFile.empty()) return {};
  base::Result<base::UniqueFd> trace = base::OpenForWriting(options.traceFile);
  if (!trace) {
    std::fprintf(stderr, "vantrel-cli: can not write %s: %s\n",
                 base::ShownPath(options.traceFile).c_str(), trace.error().detail.c_str());
    return {};
  }
  return std::move(trace).value();
}

// What the job runs against: the device side built from the options, and
// the --trace file.
struct Setup {
  std::unique_ptr<frontend::Backend> backend;
  base::UniqueFd trace;
};

// Builds the setup; on failure says why and gives the exit status.
std::optional<ExitCode> SetUp(const Options& options, Setup& setup) {
  auto backend = frontend::Backend::Create(options);
  if (!backend) {
    const base::Error error = backend.error();
    if (error.kind == base::Error::Kind::kInvalidInput) return UsageError(error.detail);
    std::fprintf(stderr, "vantrel-cli: %s\n", error.detail.c_str());
    return ExitCode::kFailed;
  }
  setup.backend = std::move(backend).value();
  for (const std::string& warning : setup.backend->warnings())
    std::fprintf(stderr, "vantrel-cli: %s\n", warning.c_str());
  setup.trace = OpenTrace(options);
  if (!options.traceFile.empty() && !setup.trace.Valid()) return ExitCode::kFailed;
  return std::nullopt;
}

// Where the session log and the history of `options` go.
frontend::RecordChoices RecordsOf(const Options& options) {
  frontend::RecordChoices choices;
  if (options.sessionLogDir) choices.sessionLogDirectory = *options.sessionLogDir;
  choices.noSessionLog = options.noSessionLog;
  if (options.historyFile) choices.historyFile = *options.historyFile;
  choices.noHistory = options.noHistory;
  return choices;
}

// The history of --history, or the default one; null with --no-history or
// when there is no directory for the default one.
std::shared_ptr<history::HistoryStore> HistoryOf(const Options& options) {
  return frontend::HistoryFor(RecordsOf(options));
}

app::DialogSettings SettingsFor(const Options& options, const frontend::Backend& backend) {
  app::DialogSettings settings = frontend::DialogSettingsFor(backend, "vantrel-cli", RecordsOf(options));
  if (!options.recordedConfiguration.empty()) settings.backupDirectory = options.recordedConfiguration;
  settings.describe = [&options, &backend](upgrade::RecoveryAction action) {
    return "run " + CommandFor(action, options, backend.backupDirectory());
  };
  settings.chooseDevice = "run the job again with --port PATH for one of them, or unplug all but one";
  settings.upgradeAgain = options.again;
  settings.upgradeAgainHint = "Run the job again with --again to upgrade it anyway.";
  settings.stopAgain = kStopAgain;
  return settings;
}

// Sends the console's lines and the programming progress to the terminal,
// and each report to the trace file when there is one.
void ConnectOutputs(app::DialogCore& dialog, TerminalOutput& output, const base::UniqueFd& trace) {
  dialog.Console().AddListener([&output](const console::ConsoleEvent& event) {
    if (event.kind == console::ConsoleEvent::Kind::kAppend) output.Write(event.run);
  });
  dialog.SetProgressListener([&output](int done, int total) {
    output.Progress(done, total);
    if (done == total) output.EndProgress();
  });
  if (trace.Valid())
    dialog.Link().SetTraceSink([fd = trace.Get()](const device::TraceEvent& event) {
      const std::string line = device::FormatTraceLine(event) + '\n';
      base::WriteAll(fd, std::span(reinterpret_cast<const std::uint8_t*>(line.data()), line.size()));
    });
}

// Runs the job of `options` with the dialog on `setup`, then writes the
// files it asked for.
ExitCode RunDialog(const Options& options, Setup& setup) {
  frontend::Backend& backend = *setup.backend;
  // detect and monitor show the title as the window would.
  CliView view(stdout, options.job == Job::kDetect || options.job == Job::kMonitor);
  TerminalOutput output(stdout, stderr, options.noColor);
  view.OnPhase([&output](upgrade::JobPhase phase) { output.Phase(upgrade::PhaseName(phase)); });
  view.OnTime([&output](const app::JobTime& time) { output.Time(app::JobTimeText(time)); });
  // One history (and one connection to its file) for every dialog of the run.
  const app::DialogSettings settings = SettingsFor(options, backend);
  app::DialogCore dialog(backend.bus(), view, backend.clock(), backend.linkSettings(), settings);
  ConnectOutputs(dialog, output, setup.trace);

  Session session{options, backend, dialog, output, {}, backend.clock().now(), settings, {}};
  session.summary.job = options.job;
  session.summary.virtualTime = options.virtualTime;
  ExitCode status = RunJob(session);
  if (status != ExitCode::kCompleted) ReportDenied(session.summary.result.cause);
  if (!WriteOutputs(session)) status = ExitCode::kFailed;
  dialog.Link().SetTraceSink({});
  return status;
}

// The jobs that read the history, when HistoryOf found no place for it.
ExitCode NoHistoryDirectory() {
  std::fprintf(stderr,
               "vantrel-cli: there is no directory for the history (neither XDG_STATE_HOME nor "
               "HOME is set); name its file with --history.\n");
  return ExitCode::kFailed;
}

// history: the recorded jobs, oldest first, as a table, JSON lines or CSV.
ExitCode HistoryJob(const Options& options) {
  const std::shared_ptr<history::HistoryStore> store = HistoryOf(options);
  if (!store) return NoHistoryDirectory();
  history::HistoryFilter filter;
  filter.ports = options.ports;
  filter.since = options.since;
  filter.withConfiguration = options.json || options.csv;
  // Written in pieces, so a long history is neither held whole nor written
  // a line at a time.
  std::string out = options.csv ? history::CsvHeader() : std::string();
  std::size_t rows = 0;
  const auto flush = [&out] {
    std::fwrite(out.data(), 1, out.size(), stdout);
    out.clear();
  };
  const base::Result<void> listed = store->List(filter, [&](const history::JobRecord& row) {
    if (options.json)
      out += history::JsonLine(row);
    else if (options.csv)
      out += history::CsvLine(row);
    else
      out += (rows == 0 ? history::TableHeader() : std::string()) + history::TableLine(row);
    ++rows;
    if (out.size() >= 1 << 16) flush();
  });
  flush();
  if (!listed) {
    std::fprintf(stderr, "vantrel-cli: %s.\n", listed.error().detail.c_str());
    return ExitCode::kFailed;
  }
  if (const auto notice = store->TakeNotice())
    std::fprintf(stderr, "vantrel-cli: %s\n", notice->c_str());
  if (rows == 0 && !options.json && !options.csv) std::fputs("No job in the history.\n", stdout);
  return ExitCode::kCompleted;
}

// restore (or bootloader-upgrade) --from-history ID: the configuration that
// row ID of the history saved is put in a directory of its own and the job
// restores it from there, with every check of a restore. Once it is
// restored, the directory goes; otherwise it keeps the file the job names.
ExitCode RestoreFromHistory(const Options& options) {
  const std::shared_ptr<history::HistoryStore> store = HistoryOf(options);
  if (!store) return NoHistoryDirectory();
  const std::int64_t id = *options.fromHistory;
  const std::filesystem::path root = app::RecordedConfigurationDirectory(*store, id);
  // With --port, the one device's backup directory is a subdirectory, as
  // for every job with --port.
  const std::filesystem::path directory =
      options.ports.empty() ? root : root / PortDirectoryName(options.ports.front());
  const base::Result<history::JobRecord> row = app::StageRecordedConfiguration(*store, id, directory);
  if (!row) {
    std::fprintf(stderr, "vantrel-cli: %s.\n", row.error().detail.c_str());
    return ExitCode::kFailed;
  }
  // Cells of the history's table: start, port and job, escaped.
  const std::vector<std::string> cells = history::TableCells(row.value());
  std::printf("Writing back the configuration that job %lld saved (%s at %s, %s).\n",
              static_cast<long long>(id), cells[3].c_str(), cells[2].c_str(), cells[1].c_str());
  Options restore = options;
  restore.recordedConfiguration = root;
  Setup setup;
  if (const std::optional<ExitCode> failed = SetUp(restore, setup)) return *failed;
  const ExitCode status = RunDialog(restore, setup);
  std::error_code ignored;
  if (!std::filesystem::exists(directory / upgrade::kBackupFileName, ignored)) {
    std::filesystem::remove(directory, ignored);
    std::filesystem::remove(root, ignored);
  }
  return status;
}

ExitCode Run(const Options& options) {
  // The history needs no device.
  if (options.job == Job::kHistory) return HistoryJob(options);
  if (options.fromHistory) return RestoreFromHistory(options);
  Setup setup;
  if (const std::optional<ExitCode> failed = SetUp(options, setup)) return *failed;
  return RunDialog(options, setup);
}

}  // namespace
}  // namespace vantrel::cli

int main(int argc, char** argv) {
  using namespace vantrel::cli;
  vantrel::base::OpenStandardDescriptors();
  vantrel::platform::TakeOverInterrupts();
  const ParseResult parsed = ParseOptions(std::vector<std::string>(argv + 1, argv + argc));
  if (!parsed) return Status(UsageError(parsed.error().detail));
  if (parsed->help) {
    std::fputs(UsageText().c_str(), stdout);
    return Status(ExitCode::kCompleted);
  }
  if (parsed->version) {
    std::puts(vantrel::app::ProgramVersion("vantrel-cli").c_str());
    return Status(ExitCode::kCompleted);
  }
  const int status = Status(Run(parsed.value()));
  // The job is over and its files are written; a console that is closing
  // may end the process now.
  vantrel::platform::JobEnded();
  return status;
}
