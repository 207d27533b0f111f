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

  std::string Describe(RecoveryAction action) const {
    return describe ? describe(action) : WindowWords(action);
  }
};

}  // namespace vantrel::upgrade
