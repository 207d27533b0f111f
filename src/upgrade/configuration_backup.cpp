#include "upgrade/configuration_backup.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <ctime>
#include <fstream>
#include <iterator>
#include <system_error>
#include <vector>

#include "console/palette.h"

namespace vantrel::upgrade {

namespace {

using console::kGreen;
using console::kRed;
using console::kYellow;
namespace fs = std::filesystem;

// A file descriptor closed on every path.
class File {
 public:
  explicit File(int fd) : fd_(fd) {}
  ~File() {
    if (fd_ >= 0) ::close(fd_);
  }
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  bool Valid() const { return fd_ >= 0; }
  bool WriteAll(std::span<const std::uint8_t> data) {
    while (!data.empty()) {
      const ssize_t n = ::write(fd_, data.data(), data.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      data = data.subspan(static_cast<std::size_t>(n));
    }
    return true;
  }
  bool Close() {
    const int fd = fd_;
    fd_ = -1;
    return ::close(fd) == 0;
  }

 private:
  int fd_;
};

// membuff-YYYYMMDD-HHMMSS.bin beside the file, with a counter when a name
// of that second is taken already.
fs::path DatedName(const fs::path& directory) {
  const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  std::tm local{};
  localtime_r(&now, &local);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
  fs::path name = directory / (std::string("membuff-") + stamp + ".bin");
  for (int n = 2; fs::exists(name); ++n)
    name = directory / (std::string("membuff-") + stamp + "-" + std::to_string(n) + ".bin");
  return name;
}

SaveResult SaveFailed(const WorkflowContext& ctx, const char* line, const fs::path& incomplete) {
  if (!incomplete.empty()) {
    std::error_code ignored;
    fs::remove(incomplete, ignored);
  }
  ctx.console.Append(line, kRed);
  ctx.ScrollToEnd();
  return {};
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
  std::error_code error;
  if (fs::exists(file, error)) {
    // A backup left by an interrupted upgrade may be the only copy of the
    // device's configuration: it is kept, never deleted.
    const fs::path kept = DatedName(directory);
    fs::rename(file, kept, error);
    if (error) return SaveFailed(ctx, ">Create buffer file is Error.\r\n", {});
    result.keptEarlier = kept.filename().string();
    ctx.console.Append(">Earlier backup kept as " + result.keptEarlier + "\r\n", kYellow);
  }

  // Write-through, and never over a file that appeared meanwhile.
  File out(::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_SYNC | O_CLOEXEC, 0644));
  if (!out.Valid()) return SaveFailed(ctx, ">Create buffer file is Error.\r\n", {});
  ctx.console.Append(">Create buffer file is OK.\r\n", kGreen);

  for (int block = kFirstConfigBlock; block >= kLastConfigBlock; --block) {
    device::Block buffer{};
    if (!ctx.link.ReadBlock(static_cast<std::uint8_t>(block), buffer) || !out.WriteAll(buffer))
      return SaveFailed(ctx, ">Save MCU flash block memory is Error\r\n", file);
  }
  if (!out.Close()) return SaveFailed(ctx, ">Save MCU flash block memory is Error\r\n", file);

  ctx.console.Append(">Save MCU flash block memory is OK\r\n", kGreen);
  ctx.ScrollToEnd();
  result.saved = true;
  return result;
}

RestoreResult RestoreConfiguration(const WorkflowContext& ctx, const fs::path& directory) {
  ctx.console.Append("Recovery your device configuration:\r\n", kGreen);
  ctx.ScrollToEnd();

  const fs::path file = directory / kBackupFileName;
  std::optional<ConfigBlocks> blocks;
  {
    std::ifstream in(file, std::ios::binary);
    if (in) {
      // One byte more than a backup holds is enough to tell a longer file.
      std::vector<std::uint8_t> content(kBackupSize + 1);
      in.read(reinterpret_cast<char*>(content.data()), static_cast<std::streamsize>(content.size()));
      content.resize(static_cast<std::size_t>(in.gcount()));
      if (!in.bad()) blocks = ParseBackup(content);
    }
  }
  if (!blocks) {
    ctx.console.Append(">Read buffer file is Error.\r\n", kRed);
    ctx.ScrollToEnd();
    return RestoreResult::kNoBackup;
  }
  ctx.console.Append(">Read buffer file is OK.\r\n", kGreen);
  ctx.ScrollToEnd();

  bool confirmed = true;
  for (std::size_t i = 0; i < kConfigBlocks; ++i)
    confirmed = ctx.link.WriteBlock((*blocks)[i], static_cast<std::uint8_t>(kFirstConfigBlock - i)) &&
                confirmed;
  for (std::size_t i = 0; i < kConfigBlocks && confirmed; ++i) {
    device::Block readBack{};
    confirmed = ctx.link.ReadBlock(static_cast<std::uint8_t>(kFirstConfigBlock - i), readBack) &&
                readBack == (*blocks)[i];
  }

  if (!confirmed) {
    ctx.console.Append(">Recovery MCU flash block memory is Error\r\n", kRed);
    ctx.ScrollToEnd();
    return RestoreResult::kFailed;
  }
  std::error_code ignored;
  fs::remove(file, ignored);
  ctx.console.Append(">Recovery MCU flash block memory is OK\r\n", kGreen);
  ctx.ScrollToEnd();
  return RestoreResult::kRestored;
}

}  // namespace vantrel::upgrade
