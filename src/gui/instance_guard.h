#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace vantrel::gui {

// One copy of the program per user: a guard is an exclusive lock on a file
// named after an identifier, in the user's runtime directory
// ($XDG_RUNTIME_DIR, or a directory of the user's own under the temporary
// directory). The system releases the lock when the process ends, however
// it ends, so a crashed copy never blocks the next one.
class InstanceGuard {
 public:
  // The guard for `identifier`, or nullopt when another process holds it.
  // A guard that cannot be set up at all (no directory, no file) does not
  // stop the program: it is taken as held by this process, and `problem`
  // says why.
  static std::optional<InstanceGuard> Acquire(const std::string& identifier,
                                              std::string* problem = nullptr);

  ~InstanceGuard();
  InstanceGuard(InstanceGuard&& other) noexcept;
  InstanceGuard& operator=(InstanceGuard&& other) noexcept;
  InstanceGuard(const InstanceGuard&) = delete;
  InstanceGuard& operator=(const InstanceGuard&) = delete;

  // The lock file; empty when the guard could not be set up.
  const std::filesystem::path& path() const { return path_; }

  // The directory of the lock files for this user.
  static std::filesystem::path Directory();

 private:
  InstanceGuard(int fd, std::filesystem::path path) : fd_(fd), path_(std::move(path)) {}

  int fd_ = -1;
  std::filesystem::path path_;
};

}  // namespace vantrel::gui
