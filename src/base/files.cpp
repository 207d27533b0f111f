#include "base/files.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <random>

#include "base/files_system.h"

namespace vantrel::base {

namespace fs = std::filesystem;

namespace {

std::string SystemError(const std::string& what) { return what + ": " + std::strerror(errno); }

}  // namespace

void UniqueFd::Reset(int fd) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

bool UniqueFd::Close() {
  if (fd_ < 0) return true;
  return ::close(Release()) == 0;
}

bool WriteAll(int fd, std::span<const std::uint8_t> data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data = data.subspan(static_cast<std::size_t>(n));
  }
  return true;
}

std::ptrdiff_t ReadSome(int fd, std::span<std::uint8_t> buffer) {
  for (;;) {
    const ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n >= 0 || errno != EINTR) return n;
  }
}

bool MakePrivateDirectory(const fs::path& directory, std::string& error) {
  struct stat status {};
  if (::stat(directory.c_str(), &status) == 0) {
    if (S_ISDIR(status.st_mode)) return true;
    error = directory.string() + " is not a directory";
    return false;
  }
  if (errno != ENOENT) {
    error = SystemError(directory.string());
    return false;
  }
  const fs::path parent = directory.parent_path();
  if (!parent.empty() && parent != directory && !MakePrivateDirectory(parent, error)) return false;
  if (::mkdir(directory.c_str(), 0700) != 0 && errno != EEXIST) {
    error = SystemError(directory.string());
    return false;
  }
  return true;
}

UniqueFd OpenForAppend(const fs::path& path, std::string& error) {
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd.Valid()) error = std::strerror(errno);
  return fd;
}

std::optional<AtomicFile> AtomicFile::Create(const fs::path& target, std::string& error) {
  std::random_device random;
  for (int attempt = 0; attempt < 16; ++attempt) {
    char suffix[16];
    std::snprintf(suffix, sizeof suffix, ".tmp-%08x", static_cast<unsigned>(random()));
    fs::path temporary = target;
    temporary += suffix;
    UniqueFd fd(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                       0600));
    if (fd.Valid()) return AtomicFile(std::move(fd), std::move(temporary), target);
    if (errno != EEXIST) {
      error = SystemError("can not create " + temporary.string());
      return std::nullopt;
    }
  }
  error = "can not create a temporary file beside " + target.string();
  return std::nullopt;
}

bool AtomicFile::Commit(std::string& error) {
  if (!ok_ || !fd_.Valid()) {
    error = "can not write " + temporary_.string();
    return false;
  }
  if (::fsync(fd_.Get()) != 0 || !fd_.Close()) {
    error = SystemError("can not write " + temporary_.string());
    return false;
  }
  if (::rename(temporary_.c_str(), target_.c_str()) != 0) {
    error = SystemError("can not rename " + temporary_.string() + " to " + target_.string());
    return false;
  }
  temporary_.clear();
  // The new name is on disk only once its directory is.
  UniqueFd directory(::open(target_.parent_path().empty() ? "." : target_.parent_path().c_str(),
                            O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (directory.Valid()) ::fsync(directory.Get());
  return true;
}

PrivateFileRead ReadPrivateFile(const fs::path& path, std::size_t maxSize) {
  PrivateFileRead result;
  const std::string name = path.filename().string();
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd.Valid()) {
    if (errno == ENOENT) return result;
    result.status = PrivateFileRead::Status::kRefused;
    result.error = errno == ELOOP ? name + " is a symbolic link"
                                  : SystemError(name + " can not be read");
    return result;
  }
  result.status = PrivateFileRead::Status::kRefused;
  struct stat info {};
  if (::fstat(fd.Get(), &info) != 0) {
    result.error = SystemError(name + " can not be examined");
  } else if (!S_ISREG(info.st_mode)) {
    result.error = name + " is not a regular file";
  } else if (info.st_uid != ::geteuid()) {
    result.error = name + " belongs to another user";
  } else if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    result.error = "others may write " + name;
  } else if (static_cast<std::uintmax_t>(info.st_size) > maxSize) {
    result.error = name + " is " + std::to_string(info.st_size) + " bytes, more than " +
                   std::to_string(maxSize);
  }
  if (!result.error.empty()) return result;
  return ReadCheckedFile(fd.Get(), maxSize, name);
}

FileLock::Status FileLock::TryAcquire(const fs::path& path, std::optional<FileLock>& lock,
                                      std::string& error) {
  lock.reset();
  UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd.Valid()) {
    error = SystemError("can not open " + path.string());
    return Status::kError;
  }
  while (::flock(fd.Get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    if (errno == EWOULDBLOCK) return Status::kBusy;
    error = SystemError("can not lock " + path.string());
    return Status::kError;
  }
  lock.emplace(FileLock(std::move(fd)));
  return Status::kLocked;
}

}  // namespace vantrel::base
