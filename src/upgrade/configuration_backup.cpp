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
#include "base/text.h"
#include "console/palette.h"
#include "upgrade/unit_identity.h"
#include "upgrade/upgrade_journal.h"

namespace vantrel::upgrade {

namespace {

using console::kGreen;
using console::kRed;
using console::kYellow;
namespace fs = std::filesystem;

// Looks at the name itself without following a link, so a link whose target is gone still counts
// as taken. A lookup that fails for a reason other than a missing name counts as not existing.
bool Exists(const fs::path& path) {
  std::error_code error;
  return fs::exists(fs::symlink_status(path, error));
}

SaveResult SaveFailed(const WorkflowContext& ctx, const char* line, std::string error,
                      base::Error::Kind kind = base::Error::Kind::kIo) {
  ctx.console.Append(line, kRed);
  ctx.ScrollToEnd();
  SaveResult result;
  result.failure = {kind, std::move(error)};
  return result;
}

// A file of the backup that failed: `line`, then why in the system's words
// ("... : No space left on device") on a line of its own.
SaveResult FileFailed(const WorkflowContext& ctx, const char* line, std::string error) {
  ctx.console.Append(line, kRed);
  // Built before `error` is moved into the result, and kept in a local because SaveFailed takes a
  // bare character pointer.
  const std::string why = ">" + error + "\r\n";
  return SaveFailed(ctx, why.c_str(), std::move(error));
}

// The kind of a device failure just seen: the link's, or a bad reply when
// every transfer went through but the answers did not agree.
base::Error::Kind DeviceFailureKind(const WorkflowContext& ctx) {
  const base::Error::Kind kind = ctx.link.LastError().kind;
  return kind == base::Error::Kind::kNone ? base::Error::Kind::kBadReply : kind;
}

RestoreOutcome ReadBufferError(const WorkflowContext& ctx, RestoreResult result,
                               std::string detail, BackupProblem problem = BackupProblem::kNone) {
  ctx.console.Append(">Read buffer file is Error.\r\n", kRed);
  ctx.ScrollToEnd();
  RestoreOutcome outcome;
  outcome.result = result;
  outcome.failure = {result == RestoreResult::kNoBackup ? base::Error::Kind::kNotFound
                                                       : base::Error::Kind::kRefused,
                     std::move(detail)};
  outcome.problem = problem;
  return outcome;
}

BackupProblem ProblemOf(base::PrivateFileRead::Problem problem) {
  using P = base::PrivateFileRead::Problem;
  // kNone shares the fallback with kUnreadable, so a refusal that names no particular problem
  // still comes out as unreadable.
  switch (problem) {
    case P::kKind: return BackupProblem::kKind;
    case P::kOwner: return BackupProblem::kOwner;
    case P::kWritableByOthers: return BackupProblem::kWritableByOthers;
    case P::kTooLarge: return BackupProblem::kSize;
    case P::kUnreadable:
    case P::kNone: break;
  }
  return BackupProblem::kUnreadable;
}

// After a confirmed restore. The record says so first, so that no moment
// leaves a record that asks for a backup that is gone; when the record can
// be neither marked nor removed, the backup stays with it. Returns why the
// record could not be changed, empty when all went well.
std::string ForgetBackup(const WorkflowContext& ctx, const fs::path& directory, bool hadJournal,
                         UpgradeJournal journal) {
  std::string recordError;
  bool recordLetsGo = !hadJournal;
  if (hadJournal) {
    journal.step = JournalStep::kRestored;
    const base::Result<void> marked = SaveJournal(directory, journal);
    recordError = marked.error().detail;
    recordLetsGo = marked.ok() || RemoveJournal(directory).ok();
  }
  const fs::path file = directory / kBackupFileName;
  if (!recordLetsGo) {
    ctx.console.Append(">The upgrade record can not be changed (" + recordError +
                           "): the backup is kept in " + base::ShownPath(file) + ".\r\n",
                       kRed);
    return "the upgrade record can not be changed (" + recordError + "); the backup is kept in " +
           base::ShownPath(file);
  }
  std::error_code removeError;
  if (!fs::remove(file, removeError) && removeError)
    ctx.console.Append(">" + base::ShownPath(file) + " can not be removed: " + removeError.message() + "\r\n",
                       kYellow);
  if (const base::Result<void> removed = RemoveJournal(directory); !removed) {
    ctx.console.Append(">" + removed.error().detail + "\r\n", kYellow);
    return removed.error().detail;
  }
  return {};
}

}  // namespace

// Splits the file into blocks by position: entry i starts at byte i * kBlockSize and belongs to
// device block kFirstConfigBlock - i. Content of another size gives nullopt, so the copies below
// stay within the span.
std::optional<ConfigBlocks> ParseBackup(std::span<const std::uint8_t> content) {
  if (content.size() != kBackupSize) return std::nullopt;
  ConfigBlocks blocks{};
  for (std::size_t i = 0; i < kConfigBlocks; ++i)
    std::copy_n(content.begin() + i * device::kBlockSize, device::kBlockSize, blocks[i].begin());
  return blocks;
}

// Returns one path per extension, all with the same stem, so that files made together can be
// recognised by name. A stem is used when none of its names is taken; otherwise the next number is
// tried: membuff-<stamp>, then membuff-<stamp>-2, then -3.
std::vector<fs::path> DatedNames(const fs::path& directory,
                                 const std::vector<std::string>& extensions) {
  const std::tm local = base::LocalTime(std::chrono::system_clock::now());
  // The stamp takes 15 characters (8 for the date, a hyphen, 6 for the time) and a terminating
  // zero, which fits in 32.
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
  for (int n = 1;; ++n) {
    const std::string stem =
        std::string("membuff-") + stamp + (n == 1 ? std::string() : "-" + std::to_string(n));
    std::vector<fs::path> names;
    for (const std::string& extension : extensions) names.push_back(directory / (stem + extension));
    if (std::none_of(names.begin(), names.end(), Exists)) return names;
  }
}

SaveResult SaveConfiguration(const WorkflowContext& ctx, const fs::path& directory) {
  ctx.console.Append("Save your device configuration:\r\n", kGreen);
  ctx.ScrollToEnd();

  SaveResult result;
  const fs::path file = directory / kBackupFileName;
  if (Exists(file)) {
    // A backup left by an interrupted upgrade may be the only copy of the
    // device's configuration: it is kept, never deleted.
    const fs::path kept = DatedNames(directory, {".bin"}).front();
    std::error_code error;
    fs::rename(file, kept, error);
    if (error)
      return FileFailed(ctx, ">Create buffer file is Error.\r\n",
                        "the earlier " + base::ShownPath(file) + " can not be kept: " + error.message());
    result.keptEarlier = kept.filename().string();
    ctx.console.Append(">Earlier backup kept as " + result.keptEarlier + "\r\n", kYellow);
  }

  base::Result<base::AtomicFile> out = base::AtomicFile::Create(file);
  if (!out) return FileFailed(ctx, ">Create buffer file is Error.\r\n", out.error().detail);
  ctx.console.Append(">Create buffer file is OK.\r\n", kGreen);

  std::vector<std::uint8_t> content;
  for (int block = kFirstConfigBlock; block >= kLastConfigBlock; --block) {
    base::Error::Kind failure{};
    const auto data = ReadBlockTwice(ctx, static_cast<std::uint8_t>(block), &failure);
    if (!data && ctx.StopRequested())
      return SaveFailed(ctx, ">Save MCU flash block memory is Error\r\n",
                        "stopped during the backup", base::Error::Kind::kStopped);
    if (!data)
      return SaveFailed(ctx, ">Save MCU flash block memory is Error\r\n",
                        "block " + std::to_string(block) + " of the device could not be read reliably",
                        failure);
    content.insert(content.end(), data->begin(), data->end());
  }
  // A failed write is reported by the commit, with its reason.
  out->Write(content);
  if (const base::Result<void> committed = out->Commit(); !committed)
    return FileFailed(ctx, ">Save MCU flash block memory is Error\r\n", committed.error().detail);

  ctx.console.Append(">Save MCU flash block memory is OK\r\n", kGreen);
  ctx.ScrollToEnd();
  result.saved = true;
  result.sha256 = base::Sha256Hex(content);
  result.content = std::move(content);
  return result;
}

BackupCheck CheckBackupFile(const fs::path& directory, const UpgradeJournal* journal) {
  BackupCheck check;
  // One byte more than a backup holds tells a longer file by its size.
  base::PrivateFileRead read = base::ReadPrivateFile(directory / kBackupFileName, kBackupSize + 1);
  if (read.status == base::PrivateFileRead::Status::kMissing) return check;
  check.state = BackupCheck::State::kRefused;
  if (read.status == base::PrivateFileRead::Status::kRefused) {
    check.problem = ProblemOf(read.problem);
    check.why = read.error.detail;
    return check;
  }
  if (read.content.size() != kBackupSize) {
    check.problem = BackupProblem::kSize;
    check.why = std::string(kBackupFileName) + " is " + std::to_string(read.content.size()) +
                " bytes, not " + std::to_string(kBackupSize);
    return check;
  }
  if (journal != nullptr && !journal->backupSha256.empty() &&
      journal->backupSha256 != base::Sha256Hex(read.content)) {
    check.problem = BackupProblem::kChecksum;
    check.why = std::string(kBackupFileName) +
                " is not the backup that the upgrade saved (its SHA-256 differs)";
    return check;
  }
  check.state = BackupCheck::State::kUsable;
  check.content = std::move(read.content);
  return check;
}

RestoreOutcome RestoreConfiguration(const WorkflowContext& ctx, const fs::path& directory,
                                    const std::vector<int>& kept, bool backupExpected) {
  ctx.console.Append("Recovery your device configuration:\r\n", kGreen);
  ctx.ScrollToEnd();

  const JournalRead journal = LoadJournal(directory);
  const bool hadJournal = journal.status == JournalRead::Status::kOk;
  const BackupCheck check = CheckBackupFile(directory, hadJournal ? &journal.journal : nullptr);
  if (check.state == BackupCheck::State::kNone && !backupExpected) {
    // Nothing went wrong: there is simply nothing to write back.
    ctx.console.Append(">There is no configuration backup to restore.\r\n", kYellow);
    ctx.ScrollToEnd();
    RestoreOutcome outcome;
    outcome.failure = {base::Error::Kind::kNotFound,
                       std::string(kBackupFileName) + " was not found in " + base::ShownPath(directory)};
    return outcome;
  }
  if (check.state == BackupCheck::State::kNone)
    return ReadBufferError(ctx, RestoreResult::kNoBackup,
                           std::string(kBackupFileName) + " was not found in " + base::ShownPath(directory));
  if (check.state == BackupCheck::State::kRefused)
    return ReadBufferError(ctx, RestoreResult::kRefused, check.why, check.problem);
  const auto blocks = ParseBackup(check.content);
  ctx.console.Append(">Read buffer file is OK.\r\n", kGreen);
  ctx.ScrollToEnd();

  // Whose backup it is: the record says, or (a record of the older format,
  // or none) the backup's own blocks that programming leaves in place.
  RestoreOutcome outcome;
  if (hadJournal && !journal.journal.keptSha256.empty()) {
    outcome.owner = journal.journal.Identity();
  } else {
    outcome.owner = IdentityOfBackup(check.content, kept);
    if (hadJournal) {
      outcome.owner.port = journal.journal.port;
      if (outcome.owner.type.empty()) outcome.owner.type = journal.journal.deviceType;
    }
  }
  outcome.attached = ReadUnitIdentity(ctx, outcome.owner.blocks);
  if (!outcome.attached) {
    ctx.console.Append(">Recovery MCU flash block memory is Error\r\n", kRed);
    ctx.ScrollToEnd();
    outcome.result = RestoreResult::kFailed;
    outcome.failure.kind = DeviceFailureKind(ctx);
    outcome.failure.detail = outcome.failure.kind == base::Error::Kind::kTimeout
                         ? "the device gave no reply when its configuration was read to tell "
                           "which device it is"
                         : "the device's configuration could not be read to tell which device it "
                           "is";
    return outcome;
  }
  if (const std::string mismatch = IdentityMismatch(outcome.owner, *outcome.attached);
      !mismatch.empty()) {
    ctx.console.Append("The configuration backup in " + base::ShownPath(directory) +
                           " belongs to " + outcome.owner.Describe() + "; the device attached is " +
                           outcome.attached->Describe() + " (" +
                           mismatch + "). Nothing was written.\r\n",
                       kRed, true);
    ctx.ScrollToEnd();
    outcome.result = RestoreResult::kWrongDevice;
    outcome.failure = {base::Error::Kind::kWrongDevice,
                       "the backup belongs to " + outcome.owner.Describe() +
                           "; the device attached is " + outcome.attached->Describe() + ": " +
                           mismatch};
    return outcome;
  }

  bool confirmed = true;
  for (std::size_t i = 0; i < kConfigBlocks; ++i)
    confirmed = ctx.link.WriteBlock((*blocks)[i], static_cast<std::uint8_t>(kFirstConfigBlock - i)) &&
                confirmed;
  // Read back as the save reads: a late or missing reply is read again.
  const auto fail = [&](std::string detail, base::Error::Kind kind) {
    outcome.result = RestoreResult::kFailed;
    outcome.failure = {kind, std::move(detail)};
  };
  if (!confirmed) fail("the device did not take every block", DeviceFailureKind(ctx));
  for (std::size_t i = 0; i < kConfigBlocks && !outcome.failure.failed(); ++i) {
    const auto number = static_cast<std::uint8_t>(kFirstConfigBlock - i);
    base::Error::Kind failure{};
    const auto readBack = ReadBlockTwice(ctx, number, &failure);
    const std::string block = "block " + std::to_string(number);
    if (!readBack && failure == base::Error::Kind::kTimeout)
      fail(block + " gave no reply when read back", failure);
    else if (!readBack)
      fail(block + " could not be read back reliably", failure);
    else if (*readBack != (*blocks)[i])
      fail(block + " did not read back as written", base::Error::Kind::kBadReply);
  }
  if (outcome.failure.failed()) {
    ctx.console.Append(">Recovery MCU flash block memory is Error\r\n", kRed);
    ctx.ScrollToEnd();
    return outcome;
  }
  outcome.recordError = ForgetBackup(ctx, directory, hadJournal, journal.journal);
  ctx.console.Append(">Recovery MCU flash block memory is OK\r\n", kGreen);
  ctx.ScrollToEnd();
  outcome.result = RestoreResult::kRestored;
  return outcome;
}

}  // namespace vantrel::upgrade
