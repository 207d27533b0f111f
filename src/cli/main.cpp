// vantrel-cli: the jobs of the main dialog from a terminal, against a real
// device or the emulated one.

#include <poll.h>
#include <signal.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <utility>

#include "app/cvantrel_dlg.h"
#include "base/clock.h"
#include "cli/cli_view.h"
#include "cli/options.h"
#include "cli/result_json.h"
#include "cli/terminal_output.h"
#include "console/rtf_writer.h"
#include "frontend/backend.h"
#include "console/transcript.h"
#include "device/link_trace.h"
#include "device/udev_monitor.h"
#include "device/unopenable_devices.h"

namespace vantrel::cli {
namespace {

constexpr int kExitCompleted = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

std::atomic<bool> interrupted{false};

void OnSignal(int) { interrupted = true; }

void CatchInterrupts() {
  struct sigaction action {};
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
}

int UsageError(const std::string& message) {
  std::fprintf(stderr, "vantrel-cli: %s\nTry 'vantrel-cli --help'.\n", message.c_str());
  return kExitUsage;
}

app::Workflow WorkflowOf(Job job) {
  switch (job) {
    case Job::kBootloaderUpgrade: return app::Workflow::kBootloaderUpgrade;
    case Job::kVersion: return app::Workflow::kVersionQuery;
    default: return app::Workflow::kUpgrade;
  }
}

// Device events for `monitor`, from the emulated bus or from udev, handed
// to the dialog on the main thread.
class EventQueue {
 public:
  void Push(const device::HotplugEvent& event) {
    std::lock_guard lock(mutex_);
    events_.push_back(event);
    ready_.notify_all();
  }
  std::deque<device::HotplugEvent> Take(std::chrono::milliseconds wait) {
    std::unique_lock lock(mutex_);
    ready_.wait_for(lock, wait, [&] { return !events_.empty(); });
    return std::exchange(events_, {});
  }

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<device::HotplugEvent> events_;
};

void Deliver(app::CVantrelDlg& dialog, const device::HotplugEvent& event) {
  dialog.OnDeviceChange(event.kind == device::HotplugEvent::Kind::kArrival
                            ? app::kDeviceArrival
                            : app::kDeviceRemoveComplete,
                        app::kDeviceTypeInterface);
}

int Monitor(app::CVantrelDlg& dialog, const Options& options, frontend::Simulation* simulation) {
  CatchInterrupts();
  const auto start = std::chrono::steady_clock::now();
  auto timeLeft = [&] {
    if (!options.durationSeconds) return true;
    return std::chrono::steady_clock::now() - start <
           std::chrono::duration<double>(*options.durationSeconds);
  };
  constexpr std::chrono::milliseconds kWake{100};

  if (simulation != nullptr) {
    EventQueue queue;
    simulation->Bus().setHotplugListener([&](const device::HotplugEvent& e) { queue.Push(e); });
    dialog.OnInitDialog();
    while (!interrupted && timeLeft())
      for (const auto& event : queue.Take(kWake)) Deliver(dialog, event);
    simulation->Bus().setHotplugListener({});
    return kExitCompleted;
  }

  std::string error;
  const auto monitor = device::UdevMonitor::Create(&error);
  if (!monitor) {
    std::fprintf(stderr, "vantrel-cli: can not follow device events: %s\n", error.c_str());
    return kExitFailed;
  }
  dialog.OnInitDialog();
  while (!interrupted && timeLeft()) {
    pollfd fd{monitor->fd(), POLLIN, 0};
    if (::poll(&fd, 1, static_cast<int>(kWake.count())) > 0)
      for (const auto& event : monitor->readEvents()) Deliver(dialog, event);
  }
  return kExitCompleted;
}

// Tells the operator about a device that is there but may not be opened,
// which would otherwise look like no device at all.
void ReportUnopenable(device::HidBus& bus) {
  for (const std::string& path : device::UnopenableDevices(bus))
    std::fprintf(stderr,
                 "vantrel-cli: the device at %s can not be opened: permission denied.\n"
                 "Install the udev rule of Vantrel (cmake --install puts it in "
                 "/usr/lib/udev/rules.d) and plug the device in again, or run as a user "
                 "with access to it.\n",
                 path.c_str());
}

int Run(const Options& options) {
  frontend::Backend::Error error;
  const auto backend = frontend::Backend::Create(options, error);
  if (!backend) {
    if (error.failure == frontend::Backend::Failure::kUsage) return UsageError(error.text);
    std::fprintf(stderr, "vantrel-cli: %s\n", error.text.c_str());
    return kExitFailed;
  }
  for (const std::string& warning : backend->warnings())
    std::fprintf(stderr, "vantrel-cli: %s\n", warning.c_str());
  base::Clock* const clock = &backend->clock();
  device::HidBus* const bus = &backend->bus();
  frontend::Simulation* const simulation = backend->simulation();

  std::unique_ptr<std::ofstream> trace;
  if (!options.traceFile.empty()) {
    trace = std::make_unique<std::ofstream>(options.traceFile, std::ios::trunc);
    if (!*trace) {
      std::fprintf(stderr, "vantrel-cli: can not write %s\n", options.traceFile.c_str());
      return kExitFailed;
    }
  }

  const std::filesystem::path& backupDir = backend->backupDirectory();
  const bool titles = options.job == Job::kDetect || options.job == Job::kMonitor;
  CliView view(stdout, titles);
  TerminalOutput output(stdout, TerminalOutput::WantsColour(stdout, options.noColor), stderr);

  app::DialogSettings settings;
  settings.backupDirectory = backupDir;
  settings.applicationName = "vantrel-cli";

  int status = kExitFailed;
  JobSummary summary;
  summary.job = options.job;
  summary.virtualTime = options.virtualTime;
  {
    app::CVantrelDlg dialog(*bus, view, *clock, backend->linkSettings(), settings);
    dialog.Console().AddListener([&](const console::ConsoleEvent& event) {
      if (event.kind == console::ConsoleEvent::Kind::kAppend) output.Write(event.run);
    });
    dialog.SetProgressListener([&](int done, int total) {
      output.Progress(done, total);
      if (done == total) output.EndProgress();
    });
    if (trace)
      dialog.Link().SetTraceSink(
          [&](const device::TraceEvent& event) { *trace << device::FormatTraceLine(event) << '\n'; });

    const auto start = clock->now();
    switch (options.job) {
      case Job::kMonitor:
        status = Monitor(dialog, options, simulation);
        summary.outcome = "completed";
        break;
      case Job::kDetect:
        dialog.OnInitDialog();
        status = view.Title() == app::kTitleDisconnected ? kExitFailed : kExitCompleted;
        summary.outcome = status == kExitCompleted ? "completed" : "no device";
        break;
      default:
        // The link starts out holding what the window's start-up detection
        // would have found, silently: the transcript is the job's own.
        if (dialog.Link().ConnectApplication()) dialog.Link().ConnectBootloader();
        dialog.Run(WorkflowOf(options.job));
        output.EndProgress();
        summary.result = dialog.LastResult();
        summary.outcome = OutcomeName(summary.result.outcome);
        status = summary.result.outcome == upgrade::WorkflowOutcome::kCompleted ? kExitCompleted
                                                                                : kExitFailed;
        break;
    }
    summary.elapsed = clock->now() - start;
    if (status != kExitCompleted && !simulation) ReportUnopenable(*bus);

    if (!options.logFile.empty()) {
      const auto written = console::WriteRtfFile(options.logFile, dialog.Console().Snapshot());
      if (!written.ok) {
        std::fprintf(stderr, "vantrel-cli: %s\n", written.error.c_str());
        status = kExitFailed;
      }
    }
    if (!options.transcriptFile.empty()) {
      std::ofstream transcript(options.transcriptFile, std::ios::binary | std::ios::trunc);
      transcript << console::Transcript(dialog.Console().Snapshot());
      if (!transcript) {
        std::fprintf(stderr, "vantrel-cli: can not write %s\n", options.transcriptFile.c_str());
        status = kExitFailed;
      }
    }
    dialog.Link().SetTraceSink({});
  }

  const auto backupFile = backupDir / upgrade::kBackupFileName;
  if (std::filesystem::exists(backupFile)) summary.backupFile = backupFile.string();
  if (!options.resultJsonFile.empty()) {
    std::ofstream json(options.resultJsonFile, std::ios::trunc);
    json << ResultJson(summary);
    if (!json) {
      std::fprintf(stderr, "vantrel-cli: can not write %s\n", options.resultJsonFile.c_str());
      status = kExitFailed;
    }
  }
  if (std::string saveError; simulation && !simulation->SaveState(saveError)) {
    std::fprintf(stderr, "vantrel-cli: %s\n", saveError.c_str());
    status = kExitFailed;
  }
  return status;
}

}  // namespace
}  // namespace vantrel::cli

int main(int argc, char** argv) {
  using namespace vantrel::cli;
  const ParseResult parsed = ParseOptions(std::vector<std::string>(argv + 1, argv + argc));
  if (!parsed.options) return UsageError(parsed.error);
  if (parsed.options->help) {
    std::fputs(UsageText().c_str(), stdout);
    return kExitCompleted;
  }
  return Run(*parsed.options);
}
