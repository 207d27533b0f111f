#pragma once

#include <filesystem>
#include <functional>
#include <string>

#include "upgrade/firmware_source.h"

namespace vantrel::upgrade {

// The jobs that an operator runs on a unit and its backup directory, as the
// advice after a job names them.
enum class RecoveryAction {
  kNone,               // nothing more for this unit
  kUpgrade,
  kBootloaderUpgrade,
  kRestore,
  kDiscardRecord,      // sets the upgrade record and its backup aside
};

// How the operator starts `action`, in the words of the window ("press
// Upgrade", ...).
std::string WindowWords(RecoveryAction action);

// Where the unit was found.
enum class DeviceMode { kUnknown, kApplication, kBootloader };

struct WorkflowSettings {
  // Where membuff.bin lives, fixed when the program starts.
  std::filesystem::path backupDirectory;
  const FirmwareSource& firmware;
  // How the operator starts a job in this front-end, as in WindowWords;
  // empty: the window's words.
  std::function<std::string(RecoveryAction)> describe;
  // How the operator makes a job work on one of several devices, in the
  // words of this front-end; empty: the window's ("unplug all but one,
  // then start the job again").
  std::string chooseDevice;
  // Whether an upgrade goes on with a unit that already runs the image's
  // version (the window's Yes to its question, the command line's
  // --again); without it the job ends before it changes the unit.
  bool upgradeAgain = false;
  // What the refusal of such an upgrade says to do, in this front-end's
  // words, as a sentence; empty: the window's.
  std::string upgradeAgainHint;

  std::string Describe(RecoveryAction action) const {
    return describe ? describe(action) : WindowWords(action);
  }
  std::string UpgradeAgainHint() const {
    return upgradeAgainHint.empty() ? "Press Upgrade and answer Yes to upgrade it anyway."
                                    : upgradeAgainHint;
  }
  std::string ChooseDevice() const {
    return chooseDevice.empty() ? "unplug all but one, then start the job again" : chooseDevice;
  }
};

}  // namespace vantrel::upgrade
