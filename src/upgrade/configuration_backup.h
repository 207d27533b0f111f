#pragma once

#include <array>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/result.h"
#include "device/device_link.h"
#include "device/protocol.h"
#include "upgrade/unit_identity.h"
#include "upgrade/workflow_context.h"

namespace vantrel::upgrade {

// The backup file: the seven configuration blocks 255 down to 249, 64 bytes
// each, one after the other, no header.
inline constexpr char kBackupFileName[] = "membuff.bin";
inline constexpr int kFirstConfigBlock = 255;
inline constexpr int kLastConfigBlock = 249;
inline constexpr std::size_t kConfigBlocks = 7;
inline constexpr std::size_t kBackupSize = kConfigBlocks * device::kBlockSize;
using ConfigBlocks = std::array<device::Block, kConfigBlocks>;

// The blocks of a backup file's content; nullopt unless it is exactly 448
// bytes.
std::optional<ConfigBlocks> ParseBackup(std::span<const std::uint8_t> content);

struct SaveResult {
  bool saved = false;
  // The name an earlier backup was kept under, when there was one.
  std::string keptEarlier;
  // The saved file's content and its SHA-256.
  std::vector<std::uint8_t> content;
  std::string sha256;
  // Why it was not saved: the detail in words, and the kind (the link's
  // when a block could not be read); kNone when saved.
  base::Error failure;
};

// Reads the seven blocks into `directory`/membuff.bin. Each block is read
// until two reads in a row agree, so a reply out of step can not reach the
// file. The file appears only complete (written beside it, flushed, then
// renamed). An earlier membuff.bin is kept under a dated name rather than
// deleted. Any failure gives saved = false and leaves no membuff.bin: the
// device must not be touched further then.
SaveResult SaveConfiguration(const WorkflowContext& ctx, const std::filesystem::path& directory);

// What keeps a backup from being written into a device.
enum class BackupProblem {
  kNone,
  kKind,              // not a regular file (a directory, a link, ...)
  kOwner,             // it belongs to another user
  kWritableByOthers,  // others may write it
  kUnreadable,        // it can not be read
  kSize,              // it is not 448 bytes
  kChecksum,          // it is not the backup the upgrade record names
};

// Whether a backup file as it is now may be written into a device: the
// rules of RestoreConfiguration without a device.
struct BackupCheck {
  enum class State { kNone, kUsable, kRefused };
  State state = State::kNone;
  BackupProblem problem = BackupProblem::kNone;
  std::string why;                    // kRefused: in words
  std::vector<std::uint8_t> content;  // kUsable: the 448 bytes
};
struct UpgradeJournal;
// Checks `directory`/membuff.bin: a regular file of this user's that others
// may not write, of exactly 448 bytes and, when `journal` names one, with
// its SHA-256.
BackupCheck CheckBackupFile(const std::filesystem::path& directory, const UpgradeJournal* journal);

enum class RestoreResult {
  kRestored,     // all seven blocks written and read back equal; file deleted
  kNoBackup,     // there is no membuff.bin: nothing written
  kRefused,      // membuff.bin may not be used (size, kind, owner, rights,
                 // content): nothing written, file kept
  kWrongDevice,  // the backup belongs to another unit: nothing written,
                 // file and record kept
  kFailed,       // a block could not be read, written, or read back equal:
                 // file kept
};

struct RestoreOutcome {
  RestoreResult result = RestoreResult::kNoBackup;
  // What went wrong: the detail for the closing line and its kind (kNone
  // when restored). With no backup where none was expected, kNotFound
  // although that is no failure of the job.
  base::Error failure;
  // kRefused: what to put right.
  BackupProblem problem = BackupProblem::kNone;
  // The unit the backup belongs to, and (when it was read) the unit
  // attached.
  UnitIdentity owner;
  std::optional<UnitIdentity> attached;
  // Restored, but the upgrade record could not be changed or removed
  // (why); the backup is then kept so that the record never asks for a
  // backup that is gone.
  std::string recordError;
};

// Writes membuff.bin back to the device, in application mode on the link.
// The file must pass CheckBackupFile. Then the device must be the unit the
// backup belongs to: the record's identity (or, for a record of the older
// format or none at all, the backup's own blocks `kept`, those that
// programming leaves in place) is compared with the device's before
// anything is written. When every block reads back equal the record is
// marked restored, the file deleted and then the record.
// A missing file is an error (">Read buffer file is Error.", red) when a
// backup was expected; when none was (a boot loader mode upgrade of a unit
// that never had one) a yellow line says there is none to restore.
RestoreOutcome RestoreConfiguration(const WorkflowContext& ctx,
                                    const std::filesystem::path& directory,
                                    const std::vector<int>& kept, bool backupExpected = true);

// A free name beside `directory`'s files for a file kept aside,
// "membuff-YYYYMMDD-HHMMSS<extension>" (with a counter when taken), the
// same stamp for each of `extensions` so that files set aside together
// keep one name.
std::vector<std::filesystem::path> DatedNames(const std::filesystem::path& directory,
                                              const std::vector<std::string>& extensions);

}  // namespace vantrel::upgrade
