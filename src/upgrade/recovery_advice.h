#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "upgrade/configuration_backup.h"
#include "upgrade/unit_identity.h"
#include "upgrade/upgrade_journal.h"
#include "upgrade/workflow_context.h"
#include "upgrade/workflow_settings.h"

namespace vantrel::upgrade {

// The state of the backup that a unit's recovery goes by.
enum class BackupState {
  kNone,       // there is none, and none is expected
  kUsable,     // there, and it may be written into the unit as far as known
  kMissing,    // the record says one was saved, and it is not there
  kRefused,    // there, but it may not be used (BackupProblem)
  kOtherUnit,  // it belongs to another unit than the one attached
};

// What the advice after a job, at start-up or after a stop goes by.
struct RecoveryFacts {
  // The step of an unfinished upgrade record; nullopt: there is none.
  std::optional<JournalStep> step;
  // membuff.journal is there but can not be used (why).
  std::string recordUnusable;
  BackupState backup = BackupState::kNone;
  BackupProblem problem = BackupProblem::kNone;  // kRefused: what to put right
  std::string why;                               // kRefused: in words
  // The unit the record or the backup belongs to, and (kOtherUnit) the one
  // attached.
  UnitIdentity owner;
  UnitIdentity attached;
  DeviceMode mode = DeviceMode::kUnknown;
  // Whether the unit runs the firmware the image brings; nullopt: not known.
  std::optional<bool> current;
  // The backup directory was moved here while the job ran, the backup and
  // the record with it; empty: it was not, or that can not be told.
  std::filesystem::path movedTo;
  // Why files can not be written in the backup directory; empty: they can
  // as far as known.
  std::string directoryProblem;
};

// What to do next for the unit.
struct Advice {
  RecoveryAction action = RecoveryAction::kNone;
  // What the state means for the unit, in whole sentences; may be empty.
  std::string situation;
  // What to do, in lower case as it follows "Then" or "What to do now:"
  // ("run vantrel-cli restore to write the configuration back."), what to
  // put right first included; empty when nothing is left to do.
  std::string next;
  // The backup's problem that `next` says to put right before `action`;
  // kNone when there is none.
  BackupProblem fixFirst = BackupProblem::kNone;

  // The situation, then what to do, as whole sentences.
  std::string Sentences() const;
  // What to do as a sentence of its own; empty when nothing is left to do.
  std::string NextSentence() const;
};

// The one choice of what to do next, for both programs and every place that
// advises (a job's end, the start-up notice, a stop at once), from the
// record's step, the backup's state and the unit's mode. Every action
// advised works in the state it is given for: a refused backup names what to
// put right first, a backup that is gone or can not be used is set aside
// (kDiscardRecord) so that Upgrade runs again, and another unit's backup is
// never advised into this one.
Advice AdviseRecovery(const RecoveryFacts& facts, const WorkflowSettings& settings);

// The facts that the backup directory gives on its own (the record and the
// backup file as they are now) for a unit found in `mode`, at `port` when
// that is known: a record of a unit at another port is another unit's.
RecoveryFacts FactsFromDisk(const WorkflowSettings& settings, DeviceMode mode,
                            const std::string& port = {});

// The advice after a second interrupt ended a job at once in `phase` (its
// last stage; nullopt: none yet): a unit stopped while programming or
// waiting for its boot loader is in boot loader mode, one stopped on its way
// back may be in either mode, one stopped in a restore is in application
// mode.
Advice AdviceAfterStop(std::optional<JobPhase> phase, const WorkflowSettings& settings);

}  // namespace vantrel::upgrade
