#include "gui/instance_guard.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace vantrel::gui {

namespace {

// A directory that only this user may change: its own, not a link.
bool OwnPrivateDirectory(const std::filesystem::path& dir) {
  struct stat info {};
  if (::lstat(dir.c_str(), &info) != 0) return false;
  return S_ISDIR(info.st_mode) && info.st_uid == ::getuid() && (info.st_mode & 022) == 0;
}

}  // namespace

std::filesystem::path InstanceGuard::Directory() {
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime != nullptr && *runtime != 0)
    return runtime;
  std::error_code ignored;
  return std::filesystem::temp_directory_path(ignored) /
         ("vantrel-" + std::to_string(::getuid()));
}

std::optional<InstanceGuard> InstanceGuard::Acquire(const std::string& identifier,
                                                    std::string* problem) {
  auto fail = [&](const std::string& why) {
    if (problem != nullptr) *problem = why;
    return std::optional<InstanceGuard>(InstanceGuard(-1, {}));
  };
  const std::filesystem::path dir = Directory();
  // The fallback under the temporary directory is made here, private.
  ::mkdir(dir.c_str(), 0700);
  if (!OwnPrivateDirectory(dir) && std::getenv("XDG_RUNTIME_DIR") == nullptr)
    return fail(dir.string() + " is not a private directory of this user");

  std::filesystem::path path = dir / (identifier + ".lock");
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return fail("can not open " + path.string() + ": " + std::strerror(errno));
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int error = errno;
    ::close(fd);
    if (error == EWOULDBLOCK) return std::nullopt;
    return fail("can not lock " + path.string() + ": " + std::strerror(error));
  }
  return InstanceGuard(fd, std::move(path));
}

InstanceGuard::~InstanceGuard() {
  if (fd_ >= 0) ::close(fd_);
}

InstanceGuard::InstanceGuard(InstanceGuard&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), path_(std::move(other.path_)) {}

InstanceGuard& InstanceGuard::operator=(InstanceGuard&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    path_ = std::move(other.path_);
  }
  return *this;
}

}  // namespace vantrel::gui
