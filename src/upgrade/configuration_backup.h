#pragma once

#include <array>
#include <filesystem>
#include <optional>
#include <span>
#include <string>

#include "device/cusb_hardware.h"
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
};

// Reads the seven blocks into `directory`/membuff.bin. An earlier
// membuff.bin is kept under a dated name rather than deleted. Any failure
// (file not created or not fully written, a block not read) removes the
// incomplete file and gives saved = false: the device must not be touched
// further then.
SaveResult SaveConfiguration(const WorkflowContext& ctx, const std::filesystem::path& directory);

enum class RestoreResult {
  kRestored,  // all seven blocks written and read back equal; file deleted
  kNoBackup,  // no file, or not exactly 448 bytes: nothing written, file kept
  kFailed,    // a write failed or a block read back differently: file kept
};

// Writes membuff.bin back to the device and deletes it only when every block
// is confirmed.
RestoreResult RestoreConfiguration(const WorkflowContext& ctx,
                                   const std::filesystem::path& directory);

}  // namespace vantrel::upgrade
