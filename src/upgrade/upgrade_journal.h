#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "upgrade/unit_identity.h"

namespace vantrel::upgrade {

// The record of an upgrade in progress, beside membuff.bin: written at
// each step, removed once the configuration is back in the device, so that
// an upgrade stopped by a kill or a power cut is never forgotten.
inline constexpr char kJournalFileName[] = "membuff.journal";

enum class JournalStep {
  kStarted,              // the backup is being taken; the device is unchanged
  kBackupSaved,          // membuff.bin is complete; the device is unchanged
  kBootloaderRequested,  // the device may be partly or wholly programmed
  kProgrammed,           // the programming pass ran; the configuration is not back
  kRestored,             // the configuration is back; only clean-up was left
};

struct UpgradeJournal {
  JournalStep step = JournalStep::kStarted;
  std::string job;            // "upgrade" or "bootloader-upgrade"
  std::string deviceType;     // as the device gave it before the backup
  std::string versionBefore;  // firmware version text, or empty
  std::string startedAt;      // ISO 8601, local time with its offset
  std::string backupSha256;   // of membuff.bin once saved, else empty
  // The unit the backup belongs to (see UnitIdentity): the port it was at,
  // and the blocks that programming leaves in place with their SHA-256,
  // once the backup is saved. A record of the older format has none of
  // them (empty): the backup's own blocks then stand for them.
  std::string port;
  std::vector<int> keptBlocks;
  std::string keptSha256;

  // The unit as the record knows it.
  UnitIdentity Identity() const {
    return UnitIdentity{deviceType, port, keptBlocks, keptSha256};
  }

  // The device may hold a configuration other than its own until the
  // backup is written back.
  bool Pending() const {
    return step == JournalStep::kBootloaderRequested || step == JournalStep::kProgrammed;
  }
  // Anything but a finished record.
  bool Unfinished() const { return step != JournalStep::kRestored; }
};

std::string_view StepName(JournalStep step);
// Which upgrade a record is of, as a line names it: "the device PV4-A
// started 2026-12-16T03:00:00+00:00" (without the type when it is not
// known), its texts escaped: the record is a file.
std::string RecordedUpgrade(const UpgradeJournal& journal);
// The record as a JSON object, and back; nullopt for anything else.
std::string JournalJson(const UpgradeJournal& journal);
std::optional<UpgradeJournal> ParseJournal(std::string_view text);


struct JournalRead {
  enum class Status { kNone, kOk, kUnreadable };
  Status status = Status::kNone;
  UpgradeJournal journal;
  // kUnreadable: why; the file's refusal (base::ReadPrivateFile), or
  // kRefused for a file that is not an upgrade record.
  base::Error error;
};
// Reads `directory`/membuff.journal under the same rules as the backup: a
// regular file of this user's that others may not write.
JournalRead LoadJournal(const std::filesystem::path& directory);
// Replaces the record at once, never leaving half a file; the error of
// base::WriteFileAtomically when it can not be written.
base::Result<void> SaveJournal(const std::filesystem::path& directory,
                               const UpgradeJournal& journal);
// Removes the record; none there is no error. The error ("can not remove
// NAME: why") when it stays.
base::Result<void> RemoveJournal(const std::filesystem::path& directory);

}  // namespace vantrel::upgrade
