#include "upgrade/configuration_backup.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <system_error>

#include "base/files.h"
#include "base/local_time.h"
#include "base/sha256.h"
#include "console/palette.h"
#include "upgrade/upgrade_journal.h"

namespace vantrel::upgrade {

namespace {

using console::kGreen;
using console::kRed;
using console::kYellow;
namespace fs = std::filesystem;

// Reads of one block until two in a row agree.
constexpr int kReadsPerBlock = 4;

bool Exists(const fs::path& path) {
  std::error_code error;
  return fs::exists(fs::symlink_status(path, error));
}

// membuff-YYYYMMDD-HHMMSS.bin beside the file, with a counter when a name
// of that second is taken already.
fs::path DatedName(const fs::path& directory) {
  const std::tm local = base::LocalTime(std::chrono::system_clock::now());
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
  fs::path name = directory / (std::string("membuff-") + stamp + ".bin");
  for (int n = 2; Exists(name); ++n)
    name = directory / (std::string("membuff-") + stamp + "-" + std::to_string(n) + ".bin");
  return name;
}

SaveResult SaveFailed(const WorkflowContext& ctx, const char* line, std::string error,
                      base::Error::Kind kind = base::Error::Kind::kIo) {
  ctx.console.Append(line, kRed);
  ctx.ScrollToEnd();
  SaveResult result;
  result.error = std::move(error);
  result.kind = kind;
  return result;
}

// The kind of a device failure just seen: the link's, or a bad reply when
// every transfer went through but the answers did not agree.
base::Error::Kind DeviceFailureKind(const WorkflowContext& ctx) {
  const base::Error::Kind kind = ctx.link.LastError().kind;
  return kind == base::Error::Kind::kNone ? base::Error::Kind::kBadReply : kind;
}

// One block as two reads in a row gave it.
std::optional<device::Block> ReadBlockTwice(const WorkflowContext& ctx, std::uint8_t block) {
  std::optional<device::Block> previous;
  for (int read = 0; read < kReadsPerBlock; ++read) {
    if (ctx.StopRequested()) return std::nullopt;
    device::Block buffer{};
    if (!ctx.link.ReadBlock(block, buffer)) {
      previous.reset();
      continue;
    }
    if (previous && *previous == buffer) return buffer;
    previous = buffer;
  }
  return std::nullopt;
}

RestoreOutcome ReadBufferError(const WorkflowContext& ctx, RestoreResult result,
                               std::string detail) {
  ctx.console.Append(">Read buffer file is Error.\r\n", kRed);
  ctx.ScrollToEnd();
  return {result, std::move(detail),
          result == RestoreResult::kNoBackup ? base::Error::Kind::kNotFound
                                             : base::Error::Kind::kRefused};
}

// After a confirmed restore: the record says so first, so that no moment
// leaves a record that asks for a backup that is gone.
void ForgetBackup(const WorkflowContext& ctx, const fs::path& directory, bool hadJournal,
                  UpgradeJournal journal) {
  std::string error;
  if (hadJournal) {
    journal.step = JournalStep::kRestored;
    SaveJournal(directory, journal, error);
  }
  const fs::path file = directory / kBackupFileName;
  std::error_code removeError;
  if (!fs::remove(file, removeError) && removeError)
    ctx.console.Append(">" + file.string() + " can not be removed: " + removeError.message() + "\r\n",
                       kYellow);
  if (!RemoveJournal(directory, error)) ctx.console.Append(">" + error + "\r\n", kYellow);
}

}  // namespace

std::optional<ConfigBlocks> ParseBackup(std::span<const std::uint8_t> content) {
  if (content.size() != kBackupSize) return std::nullopt;
  ConfigBlocks blocks{};
  for (std::size_t i = 0; i < kConfigBlocks; ++i)
    std::copy_n(content.begin() + i * device::kBlockSize, device::kBlockSize, blocks[i].begin());
  return blocks;
}

SaveResult SaveConfiguration(const WorkflowContext& ctx, const fs::path& directory) {
  ctx.console.Append("Save your device configuration:\r\n", kGreen);
  ctx.ScrollToEnd();

  SaveResult result;
  const fs::path file = directory / kBackupFileName;
  if (Exists(file)) {
    // A backup left by an interrupted upgrade may be the only copy of the
    // device's configuration: it is kept, never deleted.
    const fs::path kept = DatedName(directory);
    std::error_code error;
    fs::rename(file, kept, error);
    if (error)
      return SaveFailed(ctx, ">Create buffer file is Error.\r\n",
                        "the earlier " + file.string() + " can not be kept: " + error.message());
    result.keptEarlier = kept.filename().string();
    ctx.console.Append(">Earlier backup kept as " + result.keptEarlier + "\r\n", kYellow);
  }

  std::string error;
  auto out = base::AtomicFile::Create(file, error);
  if (!out) return SaveFailed(ctx, ">Create buffer file is Error.\r\n", error);
  ctx.console.Append(">Create buffer file is OK.\r\n", kGreen);

  std::vector<std::uint8_t> content;
  for (int block = kFirstConfigBlock; block >= kLastConfigBlock; --block) {
    const auto data = ReadBlockTwice(ctx, static_cast<std::uint8_t>(block));
    if (!data && ctx.StopRequested())
      return SaveFailed(ctx, ">Save MCU flash block memory is Error\r\n",
                        "stopped during the backup", base::Error::Kind::kStopped);
    if (!data)
      return SaveFailed(ctx, ">Save MCU flash block memory is Error\r\n",
                        "block " + std::to_string(block) + " of the device could not be read reliably",
                        DeviceFailureKind(ctx));
    content.insert(content.end(), data->begin(), data->end());
  }
  if (!out->Write(content) || !out->Commit(error))
    return SaveFailed(ctx, ">Save MCU flash block memory is Error\r\n", error);

  ctx.console.Append(">Save MCU flash block memory is OK\r\n", kGreen);
  ctx.ScrollToEnd();
  result.saved = true;
  result.sha256 = base::Sha256Hex(content);
  result.content = std::move(content);
  return result;
}

RestoreOutcome RestoreConfiguration(const WorkflowContext& ctx, const fs::path& directory) {
  ctx.console.Append("Recovery your device configuration:\r\n", kGreen);
  ctx.ScrollToEnd();

  const fs::path file = directory / kBackupFileName;
  // One byte more than a backup holds tells a longer file by its size.
  const auto read = base::ReadPrivateFile(file, kBackupSize + 1);
  if (read.status == base::PrivateFileRead::Status::kMissing)
    return ReadBufferError(ctx, RestoreResult::kNoBackup,
                           std::string(kBackupFileName) + " was not found in " + directory.string());
  if (read.status == base::PrivateFileRead::Status::kRefused)
    return ReadBufferError(ctx, RestoreResult::kRefused, read.error);
  const auto blocks = ParseBackup(read.content);
  if (!blocks)
    return ReadBufferError(ctx, RestoreResult::kRefused,
                           std::string(kBackupFileName) + " is " +
                               std::to_string(read.content.size()) + " bytes, not " +
                               std::to_string(kBackupSize));
  const JournalRead journal = LoadJournal(directory);
  const bool hadJournal = journal.status == JournalRead::Status::kOk;
  if (hadJournal && !journal.journal.backupSha256.empty() &&
      journal.journal.backupSha256 != base::Sha256Hex(read.content))
    return ReadBufferError(ctx, RestoreResult::kRefused,
                           std::string(kBackupFileName) +
                               " is not the backup that the upgrade saved (its SHA-256 differs)");
  ctx.console.Append(">Read buffer file is OK.\r\n", kGreen);
  ctx.ScrollToEnd();

  bool confirmed = true;
  for (std::size_t i = 0; i < kConfigBlocks; ++i)
    confirmed = ctx.link.WriteBlock((*blocks)[i], static_cast<std::uint8_t>(kFirstConfigBlock - i)) &&
                confirmed;
  int differs = -1;
  for (std::size_t i = 0; i < kConfigBlocks && confirmed; ++i) {
    device::Block readBack{};
    const auto number = static_cast<std::uint8_t>(kFirstConfigBlock - i);
    confirmed = ctx.link.ReadBlock(number, readBack) && readBack == (*blocks)[i];
    if (!confirmed) differs = number;
  }

  if (!confirmed) {
    ctx.console.Append(">Recovery MCU flash block memory is Error\r\n", kRed);
    ctx.ScrollToEnd();
    if (differs >= 0)
      return {RestoreResult::kFailed,
              "block " + std::to_string(differs) + " did not read back as written",
              DeviceFailureKind(ctx)};
    return {RestoreResult::kFailed, "the device did not take every block", DeviceFailureKind(ctx)};
  }
  ForgetBackup(ctx, directory, hadJournal, journal.journal);
  ctx.console.Append(">Recovery MCU flash block memory is OK\r\n", kGreen);
  ctx.ScrollToEnd();
  return {RestoreResult::kRestored, {}, base::Error::Kind::kNone};
}

}  // namespace vantrel::upgrade
