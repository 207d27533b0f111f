/*
 * Runs the dialog's jobs on a device and reports how they ended. A command switches the controls
 * off and hands a workflow to the runner, whose worker opens a frame, runs the body that the
 * constructor set for that workflow and closes the frame with a verdict. A body leaves its outcome
 * as the runner's last result, which the closing code reads for the view, the session log and the
 * history. The event thread and the worker share the link, so the code here that reads the held
 * device's personality or version takes the link's lock first.
 */
#include "app/cvantrel_dlg.h"

#include <utility>

#include "app/at_exit.h"
#include "base/files.h"
#include "base/sha256.h"
#include "base/text.h"
#include "console/palette.h"
#include "device/device_identity.h"
#include "device/find_hid_device.h"
#include "upgrade/device_reports.h"
#include "upgrade/upgrade_journal.h"

namespace vantrel::app {

namespace {

using console::kYellow;

}  // namespace

// `again` opens the last sentence and so has to be an instruction without a full stop: "Press Stop
// again" gives "Press Stop again to stop at once."
std::string GoingOnText(const std::string& again) {
  return "Stopping now would leave the device in boot loader mode; it stops as soon as its "
         "configuration is restored. " +
         again + " to stop at once.";
}

// Either part of the advice may be empty. A situation "S." with the next step "do X." gives "S. To
// recover, do X."; without a situation the text starts at "To recover,". With both empty the
// result is empty, which NoteStoppedAtOnce tests before it adds a space.
std::string RecoveryText(const upgrade::Advice& advice) {
  if (advice.next.empty()) return advice.situation;
  return advice.situation + (advice.situation.empty() ? "" : " ") + "To recover, " + advice.next;
}

// Turns a result into the kind and the words that are shown. The versions and the type are filled
// in before the outcome is looked at, so that the verdict of a failed job carries them too.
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
  // Jobs that did not complete leave here, because the wording below speaks of work that was done.
  // Their summary is the reason, followed by a record error if there is one; a note is not added.
  if (verdict.kind != JobVerdict::Kind::kPassed) {
    verdict.summary = result.reason.empty() ? "The job did not complete." : result.reason;
    verdict.cause = result.cause;
    if (!result.recordError.empty()) verdict.summary += " Also, " + result.recordError + ".";
    return verdict;
  }
  const std::string before = verdict.versionBefore.empty() ? "?" : verdict.versionBefore;
  switch (workflow) {
    case Workflow::kUpgrade:
    case Workflow::kBootloaderUpgrade:
      // An upgrade from A to B reads "A -> B, configuration restored", with "?" for an unknown A.
      // A boot loader upgrade starts at B.
      verdict.summary = (workflow == Workflow::kUpgrade ? before + " -> " : std::string()) +
                        verdict.versionAfter + ", " +
                        (result.configuration == "factory" ? "factory configuration"
                                                           : "configuration restored");
      break;
    case Workflow::kRestore:
      verdict.summary = "configuration restored";
      break;
    case Workflow::kDiscardRecord: {
      std::string kept;
      if (!result.recordKept.empty()) kept = "upgrade record kept as " + result.recordKept;
      // The comma is needed only when a record was kept as well: "upgrade record kept as R, backup
      // kept as B".
      if (!result.backupKept.empty())
        kept += (kept.empty() ? "" : ", ") + std::string("backup kept as ") + result.backupKept;
      verdict.summary = kept.empty() ? "nothing to set aside" : kept;
      break;
    }
    case Workflow::kVersionQuery:
      // Both versions are optionals, and two empty ones compare equal. The test of versionBefore
      // comes first so that an unknown version is not called up to date.
      verdict.summary = "firmware " + before +
                        (result.versionBefore && result.versionBefore == result.imageVersion
                             ? ", up to date"
                             : "") +
                        (verdict.deviceType.empty() ? "" : ", type " + verdict.deviceType);
      break;
  }
  // A job that did its work but left something the operator must know.
  if (!result.note.empty()) {
    verdict.kind = JobVerdict::Kind::kPassedWithNote;
    verdict.summary += "; " + result.note;
  }
  // The device was changed and the record could not follow: the verdict
  // says so, and where the backup is.
  if (!result.recordError.empty()) verdict.summary += "; " + result.recordError;
  return verdict;
}

// The callbacks given to presence_ and runner_ capture `this`, so they hold only while the dialog
// stays at its address. The constructor also sets a body for each workflow, which has to be in
// place before a command starts one.
CVantrelDlg::CVantrelDlg(device::HidBus& bus, DialogView& view, base::Clock& clock,
                         device::LinkSettings linkSettings, DialogSettings settings)
    : view_(view),
      clock_(clock),
      link_(bus, std::move(linkSettings)),
      settings_(std::move(settings)),
      presence_(bus, link_, console_, view_, settings_.applicationName,
                [this] {
                  ReportSessionLogFailure();
                  ReleaseFocus();
                }),
      runner_([this](Workflow workflow) { Frame(workflow); }) {
  SetWorkflowBody(Workflow::kUpgrade, [](CVantrelDlg& dlg) {
    upgrade::WorkflowSettings settings = dlg.Settings();
    // exchange(false) uses up the consent that ConfirmUpgrade stored, so one yes serves one job.
    // When the settings already allow upgrading again the flag is not read, and the next
    // ConfirmUpgrade clears it.
    settings.upgradeAgain = dlg.settings_.upgradeAgain || dlg.upgradeAgainOnce_.exchange(false);
    dlg.runner_.SetLastResult(upgrade::UpgradeSteps(dlg.Context(), settings));
  });
  SetWorkflowBody(Workflow::kBootloaderUpgrade, [](CVantrelDlg& dlg) {
    dlg.runner_.SetLastResult(upgrade::BootloaderUpgradeSteps(dlg.Context(), dlg.Settings()));
  });
  SetWorkflowBody(Workflow::kVersionQuery, [](CVantrelDlg& dlg) {
    dlg.runner_.SetLastResult(upgrade::VersionQuerySteps(dlg.Context(), dlg.Settings()));
  });
  SetWorkflowBody(Workflow::kRestore, [](CVantrelDlg& dlg) {
    dlg.runner_.SetLastResult(upgrade::RestoreSteps(dlg.Context(), dlg.Settings()));
  });
  SetWorkflowBody(Workflow::kDiscardRecord, [](CVantrelDlg& dlg) {
    dlg.runner_.SetLastResult(upgrade::DiscardRecordSteps(dlg.Context(), dlg.Settings()));
  });
  if (!settings_.sessionLogDirectory.empty()) {
    sessionLog_ = std::make_unique<SessionLog>(settings_.sessionLogDirectory,
                                               ProgramVersion(settings_.applicationName),
                                               settings_.wallClock, settings_.sessionLogPrefix);
    // The listener keeps a plain pointer to the log, so sessionLog_ must not be replaced or
    // destroyed while the console can still send events.
    console_.AddListener(
        [log = sessionLog_.get()](const console::ConsoleEvent& event) { log->OnConsoleEvent(event); });
  }
  // Without a history in the settings history_ stays null, and its users test for that.
  if (settings_.history)
    history_ = std::make_unique<JobHistory>(settings_.history,
                                            ProgramVersion(settings_.applicationName),
                                            settings_.wallClock, clock_);
}

// A running job works on the members through `this`, so it has to end before they are destroyed.
CVantrelDlg::~CVantrelDlg() { WaitForWorkflows(); }

// Meant to be built inside a body, once for each job, since it takes the stop control of the
// running job. It also copies the progress listener: one set later is first heard by the next
// job's context.
upgrade::WorkflowContext CVantrelDlg::Context() {
  // The frame keeps the stop control alive while its body runs.
  return upgrade::WorkflowContext{
      link_,
      console_,
      clock_,
      [this] { ScrollToEnd(); },
      [this, listener = runner_.ProgressListener()](int done, int total) {
        view_.ShowProgress(done, total);
        if (listener) listener(done, total);
      },
      runner_.StopOfRunningJob().get(),
      [this](upgrade::JobPhase phase) {
        // Kept as an int so that -1 can mean that no phase was reached yet; AdviceAfterStop turns
        // it back into a phase.
        lastPhase_ = static_cast<int>(phase);
        view_.ShowPhase(phase);
      }};
}

// A firmware source in the settings takes the place of the embedded one. The result is a fresh
// value, so the upgrade body can change upgradeAgain in its own without touching other jobs.
upgrade::WorkflowSettings CVantrelDlg::Settings() const {
  return upgrade::WorkflowSettings{settings_.backupDirectory,
                                   settings_.firmware ? *settings_.firmware : embeddedFirmware_,
                                   settings_.describe,
                                   settings_.chooseDevice,
                                   false,
                                   settings_.upgradeAgainHint};
}

upgrade::WorkflowResult CVantrelDlg::LastResult() const { return runner_.LastResult(); }

void CVantrelDlg::SetProgressListener(std::function<void(int, int)> listener) {
  runner_.SetProgressListener(std::move(listener));
}

void CVantrelDlg::ReleaseFocus() { view_.SetFocus(kIdUpgrade); }

void CVantrelDlg::ScrollToEnd() {
  view_.ScrollConsoleToEnd();
  ReleaseFocus();
}

void CVantrelDlg::ReportSessionLogFailure() {
  if (!sessionLog_) return;
  // Outside the console's listener, which may not append: the failure is
  // taken at the next point where the dialog writes lines of its own.
  if (const auto reason = sessionLog_->TakeFailure())
    console_.Append("The session log can not be written: " + *reason + ".\r\n", kYellow);
}

std::string CVantrelDlg::DeviceFound() {
  // Held over both calls, so that the personality read is that of the device just found. Control
  // characters are escaped because the text comes from the device and goes into the log.
  const auto lock = link_.Lock();
  if (!link_.HasDevice()) return "no device";
  const std::string personality = link_.Personality();
  return "personality " + base::EscapeControls(personality) +
         (personality == device::kBootloaderProduct ? " (boot loader mode)"
                                                    : " (application mode)");
}

// Finds the port a job will work on. A port fixed in the settings wins; otherwise it is the one
// port where matching interfaces are found. Two interfaces at "1-2" give "1-2", while one at "1-2"
// and one at "1-3" give an empty text, as does a bus without ports.
std::string CVantrelDlg::JobPort() {
  if (!link_.Settings().port.empty()) return link_.Settings().port;
  std::string port;
  for (const device::HidInterfaceInfo& info : link_.Bus().enumerate()) {
    // The last test skips further interfaces of a port already found, so that one unit with
    // several interfaces does not count as several units.
    if (info.vendorId != device::kVendorId || info.productId != device::kProductId ||
        info.port.empty() || info.port == port)
      continue;
    if (!port.empty()) return {};  // several units: none of them is known to be the job's
    port = info.port;
  }
  return port;
}

void CVantrelDlg::ShowHistoryLines(const std::vector<std::string>& lines) {
  for (const std::string& line : lines) console_.Append(line + "\r\n", kYellow);
}

// Completes `result` from the files on disk before it becomes a history row. Values that the
// result already has are kept; just the missing ones are filled in.
void CVantrelDlg::RecordJobCutShort(upgrade::WorkflowResult result, const std::string& outcome) {
  if (!history_) return;
  // What an upgrade cut short had found and saved is in its record and its
  // backup: the row keeps the configuration, whatever becomes of the file.
  const upgrade::JournalRead read = upgrade::LoadJournal(settings_.backupDirectory);
  if (read.status == upgrade::JournalRead::Status::kOk && read.journal.Unfinished()) {
    if (!result.deviceType && !read.journal.deviceType.empty())
      result.deviceType = read.journal.deviceType;
    // The backup goes into the row only if its SHA-256 is the one in the record. A damaged file,
    // or one saved by another upgrade, would otherwise be kept as this device's configuration. A
    // record without a hash matches nothing.
    const base::PrivateFileRead backup = base::ReadPrivateFile(
        settings_.backupDirectory / upgrade::kBackupFileName, upgrade::kBackupSize);
    if (result.savedConfiguration.empty() && backup.status == base::PrivateFileRead::Status::kOk &&
        !read.journal.backupSha256.empty() &&
        base::Sha256Hex(backup.content) == read.journal.backupSha256)
      result.savedConfiguration = backup.content;
  }
  ShowHistoryLines(history_->JobEnded(result, outcome));
}

bool CVantrelDlg::OnInitDialog() {
  // Comes first because ShowUnfinishedUpgrade asks the link which device it holds, and its report
  // depends on the answer.
  presence_.StartUp();
  ShowUnfinishedUpgrade();
  ReleaseFocus();
  return true;
}

void CVantrelDlg::ShowUnfinishedUpgrade() {
  // Mode and port are copied under the lock and used after it is released, so console output does
  // not hold up the link. Without a device they stay unknown and empty.
  upgrade::DeviceMode mode = upgrade::DeviceMode::kUnknown;
  std::string port;
  {
    const auto lock = link_.Lock();
    if (link_.HasDevice()) {
      mode = link_.Personality() == device::kBootloaderProduct ? upgrade::DeviceMode::kBootloader
                                                               : upgrade::DeviceMode::kApplication;
      port = link_.Port();
    }
  }
  upgrade::ShowUnfinishedUpgrade(console_, Settings(), mode, port);
  ReportSessionLogFailure();
}

upgrade::Advice CVantrelDlg::AdviceAfterStop() const {
  // Read once, so that the test and the cast see the same value even if the worker enters a new
  // phase in between.
  const int phase = lastPhase_;
  return upgrade::AdviceAfterStop(
      phase < 0 ? std::nullopt : std::optional(static_cast<upgrade::JobPhase>(phase)), Settings());
}

void CVantrelDlg::OnRestoreConfiguration() {
  if (WorkflowRunning()) {
    view_.ShowMessage(kBusyMessage, "", MessageIcon::kInformation);
    return;
  }
  // With several devices there is no one device to ask about: the job
  // refuses at once and says so.
  if (device::FindDevices(link_.Bus(), link_.Settings().port).size() > 1) {
    StartWorkflow(Workflow::kRestore);
    return;
  }
  // The record serves just to name the upgrade that saved the backup. If it can not be read, or is
  // finished, the question is asked without that sentence.
  const upgrade::JournalRead read = upgrade::LoadJournal(settings_.backupDirectory);
  std::string question = "Write the configuration backup in " +
                         base::ShownPath(settings_.backupDirectory / upgrade::kBackupFileName) +
                         " into the connected device?";
  if (read.status == upgrade::JournalRead::Status::kOk && read.journal.Unfinished())
    question +=
        "\n\nIt was saved by the upgrade of " + upgrade::RecordedUpgrade(read.journal) + ".";
  if (!view_.AskYesNo(question, "Restore Configuration")) return;
  StartWorkflow(Workflow::kRestore);
}

void CVantrelDlg::OnDiscardRecord() {
  if (WorkflowRunning()) {
    view_.ShowMessage(kBusyMessage, "", MessageIcon::kInformation);
    return;
  }
  const upgrade::JournalRead read = upgrade::LoadJournal(settings_.backupDirectory);
  std::string question = "Set the upgrade record and the configuration backup in " +
                         base::ShownPath(settings_.backupDirectory) +
                         " aside? They are kept under dated names, and an upgrade can start again.";
  // Tests Pending and not Unfinished, as the restore question does: the warning concerns a
  // configuration that has still to be written back.
  if (read.status == upgrade::JournalRead::Status::kOk && read.journal.Pending())
    question += "\n\nThe upgrade of " + upgrade::RecordedUpgrade(read.journal) +
                " has not written its configuration back: the device keeps the configuration it "
                "has now.";
  if (!view_.AskYesNo(question, "Discard Upgrade Record")) return;
  StartWorkflow(Workflow::kDiscardRecord);
}

StopAnswer CVantrelDlg::RequestStop() { return runner_.RequestStop(); }

// The runner decides what a stop means at this moment, and this method shows the answer. For
// kGoingOn the job runs on, so the console explains why and how to stop at once.
StopAnswer CVantrelDlg::OnStop() {
  const StopAnswer answer = RequestStop();
  switch (answer) {
    case StopAnswer::kNothingRunning:
      break;
    case StopAnswer::kStopping:
      view_.ShowStopping("stopping");
      break;
    case StopAnswer::kGoingOn:
      console_.Append(
          GoingOnText(settings_.stopAgain.empty() ? "Press Stop again" : settings_.stopAgain) +
              "\r\n",
          console::kRed, true);
      ScrollToEnd();
      view_.ShowStopping("stops when the configuration is restored");
      break;
    case StopAnswer::kStoppingAtOnce:
      view_.ShowStopping("stopping at once");
      break;
  }
  return answer;
}

bool CVantrelDlg::ConfirmUpgrade() {
  // Cleared before anything else, so that a yes from an earlier call that no job used does not
  // allow this upgrade.
  upgradeAgainOnce_ = false;
  std::optional<std::uint16_t> version;
  {
    // One exchange that changes nothing: the version of the unit the link
    // holds in application mode.
    const auto lock = link_.Lock();
    // The order of the tests matters: device information is asked for only in application mode,
    // and the version is taken only after that exchange succeeded. Otherwise `version` stays
    // empty.
    if (link_.HasDevice() && link_.Personality() == device::kApplicationProduct &&
        link_.ReadDeviceInfo())
      version = link_.FirmwareVersion();
  }
  // Outside the lock, since the question below may stay open for long and must not block the link
  // meanwhile.
  const std::optional<std::string> current = upgrade::AlreadyCurrent(Settings(), version);
  if (!current) return true;
  if (!view_.AskYesNo("This device already runs " + *current + ". Upgrade it again?", "Upgrade"))
    return false;
  upgradeAgainOnce_ = true;
  return true;
}

int CVantrelDlg::OnDeviceChange(DeviceChange change) {
  presence_.OnDeviceChange(change);
  return 0;
}

void CVantrelDlg::OnCommand(int id) {
  switch (id) {
    case kIdUpgrade:
      // While a job runs the question is skipped, which keeps its exchange with the device out of
      // that job.
      if (!WorkflowRunning() && !ConfirmUpgrade()) break;
      StartWorkflow(Workflow::kUpgrade);
      break;
    case kIdStop:
      OnStop();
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
  // OK and Cancel are in the list, so these two are disabled during a job; RequestClose refuses
  // other attempts to close.
  for (const int id : {kIdUpgrade, kIdOk, kIdCancel, kIdGetFirmwareVersion, kIdBootloaderMode})
    view_.EnableControl(id, enable);
  // Stop is there while the others are not.
  view_.EnableControl(kIdStop, !enable);
}

void CVantrelDlg::StartWorkflow(Workflow workflow) {
  // The controls go off here, on the event thread, so that no other
  // workflow can be started before the worker's frame takes over.
  SetFrameControls(false);
  runner_.Start(workflow);
}

void CVantrelDlg::WaitForWorkflows() { runner_.WaitForWorkflows(); }

void CVantrelDlg::SetWorkflowBody(Workflow workflow, WorkflowBody body) {
  // An empty body is passed on as an empty function. Wrapped in the lambda below it would seem to
  // be set, and calling it would throw std::bad_function_call.
  if (!body) return runner_.SetBody(workflow, {});
  runner_.SetBody(workflow, [this, body = std::move(body)] { body(*this); });
}

// The shared path of all jobs, on the runner's worker or on the caller's thread. Locals are
// destroyed in reverse order: `end` gives the controls back first, and `hold` goes last, so those
// steps still belong to this job.
void CVantrelDlg::Frame(Workflow workflow) {
  const WorkflowRunner::Hold hold = runner_.Take(workflow);
  presence_.FrameOpened();
  OpenFrame(workflow);
  AtExit end([this] {
    presence_.FrameClosed();
    SetFrameControls(true);
    view_.SetFocus(kIdConsole);
  });
  // CloseFrame is handed to the runner because it needs the job's stop control and last result.
  runner_.RunBody(workflow, [this, workflow] { CloseFrame(workflow); });
}

void CVantrelDlg::OpenFrame(Workflow workflow) {
  // Forgets the phase of the previous job, which would otherwise shape the advice if this one is
  // stopped before its first phase.
  lastPhase_ = -1;
  console_.Clear();
  // Needed although StartWorkflow does the same, because RunUpgrade and its siblings enter the
  // frame without it.
  SetFrameControls(false);
  view_.ShowJobStart();
  if (sessionLog_) {
    sessionLog_->BeginJob(JobName(workflow), DeviceFound(), settings_.backupDirectory);
    ReportSessionLogFailure();
  }
  if (history_) history_->JobStarted(workflow, JobPort());
}

// Rewrites the last result of a job that was stopped at once. Advice left by the steps is kept;
// only if both its parts are empty is it worked out from the last phase.
void CVantrelDlg::NoteStoppedAtOnce() {
  upgrade::WorkflowResult result = LastResult();
  const upgrade::Advice advice =
      result.advice.next.empty() && result.advice.situation.empty() ? AdviceAfterStop()
                                                                     : result.advice;
  const std::string recovery = RecoveryText(advice);
  result.reason = "Stopped at once." + (recovery.empty() ? "" : " " + recovery);
  result.advice = advice;
  result.cause = {base::Error::Kind::kStopped, "stopped at once"};
  // Stored before CloseFrame makes the verdict, which reads the last result again and takes its
  // summary from this reason.
  runner_.SetLastResult(result);
  console_.Append(result.reason + "\r\n", console::kRed, true);
  ScrollToEnd();
}

void CVantrelDlg::CloseFrame(Workflow workflow) {
  if (const auto stop = runner_.StopOfRunningJob(); stop && stop->StoppedAtOnce())
    NoteStoppedAtOnce();
  const JobVerdict verdict = VerdictOf(workflow, LastResult());
  view_.ShowVerdict(verdict);
  if (sessionLog_) {
    sessionLog_->EndJob(verdict);
    ReportSessionLogFailure();
  }
  if (history_) ShowHistoryLines(history_->JobEnded(LastResult()));
}

// Goes through the runner, while the named methods below enter the frame directly on the calling
// thread.
void CVantrelDlg::Run(Workflow workflow) { runner_.Run(workflow); }
void CVantrelDlg::RunUpgrade() { Frame(Workflow::kUpgrade); }
void CVantrelDlg::RunBootloaderUpgrade() { Frame(Workflow::kBootloaderUpgrade); }
void CVantrelDlg::RunVersionQuery() { Frame(Workflow::kVersionQuery); }
void CVantrelDlg::RunRestore() { Frame(Workflow::kRestore); }
void CVantrelDlg::RunDiscardRecord() { Frame(Workflow::kDiscardRecord); }

}  // namespace vantrel::app
