#pragma once

#include <array>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/result.h"
#include "device/cusb_hardware.h"
#include "device/protocol.h"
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
  // What was saved (the file's 448 bytes) and its SHA-256.
  std::vector<std::uint8_t> content;
  std::string sha256;
  // Why it was not saved, and the kind of that failure (the link's when a
  // block could not be read).
  std::string error;
  base::Error::Kind kind = base::Error::Kind::kNone;
};

// Reads the seven blocks into `directory`/membuff.bin. Each block is read
// until two reads in a row agree, so a reply out of step can not reach the
// file. The file appears only complete (written beside it, flushed, then
// renamed). An earlier membuff.bin is kept under a dated name rather than
// deleted. Any failure gives saved = false and leaves no membuff.bin: the
// device must not be touched further then.
SaveResult SaveConfiguration(const WorkflowContext& ctx, const std::filesystem::path& directory);

enum class RestoreResult {
  kRestored,  // all seven blocks written and read back equal; file deleted
  kNoBackup,  // there is no membuff.bin: nothing written
  kRefused,   // membuff.bin may not be used (size, kind, owner, rights,
              // content): nothing written, file kept
  kFailed,    // a write failed or a block read back differently: file kept
};

struct RestoreOutcome {
  RestoreResult result = RestoreResult::kNoBackup;
  // What went wrong, for the closing line (empty when restored), and its
  // kind (kNone when restored).
  std::string detail;
  base::Error::Kind kind = base::Error::Kind::kNone;
};

// Writes membuff.bin back to the device. Only a regular file of this
// user's, that others may not write, of exactly 448 bytes and, when the
// upgrade record names one, with the recorded SHA-256, is used. When every
// block reads back equal the record is marked restored, the file deleted
// and then the record.
RestoreOutcome RestoreConfiguration(const WorkflowContext& ctx,
                                    const std::filesystem::path& directory);

}  // namespace vantrel::upgrade
