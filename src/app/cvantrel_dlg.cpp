#include "app/cvantrel_dlg.h"

#include <cstdio>
#include <utility>

#include "console/notice.h"
#include "base/text.h"
#include "console/palette.h"
#include "device/device_identity.h"
#include "device/find_hid_device.h"
#include "upgrade/device_reports.h"
#include "upgrade/upgrade_journal.h"

namespace vantrel::app {

namespace {

using console::kGreen;
using console::kLightCyan;
using console::kWhite;
using console::kYellow;

// The program's own release number, shown in the version line.
constexpr unsigned kRelease[4] = {0, 0, 6, 0};

std::size_t Index(Workflow workflow) { return static_cast<std::size_t>(workflow); }

// A job as the session log names it: the command line's word for it.
const char* JobName(Workflow workflow) {
  switch (workflow) {
    case Workflow::kUpgrade: return "upgrade";
    case Workflow::kBootloaderUpgrade: return "bootloader-upgrade";
    case Workflow::kVersionQuery: return "version";
    case Workflow::kRestore: return "restore";
  }
  return "job";
}

// Runs `action` when leaving the scope, also by an exception, so that a
// frame always ends.
template <typename F>
class AtExit {
 public:
  explicit AtExit(F action) : action_(std::move(action)) {}
  ~AtExit() { action_(); }
  AtExit(const AtExit&) = delete;
  AtExit& operator=(const AtExit&) = delete;

 private:
  F action_;
};

}  // namespace

std::string ReleaseText() {
  return std::to_string(kRelease[0]) + "." + std::to_string(kRelease[1]) + "." +
         std::to_string(kRelease[2]) + "." + std::to_string(kRelease[3]);
}

JobVerdict VerdictOf(Workflow workflow, const upgrade::WorkflowResult& result) {
  JobVerdict verdict;
  if (result.versionBefore) verdict.versionBefore = upgrade::VersionText(*result.versionBefore);
  if (result.versionAfter) verdict.versionAfter = upgrade::VersionText(*result.versionAfter);
  if (result.deviceType) verdict.deviceType = base::EscapeControls(*result.deviceType);
  switch (result.outcome) {
    case upgrade::WorkflowOutcome::kCompleted:
      verdict.kind = JobVerdict::Kind::kPassed;
      break;
    case upgrade::WorkflowOutcome::kFailed:
      verdict.kind = JobVerdict::Kind::kFailed;
      break;
    default:
      verdict.kind = JobVerdict::Kind::kEndedEarly;
      break;
  }
  if (verdict.kind != JobVerdict::Kind::kPassed) {
    verdict.summary = result.reason.empty() ? "The job did not complete." : result.reason;
    return verdict;
  }
  const std::string before = verdict.versionBefore.empty() ? "?" : verdict.versionBefore;
  switch (workflow) {
    case Workflow::kUpgrade:
    case Workflow::kBootloaderUpgrade:
      verdict.summary = (workflow == Workflow::kUpgrade ? before + " -> " : std::string()) +
                        verdict.versionAfter + ", " +
                        (result.configuration == "factory" ? "factory configuration"
                                                           : "configuration restored");
      break;
    case Workflow::kRestore:
      verdict.summary = "configuration restored";
      break;
    case Workflow::kVersionQuery:
      verdict.summary = "firmware " + before +
                        (verdict.deviceType.empty() ? "" : ", type " + verdict.deviceType);
      break;
  }
  return verdict;
}

CVantrelDlg::CVantrelDlg(device::HidBus& bus, DialogView& view, base::Clock& clock,
                         device::LinkSettings linkSettings, DialogSettings settings)
    : bus_(bus),
      view_(view),
      clock_(clock),
      link_(bus, std::move(linkSettings)),
      settings_(std::move(settings)) {
  bodies_[Index(Workflow::kUpgrade)] = [](CVantrelDlg& dlg) {
    dlg.SetLastResult(upgrade::UpgradeSteps(dlg.Context(), dlg.Settings()));
  };
  bodies_[Index(Workflow::kBootloaderUpgrade)] = [](CVantrelDlg& dlg) {
    dlg.SetLastResult(upgrade::BootloaderUpgradeSteps(dlg.Context(), dlg.Settings()));
  };
  bodies_[Index(Workflow::kVersionQuery)] = [](CVantrelDlg& dlg) {
    dlg.SetLastResult(upgrade::VersionQuerySteps(dlg.Context()));
  };
  bodies_[Index(Workflow::kRestore)] = [](CVantrelDlg& dlg) {
    dlg.SetLastResult(upgrade::RestoreSteps(dlg.Context(), dlg.Settings()));
  };
  if (!settings_.sessionLogDirectory.empty()) {
    sessionLog_ = std::make_unique<SessionLog>(settings_.sessionLogDirectory,
                                               settings_.applicationName + " " + ReleaseText(),
                                               settings_.wallClock, settings_.sessionLogPrefix);
    console_.AddListener(
        [log = sessionLog_.get()](const console::ConsoleEvent& event) { log->OnConsoleEvent(event); });
  }
}

CVantrelDlg::~CVantrelDlg() { WaitForWorkflows(); }

upgrade::WorkflowContext CVantrelDlg::Context() {
  std::function<void(int, int)> progress;
  std::shared_ptr<upgrade::StopControl> stop;
  {
    std::lock_guard lock(bodiesMutex_);
    progress = progress_;
    stop = stop_;
  }
  // The frame keeps the stop control alive while its body runs.
  return upgrade::WorkflowContext{
      link_,
      console_,
      clock_,
      [this] { ScrollToEnd(); },
      [this, listener = std::move(progress)](int done, int total) {
        view_.ShowProgress(done, total);
        if (listener) listener(done, total);
      },
      stop.get(),
      [this](upgrade::JobPhase phase) { view_.ShowPhase(phase); }};
}

upgrade::WorkflowSettings CVantrelDlg::Settings() const {
  return upgrade::WorkflowSettings{settings_.backupDirectory,
                                   settings_.firmware ? *settings_.firmware : embeddedFirmware_,
                                   settings_.describe};
}

void CVantrelDlg::SetLastResult(const upgrade::WorkflowResult& result) {
  std::lock_guard lock(bodiesMutex_);
  lastResult_ = result;
}

upgrade::WorkflowResult CVantrelDlg::LastResult() const {
  std::lock_guard lock(bodiesMutex_);
  return lastResult_;
}

void CVantrelDlg::SetProgressListener(std::function<void(int, int)> listener) {
  std::lock_guard lock(bodiesMutex_);
  progress_ = std::move(listener);
}

void CVantrelDlg::ReleaseFocus() { view_.SetFocus(kIdUpgrade); }

void CVantrelDlg::ScrollToEnd() {
  view_.ScrollConsoleToEnd();
  ReleaseFocus();
}

void CVantrelDlg::RegisterHidNotification() {
  if (!view_.RegisterDeviceNotifications())
    view_.ShowMessage("RegisterDeviceNotification   failed", "", MessageIcon::kWarning);
}

void CVantrelDlg::ReportSessionLogFailure() {
  if (!sessionLog_) return;
  // Outside the console's listener, which may not append: the failure is
  // taken at the next point where the dialog writes lines of its own.
  if (const auto reason = sessionLog_->TakeFailure())
    console_.Append("The session log can not be written: " + *reason + ".\r\n", kYellow);
}

std::string CVantrelDlg::DeviceFound() {
  const auto lock = link_.Lock();
  if (!link_.HasDevice()) return "no device";
  const std::string personality = link_.Personality();
  return "personality " + base::EscapeControls(personality) +
         (personality == device::kBootloaderProduct ? " (boot loader mode)"
                                                    : " (application mode)");
}

void CVantrelDlg::AppendVersionLine() {
  char line[64];
  std::snprintf(line, sizeof line, "Firmware version = V%01X.%01X.%01X.%01X,%s \r\n", kRelease[0],
                kRelease[1], kRelease[2], kRelease[3], "Hard Version");
  console_.Append(line, kLightCyan);
}

bool CVantrelDlg::OnInitDialog() {
  RegisterHidNotification();
  if (!link_.ConnectApplication()) {
    view_.SetTitle(kTitleConnected);
    console_.Clear();
    console::ShowNotice(console_);
    console_.Append("USB Connected.\r\n", kGreen);
    console_.Append("Get ready to upgrade your device..........\r\n", kYellow);
    AppendVersionLine();
  } else if (!link_.ConnectBootloader()) {
    view_.SetTitle(kTitleBootloader);
    console_.Append("USB Bootloader Mode Connected.\r\n", kYellow);
    console_.Append(
        "Please re-plug your USB cable enter Application Mode or Press Bootloader Mode Button to "
        "upgrade your device.\r\n",
        kWhite);
    AppendVersionLine();
  } else {
    view_.SetTitle(kTitleDisconnected);
  }
  ShowUnfinishedUpgrade();
  ReleaseFocus();
  return true;
}

void CVantrelDlg::ShowUnfinishedUpgrade() {
  upgrade::DeviceMode mode = upgrade::DeviceMode::kUnknown;
  {
    const auto lock = link_.Lock();
    if (link_.HasDevice())
      mode = link_.Personality() == device::kBootloaderProduct ? upgrade::DeviceMode::kBootloader
                                                               : upgrade::DeviceMode::kApplication;
  }
  upgrade::ShowUnfinishedUpgrade(console_, Settings(), mode);
  ReportSessionLogFailure();
}

void CVantrelDlg::OnRestoreConfiguration() {
  if (WorkflowRunning()) {
    view_.ShowMessage(kBusyMessage, "", MessageIcon::kInformation);
    return;
  }
  const upgrade::JournalRead read = upgrade::LoadJournal(settings_.backupDirectory);
  std::string question = "Write the configuration backup in " +
                         (settings_.backupDirectory / upgrade::kBackupFileName).string() +
                         " into the connected device?";
  if (read.status == upgrade::JournalRead::Status::kOk && read.journal.Unfinished())
    question += "\n\nIt was saved by the upgrade of the device" +
                (read.journal.deviceType.empty()
                     ? std::string()
                     : " " + base::EscapeControls(read.journal.deviceType)) +
                " started " + read.journal.startedAt + ".";
  if (!view_.AskYesNo(question, "Restore Configuration")) return;
  StartWorkflow(Workflow::kRestore);
}

StopAnswer CVantrelDlg::RequestStop() {
  std::shared_ptr<upgrade::StopControl> stop;
  {
    std::lock_guard lock(bodiesMutex_);
    stop = stop_;
  }
  if (!stop) return StopAnswer::kNothingRunning;
  return stop->RequestStop() ? StopAnswer::kStopping : StopAnswer::kGoingOn;
}

int CVantrelDlg::OnDeviceChange(unsigned eventType, unsigned deviceType) {
  if (eventType != kDeviceArrival && eventType != kDeviceRemoveComplete) return 0;
  if (deviceType == kDeviceTypeOem) {
    view_.ShowMessage("DBT_DEVTYP_OEM", settings_.applicationName, MessageIcon::kNone);
    return 0;
  }
  if (deviceType != kDeviceTypeInterface) return 0;
  if (eventType == kDeviceRemoveComplete) {
    // The link keeps its handle: the next connect replaces it.
    view_.SetTitle(kTitleDisconnected);
    return 0;
  }
  Redetect();
  return 0;
}

void CVantrelDlg::Redetect() {
  enum class Found { kApplication, kBootloader, kNothing };
  Found found = Found::kNothing;
  // While a frame is open its workflow connects as its own phases need; a
  // device event must not swap the interface under it, so then the search
  // stores nothing and the frame connects again as it closes. Otherwise
  // both connects run under one hold of the link's lock, so no exchange can
  // slip in between them on an empty link. No frame opens before the search
  // is over. The event thread waits for a running exchange at most one read
  // timeout.
  std::unique_lock events(eventsMutex_);
  std::unique_lock<std::recursive_timed_mutex> lock;
  if (frameOpen_)
    connectOwed_ = true;
  else
    lock = link_.TryLock(link_.Settings().readTimeout);
  if (lock.owns_lock()) {
    if (!link_.ConnectApplication())
      found = Found::kApplication;
    else if (!link_.ConnectBootloader())
      found = Found::kBootloader;
    lock.unlock();
  } else if (device::OpenDevice(bus_, device::kApplicationProduct)) {
    found = Found::kApplication;
  } else if (device::OpenDevice(bus_, device::kBootloaderProduct)) {
    found = Found::kBootloader;
  }
  events.unlock();

  switch (found) {
    case Found::kApplication:
      view_.SetTitle(kTitleConnected);
      console_.Clear();
      console::ShowNotice(console_);
      console_.Append("USB Connected.\r\n", kGreen);
      console_.Append("Get ready to upgrade your device..........\r\n", kYellow);
      break;
    case Found::kBootloader:
      view_.SetTitle(kTitleBootloader);
      console_.Append("USB Connected.\r\n", kGreen);
      console_.Append("Press Bootloader Mode Button to upgrade your device..........\r\n", kYellow);
      break;
    case Found::kNothing:
      view_.SetTitle(kTitleDisconnected);
      break;
  }
  AppendVersionLine();
  ReportSessionLogFailure();
  ReleaseFocus();
}

void CVantrelDlg::OnCommand(int id) {
  switch (id) {
    case kIdUpgrade:
      StartWorkflow(Workflow::kUpgrade);
      break;
    case kIdGetFirmwareVersion:
      StartWorkflow(Workflow::kVersionQuery);
      break;
    case kIdBootloaderMode:
      StartWorkflow(Workflow::kBootloaderUpgrade);
      break;
    case kIdBootloaderRequest:
      link_.RequestBootloader();
      break;
    default:
      break;
  }
}

bool CVantrelDlg::RequestClose() {
  if (!WorkflowRunning()) return true;
  view_.ShowMessage(kBusyMessage, "", MessageIcon::kInformation);
  return false;
}

void CVantrelDlg::SetFrameControls(bool enable) {
  for (const int id : {kIdUpgrade, kIdOk, kIdCancel, kIdGetFirmwareVersion, kIdBootloaderMode})
    view_.EnableControl(id, enable);
}

void CVantrelDlg::StartWorkflow(Workflow workflow) {
  ReapFinishedWorkers();
  // The controls go off here, on the event thread, so that no other
  // workflow can be started before the worker's frame takes over.
  SetFrameControls(false);
  ++activeWorkflows_;
  auto finished = std::make_shared<std::atomic<bool>>(false);
  std::lock_guard lock(workersMutex_);
  workers_.push_back(Worker{std::thread([this, workflow, finished] {
                              Run(workflow);
                              --activeWorkflows_;
                              finished->store(true);
                            }),
                            finished});
}

void CVantrelDlg::ReapFinishedWorkers() {
  std::lock_guard lock(workersMutex_);
  for (auto it = workers_.begin(); it != workers_.end();) {
    if (it->finished->load()) {
      it->thread.join();
      it = workers_.erase(it);
    } else {
      ++it;
    }
  }
}

void CVantrelDlg::WaitForWorkflows() {
  std::list<Worker> workers;
  {
    std::lock_guard lock(workersMutex_);
    workers.swap(workers_);
  }
  for (Worker& worker : workers) worker.thread.join();
}

void CVantrelDlg::SetWorkflowBody(Workflow workflow, WorkflowBody body) {
  std::lock_guard lock(bodiesMutex_);
  bodies_[Index(workflow)] = std::move(body);
}

void CVantrelDlg::Frame(std::mutex& workflowLock, Workflow workflow) {
  std::lock_guard own(workflowLock);
  std::lock_guard one(oneWorkflowAtATime_);
  {
    std::lock_guard events(eventsMutex_);
    frameOpen_ = true;
  }
  console_.Clear();
  SetFrameControls(false);
  view_.ShowJobStart();
  if (sessionLog_) {
    sessionLog_->BeginJob(JobName(workflow), DeviceFound(), settings_.backupDirectory);
    ReportSessionLogFailure();
  }
  AtExit end([this] {
    ConnectAfterEvents();
    SetFrameControls(true);
    view_.SetFocus(kIdConsole);
  });
  WorkflowBody body;
  {
    std::lock_guard lock(bodiesMutex_);
    body = bodies_[Index(workflow)];
    stop_ = std::make_shared<upgrade::StopControl>();
  }
  AtExit noStop([this] {
    std::lock_guard lock(bodiesMutex_);
    stop_.reset();
  });
  if (body) body(*this);
  const JobVerdict verdict = VerdictOf(workflow, LastResult());
  view_.ShowVerdict(verdict);
  if (sessionLog_) {
    sessionLog_->EndJob(verdict);
    ReportSessionLogFailure();
  }
}

void CVantrelDlg::ConnectAfterEvents() {
  bool owed;
  {
    std::lock_guard events(eventsMutex_);
    frameOpen_ = false;
    owed = std::exchange(connectOwed_, false);
  }
  // A device came or went while the frame was open, and the link may still
  // hold an interface that is gone: it takes what is there now, as the
  // event's search would have, silently (the event logged its own lines).
  if (!owed) return;
  const auto lock = link_.Lock();
  if (link_.ConnectApplication()) link_.ConnectBootloader();
}

void CVantrelDlg::Run(Workflow workflow) {
  ++activeWorkflows_;
  AtExit done([this] { --activeWorkflows_; });
  switch (workflow) {
    case Workflow::kUpgrade:
      return RunUpgrade();
    case Workflow::kBootloaderUpgrade:
      return RunBootloaderUpgrade();
    case Workflow::kVersionQuery:
      return RunVersionQuery();
    case Workflow::kRestore:
      return RunRestore();
  }
}

void CVantrelDlg::RunUpgrade() { Frame(upgradeLock_, Workflow::kUpgrade); }
void CVantrelDlg::RunBootloaderUpgrade() { Frame(bootloaderLock_, Workflow::kBootloaderUpgrade); }
void CVantrelDlg::RunVersionQuery() { Frame(versionQueryLock_, Workflow::kVersionQuery); }
void CVantrelDlg::RunRestore() { Frame(restoreLock_, Workflow::kRestore); }

}  // namespace vantrel::app
