#include "gui/instance_guard.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace vantrel::gui {

namespace {

std::string Reason(int error) { return std::strerror(error); }

// Opens `dir` when it is a directory of this user's own with mode 0700,
// making it so when it is missing; an invalid descriptor with `problem` set
// otherwise. The checks are made on the opened directory, so that what is
// checked is what the lock files go into.
base::UniqueFd OpenPrivateDirectory(const std::filesystem::path& dir, std::string& problem) {
  const std::string name = dir.string();
  const bool made = ::mkdir(dir.c_str(), 0700) == 0;
  if (!made && errno != EEXIST) {
    problem = "can not make the directory " + name + ": " + Reason(errno);
    return {};
  }
  struct stat info {};
  if (::lstat(dir.c_str(), &info) == 0 && S_ISLNK(info.st_mode)) {
    problem = name + " is a symbolic link, not a directory of this user's own";
    return {};
  }
  base::UniqueFd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd.Valid()) {
    problem = "can not open the directory " + name + ": " + Reason(errno);
    return {};
  }
  // Made here: the mode no longer depends on the umask.
  if (made) ::fchmod(fd.Get(), 0700);
  if (::fstat(fd.Get(), &info) != 0) {
    problem = "can not examine the directory " + name + ": " + Reason(errno);
    return {};
  }
  if (info.st_uid != ::geteuid()) {
    problem = name + " belongs to another user";
    return {};
  }
  if ((info.st_mode & 07777) != 0700) {
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(info.st_mode & 07777));
    problem = name + " has mode " + mode + "; it must be 0700, private to this user";
    return {};
  }
  return fd;
}

}  // namespace

std::filesystem::path InstanceGuard::Directory() {
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime != nullptr && *runtime != 0)
    return runtime;
  std::error_code error;
  std::filesystem::path temporary = std::filesystem::temp_directory_path(error);
  if (error) temporary = "/tmp";
  return temporary / ("vantrel-" + std::to_string(::getuid()));
}

std::optional<InstanceGuard> InstanceGuard::Acquire(const std::string& identifier,
                                                    std::string* problem) {
  return AcquireIn(Directory(), identifier, problem);
}

std::optional<InstanceGuard> InstanceGuard::AcquireIn(const std::filesystem::path& directory,
                                                      const std::string& identifier,
                                                      std::string* problem) {
  std::string why;
  auto fail = [&](std::string text) {
    if (problem != nullptr) *problem = std::move(text);
    return std::nullopt;
  };
  if (problem != nullptr) problem->clear();
  const base::UniqueFd dir = OpenPrivateDirectory(directory, why);
  if (!dir.Valid()) return fail(why);

  std::filesystem::path path = directory / (identifier + ".lock");
  const std::string name = identifier + ".lock";
  base::UniqueFd fd(::openat(dir.Get(), name.c_str(),
                             O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY, 0600));
  if (!fd.Valid()) return fail("can not open " + path.string() + ": " + Reason(errno));
  struct stat info {};
  if (::fstat(fd.Get(), &info) != 0)
    return fail("can not examine " + path.string() + ": " + Reason(errno));
  if (!S_ISREG(info.st_mode) || info.st_uid != ::geteuid())
    return fail(path.string() + " is not a file of this user's own");
  if ((info.st_mode & 077) != 0) ::fchmod(fd.Get(), 0600);
  if (::flock(fd.Get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK) return std::nullopt;
    return fail("can not lock " + path.string() + ": " + Reason(errno));
  }
  return InstanceGuard(std::move(fd), std::move(path));
}

}  // namespace vantrel::gui
