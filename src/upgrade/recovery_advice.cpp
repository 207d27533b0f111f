#include "upgrade/recovery_advice.h"

#include <cctype>

#include "base/text.h"

namespace vantrel::upgrade {

namespace {

namespace fs = std::filesystem;

std::string Path(const WorkflowSettings& settings, const char* name) {
  return (settings.backupDirectory / name).string();
}

// The advice is built in lower case so that it can follow other words; this makes it start a
// sentence. The cast matters because toupper is undefined for a negative char, such as a byte of a
// UTF-8 letter.
std::string Capitalised(std::string text) {
  if (!text.empty()) text[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(text[0])));
  return text;
}

// Takes the full stop that choose puts at the end off again, so that EitherMode can go on with the
// sentence.
std::string WithoutStop(std::string text) {
  if (!text.empty() && text.back() == '.') text.pop_back();
  return text;
}

// The steps at which the unit may already have lost its configuration, so that a backup is still
// to be written back. Without a record the step is nullopt, which equals neither, so the answer is
// false.
bool Pending(const RecoveryFacts& facts) {
  return facts.step == JournalStep::kBootloaderRequested || facts.step == JournalStep::kProgrammed;
}

// A problem that the operator can put right in place, so that the backup
// is used after all.
bool Fixable(BackupProblem problem) {
  return problem == BackupProblem::kOwner || problem == BackupProblem::kWritableByOthers ||
         problem == BackupProblem::kUnreadable;
}

// What to put right so that the backup at `path` may be used.
std::string FixFor(BackupProblem problem, const std::string& path) {
  // The text is put in front of ", then " and the action, hence no capital and no full stop. A
  // problem that Fixable does not list gives an empty text.
  switch (problem) {
    case BackupProblem::kWritableByOthers:
#ifdef _WIN32
      return "take the rights to write " + path + " from other users";
#else
      return "make " + path + " writable by you alone (chmod go-w " + path + ")";
#endif
    case BackupProblem::kOwner:
      return "make " + path +
             " a file of your own (if you trust its content: copy it, and put the copy in its place)";
    case BackupProblem::kUnreadable:
      return "make " + path + " readable for you";
    default:
      break;
  }
  return {};
}

// What the unit keeps when its backup is not written back.
std::string KeepsWhatItHas(const RecoveryFacts& facts) {
  // Only kProgrammed proves that programming took place. At an earlier step, or with no record,
  // the unit may be unchanged, so the wording leaves that open.
  return facts.step == JournalStep::kProgrammed
             ? "the device keeps the configuration it has now (after programming, its factory "
               "configuration)"
             : "the device keeps the configuration it has now (its factory configuration, if it "
               "was programmed)";
}

// The words after the action's own, without the full stop that choose adds. For an upgrade, "to
// start again" is kept for a record whose step is kStarted or kBackupSaved.
std::string Purpose(RecoveryAction action, const RecoveryFacts& facts) {
  switch (action) {
    case RecoveryAction::kUpgrade:
      return facts.step == JournalStep::kStarted || facts.step == JournalStep::kBackupSaved
                 ? "to start again"
                 : "to upgrade it";
    case RecoveryAction::kBootloaderUpgrade:
      // A refused backup counts too: when its problem is fixable, Choose advises this action with
      // the fix put first, and the backup is then there to restore.
      return facts.backup == BackupState::kUsable || facts.backup == BackupState::kRefused
                 ? "to program it and restore its configuration"
                 : "to program it";
    case RecoveryAction::kRestore:
      return "to write the configuration back";
    case RecoveryAction::kDiscardRecord:
      return "to set the upgrade record and its backup aside (they are kept under dated names), "
             "so that an upgrade can start again";
    case RecoveryAction::kNone:
      break;
  }
  return {};
}

// Declared ahead because EitherMode and Choose call each other.
Advice Choose(const RecoveryFacts& facts, const WorkflowSettings& settings);

// The unit is not connected: what to do in either mode once it is.
Advice EitherMode(const RecoveryFacts& facts, const WorkflowSettings& settings) {
  // Both copies carry a known mode, so Choose does not come back here and the recursion ends after
  // one level.
  RecoveryFacts inBootloader = facts;
  inBootloader.mode = DeviceMode::kBootloader;
  RecoveryFacts inApplication = facts;
  inApplication.mode = DeviceMode::kApplication;
  const Advice boot = Choose(inBootloader, settings);
  const Advice application = Choose(inApplication, settings);
  // The action stays kNone, since it depends on a mode that is not known yet; the two choices are
  // told only in `next`.
  Advice advice;
  advice.situation = application.situation;
  // In boot loader mode each path through Choose picks an action, so only the application half can
  // be empty. With no record and no backup, and the words of WindowWords, this reads "connect the
  // device, then press Bootloader Mode to program it if it is in boot loader mode, or press
  // Upgrade to upgrade it if it is in application mode."
  advice.next = "connect the device, then " + WithoutStop(boot.next) +
                " if it is in boot loader mode" +
                (application.next.empty()
                     ? std::string(".")
                     : ", or " + WithoutStop(application.next) + " if it is in application mode.");
  return advice;
}

// The first case that applies returns. Leaving the switch by `break` means that the backup does
// not stand in the way, and the plain choice at the end is made; a situation set before the break
// is kept.
Advice Choose(const RecoveryFacts& facts, const WorkflowSettings& settings) {
  if (facts.mode == DeviceMode::kUnknown) return EitherMode(facts, settings);
  const bool boot = facts.mode == DeviceMode::kBootloader;
  const std::string backupPath = Path(settings, kBackupFileName);
  Advice advice;
  std::string fix;
  // Reads `fix` at the moment of the call, so a fix must be set before it. "make room in D, or
  // make it writable for you" becomes that text, then ", then press Upgrade to upgrade it."
  const auto choose = [&](RecoveryAction action) {
    advice.action = action;
    advice.next = (fix.empty() ? std::string() : fix + ", then ") + settings.Describe(action) + " " +
                  Purpose(action, facts) + ".";
  };

  if (!facts.directoryProblem.empty()) {
    advice.situation = "Files can not be written in " + settings.backupDirectory.string() + " (" +
                       facts.directoryProblem + "), so an upgrade can not keep its record there.";
    fix = "make room in " + settings.backupDirectory.string() + ", or make it writable for you";
    choose(boot ? RecoveryAction::kBootloaderUpgrade : RecoveryAction::kUpgrade);
    return advice;
  }
  if (!facts.recordUnusable.empty()) {
    advice.situation = "The upgrade record can not be used (" + facts.recordUnusable + ").";
    // Without the record nobody can tell how far the upgrade got, so a usable backup is written
    // back in either mode. With no such backup there is nothing to go on with, and the record is
    // set aside.
    if (facts.backup == BackupState::kUsable) {
      choose(boot ? RecoveryAction::kBootloaderUpgrade : RecoveryAction::kRestore);
    } else {
      choose(RecoveryAction::kDiscardRecord);
    }
    return advice;
  }

  switch (facts.backup) {
    case BackupState::kOtherUnit: {
      advice.situation = "The configuration backup in " + settings.backupDirectory.string() +
                         " belongs to " + facts.owner.Describe() + "; this device is " +
                         facts.attached.Describe() + ".";
      // Without a fingerprint the two were told apart by less than their content, perhaps by the
      // port alone, so it may be the same unit plugged in elsewhere.
      if (facts.attached.fingerprint.empty() && !facts.owner.port.empty())
        advice.situation += " If it is the same device, connect it at port " +
                            base::EscapeControls(facts.owner.port) + " again.";
      // Comparing with true leaves out nullopt: firmware that is not known to be current does not
      // end the advice here. The return below leaves the action at kNone, and the other unit's
      // restore is mentioned in the situation only.
      if (!boot && facts.current == true) {
        advice.situation += " This device needs nothing more: it runs the new firmware with the "
                            "configuration it has now.";
        if (Pending(facts))
          advice.situation += " To write the backup back, connect " + facts.owner.Describe() +
                              " and " + settings.Describe(RecoveryAction::kRestore) + ".";
        return advice;
      }
      // An upgrade keeps it under a dated name; nothing else needs it gone.
      if (!boot && !Pending(facts)) break;
      advice.situation += " To write it back, connect that device instead.";
      choose(RecoveryAction::kDiscardRecord);
      return advice;
    }
    case BackupState::kMissing:
      // Unchanged (the record says so) and in application mode, the device
      // can simply be upgraded again; programmed, it keeps what it has now.
      if (!Pending(facts) && !boot) break;
      if (!facts.movedTo.empty()) {
        advice.situation = "The backup directory was moved to " + facts.movedTo.string() +
                           " while the job ran; the backup and the upgrade record are there.";
        // Both files have to go back: the step and the owner come from the record, the
        // configuration from the backup.
        fix = "move " + std::string(kBackupFileName) + " and " + kJournalFileName + " from " +
              facts.movedTo.string() + " back into " + settings.backupDirectory.string();
        choose(boot ? RecoveryAction::kBootloaderUpgrade : RecoveryAction::kRestore);
        return advice;
      }
      advice.situation = "The configuration backup that the upgrade saved (" + backupPath +
                         ") is gone, so it can not be written back: " + KeepsWhatItHas(facts) + ".";
      choose(RecoveryAction::kDiscardRecord);
      return advice;
    case BackupState::kRefused:
      advice.situation = "The configuration backup " + backupPath + " can not be used: " +
                         facts.why + ".";
      // A fix is worth asking for only while the backup is still needed. An unchanged unit in
      // application mode still has its configuration, so it goes on to the plain choice.
      if (Fixable(facts.problem) && (Pending(facts) || boot)) {
        fix = FixFor(facts.problem, backupPath);
        advice.fixFirst = facts.problem;
        choose(boot ? RecoveryAction::kBootloaderUpgrade : RecoveryAction::kRestore);
        return advice;
      }
      if (Pending(facts) || boot) {
        advice.situation += " As it is, " + KeepsWhatItHas(facts) + ".";
        choose(RecoveryAction::kDiscardRecord);
        return advice;
      }
      break;
    case BackupState::kUsable:
      if (boot) {
        choose(RecoveryAction::kBootloaderUpgrade);
        return advice;
      }
      // Holds for kBootloaderRequested as well, where the unit may not have been programmed at
      // all.
      if (Pending(facts)) {
        choose(RecoveryAction::kRestore);
        return advice;
      }
      break;
    case BackupState::kNone:
      break;
  }
  // In boot loader mode only kNone gets this far; the other backup states have returned by now.
  if (boot) {
    choose(RecoveryAction::kBootloaderUpgrade);
  } else if (facts.step || facts.current != true) {
    // An upgrade that did not change the device starts again; a device
    // whose firmware is not the image's (or may not be) is upgraded. Any
    // backup there is kept under a dated name by it.
    choose(RecoveryAction::kUpgrade);
  }
  // With no record and firmware known to be current nothing was chosen: kNone and an empty `next`
  // say that nothing is left to do.
  return advice;
}

}  // namespace

std::string WindowWords(RecoveryAction action) {
  switch (action) {
    case RecoveryAction::kUpgrade: return "press Upgrade";
    case RecoveryAction::kBootloaderUpgrade: return "press Bootloader Mode";
    case RecoveryAction::kRestore: return "choose File > Restore Configuration";
    case RecoveryAction::kDiscardRecord: return "choose File > Discard Upgrade Record";
    case RecoveryAction::kNone: break;
  }
  return "";
}

// Either part may be empty; the space goes in only between two that are not.
std::string Advice::Sentences() const {
  if (next.empty()) return situation;
  return situation.empty() ? Capitalised(next) : situation + " " + Capitalised(next);
}

std::string Advice::NextSentence() const { return next.empty() ? next : Capitalised(next); }

Advice AdviseRecovery(const RecoveryFacts& facts, const WorkflowSettings& settings) {
  return Choose(facts, settings);
}

RecoveryFacts FactsFromDisk(const WorkflowSettings& settings, DeviceMode mode,
                            const std::string& port) {
  RecoveryFacts facts;
  facts.mode = mode;
  const JournalRead read = LoadJournal(settings.backupDirectory);
  const bool recorded = read.status == JournalRead::Status::kOk && read.journal.Unfinished();
  if (read.status == JournalRead::Status::kUnreadable) facts.recordUnusable = read.error.detail;
  if (recorded) {
    facts.step = read.journal.step;
    facts.owner = read.journal.Identity();
  }
  const BackupCheck check = CheckBackupFile(settings.backupDirectory, recorded ? &read.journal : nullptr);
  switch (check.state) {
    case BackupCheck::State::kNone:
      facts.backup = recorded && read.journal.step != JournalStep::kStarted ? BackupState::kMissing
                                                                            : BackupState::kNone;
      break;
    case BackupCheck::State::kRefused:
      facts.backup = BackupState::kRefused;
      facts.problem = check.problem;
      facts.why = check.why;
      break;
    case BackupCheck::State::kUsable:
      facts.backup = BackupState::kUsable;
      if (!recorded) facts.owner = IdentityOfBackup(check.content, KeptConfigBlocks(settings.firmware));
      break;
  }
  // A record of a unit at another port is another unit's (or the same one
  // moved, which the advice says).
  if (recorded && facts.backup != BackupState::kMissing && !port.empty() &&
      !facts.owner.port.empty() && port != facts.owner.port) {
    facts.backup = BackupState::kOtherUnit;
    facts.attached.port = port;
  }
  return facts;
}

Advice AdviceAfterStop(std::optional<JobPhase> phase, const WorkflowSettings& settings) {
  // Stays so for nullopt, which equals none of the phases below.
  DeviceMode mode = DeviceMode::kApplication;
  if (phase == JobPhase::kBootloaderMode || phase == JobPhase::kProgramming)
    mode = DeviceMode::kBootloader;
  else if (phase == JobPhase::kReturn)
    mode = DeviceMode::kUnknown;
  // No port is passed, so the record is taken to belong to this unit.
  return AdviseRecovery(FactsFromDisk(settings, mode), settings);
}

}  // namespace vantrel::upgrade
