#include "upgrade/workflows.h"

#include <cctype>
#include <system_error>

#include "base/files.h"
#include "base/local_time.h"
#include "base/sha256.h"
#include "base/text.h"
#include "console/palette.h"
#include "device/find_hid_device.h"
#include "device/device_identity.h"
#include "upgrade/device_reports.h"
#include "upgrade/devices_present.h"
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

// The backup and its directory as the console shows them.
std::string BackupPath(const WorkflowSettings& settings) {
  return base::ShownPath(settings.backupDirectory / kBackupFileName);
}
std::string BackupDirectory(const WorkflowSettings& settings) {
  return base::ShownPath(settings.backupDirectory);
}

std::string Capitalised(std::string text) {
  if (!text.empty()) text[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(text[0])));
  return text;
}

// Ends a job early with `reason` and its `cause`, or as stopped when a stop
// request is what ended it.
WorkflowResult& EndEarly(const WorkflowContext& ctx, WorkflowResult& result, std::string reason,
                         base::Error cause) {
  result.outcome = WorkflowOutcome::kEndedEarly;
  if (ctx.StoppedAtOnce() && ctx.stop->Committed()) {
    // The frame says what the stop left the device in and what to do.
    result.reason = "The job was stopped at once.";
    result.cause = {base::Error::Kind::kStopped, "stopped at once"};
  } else if (ctx.StopRequested()) {
    AppendScrolled(ctx, "Stopped before the device was changed.\r\n", kRed, true);
    result.reason = "The job was stopped before the device was changed.";
    result.cause = {base::Error::Kind::kStopped, "stopped on request"};
  } else {
    result.reason = std::move(reason);
    result.cause = std::move(cause);
  }
  return result;
}

// Gives the job's result what to do next, its words after the reason.
WorkflowResult& Advise(WorkflowResult& result, Advice advice) {
  const std::string sentences = advice.Sentences();
  if (!sentences.empty() && result.cause.kind != base::Error::Kind::kStopped)
    result.reason += (result.reason.empty() ? "" : " ") + sentences;
  result.advice = std::move(advice);
  return result;
}

// Why the last search or exchange of the link failed.
base::Error LinkFailure(const WorkflowContext& ctx) { return ctx.link.LastError(); }

// Whether the last search found several devices where the job's unit can
// not be told from the others.
bool SeveralDevices(const WorkflowContext& ctx) {
  return LinkFailure(ctx).kind == base::Error::Kind::kSeveralDevices;
}

// A job that finds more than one device where it works on one: it lists
// them, as they can be read without changing them, says how to choose one,
// and ends before it sends anything that changes a device.
WorkflowResult& RefuseSeveralDevices(const WorkflowContext& ctx, const WorkflowSettings& settings,
                                     WorkflowResult& result) {
  const std::vector<PresentDevice> devices = DevicesPresent(ctx.link.Bus(), ctx.link.Settings());
  std::string ports;
  for (const PresentDevice& device : devices)
    ports += (ports.empty() ? "" : ", ") +
             (device.port.empty() ? std::string("(no port)") : base::EscapeControls(device.port));
  // (A device that left since the search is not listed any more.)
  const std::string count = devices.size() > 1
                                ? std::to_string(devices.size()) + " devices are connected"
                                : std::string("Several devices were connected");
  {
    const auto line = ctx.console.HoldLine();
    ctx.console.Append(count + " and this job works on one; none of them was changed:\r\n", kRed,
                       true);
    for (const PresentDevice& device : devices)
      ctx.console.Append("  " + DeviceLine(device) + "\r\n", kRed);
    std::string choose = settings.ChooseDevice();
    choose[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(choose[0])));
    ctx.console.Append(choose + ".\r\n", kRed, true);
    ctx.ScrollToEnd();
  }
  return EndEarly(ctx, result,
                  count + " (" + ports + ") and this job works on one: " +
                      settings.ChooseDevice() + ".",
                  {base::Error::Kind::kSeveralDevices, count + ": " + ports});
}

// The unit of the job: the device present now (at the link's port when it
// has one), which `unit` binds the link to; none yet when no device is
// present, and then the first one a search finds. False, after the
// refusal, when there is more than one.
bool FindUnit(const WorkflowContext& ctx, const WorkflowSettings& settings, WorkflowResult& result,
              std::optional<device::UnitBinding>& unit, DeviceMode* mode = nullptr) {
  const std::vector<device::FoundDevice> present =
      device::FindDevices(ctx.link.Bus(), ctx.link.Settings().port);
  if (present.size() > 1) {
    RefuseSeveralDevices(ctx, settings, result);
    return false;
  }
  unit.emplace(ctx.link, present.empty() ? std::nullopt : std::optional(present.front().info.port));
  if (mode != nullptr)
    *mode = present.empty()               ? DeviceMode::kUnknown
            : present.front().bootloader ? DeviceMode::kBootloader
                                          : DeviceMode::kApplication;
  return true;
}

// A job that finds its unit in the other mode at its start: it says so at
// once, with the job that fits (AdviseRecovery: the other upgrade, or what
// an unfinished record asks for), and ends without sending anything.
WorkflowResult& RefuseOtherMode(const WorkflowContext& ctx, const WorkflowSettings& settings,
                                WorkflowResult& result, DeviceMode mode) {
  const bool boot = mode == DeviceMode::kBootloader;
  const std::string found =
      boot ? "The device is in boot loader mode." : "The device is in application mode.";
  const Advice advice = AdviseRecovery(FactsFromDisk(settings, mode, ctx.link.Port()), settings);
  AppendScrolled(ctx, found + " " + advice.Sentences() + "\r\n", kRed, true);
  EndEarly(ctx, result, found,
           {base::Error::Kind::kRefused,
            boot ? "the device is in boot loader mode" : "the device is in application mode"});
  return Advise(result, advice);
}

// Whether the mode phase that just failed met several devices where the
// job's unit can not be told from them; the job has then ended. While the
// unit is not known yet it refuses as at its start; once it is (a unit
// without a port), it ends FAILED, the unit left as it is, with the advice
// for its state.
bool EndedBySeveralDevices(const WorkflowContext& ctx, const WorkflowSettings& settings,
                           WorkflowResult& result) {
  if (!SeveralDevices(ctx) || ctx.StopRequested()) return false;
  if (!ctx.link.UnitPort()) {
    RefuseSeveralDevices(ctx, settings, result);
    return true;
  }
  const base::Error cause = LinkFailure(ctx);
  const std::string why =
      "Another device was connected during the job, and this device has no port to tell them "
      "apart by, so the job stopped and left it as it is. Unplug the other device.";
  AppendScrolled(ctx, why + "\r\n", kRed, true);
  result.outcome = WorkflowOutcome::kFailed;
  result.reason = why;
  result.cause = cause;
  Advise(result, AdviseRecovery(FactsFromDisk(settings, DeviceMode::kUnknown), settings));
  return true;
}

// Where the unit is now, as a search in each mode finds it; sends nothing.
DeviceMode FindMode(const WorkflowContext& ctx) {
  switch (ctx.link.ConnectAny()) {
    case device::Found::kApplication:
      return DeviceMode::kApplication;
    case device::Found::kBootloader:
      return DeviceMode::kBootloader;
    case device::Found::kNothing:
      break;
  }
  return DeviceMode::kUnknown;
}

std::optional<bool> Current(const WorkflowSettings& settings, std::optional<std::uint16_t> version);

// What the backup directory says, for the unit as a search finds it now;
// in application mode its version is read too (one exchange, nothing
// changed), to tell whether it still needs the image.
RecoveryFacts FactsForUnitFound(const WorkflowContext& ctx, const WorkflowSettings& settings) {
  const DeviceMode mode = FindMode(ctx);
  RecoveryFacts facts = FactsFromDisk(settings, mode, ctx.link.Port());
  if (facts.mode == DeviceMode::kApplication && ctx.link.ReadDeviceInfo())
    facts.current = Current(settings, ctx.link.FirmwareVersion());
  return facts;
}

// The version the image brings, when it tells one.
std::optional<std::uint16_t> ImageVersion(const WorkflowSettings& settings) {
  const auto text = settings.firmware.Image();
  const auto image = text ? ReadFirmwareImage(*text) : std::nullopt;
  return image ? image->version : std::nullopt;
}

// Whether a unit at `version` runs the image's firmware; nullopt when
// either is not known.
std::optional<bool> Current(const WorkflowSettings& settings, std::optional<std::uint16_t> version) {
  const auto image = ImageVersion(settings);
  if (!version || !image) return std::nullopt;
  return *version == *image;
}

}  // namespace

std::optional<std::string> AlreadyCurrent(const WorkflowSettings& settings,
                                          std::optional<std::uint16_t> version) {
  if (Current(settings, version) != true) return std::nullopt;
  return VersionText(*version);
}

namespace {

// One job at a time in a backup directory: held from before the first
// report until the job ends.
std::optional<base::DirectoryLock> LockBackupDirectory(const WorkflowContext& ctx,
                                                       const WorkflowSettings& settings,
                                                       WorkflowResult& result) {
  base::Result<base::DirectoryLock> lock =
      base::DirectoryLock::TryAcquire(settings.backupDirectory);
  if (lock) return std::move(lock).value();
  const base::Error why = lock.error();
  if (why.kind == base::Error::Kind::kBusy) {
    const std::string dir = BackupDirectory(settings);
    AppendScrolled(ctx,
                   "Another job is using the configuration backup in " + dir +
                       ". Nothing was sent to the device. Wait until that job ends.\r\n",
                   kRed, true);
    // The lock's own error is the cause: "another job holds DIRECTORY".
    EndEarly(ctx, result,
             "Another job is using the configuration backup in " + dir +
                 "; wait until it ends, then start again.",
             why);
  } else {
    // The job's cause is an I/O failure, whatever the system's kind, as
    // for the job's other files.
    AppendScrolled(ctx,
                   "The configuration backup directory can not be used: " + why.detail + ".\r\n",
                   kRed, true);
    EndEarly(ctx, result, "The configuration backup directory can not be used: " + why.detail + ".",
             {base::Error::Kind::kIo, why.detail});
  }
  return std::nullopt;
}

// The record of an earlier upgrade, for a job that goes on after it. An
// unreadable record is named and then left alone.
std::optional<UpgradeJournal> EarlierJournal(const WorkflowContext& ctx,
                                             const WorkflowSettings& settings) {
  const JournalRead read = LoadJournal(settings.backupDirectory);
  if (read.status == JournalRead::Status::kUnreadable)
    AppendScrolled(
        ctx, "The upgrade record can not be used (" + read.error.detail + "); it is ignored.\r\n",
        kYellow);
  if (read.status != JournalRead::Status::kOk || !read.journal.Unfinished()) return std::nullopt;
  return read.journal;
}

// Removes the record; one that can not be removed stays.
void ForgetJournal(const WorkflowSettings& settings) { RemoveJournal(settings.backupDirectory); }

// A record whose restore finished but whose job was cut off before it
// removed the backup and the record: the record goes now. A backup left
// with it stays as one without a record, which every job handles (the boot
// loader mode upgrade writes it back after programming, as programming
// replaces the unit's settings).
void FinishRestoredRecord(const WorkflowContext& ctx, const WorkflowSettings& settings) {
  const JournalRead read = LoadJournal(settings.backupDirectory);
  if (read.status != JournalRead::Status::kOk || read.journal.Unfinished()) return;
  // Any other file there is not the backup written back: without the
  // record nothing would tell, so it is set aside.
  std::string setAside;
  const BackupCheck check = CheckBackupFile(settings.backupDirectory, &read.journal);
  if (check.state == BackupCheck::State::kRefused && check.problem == BackupProblem::kChecksum) {
    const fs::path kept = DatedNames(settings.backupDirectory, {".bin"}).front();
    std::error_code error;
    fs::rename(settings.backupDirectory / kBackupFileName, kept, error);
    if (!error) setAside = "; " + std::string(kBackupFileName) +
                           ", which is not the backup it wrote back, is kept as " +
                           kept.filename().string();
  }
  ForgetJournal(settings);
  AppendScrolled(ctx,
                 "An earlier restore had finished; its upgrade record is removed now" + setAside +
                     ".\r\n",
                 kYellow);
}

// What a job that may touch the backup holds from its start to its end:
// its unit (the link bound to it), the mode it was found in, and the
// backup directory's lock (let go of before the unit).
struct BackupJob {
  std::optional<device::UnitBinding> unit;
  DeviceMode mode = DeviceMode::kUnknown;
  std::optional<base::DirectoryLock> lock;
};

// The start of such a job: its unit found (FindUnit), the backup
// directory's lock taken, a record whose restore was done finished. False,
// after the refusal, when the unit or the lock is not had.
bool OpenBackupJob(const WorkflowContext& ctx, const WorkflowSettings& settings,
                   WorkflowResult& result, BackupJob& job) {
  if (!FindUnit(ctx, settings, result, job.unit, &job.mode)) return false;
  std::optional<base::DirectoryLock> lock = LockBackupDirectory(ctx, settings, result);
  if (!lock) return false;
  job.lock.emplace(std::move(*lock));
  FinishRestoredRecord(ctx, settings);
  return true;
}

// A new upgrade may not take a backup over one that an unfinished upgrade
// still has to write back, nor start beside a record it can not read.
bool UpgradeAllowed(const WorkflowContext& ctx, const WorkflowSettings& settings,
                    WorkflowResult& result) {
  const JournalRead read = LoadJournal(settings.backupDirectory);
  const bool unreadable = read.status == JournalRead::Status::kUnreadable;
  if (!unreadable && !(read.status == JournalRead::Status::kOk && read.journal.Pending()))
    return true;
  const DeviceMode mode = FindMode(ctx);
  const Advice advice = AdviseRecovery(FactsFromDisk(settings, mode, ctx.link.Port()), settings);
  const std::string why =
      unreadable ? std::string()
                 : "An upgrade started " + base::EscapeControls(read.journal.startedAt) +
                       " has not written its configuration back yet.";
  AppendScrolled(ctx, why + (why.empty() ? "" : " ") + advice.Sentences() + "\r\n", kRed, true);
  EndEarly(ctx, result, why,
           unreadable ? base::Error{base::Error::Kind::kRefused,
                                    "the upgrade record can not be used: " + read.error.detail}
                      : base::Error{base::Error::Kind::kRefused,
                                    "an earlier upgrade has not written its configuration back"});
  Advise(result, advice);
  return false;
}

// Says at once that the record could not be written after the device was
// changed, and keeps that for the verdict; the job goes on.
void NoteRecordFailure(const WorkflowContext& ctx, const WorkflowSettings& settings,
                       WorkflowResult& result, const std::string& error) {
  const std::string text = "the upgrade record can not be written (" + error +
                           "); the backup is kept in " + BackupPath(settings);
  AppendScrolled(ctx, Capitalised(text) + ". The job goes on.\r\n", kRed, true);
  if (result.recordError.empty()) result.recordError = text;
}

// Records the step the job is about to take; false when the record could
// not be written. Once the device has been `changed` that is said at once
// and kept for the verdict; before, the failure becomes the job's cause,
// for StopWithoutRecord.
bool RecordStep(const WorkflowContext& ctx, const WorkflowSettings& settings,
                UpgradeJournal& journal, JournalStep step, WorkflowResult& result, bool changed) {
  journal.step = step;
  const base::Result<void> saved = SaveJournal(settings.backupDirectory, journal);
  if (saved) return true;
  if (changed)
    NoteRecordFailure(ctx, settings, result, saved.error().detail);
  else
    result.cause = {base::Error::Kind::kIo, saved.error().detail};
  return false;
}

// Before the boot loader request: the record could not be written, so the
// job ends at once and the device stays as it is.
WorkflowResult& StopWithoutRecord(const WorkflowContext& ctx, const WorkflowSettings& settings,
                                  WorkflowResult& result) {
  const std::string error = result.cause.detail;
  ForgetJournal(settings);
  AppendScrolled(ctx,
                 "The upgrade record can not be written (" + error +
                     "). Nothing more was sent: the device was not changed.\r\n",
                 kRed, true);
  RecoveryFacts facts = FactsFromDisk(settings, DeviceMode::kApplication);
  facts.directoryProblem = error;
  EndEarly(ctx, result,
           "The upgrade record can not be written (" + error +
               "); nothing more was sent, and the device was not changed.",
           {base::Error::Kind::kIo, error});
  return Advise(result, AdviseRecovery(facts, settings));
}

std::string PagesConfirmed(const ProgrammingOutcome& programming) {
  return std::to_string(programming.pagesConfirmed) + " of " + std::to_string(programming.pages) +
         " pages confirmed";
}

// What was not confirmed, for the closing line of an unconfirmed pass.
std::string ProgrammingFailure(const ProgrammingOutcome& programming) {
  if (!programming.beginAcknowledged) return "the begin command was not acknowledged";
  if (programming.pagesConfirmed < programming.pages)
    return programming.firstPageFailure.empty() ? "not every page was confirmed"
                                                : programming.firstPageFailure;
  return "the end command was not acknowledged";
}

struct Verdict {
  bool passed = false;
  bool factory = false;
  std::string failure;  // what failed, for the FAILED line
  base::Error cause;    // the first failure behind it
};

// The whole job passed only when programming was confirmed, the device
// reports the version of the image after it, and the configuration is
// back; no backup at all is the factory configuration.
Verdict Judge(const ProgrammingOutcome& programming, const RestoreOutcome& restore,
              bool backupExpected, std::optional<std::uint16_t> versionAfter,
              const WorkflowSettings& settings) {
  Verdict verdict;
  std::string configuration;
  if (restore.result == RestoreResult::kRefused || restore.result == RestoreResult::kFailed ||
      restore.result == RestoreResult::kWrongDevice) {
    configuration = "the configuration was not restored (" + restore.failure.detail +
                    "); the backup is kept in " + BackupPath(settings);
  } else if (restore.result == RestoreResult::kNoBackup && backupExpected) {
    configuration = "the configuration was not restored (" + restore.failure.detail + ")";
  }
  if (!configuration.empty()) verdict.cause = restore.failure;
  if (!programming.Confirmed()) {
    verdict.failure = ProgrammingFailure(programming) +
                      (configuration.empty() ? "" : "; " + configuration);
    verdict.cause = programming.failure;
  } else if (programming.imageVersion && versionAfter != programming.imageVersion) {
    // Every step was acknowledged, yet the device does not run the image.
    const std::string image = VersionText(*programming.imageVersion);
    verdict.failure = (versionAfter ? "the device still reports " + VersionText(*versionAfter)
                                    : "the device did not report its version after programming") +
                      (configuration.empty() ? "" : "; " + configuration);
    verdict.cause = {base::Error::Kind::kBadReply,
                     (versionAfter ? "version " + VersionText(*versionAfter) : "no version") +
                         " after programming the image of version " + image};
  } else {
    verdict.failure = configuration;
  }
  verdict.passed = verdict.failure.empty();
  verdict.factory = verdict.passed && restore.result == RestoreResult::kNoBackup;
  if (!verdict.failure.empty()) verdict.failure += ", " + PagesConfirmed(programming);
  return verdict;
}

// The advice's words in a notice line.
std::string Notice(const Advice& advice) {
  if (advice.situation.empty()) return advice.next.empty() ? "" : "Then " + advice.next;
  return advice.situation + (advice.next.empty() ? "" : " Then " + advice.next);
}

// The closing lines after programming: success only when the device
// confirmed the whole pass, reports the image's version and has its
// configuration back.
void CloseUpgrade(const WorkflowContext& ctx, const WorkflowSettings& settings,
                  const Verdict& verdict, const Advice& advice, WorkflowResult& result) {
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
      AppendScrolled(ctx, "\r\nNOTICE: " + Notice(advice) + "\r\n", kRed);
    }
  }
  if (verdict.factory)
    AppendScrolled(ctx,
                   "\r\nYour device now has its factory configuration: there was no "
                   "configuration backup in " +
                       BackupDirectory(settings) + " to restore.\r\n",
                   kYellow);
  result.outcome = verdict.passed ? WorkflowOutcome::kCompleted : WorkflowOutcome::kFailed;
  if (verdict.passed) result.configuration = verdict.factory ? "factory" : "restored";
  if (verdict.factory) result.note = "there was no configuration backup to restore";
  result.advice = advice;
  if (!verdict.passed) {
    // The advice for a unit not found says to connect it first; re-plugging
    // says that already.
    std::string next = advice.next;
    if (const std::string connect = "connect the device, then "; next.starts_with(connect))
      next.erase(0, connect.size());
    result.cause = verdict.cause;
    result.reason = Capitalised(verdict.failure) + "." +
                    (advice.situation.empty() ? "" : " " + advice.situation) +
                    (next.empty() ? "" : " Re-plug the device, then " + next);
  }
}

// What a restore found, on top of what the backup directory says now.
RecoveryFacts FactsAfterRestore(const WorkflowSettings& settings, const RestoreOutcome& restore,
                                const std::string& port) {
  RecoveryFacts facts = FactsFromDisk(settings, DeviceMode::kApplication, port);
  if (restore.result == RestoreResult::kWrongDevice && restore.attached) {
    facts.backup = BackupState::kOtherUnit;
    facts.owner = restore.owner;
    facts.attached = *restore.attached;
  }
  return facts;
}

// Where the backup directory went, when it was moved while the job held it
// and the backup went with it; empty otherwise.
fs::path MovedBackupDirectory(const base::HeldDirectory& held, const WorkflowSettings& settings) {
  const fs::path now = held.CurrentPath();
  if (now.empty()) return {};
  std::error_code error;
  if (fs::equivalent(now, settings.backupDirectory, error)) return {};
  return fs::exists(fs::symlink_status(now / kBackupFileName, error)) ? now : fs::path();
}

// Programming and everything after it; shared by both upgrades. The record
// moves on to "programmed" only for the upgrade, whose unit it saved; a
// record that a boot loader mode upgrade goes on with names a unit that is
// told only once it is back in application mode.
void ProgramAndRestore(const WorkflowContext& ctx, const WorkflowSettings& settings,
                       WorkflowResult& result, std::optional<UpgradeJournal>& journal,
                       bool unitKnown, bool recordMadeHere, const base::HeldDirectory& held) {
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
  if (ctx.StoppedAtOnce()) {
    EndEarly(ctx, result, "", {});
    return;
  }
  if (journal && unitKnown)
    RecordStep(ctx, settings, *journal, JournalStep::kProgrammed, result, true);
  ctx.Phase(JobPhase::kReturn);
  if (!EnterApplicationMode(ctx, EntryVariant::ReturnEntry, false)) {
    if (ctx.StoppedAtOnce()) {
      EndEarly(ctx, result, "", {});
      return;
    }
    if (EndedBySeveralDevices(ctx, settings, result)) return;
    const base::Error cause = LinkFailure(ctx);
    const bool kept = CheckBackupFile(settings.backupDirectory, nullptr).state !=
                      BackupCheck::State::kNone;
    const std::string keptIn =
        kept ? "; its configuration is kept in " + BackupPath(settings) : std::string();
    const DeviceMode mode = FindMode(ctx);
    RecoveryFacts facts = FactsFromDisk(settings, mode, ctx.link.Port());
    facts.movedTo = MovedBackupDirectory(held, settings);
    if (!programming.Confirmed()) {
      // The pass itself failed: the job failed, naming the first step the
      // device did not confirm, rather than ending early for want of a
      // device that could not come back.
      facts.current = false;
      Verdict verdict;
      verdict.failure = ProgrammingFailure(programming) +
                        "; the device did not come back in application mode" + keptIn + ", " +
                        PagesConfirmed(programming);
      verdict.cause = programming.failure;
      CloseUpgrade(ctx, settings, verdict, AdviseRecovery(facts, settings), result);
      return;
    }
    EndEarly(ctx, result,
             "The device did not come back in application mode after programming" + keptIn + ".",
             cause);
    Advise(result, AdviseRecovery(facts, settings));
    return;
  }
  result.versionAfter = ReportFirmwareVersion(ctx, true);
  if (ctx.StoppedAtOnce()) {
    EndEarly(ctx, result, "", {});
    return;
  }
  ctx.Phase(JobPhase::kRestore);
  const RestoreOutcome restore = RestoreConfiguration(
      ctx, settings.backupDirectory, KeptConfigBlocks(settings.firmware), backupExpected);
  result.restore = restore.result;
  if (result.recordError.empty()) result.recordError = restore.recordError;
  // A record made for a backup that turned out to be another unit's goes
  // again: the directory is left as it was found.
  if (restore.result == RestoreResult::kWrongDevice && recordMadeHere) ForgetJournal(settings);
  result.deviceType = ReportDeviceType(ctx);
  const Verdict verdict = Judge(programming, restore, backupExpected, result.versionAfter, settings);
  RecoveryFacts facts = FactsAfterRestore(settings, restore, ctx.link.Port());
  facts.current = programming.Confirmed() ? Current(settings, result.versionAfter) : false;
  if (restore.result == RestoreResult::kNoBackup) facts.movedTo = MovedBackupDirectory(held, settings);
  CloseUpgrade(ctx, settings, verdict, verdict.passed ? Advice{} : AdviseRecovery(facts, settings),
               result);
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
  journal.port = ctx.link.Port();
  if (!RecordStep(ctx, settings, journal, JournalStep::kStarted, result, false)) {
    StopWithoutRecord(ctx, settings, result);
    return false;
  }
  const SaveResult saved = SaveConfiguration(ctx, settings.backupDirectory);
  result.backupKept = saved.keptEarlier;
  // Without a complete backup the device is not touched any further.
  if (!saved.saved) {
    ForgetJournal(settings);
    RecoveryFacts facts = FactsFromDisk(settings, DeviceMode::kApplication);
    if (saved.failure.kind == base::Error::Kind::kIo) facts.directoryProblem = saved.failure.detail;
    EndEarly(ctx, result,
             "The configuration could not be saved (" + saved.failure.detail + "); the device was not changed.",
             saved.failure);
    Advise(result, AdviseRecovery(facts, settings));
    return false;
  }
  journal.backupSha256 = saved.sha256;
  const UnitIdentity identity = IdentityOfBackup(saved.content, KeptConfigBlocks(settings.firmware));
  result.savedConfiguration = saved.content;
  journal.keptBlocks = identity.blocks;
  journal.keptSha256 = identity.fingerprint;
  if (!RecordStep(ctx, settings, journal, JournalStep::kBackupSaved, result, false)) {
    StopWithoutRecord(ctx, settings, result);
    return false;
  }
  return true;
}

std::string StepSentence(const UpgradeJournal& journal, const WorkflowSettings& settings,
                         bool backupThere) {
  const std::string kept = backupThere ? BackupPath(settings) : std::string();
  switch (journal.step) {
    case JournalStep::kStarted:
      return "it stopped while saving the configuration; the device was not changed";
    case JournalStep::kBackupSaved:
      return "it stopped after saving the configuration" + (kept.empty() ? "" : " to " + kept) +
             "; the device was not changed";
    case JournalStep::kBootloaderRequested:
      return "it stopped after asking the device for boot loader mode, so the device may be "
             "partly programmed" +
             (kept.empty() ? "" : "; its configuration is kept in " + kept);
    case JournalStep::kProgrammed:
    case JournalStep::kRestored:
      break;
  }
  return "it stopped after programming, before the configuration was written back" +
         (kept.empty() ? "" : "; it is kept in " + kept);
}

}  // namespace

std::optional<std::string> ShowUnfinishedUpgrade(console::ConsoleLog& console,
                                                 const WorkflowSettings& settings, DeviceMode mode,
                                                 const std::string& port) {
  const JournalRead read = LoadJournal(settings.backupDirectory);
  if (read.status == JournalRead::Status::kNone) return std::nullopt;
  if (read.status == JournalRead::Status::kOk && !read.journal.Unfinished()) return std::nullopt;
  // A record that a running job holds is not unfinished; the lock, when it
  // is had, is held until the notice is made.
  const base::Result<base::DirectoryLock> lock =
      base::DirectoryLock::TryAcquire(settings.backupDirectory);
  if (lock.error().kind == base::Error::Kind::kBusy) return std::nullopt;
  const RecoveryFacts facts = FactsFromDisk(settings, mode, port);
  const Advice advice = AdviseRecovery(facts, settings);
  // The short form: what was interrupted, and what to do (the situation
  // only when there is no record to name the upgrade by).
  std::string notice = read.status == JournalRead::Status::kOk
                           ? "The upgrade of " + RecordedUpgrade(read.journal) + " did not finish."
                           : advice.situation;
  if (const std::string next = advice.NextSentence(); !next.empty())
    notice += (notice.empty() ? "" : " ") + next;
  if (read.status == JournalRead::Status::kOk) {
    const bool backupThere =
        facts.backup == BackupState::kUsable || facts.backup == BackupState::kOtherUnit;
    console.Append("An upgrade of " + RecordedUpgrade(read.journal) + " did not finish: " +
                       StepSentence(read.journal, settings, backupThere) + ".\r\n",
                   kYellow);
  }
  if (!advice.situation.empty()) console.Append(advice.situation + "\r\n", kYellow);
  if (!advice.next.empty()) console.Append("What to do now: " + advice.next + "\r\n", kYellow);
  return notice;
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

WorkflowResult UpgradeSteps(const WorkflowContext& ctx, const WorkflowSettings& settings) {
  WorkflowResult result;
  BackupJob job;
  if (!OpenBackupJob(ctx, settings, result, job)) return result;
  const DeviceMode mode = job.mode;
  if (!UpgradeAllowed(ctx, settings, result)) return result;
  if (ctx.StopRequested()) return EndEarly(ctx, result, "", {});
  if (mode == DeviceMode::kBootloader) return RefuseOtherMode(ctx, settings, result, mode);
  // Held from here on, so that a backup directory moved away meanwhile can
  // still be found.
  const base::HeldDirectory held = base::HeldDirectory::Open(settings.backupDirectory);
  ctx.Phase(JobPhase::kApplicationMode);
  if (!EnterApplicationMode(ctx, EntryVariant::FirstEntry, true)) {
    if (EndedBySeveralDevices(ctx, settings, result)) return result;
    EndEarly(ctx, result, "The device was not found in application mode.", LinkFailure(ctx));
    if (const DeviceMode mode = FindMode(ctx); mode == DeviceMode::kBootloader)
      Advise(result, AdviseRecovery(FactsFromDisk(settings, mode, ctx.link.Port()), settings));
    return result;
  }
  ctx.Phase(JobPhase::kBackup);
  result.versionBefore = ReportFirmwareVersion(ctx);
  // A unit that runs the image's version already is upgraded again only
  // when the operator said so; nothing that changes it has been sent yet.
  if (const auto current = AlreadyCurrent(settings, result.versionBefore);
      current && !settings.upgradeAgain) {
    const std::string already = "This device already runs " + *current + ".";
    AppendScrolled(ctx, already + " " + settings.UpgradeAgainHint() + "\r\n", kRed, true);
    EndEarly(ctx, result, already + " " + settings.UpgradeAgainHint(),
             {base::Error::Kind::kRefused, "the device already runs " + *current});
    result.refusedAgain = true;
    return result;
  }
  if (result.versionBefore && *result.versionBefore >= kUpgradeLatestVersion) {
    ctx.console.Append("Your device firmware is the latest version.\r\n", kGreen, true);
    ctx.console.Append("Upgrade Program will not terminated.\r\n", kYellow, true,
                       console::kLargeHeight);
    ctx.console.Append("Firmware reloaded.\r\n", kRed, true, console::kHugeHeight);
  }
  result.deviceType = ReportDeviceType(ctx);
  std::optional<UpgradeJournal> journal(std::in_place);
  if (!SaveBeforeChange(ctx, settings, result, *journal)) return result;
  if (!RecordStep(ctx, settings, *journal, JournalStep::kBootloaderRequested, result, false))
    return StopWithoutRecord(ctx, settings, result);
  if (!ctx.Commit()) {
    ForgetJournal(settings);
    return EndEarly(ctx, result, "", {});
  }
  ctx.Phase(JobPhase::kBootloaderMode);
  if (!EnterBootLoaderMode(ctx, true)) {
    const base::Error cause = LinkFailure(ctx);
    // Nothing was programmed: the device still holds its configuration.
    RecordStep(ctx, settings, *journal, JournalStep::kBackupSaved, result, true);
    if (EndedBySeveralDevices(ctx, settings, result)) return result;
    EndEarly(ctx, result,
             "The device did not come up in boot loader mode; its configuration is kept in " +
                 BackupPath(settings) + ".",
             cause);
    const DeviceMode mode = FindMode(ctx);
    return Advise(result, AdviseRecovery(FactsFromDisk(settings, mode, ctx.link.Port()), settings));
  }
  ProgramAndRestore(ctx, settings, result, journal, true, false, held);
  return result;
}

WorkflowResult BootloaderUpgradeSteps(const WorkflowContext& ctx,
                                      const WorkflowSettings& settings) {
  WorkflowResult result;
  BackupJob job;
  if (!OpenBackupJob(ctx, settings, result, job)) return result;
  if (job.mode == DeviceMode::kApplication)
    return RefuseOtherMode(ctx, settings, result, job.mode);
  const base::HeldDirectory held = base::HeldDirectory::Open(settings.backupDirectory);
  std::optional<UpgradeJournal> journal = EarlierJournal(ctx, settings);
  if (journal && journal->step == JournalStep::kStarted && !BackupExists(settings)) {
    // That upgrade ended before its backup was complete: nothing to restore.
    ForgetJournal(settings);
    journal.reset();
  }
  ctx.Phase(JobPhase::kBootloaderMode);
  if (!EnterBootLoaderMode(ctx, false)) {
    if (EndedBySeveralDevices(ctx, settings, result)) return result;
    EndEarly(ctx, result, "The device was not found in boot loader mode.", LinkFailure(ctx));
    const RecoveryFacts facts = FactsForUnitFound(ctx, settings);
    if (facts.mode != DeviceMode::kUnknown) Advise(result, AdviseRecovery(facts, settings));
    return result;
  }
  bool recordMadeHere = false;
  if (!journal && BackupExists(settings)) {
    // A backup without a record (left by an older version, or copied in):
    // a record from here on, so that an interruption is not forgotten. It
    // names the unit the backup's own blocks tell.
    journal.emplace();
    journal->job = "bootloader-upgrade";
    journal->startedAt = base::LocalTimestamp(std::chrono::system_clock::now());
    const BackupCheck check = CheckBackupFile(settings.backupDirectory, nullptr);
    if (check.state == BackupCheck::State::kUsable) {
      const UnitIdentity owner =
          IdentityOfBackup(check.content, KeptConfigBlocks(settings.firmware));
      journal->deviceType = owner.type;
      journal->backupSha256 = base::Sha256Hex(check.content);
      journal->keptBlocks = owner.blocks;
      journal->keptSha256 = owner.fingerprint;
    }
    journal->step = JournalStep::kStarted;
    recordMadeHere = true;
  }
  // From here on the device is programmed: the record says so first. The
  // device already waits in its boot loader, so a record that can not be
  // written is said and the job goes on.
  if (journal && (recordMadeHere || !journal->Pending()))
    RecordStep(ctx, settings, *journal, JournalStep::kBootloaderRequested, result, true);
  ProgramAndRestore(ctx, settings, result, journal, false, recordMadeHere, held);
  return result;
}

WorkflowResult VersionQuerySteps(const WorkflowContext& ctx, const WorkflowSettings& settings) {
  WorkflowResult result;
  std::optional<device::UnitBinding> unit;
  if (!FindUnit(ctx, settings, result, unit)) return result;
  // The query changes nothing: another device that comes meanwhile is met
  // as at the start.
  if (ctx.link.ConnectApplication()) {
    ctx.Phase(JobPhase::kApplicationMode);
    if (!EnterApplicationMode(ctx, EntryVariant::FirstEntry, false)) {
      if (SeveralDevices(ctx)) return RefuseSeveralDevices(ctx, settings, result);
      return EndEarly(ctx, result, "The device was not found in application mode.", LinkFailure(ctx));
    }
    result.versionBefore = ReportFirmwareVersion(ctx);
    const base::Error versionFailure = result.versionBefore ? base::Error{} : LinkFailure(ctx);
    if (result.versionBefore && *result.versionBefore >= kQueryLatestVersion)
      ctx.console.Append("Your device firmware is the latest version.\r\n", kGreen, true);
    // The verdict compares with the image the program carries, whatever the
    // line above says: a device below it is not passed as up to date.
    result.imageVersion = ImageVersion(settings);
    const bool older =
        result.versionBefore && result.imageVersion && *result.versionBefore < *result.imageVersion;
    if (older) result.note = "the program carries " + VersionText(*result.imageVersion);
    result.deviceType = ReportDeviceType(ctx);
    if (older)
      AppendScrolled(ctx,
                     "The program carries firmware " + VersionText(*result.imageVersion) + "; " +
                         settings.Describe(RecoveryAction::kUpgrade) + " to install it.\r\n",
                     kYellow);
    result.outcome = result.versionBefore ? WorkflowOutcome::kCompleted : WorkflowOutcome::kFailed;
    if (!result.versionBefore) result.reason = "The device did not answer the version request.";
    result.cause = versionFailure;
    return result;
  }
  if (SeveralDevices(ctx)) return RefuseSeveralDevices(ctx, settings, result);
  if (!ctx.link.ConnectBootloader()) {
    if (SeveralDevices(ctx)) return RefuseSeveralDevices(ctx, settings, result);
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
  BackupJob job;
  if (!OpenBackupJob(ctx, settings, result, job)) return result;
  EarlierJournal(ctx, settings);
  if (!BackupExists(settings)) {
    const std::string why = "There is no configuration backup (" + std::string(kBackupFileName) +
                            ") in " + BackupDirectory(settings) + " to restore.";
    const Advice advice = AdviseRecovery(FactsForUnitFound(ctx, settings), settings);
    AppendScrolled(ctx, why + (advice.next.empty() ? "" : " " + advice.Sentences()) + "\r\n", kRed,
                   true);
    EndEarly(ctx, result, why, {base::Error::Kind::kNotFound, BackupPath(settings)});
    return Advise(result, advice);
  }
  if (!ctx.link.ConnectApplication()) {
    if (SeveralDevices(ctx)) return RefuseSeveralDevices(ctx, settings, result);
    const bool bootloader = ctx.link.ConnectBootloader();
    if (SeveralDevices(ctx)) return RefuseSeveralDevices(ctx, settings, result);
    const base::Error cause = bootloader ? base::Error{base::Error::Kind::kNotFound,
                                                       "the device is in boot loader mode"}
                                         : LinkFailure(ctx);
    const std::string why = bootloader ? "Your device is in boot loader mode."
                                       : "No device was found in application mode.";
    const Advice advice =
        bootloader ? AdviseRecovery(
                         FactsFromDisk(settings, DeviceMode::kBootloader, ctx.link.Port()), settings)
                   : Advice{};
    AppendScrolled(ctx, why + (bootloader ? " " + advice.Sentences() : "") + "\r\n", kRed, true);
    EndEarly(ctx, result, why, cause);
    Advise(result, advice);
    if (!bootloader) result.outcome = WorkflowOutcome::kNoDevice;
    return result;
  }
  if (!ctx.Commit()) return EndEarly(ctx, result, "", {});
  ctx.Phase(JobPhase::kRestore);
  result.versionBefore = ReportFirmwareVersion(ctx);
  const RestoreOutcome restore =
      RestoreConfiguration(ctx, settings.backupDirectory, KeptConfigBlocks(settings.firmware));
  result.restore = restore.result;
  result.recordError = restore.recordError;
  result.deviceType = ReportDeviceType(ctx);
  RecoveryFacts facts = FactsAfterRestore(settings, restore, ctx.link.Port());
  facts.current = Current(settings, result.versionBefore);
  const Advice advice = AdviseRecovery(facts, settings);
  if (restore.result == RestoreResult::kRestored) {
    AppendScrolled(ctx, "\r\nYour device configuration is restored.\r\n", kGreen, true);
    if (!advice.next.empty()) AppendScrolled(ctx, "What to do now: " + advice.next + "\r\n", kYellow);
    result.outcome = WorkflowOutcome::kCompleted;
    result.configuration = "restored";
    result.advice = advice;
    return result;
  }
  const std::string why = "The configuration was not restored (" + restore.failure.detail +
                          "); the backup is kept in " + BackupPath(settings) + ".";
  AppendScrolled(ctx, "\r\nRestore FAILED: " + why + "\r\n", kRed, true, console::kLargeHeight);
  if (const std::string notice = Notice(advice); !notice.empty())
    AppendScrolled(ctx, "\r\nNOTICE: " + notice + "\r\n", kRed);
  result.outcome = WorkflowOutcome::kFailed;
  result.reason = why;
  result.cause = restore.failure;
  return Advise(result, advice);
}

SetAsideResult SetRecordAside(const fs::path& dir,
                              const std::function<void(const char*, const fs::path&)>& kept) {
  SetAsideResult result;
  std::error_code error;
  const bool record = fs::exists(fs::symlink_status(dir / kJournalFileName, error));
  const bool backup = fs::exists(fs::symlink_status(dir / kBackupFileName, error));
  if (!record && !backup) return result;
  const std::vector<fs::path> names = DatedNames(dir, {".journal", ".bin"});
  for (const auto& [there, from, to, what, kept_as] :
       {std::tuple{backup, dir / kBackupFileName, names[1], "configuration backup", &result.backup},
        std::tuple{record, dir / kJournalFileName, names[0], "upgrade record", &result.record}}) {
    if (!there) continue;
    fs::rename(from, to, result.code);
    if (result.code) {
      result.error = std::string("The ") + what + " " + base::ShownPath(from) +
                     " can not be set aside: " + result.code.message() + ".";
      return result;
    }
    *kept_as = to;
    if (kept) kept(what, to);
  }
  return result;
}

WorkflowResult DiscardRecordSteps(const WorkflowContext& ctx, const WorkflowSettings& settings) {
  WorkflowResult result;
  const auto lock = LockBackupDirectory(ctx, settings, result);
  if (!lock) return result;
  const fs::path dir = settings.backupDirectory;
  const JournalRead read = LoadJournal(dir);
  std::error_code error;
  const bool record = fs::exists(fs::symlink_status(dir / kJournalFileName, error));
  const bool backup = BackupExists(settings);
  const bool pending = read.status == JournalRead::Status::kOk && read.journal.Pending();
  if (!record && !backup) {
    AppendScrolled(ctx,
                   "There is no upgrade record or configuration backup in " + base::ShownPath(dir) +
                       ": nothing was set aside.\r\n",
                   kWhite);
  } else {
    const SetAsideResult aside = SetRecordAside(dir, [&ctx](const char* what, const fs::path& to) {
      AppendScrolled(ctx, std::string(">The ") + what + " is kept as " + base::ShownPath(to) + "\r\n",
                     kGreen);
    });
    if (!aside.error.empty()) {
      AppendScrolled(ctx, aside.error + "\r\n", kRed, true);
      return EndEarly(ctx, result, aside.error, {base::Error::Kind::kIo, aside.code.message()});
    }
    if (!aside.backup.empty()) result.backupKept = aside.backup.filename().string();
    if (!aside.record.empty()) result.recordKept = aside.record.filename().string();
    AppendScrolled(ctx,
                   pending ? "The device keeps the configuration it has now: the backup set aside "
                             "is not written back into it.\r\n"
                           : "Nothing in the device was changed.\r\n",
                   kYellow);
  }
  result.advice = AdviseRecovery(FactsForUnitFound(ctx, settings), settings);
  if (!result.advice.next.empty())
    AppendScrolled(ctx, "What to do now: " + result.advice.next + "\r\n", kYellow);
  result.outcome = WorkflowOutcome::kCompleted;
  return result;
}

}  // namespace vantrel::upgrade
