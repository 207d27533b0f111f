/*
 * Runs the main dialog's jobs and turns their outcomes into what the operator sees, reaching the
 * screen through a DialogView. A button press goes through OnCommand and StartWorkflow to the
 * runner, whose worker enters Frame: OpenFrame resets the per-job state, the workflow's body
 * stores its result in the runner, and CloseFrame reads that result back for the verdict, the
 * status strip, the session log and the history. While the body runs, the hooks built by Context
 * feed phase and page progress into atomics that the closing frame and the advice after a stop
 * read. The verdict band is shared between workers and device events under bandMutex_, with bus
 * searches and view calls kept outside that lock. The free functions at the top build the texts
 * from plain values and touch no dialog state.
 */
#include "app/dialog_core.h"

#include <algorithm>
#include <cstdio>
#include <utility>

#include "app/at_exit.h"
#include "base/files.h"
#include "base/local_time.h"
#include "base/sha256.h"
#include "base/text.h"
#include "console/palette.h"
#include "device/device_identity.h"
#include "device/find_hid_device.h"
#include "upgrade/device_reports.h"
#include "upgrade/firmware_image.h"
#include "upgrade/upgrade_journal.h"

namespace vantrel::app {

namespace {

// Whether the unit at `port` is among the ports `present`; one without a
// port (its bus knows none), when any device is.
bool UnitThere(const std::string& port, const std::vector<std::string>& present) {
  return port.empty() ? !present.empty()
                      : std::find(present.begin(), present.end(), port) != present.end();
}

using console::kYellow;

}  // namespace

// `again` begins a sentence of its own, so it is passed with a capital and without a full stop:
// "Press Stop again" ends the text as "Press Stop again to stop at once."
std::string GoingOnText(const std::string& again) {
  return "Stopping now would leave the device in boot loader mode; it stops as soon as its "
         "configuration is restored. " +
         again + " to stop at once.";
}

const char* StoppingNote(StopAnswer answer) {
  switch (answer) {
    case StopAnswer::kNothingRunning: break;
    case StopAnswer::kStopping: return "stopping";
    case StopAnswer::kGoingOn: return "stops when the configuration is restored";
    case StopAnswer::kStoppingAtOnce: return "stopping at once";
  }
  return "";
}

// Both parts may be empty. Without a next step the situation stands alone, and when that is empty
// too the result is empty, which NoteStoppedAtOnce tests before it adds a space.
std::string RecoveryText(const upgrade::Advice& advice) {
  if (advice.next.empty()) return advice.situation;
  return advice.situation + (advice.situation.empty() ? "" : " ") + "To recover, " + advice.next;
}

// Versions and type are filled in before the outcome is looked at, so a failed job's verdict still
// shows what was learned about the unit. A job that did not complete returns early with its
// reason; the summaries by workflow below are for completed jobs.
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
    // An outcome that is neither completed nor failed lands here, including one added to the
    // enumeration later.
    default:
      verdict.kind = JobVerdict::Kind::kEndedEarly;
      break;
  }
  if (verdict.kind != JobVerdict::Kind::kPassed) {
    verdict.summary = result.reason.empty() ? "The job did not complete." : result.reason;
    verdict.cause = result.cause;
    // The reason is a sentence of its own, so the record's error follows as another one. On the
    // completed path below it is joined with "; " instead, because the summary there is a phrase
    // without a full stop.
    if (!result.recordError.empty()) verdict.summary += " Also, " + result.recordError + ".";
    return verdict;
  }
  // "?" stands in for a version that was not read, so an upgrade's summary keeps its "before ->
  // after" form.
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
    case Workflow::kDiscardRecord: {
      std::string kept;
      if (!result.recordKept.empty()) kept = "upgrade record kept as " + result.recordKept;
      if (!result.backupKept.empty())
        kept += (kept.empty() ? "" : ", ") + std::string("backup kept as ") + result.backupKept;
      // Either name may be missing: both give "upgrade record kept as A, backup kept as B", one
      // gives its part without the comma, and none gives the fixed text.
      verdict.summary = kept.empty() ? "nothing to set aside" : kept;
      break;
    }
    case Workflow::kVersionQuery: {
      // What the unit runs beside what the program carries: information,
      // not a pass.
      verdict.kind = JobVerdict::Kind::kInformation;
      std::string carries;
      // Both sides are optionals. The image's version is known to be set here, so a unit whose
      // version was not read compares unequal and gets the "this program carries" form.
      if (result.imageVersion)
        carries = result.versionBefore == result.imageVersion
                      ? ", the version this program carries"
                      : "; this program carries " + upgrade::VersionText(*result.imageVersion);
      verdict.summary = "runs " + before + carries +
                        (verdict.deviceType.empty() ? "" : ", type " + verdict.deviceType);
      // Returns before the note and the record error are added, so neither can turn the
      // information verdict into a pass with a note.
      return verdict;
    }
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

std::string PagesText(int done, int total) {
  // At least 1, so that the upper bound of std::clamp is never below its lower one. With (200,
  // 161) the text says "161 of 161", with (-1, 0) it says "0 of 1".
  const int pages = std::max(total, 1);
  return std::to_string(std::clamp(done, 0, pages)) + " of " + std::to_string(pages) +
         " pages confirmed";
}

std::string StatusLineOf(Workflow workflow, std::optional<std::pair<int, int>> pages,
                         JobVerdict::Kind kind) {
  const char* job = "";
  switch (workflow) {
    case Workflow::kUpgrade: job = "Upgrade"; break;
    case Workflow::kBootloaderUpgrade: job = "Bootloader Mode"; break;
    case Workflow::kVersionQuery: job = "Get Firmware Version"; break;
    case Workflow::kRestore: job = "Restore Configuration"; break;
    case Workflow::kDiscardRecord: job = "Discard Upgrade Record"; break;
  }
  std::string line = job;
  if (pages) line += " | " + PagesText(pages->first, pages->second);
  return line + " | " + VerdictWord(kind);
}

std::string SavedLogName(std::chrono::system_clock::time_point now, const std::string& port) {
  const std::tm local = base::LocalTime(now);
  char stamp[32];
  // tm_year counts from 1900 and tm_mon from 0, so 126 and 11 give "2026-12". The usual stamp,
  // such as "2026-12-17-0142", takes 15 characters and the closing null.
  std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02d-%02d%02d", local.tm_year + 1900,
                local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min);
  std::string name = std::string("vantrel-") + stamp;
  if (!port.empty()) {
    name += '-';
    for (const char c : port) {
      // The ranges are spelled out so that the locale has no say. The port "1-1.3" passes
      // unchanged and "a:2/4" becomes "a-2-4"; a character of several bytes outside ASCII gives
      // one '-' per byte.
      const bool safe = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                        (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-';
      name += safe ? c : '-';
    }
  }
  return name + ".rtf";
}

// Members are built in the order the class declares them, so the link, the console, the view and
// the settings exist before presence_ takes them, and runner_ comes last. The default bodies set
// here go through SetWorkflowBody, the same way a replacement does later.
DialogCore::DialogCore(device::HidBus& bus, DialogView& view, base::Clock& clock,
                         device::LinkSettings linkSettings, DialogSettings settings)
    : view_(view),
      clock_(clock),
      link_(bus, std::move(linkSettings)),
      settings_(std::move(settings)),
      presence_(
          bus, link_, console_, view_, settings_.applicationName,
          [this] {
            ReportSessionLogFailure();
            ReleaseFocus();
          },
          [this](DeviceChange change) { OnUnitChange(change); }),
      timer_(clock),
      runner_([this](WorkflowRunner::JobRef job) { Frame(job); }) {
  SetWorkflowBody(Workflow::kUpgrade, [](DialogCore& dlg) {
    upgrade::WorkflowSettings settings = dlg.Settings();
    // exchange(false) takes the operator's Yes as it reads it, so the answer serves one upgrade
    // and a later one does not inherit it. When the setting already allows the upgrade, the flag
    // is not looked at, and ConfirmUpgrade clears it at the next press.
    settings.upgradeAgain = dlg.settings_.upgradeAgain || dlg.upgradeAgainOnce_.exchange(false);
    dlg.runner_.SetLastResult(upgrade::UpgradeSteps(dlg.Context(), settings));
  });
  SetWorkflowBody(Workflow::kBootloaderUpgrade, [](DialogCore& dlg) {
    dlg.runner_.SetLastResult(upgrade::BootloaderUpgradeSteps(dlg.Context(), dlg.Settings()));
  });
  SetWorkflowBody(Workflow::kVersionQuery, [](DialogCore& dlg) {
    dlg.runner_.SetLastResult(upgrade::VersionQuerySteps(dlg.Context(), dlg.Settings()));
  });
  SetWorkflowBody(Workflow::kRestore, [](DialogCore& dlg) {
    dlg.runner_.SetLastResult(upgrade::RestoreSteps(dlg.Context(), dlg.Settings()));
  });
  SetWorkflowBody(Workflow::kDiscardRecord, [](DialogCore& dlg) {
    dlg.runner_.SetLastResult(upgrade::DiscardRecordSteps(dlg.Context(), dlg.Settings()));
  });
  if (!settings_.sessionLogDirectory.empty()) {
    sessionLog_ = std::make_unique<SessionLog>(settings_.sessionLogDirectory,
                                               ProgramVersion(settings_.applicationName),
                                               settings_.wallClock, settings_.sessionLogPrefix);
    // The listener holds a plain pointer into sessionLog_. That stays valid because sessionLog_ is
    // declared before console_ and is therefore destroyed after it.
    console_.AddListener(
        [log = sessionLog_.get()](const console::ConsoleEvent& event) { log->OnConsoleEvent(event); });
  }
  if (settings_.history)
    history_ = std::make_unique<JobHistory>(settings_.history,
                                            ProgramVersion(settings_.applicationName),
                                            settings_.wallClock, clock_);
}

// The wait has to come before any member is destroyed: a worker still inside its frame uses the
// view, the link, the console and the timer through `this`.
DialogCore::~DialogCore() { WaitForWorkflows(); }

// The hooks capture `this`, so the context must not outlive the dialog. The progress listener is
// copied when the context is built: one set afterwards is not heard by a job already working in
// this context.
upgrade::WorkflowContext DialogCore::Context() {
  // The frame keeps the stop control alive while its body runs.
  return upgrade::WorkflowContext{
      link_,
      console_,
      clock_,
      [this] {
        ScrollToEnd();
        // Each connect attempt of a wait scrolls: the time moves on with it.
        if (timer_.Running()) ShowTime();
      },
      [this, listener = runner_.ProgressListener()](int done, int total) {
        timer_.Progress(done, total);
        // The total is stored before the count. CloseFrame takes a count of 0 or more as the sign
        // that a pass has run and then reads the total, so the count must not become visible
        // first.
        pagesTotal_ = total;
        pagesDone_ = done;
        view_.ShowProgress(done, total);
        ShowTime();
        if (listener) listener(done, total);
      },
      runner_.StopOfRunningJob().get(),
      [this](upgrade::JobPhase phase) {
        // Kept as a number so that -1 can mean that no stage was reached; AdviceAfterStop turns it
        // back into a phase.
        lastPhase_ = static_cast<int>(phase);
        timer_.Phase(phase);
        // An upgrade that goes on to the boot loader has its backup and
        // record written: the history keeps them from now on, whatever ends
        // the program.
        if (phase == upgrade::JobPhase::kBootloaderMode && history_ &&
            frameWorkflow_ == Workflow::kUpgrade)
          history_->JobUnderway(WithSavedConfiguration({}));
        view_.ShowPhase(phase);
        ShowTime();
      }};
}

// Leaves out both the upgradeAgain setting and the operator's Yes, which the upgrade's body adds
// for itself. AlreadyCurrent, which also uses these settings, thus compares versions without
// either of them.
upgrade::WorkflowSettings DialogCore::Settings() const {
  return upgrade::WorkflowSettings{settings_.backupDirectory,
                                   settings_.firmware ? *settings_.firmware : embeddedFirmware_,
                                   settings_.describe,
                                   settings_.chooseDevice,
                                   false,
                                   settings_.upgradeAgainHint};
}

upgrade::WorkflowResult DialogCore::LastResult() const { return runner_.LastResult(); }

std::optional<std::string> DialogCore::AlreadyCurrent(std::optional<std::uint16_t> version) const {
  return upgrade::AlreadyCurrent(Settings(), version);
}

int DialogCore::PagesToProgram(Workflow workflow) const {
  if (workflow != Workflow::kUpgrade && workflow != Workflow::kBootloaderUpgrade) return 0;
  // The same choice of image as in Settings(), so the time estimate counts the pages of the image
  // the job will program. Text that can not be loaded or parsed falls through to 0 pages.
  const upgrade::FirmwareSource& source =
      settings_.firmware ? *settings_.firmware : embeddedFirmware_;
  const auto text = source.Image();
  const auto image = text ? upgrade::ReadFirmwareImage(*text) : std::nullopt;
  return image ? image->pageLines : 0;
}

void DialogCore::ShowTime() { view_.ShowTime(timer_.Now()); }

void DialogCore::SetProgressListener(std::function<void(int, int)> listener) {
  runner_.SetProgressListener(std::move(listener));
}

void DialogCore::ReleaseFocus() { view_.SetFocus(kIdUpgrade); }

void DialogCore::ScrollToEnd() {
  view_.ScrollConsoleToEnd();
  ReleaseFocus();
}

void DialogCore::ReportSessionLogFailure() {
  if (!sessionLog_) return;
  // Outside the console's listener, which may not append: the failure is
  // taken at the next point where the dialog writes lines of its own.
  if (const auto reason = sessionLog_->TakeFailure())
    console_.Append("The session log can not be written: " + *reason + ".\r\n", kYellow);
}

std::string DialogCore::DeviceFound() {
  // Held across both calls, so that the device can not be exchanged between the test and the
  // reading of its personality.
  const auto lock = link_.Lock();
  if (!link_.HasDevice()) return "no device";
  const std::string personality = link_.Personality();
  return "personality " + base::EscapeControls(personality) +
         (personality == device::kBootloaderProduct ? " (boot loader mode)"
                                                    : " (application mode)");
}

std::string DialogCore::JobPort() {
  if (!link_.Settings().port.empty()) return link_.Settings().port;
  std::string port;
  for (const device::HidInterfaceInfo& info : link_.Bus().enumerate()) {
    // One unit may show several interfaces at the same port, and these count once: "1-1", "1-1"
    // gives "1-1", while "1-1", "1-2" gives an empty string.
    if (info.vendorId != device::kVendorId || info.productId != device::kProductId ||
        info.port.empty() || info.port == port)
      continue;
    if (!port.empty()) return {};  // several units: none of them is known to be the job's
    port = info.port;
  }
  return port;
}

void DialogCore::ShowHistoryLines(const std::vector<std::string>& lines) {
  for (const std::string& line : lines) console_.Append(line + "\r\n", kYellow);
}

// Fills gaps only: a type or configuration that `result` already carries is kept. Without a
// readable, unfinished record it comes back unchanged, so the callers need not check for one
// first.
upgrade::WorkflowResult DialogCore::WithSavedConfiguration(upgrade::WorkflowResult result) const {
  // What an upgrade has found and saved is in its record and its backup:
  // the row keeps the configuration, whatever becomes of the file.
  const upgrade::JournalRead read = upgrade::LoadJournal(settings_.backupDirectory);
  if (read.status != upgrade::JournalRead::Status::kOk || !read.journal.Unfinished()) return result;
  if (!result.deviceType && !read.journal.deviceType.empty())
    result.deviceType = read.journal.deviceType;
  const base::PrivateFileRead backup = base::ReadPrivateFile(
      settings_.backupDirectory / upgrade::kBackupFileName, upgrade::kBackupSize);
  // The backup counts only when its SHA-256 is the one in the record. A file left by another
  // upgrade, or changed since, would otherwise enter the history as this unit's configuration.
  if (result.savedConfiguration.empty() && backup.status == base::PrivateFileRead::Status::kOk &&
      !read.journal.backupSha256.empty() &&
      base::Sha256Hex(backup.content) == read.journal.backupSha256)
    result.savedConfiguration = backup.content;
  return result;
}

void DialogCore::RecordJobCutShort(upgrade::WorkflowResult result, const std::string& outcome) {
  if (!history_) return;
  ShowHistoryLines(history_->JobEnded(WithSavedConfiguration(std::move(result)), outcome));
}

// Gives one entry per interface, so a port can appear twice; the callers only search the list or
// test whether it is empty. Empty ports stay in, because UnitThere takes them as a sign that some
// device is attached.
std::vector<std::string> DialogCore::PortsPresent() {
  std::vector<std::string> ports;
  for (const device::HidInterfaceInfo& info : link_.Bus().enumerate())
    if (info.vendorId == device::kVendorId && info.productId == device::kProductId)
      ports.push_back(info.port);
  return ports;
}

void DialogCore::OnUnitChange(DeviceChange change) {
  // The bus is searched before bandMutex_ is taken, since nothing may be locked after that one.
  // The decision is then made under the mutex and shown after its release.
  const std::vector<std::string> present = PortsPresent();
  bool clear = false;
  bool idle = false;
  {
    std::lock_guard band(bandMutex_);
    switch (band_) {
      case Band::kEmpty:
        idle = true;
        break;
      case Band::kNotice:
        clear = true;
        break;
      case Band::kVerdict:
      {
        const bool there = UnitThere(bandPort_, present);
        if (change == DeviceChange::kRemoval) {
          // The unit has left: it was there with its verdict and is gone.
          // A removal from before the verdict (a unit that dropped off
          // during the job, its event handled late) keeps the band: the
          // verdict is about that very departure.
          clear = bandUnitThere_ && !there;
        } else {
          // Another unit arrived: one at another port. (The unit's own
          // return after programming keeps the band; of units without a
          // port one can not be told from another.)
          clear = std::any_of(present.begin(), present.end(),
                              [&](const std::string& port) { return port != bandPort_; });
        }
        // Updated after the decision above, which needs the earlier value. Say the unit dropped
        // off during its job, so the flag starts false: its late removal event keeps the band, its
        // return sets the flag here, and its next removal clears the band.
        if (there) bandUnitThere_ = true;
        break;
      }
    }
    if (clear) band_ = Band::kEmpty;
  }
  if (clear) view_.ClearVerdict();
  // A verdict that stays keeps the job's line in the strip as well. The strip goes back to the
  // device's presence once the band is cleared, or when it was empty already.
  if (clear || idle) view_.ShowStatus(present.empty() ? kStatusNoDevice : kStatusReady);
}

std::string DialogCore::SuggestedLogName() {
  // On the event thread, which waits for a running exchange at most one
  // read timeout; without the link, the last job's port.
  std::string port;
  if (const auto lock = link_.TryLock(link_.Settings().readTimeout);
      lock.owns_lock() && link_.HasDevice())
    port = link_.Port();
  // Also reached when the link was free but holds no device or knows no port. The link's lock
  // ended with the statement above, so the two locks are not held together here.
  if (port.empty()) {
    std::lock_guard band(bandMutex_);
    port = jobPort_;
  }
  return SavedLogName(settings_.wallClock ? settings_.wallClock() : std::chrono::system_clock::now(),
                      port);
}

bool DialogCore::OnInitDialog() {
  presence_.StartUp();
  view_.ShowStatus(PortsPresent().empty() ? kStatusNoDevice : kStatusReady);
  // Comes after StartUp, because the advice depends on the mode and port of the device that the
  // link found there.
  ShowUnfinishedUpgrade();
  ReleaseFocus();
  return true;
}

void DialogCore::ShowUnfinishedUpgrade() {
  // Stays unknown when the link holds no device. Mode and port are copied out under one lock,
  // which is released before the console, the log and the view are used.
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
  const std::optional<std::string> notice =
      upgrade::ShowUnfinishedUpgrade(console_, Settings(), mode, port);
  ReportSessionLogFailure();
  if (!notice) return;
  {
    std::lock_guard band(bandMutex_);
    band_ = Band::kNotice;
    bandPort_ = port;
  }
  view_.ShowBandNotice(kUnfinishedHeadline, *notice);
}

upgrade::Advice DialogCore::AdviceAfterStop() const {
  // Read once into a local: a worker may store a new stage at any moment, and the test and the
  // cast must see the same value.
  const int phase = lastPhase_;
  return upgrade::AdviceAfterStop(
      phase < 0 ? std::nullopt : std::optional(static_cast<upgrade::JobPhase>(phase)), Settings());
}

void DialogCore::OnRestoreConfiguration() {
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
  const upgrade::JournalRead read = upgrade::LoadJournal(settings_.backupDirectory);
  std::string question = "Write the configuration backup in " +
                         base::ShownPath(settings_.backupDirectory / upgrade::kBackupFileName) +
                         " into the connected device?";
  // The record serves only to word the question. If it can not be read or is not unfinished, this
  // sentence is left out and the question is asked all the same.
  if (read.status == upgrade::JournalRead::Status::kOk && read.journal.Unfinished())
    question +=
        "\n\nIt was saved by the upgrade of " + upgrade::RecordedUpgrade(read.journal) + ".";
  if (!view_.AskYesNo(question, "Restore Configuration")) return;
  StartWorkflow(Workflow::kRestore);
}

// Unlike the restore, this does not look for several connected devices: the question is about the
// files in the backup directory and not about a unit to write to.
void DialogCore::OnDiscardRecord() {
  if (WorkflowRunning()) {
    view_.ShowMessage(kBusyMessage, "", MessageIcon::kInformation);
    return;
  }
  const upgrade::JournalRead read = upgrade::LoadJournal(settings_.backupDirectory);
  std::string question = "Set the upgrade record and the configuration backup in " +
                         base::ShownPath(settings_.backupDirectory) +
                         " aside? They are kept under dated names, and an upgrade can start again.";
  if (read.status == upgrade::JournalRead::Status::kOk && read.journal.Pending())
    question += "\n\nThe upgrade of " + upgrade::RecordedUpgrade(read.journal) +
                " has not written its configuration back: the device keeps the configuration it "
                "has now.";
  if (!view_.AskYesNo(question, "Discard Upgrade Record")) return;
  StartWorkflow(Workflow::kDiscardRecord);
}

void DialogCore::OnOpenSessionLogs(
    const std::function<bool(const std::filesystem::path&)>& open) {
  const std::filesystem::path& directory = settings_.sessionLogDirectory;
  if (directory.empty()) return;
  if (const base::Result<void> made = SessionLog::MakeDirectory(directory); !made) {
    view_.ShowMessage("The session log folder can not be opened: " + made.error().detail + ".", "",
                      MessageIcon::kStop);
    return;
  }
  if (!open(directory)) {
    // u8string() holds char8_t, which does not convert to std::string, so the bytes are copied one
    // by one and stay UTF-8.
    const std::u8string text = directory.u8string();
    view_.ShowMessage("The desktop could not open " + std::string(text.begin(), text.end()) + ".",
                      "", MessageIcon::kWarning);
  }
}

StopAnswer DialogCore::RequestStop() { return runner_.RequestStop(); }

// The console gets a line here only for kGoingOn, where the operator must learn how to insist. For
// a stop at once the red line comes from NoteStoppedAtOnce as the frame closes, and with nothing
// running the strip is left as it is.
StopAnswer DialogCore::OnStop() {
  const StopAnswer answer = RequestStop();
  if (answer == StopAnswer::kGoingOn) {
    console_.Append(
        GoingOnText(settings_.stopAgain.empty() ? "Press Stop again" : settings_.stopAgain) +
            "\r\n",
        console::kRed, true);
    ScrollToEnd();
  }
  if (answer != StopAnswer::kNothingRunning) view_.ShowStopping(StoppingNote(answer));
  return answer;
}

bool DialogCore::ConfirmUpgrade() {
  // Drops a Yes that no upgrade has taken, so that an earlier answer can not stand for this press.
  upgradeAgainOnce_ = false;
  std::optional<std::uint16_t> version;
  {
    // One exchange that changes nothing: the version of the unit the link
    // holds in application mode.
    const auto lock = link_.Lock();
    // The tests run from left to right, so nothing is sent to a unit in boot loader mode. A failed
    // read leaves the version empty.
    if (link_.HasDevice() && link_.Personality() == device::kApplicationProduct &&
        link_.ReadDeviceInfo())
      version = link_.FirmwareVersion();
  }
  const std::optional<std::string> current = AlreadyCurrent(version);
  if (!current) return true;
  // Asked after the link's lock is released, so a question left open does not keep others from the
  // device. On No the flag stays false and OnCommand starts nothing.
  if (!view_.AskYesNo("This device already runs " + *current + ". Upgrade it again?", "Upgrade"))
    return false;
  upgradeAgainOnce_ = true;
  return true;
}

int DialogCore::OnDeviceChange(DeviceChange change) {
  presence_.OnDeviceChange(change);
  return 0;
}

void DialogCore::OnCommand(int id) {
  switch (id) {
    case kIdUpgrade:
      // While a workflow runs the question is skipped, so that the event thread begins no exchange
      // of its own beside the job's.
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

bool DialogCore::RequestClose() {
  if (!WorkflowRunning()) return true;
  view_.ShowMessage(kBusyMessage, "", MessageIcon::kInformation);
  return false;
}

// Sets a state and does not toggle it, so switching off twice does no harm: a job started by a
// button does so in StartWorkflow and again in OpenFrame, while one started through Run relies on
// OpenFrame alone.
void DialogCore::SetFrameControls(bool enable) {
  for (const int id : {kIdUpgrade, kIdOk, kIdCancel, kIdGetFirmwareVersion, kIdBootloaderMode})
    view_.EnableControl(id, enable);
  // Stop is there while the others are not.
  view_.EnableControl(kIdStop, !enable);
}

void DialogCore::StartWorkflow(Workflow workflow) {
  // The controls go off here, on the event thread, so that no other
  // workflow can be started before the worker's frame takes over.
  SetFrameControls(false);
  runner_.Start(workflow);
}

void DialogCore::WaitForWorkflows() { runner_.WaitForWorkflows(); }

void DialogCore::SetWorkflowBody(Workflow workflow, WorkflowBody body) {
  // An empty body is handed on as empty. Wrapped in the lambda below it would look like a real one
  // and throw std::bad_function_call when run.
  if (!body) return runner_.SetBody(workflow, {});
  runner_.SetBody(workflow, [this, body = std::move(body)] { body(*this); });
}

void DialogCore::Frame(WorkflowRunner::JobRef job) {
  const Workflow workflow = job->workflow;
  // Taken first and declared before `end`, so it is released last: the link is connected again and
  // the controls come back while this frame still holds its locks, and no other frame can open in
  // between.
  const WorkflowRunner::Hold hold = runner_.Take(job);
  presence_.FrameOpened();
  OpenFrame(workflow);
  // Runs after RunBody has returned or thrown, so a body that fails by an exception can not leave
  // the presence watcher waiting or the buttons off.
  AtExit end([this] {
    presence_.FrameClosed();
    SetFrameControls(true);
    view_.SetFocus(kIdConsole);
  });
  runner_.RunBody(job, [this, workflow] { CloseFrame(workflow); });
}

void DialogCore::OpenFrame(Workflow workflow) {
  lastPhase_ = -1;
  frameWorkflow_ = workflow;
  // The total needs no reset, because CloseFrame reads it only after a count of 0 or more. A job
  // without a programming pass thus shows no pages, even after one that had them.
  pagesDone_ = -1;
  console_.Clear();
  SetFrameControls(false);
  {
    std::lock_guard band(bandMutex_);
    band_ = Band::kEmpty;
  }
  view_.ShowJobStart();
  timer_.Start(workflow, PagesToProgram(workflow));
  ShowTime();
  // Looked up before bandMutex_ is taken, as it asks the link and may search the bus. CloseFrame
  // falls back on this port when the link ends the job without a known one.
  const std::string port = JobPort();
  {
    std::lock_guard band(bandMutex_);
    jobPort_ = port;
  }
  if (sessionLog_) {
    sessionLog_->BeginJob(JobName(workflow), DeviceFound(), settings_.backupDirectory);
    ReportSessionLogFailure();
  }
  if (history_) history_->JobStarted(workflow, port);
}

void DialogCore::NoteStoppedAtOnce() {
  upgrade::WorkflowResult result = LastResult();
  // Advice found by the steps themselves comes first; the advice derived from the last stage is
  // used only when both of its parts are empty.
  const upgrade::Advice advice =
      result.advice.next.empty() && result.advice.situation.empty() ? AdviceAfterStop()
                                                                     : result.advice;
  const std::string recovery = RecoveryText(advice);
  result.reason = "Stopped at once." + (recovery.empty() ? "" : " " + recovery);
  result.advice = advice;
  result.cause = {base::Error::Kind::kStopped, "stopped at once"};
  // Must be stored before CloseFrame builds the verdict: the verdict, and later the history, read
  // the result back from the runner and would otherwise miss the reason and the advice.
  runner_.SetLastResult(result);
  console_.Append(result.reason + "\r\n", console::kRed, true);
  ScrollToEnd();
}

void DialogCore::CloseFrame(Workflow workflow) {
  if (const auto stop = runner_.StopOfRunningJob(); stop && stop->StoppedAtOnce())
    NoteStoppedAtOnce();
  const JobVerdict verdict = VerdictOf(workflow, LastResult());
  // The timer ends before the time is shown, so that the view's last time is that of the ended
  // job.
  timer_.End();
  ShowTime();
  // The verdict speaks of the job's unit: the one the link holds now, else
  // the one the job started on.
  std::string port;
  {
    // The lock covers just the reading of the port. It is released before the bus is searched and
    // before bandMutex_ is taken below.
    const auto lock = link_.Lock();
    if (link_.HasDevice()) port = link_.Port();
  }
  const std::vector<std::string> present = PortsPresent();
  {
    std::lock_guard band(bandMutex_);
    if (port.empty()) port = jobPort_;
    jobPort_ = port;
    band_ = Band::kVerdict;
    bandPort_ = port;
    // False for a unit that has dropped off by now, which makes OnUnitChange keep the verdict when
    // the removal event of that departure arrives late.
    bandUnitThere_ = UnitThere(port, present);
  }
  // Copied once, so that the test and the pair use the same count; -1 leaves the pages out of the
  // line, as in "Restore Configuration | " and the verdict's word.
  const int done = pagesDone_;
  view_.ShowStatus(StatusLineOf(
      workflow, done < 0 ? std::nullopt : std::optional(std::pair(done, int(pagesTotal_))),
      verdict.kind));
  view_.ShowVerdict(verdict);
  if (sessionLog_) {
    sessionLog_->EndJob(verdict);
    ReportSessionLogFailure();
  }
  if (history_) ShowHistoryLines(history_->JobEnded(LastResult()));
}

void DialogCore::Run(Workflow workflow) { runner_.Run(workflow); }
void DialogCore::RunUpgrade() { Run(Workflow::kUpgrade); }
void DialogCore::RunBootloaderUpgrade() { Run(Workflow::kBootloaderUpgrade); }
void DialogCore::RunVersionQuery() { Run(Workflow::kVersionQuery); }
void DialogCore::RunRestore() { Run(Workflow::kRestore); }
void DialogCore::RunDiscardRecord() { Run(Workflow::kDiscardRecord); }

}  // namespace vantrel::app
