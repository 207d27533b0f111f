#include "upgrade/workflows.h"

#include <system_error>

#include "base/files.h"
#include "base/local_time.h"
#include "base/text.h"
#include "console/palette.h"
#include "upgrade/device_reports.h"
#include "upgrade/mode_phases.h"
#include "upgrade/upgrade_journal.h"

namespace vantrel::upgrade {

namespace {

using console::kGreen;
using console::kRed;
using console::kWhite;
using console::kYellow;
namespace fs = std::filesystem;

void AppendScrolled(const WorkflowContext& ctx, const std::string& text, console::COLORREF colour,
                    bool bold = false, int height = console::kNormalHeight) {
  ctx.console.Append(text, colour, bold, height);
  ctx.ScrollToEnd();
}

std::string BackupPath(const WorkflowSettings& settings) {
  return (settings.backupDirectory / kBackupFileName).string();
}

// What the operator's next job is for.
std::string Purpose(RecoveryAction action) {
  return action == RecoveryAction::kRestore ? "write your configuration back"
                                            : "upgrade your device again";
}

// Ends a job early with `reason` and its `cause`, or as stopped when a stop
// request is what ended it.
WorkflowResult& EndEarly(const WorkflowContext& ctx, WorkflowResult& result, std::string reason,
                         base::Error cause) {
  result.outcome = WorkflowOutcome::kEndedEarly;
  if (ctx.StopRequested()) {
    AppendScrolled(ctx, "Stopped before the device was changed.\r\n", kRed, true);
    result.reason = "The job was stopped before the device was changed.";
    result.cause = {base::Error::Kind::kStopped, "stopped on request"};
  } else {
    result.reason = std::move(reason);
    result.cause = std::move(cause);
  }
  return result;
}

// Why the last search or exchange of the link failed.
base::Error LinkFailure(const WorkflowContext& ctx) { return ctx.link.LastError(); }

// One job at a time in a backup directory: held from before the first
// report until the job ends.
std::optional<base::FileLock> LockBackupDirectory(const WorkflowContext& ctx,
                                                  const WorkflowSettings& settings,
                                                  WorkflowResult& result) {
  std::optional<base::FileLock> lock;
  std::string error;
  const fs::path dir = settings.backupDirectory;
  switch (base::FileLock::TryAcquire(dir / kBackupLockFileName, lock, error)) {
    case base::FileLock::Status::kLocked:
      return lock;
    case base::FileLock::Status::kBusy:
      AppendScrolled(ctx,
                     "Another job is using the configuration backup in " + dir.string() +
                         ". Nothing was sent to the device. Wait until that job ends.\r\n",
                     kRed, true);
      EndEarly(ctx, result,
               "Another job is using the configuration backup in " + dir.string() +
                   "; wait until it ends, then start again.",
               {base::Error::Kind::kBusy, (dir / kBackupLockFileName).string() + " is held"});
      break;
    case base::FileLock::Status::kError:
      AppendScrolled(ctx, "The configuration backup directory can not be used: " + error + ".\r\n",
                     kRed, true);
      EndEarly(ctx, result, "The configuration backup directory can not be used: " + error + ".",
               {base::Error::Kind::kIo, error});
      break;
  }
  return std::nullopt;
}

// The record of an earlier upgrade, for a job that goes on after it. An
// unreadable record is named and then left alone.
std::optional<UpgradeJournal> EarlierJournal(const WorkflowContext& ctx,
                                             const WorkflowSettings& settings) {
  const JournalRead read = LoadJournal(settings.backupDirectory);
  if (read.status == JournalRead::Status::kUnreadable)
    AppendScrolled(ctx, "The upgrade record can not be used (" + read.error + "); it is ignored.\r\n",
                   kYellow);
  if (read.status != JournalRead::Status::kOk || !read.journal.Unfinished()) return std::nullopt;
  return read.journal;
}

// A new upgrade may not take a backup over one that an unfinished upgrade
// still has to write back.
bool UpgradeAllowed(const WorkflowContext& ctx, const WorkflowSettings& settings,
                    WorkflowResult& result) {
  const JournalRead read = LoadJournal(settings.backupDirectory);
  std::string why;
  base::Error cause;
  if (read.status == JournalRead::Status::kUnreadable) {
    why = "The upgrade record can not be used (" + read.error + "). Move " +
          (settings.backupDirectory / kJournalFileName).string() + " away, then start again.";
    cause = {base::Error::Kind::kRefused, "the upgrade record can not be used: " + read.error};
  } else if (read.status == JournalRead::Status::kOk && read.journal.Pending()) {
    why = "An upgrade started " + read.journal.startedAt +
          " has not written its configuration back yet (kept in " + BackupPath(settings) +
          "). First " + settings.Describe(RecoveryAction::kRestore) +
          " with the device in application mode, or " +
          settings.Describe(RecoveryAction::kBootloaderUpgrade) + " if it is in boot loader mode.";
    cause = {base::Error::Kind::kRefused, "an earlier upgrade has not written its configuration back"};
  }
  if (why.empty()) return true;
  AppendScrolled(ctx, why + "\r\n", kRed, true);
  EndEarly(ctx, result, why, cause);
  return false;
}

void RecordStep(const WorkflowContext& ctx, const WorkflowSettings& settings,
                UpgradeJournal& journal, JournalStep step) {
  journal.step = step;
  std::string error;
  if (!SaveJournal(settings.backupDirectory, journal, error))
    AppendScrolled(ctx, "The upgrade record can not be written: " + error + ".\r\n", kYellow);
}

void ForgetJournal(const WorkflowSettings& settings) {
  std::string ignored;
  RemoveJournal(settings.backupDirectory, ignored);
}

std::string PagesConfirmed(const ProgrammingOutcome& programming) {
  return std::to_string(programming.pagesConfirmed) + " of " + std::to_string(programming.pages) +
         " pages confirmed";
}

// What was not confirmed, for the closing line of an unconfirmed pass.
std::string ProgrammingFailure(const ProgrammingOutcome& programming) {
  if (!programming.beginAcknowledged) return "the begin command was not acknowledged";
  if (programming.pagesConfirmed < programming.pages) return "not every page was confirmed";
  return "the end command was not acknowledged";
}

struct Verdict {
  bool passed = false;
  bool factory = false;
  std::string failure;  // what failed, for the FAILED line
  base::Error cause;    // the first failure behind it
  RecoveryAction advice = RecoveryAction::kUpgrade;
};

// The whole job passed only when programming was confirmed and the
// configuration is back; no backup at all is the factory configuration.
Verdict Judge(const ProgrammingOutcome& programming, const RestoreOutcome& restore,
              bool backupExpected, const WorkflowSettings& settings) {
  Verdict verdict;
  std::string configuration;
  if (restore.result == RestoreResult::kRefused || restore.result == RestoreResult::kFailed) {
    configuration = "the configuration was not restored (" + restore.detail +
                    "); the backup is kept in " + BackupPath(settings);
    verdict.advice = RecoveryAction::kRestore;
  } else if (restore.result == RestoreResult::kNoBackup && backupExpected) {
    configuration = "the configuration was not restored (" + restore.detail + ")";
  }
  if (!configuration.empty()) verdict.cause = {restore.kind, restore.detail};
  if (!programming.Confirmed()) {
    verdict.failure = ProgrammingFailure(programming) +
                      (configuration.empty() ? "" : "; " + configuration);
    verdict.cause = programming.failure;
  } else {
    verdict.failure = configuration;
  }
  verdict.passed = verdict.failure.empty();
  verdict.factory = verdict.passed && restore.result == RestoreResult::kNoBackup;
  if (!verdict.failure.empty()) verdict.failure += ", " + PagesConfirmed(programming);
  return verdict;
}

// The closing lines after programming: success only when the device
// confirmed the whole pass and its configuration is back.
void CloseUpgrade(const WorkflowContext& ctx, const WorkflowSettings& settings,
                  const Verdict& verdict, WorkflowResult& result) {
  {
    // The first notice line is ended by the line end that opens the second.
    const auto line = ctx.console.HoldLine();
    if (verdict.passed) {
      AppendScrolled(ctx, "\r\nUpdate your device OK\r\n", kGreen);
      AppendScrolled(ctx, "\r\nNOTICE: Important! Please re-plug USB cable!", kRed);
      AppendScrolled(ctx, "\r\nNOTICE: NO NOT CLICK THE UPGRADE BUTTON AGAIN!\r\n", kRed);
    } else {
      AppendScrolled(ctx, "\r\nUpdate your device FAILED: " + verdict.failure + ".\r\n", kRed, true,
                     console::kLargeHeight);
      AppendScrolled(ctx, "\r\nNOTICE: Important! Please re-plug USB cable!", kRed);
      AppendScrolled(ctx,
                     "\r\nNOTICE: Then " + settings.Describe(verdict.advice) + " to " +
                         Purpose(verdict.advice) + ".\r\n",
                     kRed);
    }
  }
  if (verdict.factory)
    AppendScrolled(ctx,
                   "\r\nYour device now has its factory configuration: there was no "
                   "configuration backup in " +
                       settings.backupDirectory.string() + " to restore.\r\n",
                   kYellow);
  result.outcome = verdict.passed ? WorkflowOutcome::kCompleted : WorkflowOutcome::kFailed;
  if (verdict.passed) result.configuration = verdict.factory ? "factory" : "restored";
  if (!verdict.passed) {
    result.cause = verdict.cause;
    std::string reason = verdict.failure;
    reason[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(reason[0])));
    result.reason = reason + ". Re-plug the device, then " + settings.Describe(verdict.advice) +
                    " to " + Purpose(verdict.advice) + ".";
  }
}

// Programming and everything after it; shared by both upgrades.
void ProgramAndRestore(const WorkflowContext& ctx, const WorkflowSettings& settings,
                       WorkflowResult& result, std::optional<UpgradeJournal>& journal) {
  const bool backupExpected = journal && journal->step != JournalStep::kStarted;
  if (!ctx.Commit()) {
    EndEarly(ctx, result, "", {});
    return;
  }
  ctx.Phase(JobPhase::kProgramming);
  const ProgrammingOutcome programming = ProgramFirmware(ctx, settings.firmware);
  if (!programming.imageFound) {
    EndEarly(ctx, result,
             "The firmware image could not be found; the device waits in boot loader mode.",
             {base::Error::Kind::kNotFound, "no usable firmware image"});
    return;
  }
  result.programming = programming;
  if (journal) RecordStep(ctx, settings, *journal, JournalStep::kProgrammed);
  ctx.Phase(JobPhase::kReturn);
  if (!EnterApplicationMode(ctx, EntryVariant::ReturnEntry, false)) {
    const base::Error cause = LinkFailure(ctx);
    EndEarly(ctx, result,
             "The device did not come back in application mode after programming; " +
                 (backupExpected ? "its configuration is kept in " + BackupPath(settings) + "; "
                                 : std::string()) +
                 "re-plug it, then " + settings.Describe(RecoveryAction::kBootloaderUpgrade) +
                 " if it is in boot loader mode" +
                 (backupExpected
                      ? ", or " + settings.Describe(RecoveryAction::kRestore) +
                            " if it is in application mode."
                      : "."),
             cause);
    return;
  }
  result.versionAfter = ReportFirmwareVersion(ctx, true);
  ctx.Phase(JobPhase::kRestore);
  const RestoreOutcome restore = RestoreConfiguration(ctx, settings.backupDirectory);
  result.restore = restore.result;
  result.deviceType = ReportDeviceType(ctx);
  CloseUpgrade(ctx, settings, Judge(programming, restore, backupExpected, settings), result);
}

bool BackupExists(const WorkflowSettings& settings) {
  std::error_code error;
  return fs::exists(fs::symlink_status(settings.backupDirectory / kBackupFileName, error));
}

// The first half of the upgrade: versions, type and the backup, under a
// record that is removed again when the job ends before the device changes.
bool SaveBeforeChange(const WorkflowContext& ctx, const WorkflowSettings& settings,
                      WorkflowResult& result, UpgradeJournal& journal) {
  journal.job = "upgrade";
  journal.deviceType = result.deviceType.value_or("");
  journal.versionBefore = result.versionBefore ? VersionText(*result.versionBefore) : "";
  journal.startedAt = base::LocalTimestamp(std::chrono::system_clock::now());
  std::string error;
  if (!SaveJournal(settings.backupDirectory, journal, error)) {
    AppendScrolled(ctx, "The upgrade record can not be written: " + error + ".\r\n", kRed, true);
    EndEarly(ctx, result,
             "The upgrade record can not be written (" + error + "); the device was not changed.",
             {base::Error::Kind::kIo, error});
    return false;
  }
  const SaveResult saved = SaveConfiguration(ctx, settings.backupDirectory);
  result.backupKept = saved.keptEarlier;
  // Without a complete backup the device is not touched any further.
  if (!saved.saved) {
    ForgetJournal(settings);
    EndEarly(ctx, result,
             "The configuration could not be saved (" + saved.error +
                 "); the device was not changed, so " + settings.Describe(RecoveryAction::kUpgrade) +
                 " to try again.",
             {saved.kind, saved.error});
    return false;
  }
  journal.backupSha256 = saved.sha256;
  result.savedConfiguration = saved.content;
  RecordStep(ctx, settings, journal, JournalStep::kBackupSaved);
  return true;
}

std::string StepSentence(const UpgradeJournal& journal, const WorkflowSettings& settings) {
  switch (journal.step) {
    case JournalStep::kStarted:
      return "it stopped while saving the configuration; the device was not changed";
    case JournalStep::kBackupSaved:
      return "it stopped after saving the configuration to " + BackupPath(settings) +
             "; the device was not changed";
    case JournalStep::kBootloaderRequested:
      return "it stopped after asking the device for boot loader mode, so the device may be "
             "partly programmed; its configuration is kept in " +
             BackupPath(settings);
    case JournalStep::kProgrammed:
    case JournalStep::kRestored:
      break;
  }
  return "it stopped after programming, before the configuration was written back; it is kept "
         "in " +
         BackupPath(settings);
}

}  // namespace

std::optional<RecoveryAction> RecoveryFor(const UpgradeJournal& journal, DeviceMode mode) {
  if (!journal.Unfinished()) return std::nullopt;
  if (mode == DeviceMode::kBootloader) return RecoveryAction::kBootloaderUpgrade;
  if (!journal.Pending()) return RecoveryAction::kUpgrade;
  if (mode == DeviceMode::kApplication) return RecoveryAction::kRestore;
  return std::nullopt;
}

bool ShowUnfinishedUpgrade(console::CCXRichEditCtrl& console, const WorkflowSettings& settings,
                           DeviceMode mode) {
  const JournalRead read = LoadJournal(settings.backupDirectory);
  if (read.status == JournalRead::Status::kNone) return false;
  // A record that a running job holds is not unfinished.
  std::optional<base::FileLock> lock;
  std::string error;
  if (base::FileLock::TryAcquire(settings.backupDirectory / kBackupLockFileName, lock, error) ==
      base::FileLock::Status::kBusy)
    return false;
  if (read.status == JournalRead::Status::kUnreadable) {
    console.Append("The upgrade record can not be used (" + read.error + ").\r\n", kYellow);
    return true;
  }
  if (read.status != JournalRead::Status::kOk || !read.journal.Unfinished()) return false;
  const UpgradeJournal& journal = read.journal;
  const std::string type = journal.deviceType.empty() ? "" : " " + base::EscapeControls(journal.deviceType);
  console.Append("An upgrade of the device" + type + " started " + journal.startedAt +
                     " did not finish: " + StepSentence(journal, settings) + ".\r\n",
                 kYellow);
  const auto action = RecoveryFor(journal, mode);
  std::string advice;
  if (!action)
    advice = "connect the device, then " + settings.Describe(RecoveryAction::kBootloaderUpgrade) +
             " if it is in boot loader mode, or " + settings.Describe(RecoveryAction::kRestore) +
             " if it is in application mode.";
  else if (*action == RecoveryAction::kRestore)
    advice = settings.Describe(*action) + " to write the configuration back.";
  else if (*action == RecoveryAction::kBootloaderUpgrade)
    advice = settings.Describe(*action) + " to program it and restore its configuration.";
  else
    advice = settings.Describe(*action) + " to start again.";
  console.Append("What to do now: " + advice + "\r\n", kYellow);
  return true;
}

const char* OutcomeName(WorkflowOutcome outcome) {
  switch (outcome) {
    case WorkflowOutcome::kCompleted: return "completed";
    case WorkflowOutcome::kNoDevice: return "no device";
    case WorkflowOutcome::kEndedEarly: return "ended early";
    case WorkflowOutcome::kFailed: return "failed";
  }
  return "";
}

std::string WindowWords(RecoveryAction action) {
  switch (action) {
    case RecoveryAction::kUpgrade: return "press Upgrade";
    case RecoveryAction::kBootloaderUpgrade: return "press Bootloader Mode";
    case RecoveryAction::kRestore: return "choose File > Restore Configuration";
  }
  return "";
}

WorkflowResult UpgradeSteps(const WorkflowContext& ctx, const WorkflowSettings& settings) {
  WorkflowResult result;
  const auto lock = LockBackupDirectory(ctx, settings, result);
  if (!lock || !UpgradeAllowed(ctx, settings, result)) return result;
  if (ctx.StopRequested()) return EndEarly(ctx, result, "", {});
  ctx.Phase(JobPhase::kApplicationMode);
  if (!EnterApplicationMode(ctx, EntryVariant::FirstEntry, true))
    return EndEarly(ctx, result, "The device was not found in application mode.", LinkFailure(ctx));
  ctx.Phase(JobPhase::kBackup);
  result.versionBefore = ReportFirmwareVersion(ctx);
  if (result.versionBefore && *result.versionBefore >= kUpgradeLatestVersion) {
    ctx.console.Append("Your device firmware is the latest version.\r\n", kGreen, true);
    ctx.console.Append("Upgrade Program will not terminated.\r\n", kYellow, true,
                       console::kLargeHeight);
    ctx.console.Append("Firmware reloaded.\r\n", kRed, true, console::kHugeHeight);
  }
  result.deviceType = ReportDeviceType(ctx);
  std::optional<UpgradeJournal> journal(std::in_place);
  if (!SaveBeforeChange(ctx, settings, result, *journal)) return result;
  RecordStep(ctx, settings, *journal, JournalStep::kBootloaderRequested);
  if (!ctx.Commit()) {
    ForgetJournal(settings);
    return EndEarly(ctx, result, "", {});
  }
  ctx.Phase(JobPhase::kBootloaderMode);
  if (!EnterBootLoaderMode(ctx, true)) {
    const base::Error cause = LinkFailure(ctx);
    // Nothing was programmed: the device still holds its configuration.
    RecordStep(ctx, settings, *journal, JournalStep::kBackupSaved);
    return EndEarly(ctx, result,
                    "The device did not come up in boot loader mode; its configuration is kept in " +
                        BackupPath(settings) + ". Re-plug it, then " +
                        settings.Describe(RecoveryAction::kBootloaderUpgrade) +
                        " if it is in boot loader mode, or " +
                        settings.Describe(RecoveryAction::kUpgrade) + " if it is in application mode.",
                    cause);
  }
  ProgramAndRestore(ctx, settings, result, journal);
  return result;
}

WorkflowResult BootloaderUpgradeSteps(const WorkflowContext& ctx,
                                      const WorkflowSettings& settings) {
  WorkflowResult result;
  const auto lock = LockBackupDirectory(ctx, settings, result);
  if (!lock) return result;
  std::optional<UpgradeJournal> journal = EarlierJournal(ctx, settings);
  if (journal && journal->step == JournalStep::kStarted && !BackupExists(settings)) {
    // That upgrade ended before its backup was complete: nothing to restore.
    ForgetJournal(settings);
    journal.reset();
  }
  ctx.Phase(JobPhase::kBootloaderMode);
  if (!EnterBootLoaderMode(ctx, false))
    return EndEarly(ctx, result, "The device was not found in boot loader mode.", LinkFailure(ctx));
  if (!journal && BackupExists(settings)) {
    // A backup without a record (left by an older version, or copied in):
    // a record from here on, so that an interruption is not forgotten.
    journal.emplace();
    journal->job = "bootloader-upgrade";
    journal->startedAt = base::LocalTimestamp(std::chrono::system_clock::now());
  }
  if (journal) RecordStep(ctx, settings, *journal, JournalStep::kBootloaderRequested);
  ProgramAndRestore(ctx, settings, result, journal);
  return result;
}

WorkflowResult VersionQuerySteps(const WorkflowContext& ctx) {
  WorkflowResult result;
  if (!ctx.link.ConnectApplication()) {
    ctx.Phase(JobPhase::kApplicationMode);
    if (!EnterApplicationMode(ctx, EntryVariant::FirstEntry, false))
      return EndEarly(ctx, result, "The device was not found in application mode.", LinkFailure(ctx));
    result.versionBefore = ReportFirmwareVersion(ctx);
    const base::Error versionFailure = result.versionBefore ? base::Error{} : LinkFailure(ctx);
    if (result.versionBefore && *result.versionBefore >= kQueryLatestVersion)
      ctx.console.Append("Your device firmware is the latest version.\r\n", kGreen, true);
    result.deviceType = ReportDeviceType(ctx);
    result.outcome = result.versionBefore ? WorkflowOutcome::kCompleted : WorkflowOutcome::kFailed;
    if (!result.versionBefore) result.reason = "The device did not answer the version request.";
    result.cause = versionFailure;
    return result;
  }
  if (ctx.link.ConnectBootloader()) {
    result.outcome = WorkflowOutcome::kNoDevice;
    result.reason = "No device was found.";
    result.cause = LinkFailure(ctx);
    return result;
  }
  ctx.console.Append("USB Bootloader Mode Connected.\r\n", kYellow);
  ctx.console.Append("Please re-plug your USB cable.\r\n", kWhite);
  ctx.ScrollToEnd();
  result.reason = "The device is in boot loader mode and has no version to show.";
  result.cause = {base::Error::Kind::kNotFound, "the device is in boot loader mode"};
  return result;
}

WorkflowResult RestoreSteps(const WorkflowContext& ctx, const WorkflowSettings& settings) {
  WorkflowResult result;
  const auto lock = LockBackupDirectory(ctx, settings, result);
  if (!lock) return result;
  EarlierJournal(ctx, settings);
  if (!BackupExists(settings)) {
    const std::string why = "There is no configuration backup (" + std::string(kBackupFileName) +
                            ") in " + settings.backupDirectory.string() + " to restore.";
    AppendScrolled(ctx, why + "\r\n", kRed, true);
    return EndEarly(ctx, result, why, {base::Error::Kind::kNotFound, BackupPath(settings)});
  }
  if (ctx.link.ConnectApplication()) {
    const bool bootloader = !ctx.link.ConnectBootloader();
    const base::Error cause = bootloader ? base::Error{base::Error::Kind::kNotFound,
                                                       "the device is in boot loader mode"}
                                         : LinkFailure(ctx);
    const std::string why =
        bootloader ? "Your device is in boot loader mode: " +
                         settings.Describe(RecoveryAction::kBootloaderUpgrade) +
                         " to program it and restore its configuration."
                   : "No device was found in application mode.";
    AppendScrolled(ctx, why + "\r\n", kRed, true);
    EndEarly(ctx, result, why, cause);
    if (!bootloader) result.outcome = WorkflowOutcome::kNoDevice;
    return result;
  }
  if (!ctx.Commit()) return EndEarly(ctx, result, "", {});
  ctx.Phase(JobPhase::kRestore);
  const RestoreOutcome restore = RestoreConfiguration(ctx, settings.backupDirectory);
  result.restore = restore.result;
  result.deviceType = ReportDeviceType(ctx);
  if (restore.result == RestoreResult::kRestored) {
    AppendScrolled(ctx, "\r\nYour device configuration is restored.\r\n", kGreen, true);
    result.outcome = WorkflowOutcome::kCompleted;
    result.configuration = "restored";
    return result;
  }
  const std::string why = "The configuration was not restored (" + restore.detail +
                          "); the backup is kept in " + BackupPath(settings) + ".";
  AppendScrolled(ctx, "\r\nRestore FAILED: " + why + "\r\n", kRed, true, console::kLargeHeight);
  result.outcome = WorkflowOutcome::kFailed;
  result.reason = why;
  result.cause = {restore.kind, restore.detail};
  return result;
}

}  // namespace vantrel::upgrade
