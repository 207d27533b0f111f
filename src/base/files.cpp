#include "base/files.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/file_faults.h"
#include "base/files_system.h"
#include "base/text.h"

namespace vantrel::base {

namespace fs = std::filesystem;

namespace {

// The failure of the system call just made, as `what` failing.
Error SystemError(const std::string& what) { return ErrnoError(errno).Within(what); }

}  // namespace

void UniqueFd::Reset(int fd) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

bool UniqueFd::Close() {
  if (fd_ < 0) return true;
  // Release comes first, so the destructor can not close the same number again, even when this
  // close fails; by then the number may belong to another file.
  return ::close(Release()) == 0;
}

// A write may take only part of the data: of 10 bytes it may accept 4, and the loop goes on with
// the other 6. Empty data succeeds without any write.
bool WriteAll(int fd, std::span<const std::uint8_t> data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    // A write that takes nothing sets no errno, so one is supplied for callers that word their
    // error from it.
    if (n == 0) errno = EIO;
    if (n <= 0) return false;
    data = data.subspan(static_cast<std::size_t>(n));
  }
  return true;
}

// Only an interrupted read is tried again. A short count is passed on as it is, so a caller that
// wants the whole file must loop until 0.
std::ptrdiff_t ReadSome(int fd, std::span<std::uint8_t> buffer) {
  for (;;) {
    const ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n >= 0 || errno != EINTR) return n;
  }
}

Result<void> MakePrivateDirectory(const fs::path& directory) {
  struct stat status {};
  if (::stat(directory.c_str(), &status) == 0) {
    if (S_ISDIR(status.st_mode)) return {};
    return Error{Error::Kind::kIo, directory.string() + " is not a directory"};
  }
  if (errno != ENOENT) return SystemError(directory.string());
  const fs::path parent = directory.parent_path();
  if (!parent.empty() && parent != directory) {
    if (Result<void> made = MakePrivateDirectory(parent); !made) return made;
  }
  if (::mkdir(directory.c_str(), 0700) != 0 && errno != EEXIST)
    return SystemError(directory.string());
  return {};
}

Result<UniqueFd> OpenForAppend(const fs::path& path) {
  if (const int fault = InjectedFileFault(FileOperation::kCreate, path)) return ErrnoError(fault);
  // Non-blocking, so that a named pipe in the file's place is refused at
  // once instead of waiting for a reader; a regular file takes no notice.
  UniqueFd fd(::open(path.c_str(),
                     O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC,
                     0600));
  const Error notRegular{Error::Kind::kRefused, "is not a regular file"};
  // What a directory, a pipe without a reader or a device node without its
  // device answer to a non-blocking open for writing.
  if (!fd.Valid()) return errno == EISDIR || errno == ENXIO ? notRegular : ErrnoError(errno);
  struct stat info {};
  if (::fstat(fd.Get(), &info) != 0) return ErrnoError(errno);
  if (!S_ISREG(info.st_mode)) return notRegular;
  return fd;
}

Result<UniqueFd> OpenForWriting(const fs::path& path) {
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NONBLOCK | O_NOCTTY | O_CLOEXEC,
                     0666));
  if (!fd.Valid()) {
    // A pipe without a reader answers a non-blocking open so.
    if (errno == ENXIO) return Error{Error::Kind::kRefused, "no program reads it"};
    return ErrnoError(errno);
  }
  // Writes to a pipe or a terminal wait for room, as they would have.
  const int flags = ::fcntl(fd.Get(), F_GETFL);
  if (flags != -1) ::fcntl(fd.Get(), F_SETFL, flags & ~O_NONBLOCK);
  return fd;
}

Result<UniqueFd> CreateTemporaryFile(const fs::path& temporary) {
  UniqueFd fd(
      ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd.Valid() && errno != EEXIST) return SystemError("can not create " + ShownPath(temporary));
  return fd;
}

Result<void> FlushAndClose(UniqueFd& fd) {
  if (::fsync(fd.Get()) != 0 || !fd.Close()) return ErrnoError(errno);
  return {};
}

Result<void> RenameOver(const fs::path& from, const fs::path& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) return ErrnoError(errno);
  // The new name is on disk only once its directory is.
  UniqueFd directory(::open(to.parent_path().empty() ? "." : to.parent_path().c_str(),
                            O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (directory.Valid()) ::fsync(directory.Get());
  return {};
}

PrivateFileRead ReadFileChecked(const fs::path& path, std::size_t maxSize, bool privateOnly,
                                const std::string& name) {
  using Problem = PrivateFileRead::Problem;
  UniqueFd fd(::open(path.c_str(),
                     O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | (privateOnly ? O_NOFOLLOW : 0)));
  if (!fd.Valid()) {
    if (errno == ENOENT) return {};
    if (errno == ELOOP && privateOnly)
      return RefusedRead(Problem::kKind, name + " is a symbolic link");
    return RefusedRead(Problem::kUnreadable, SystemError(name + " can not be read"));
  }
  struct stat info {};
  if (::fstat(fd.Get(), &info) != 0)
    return RefusedRead(Problem::kUnreadable, SystemError(name + " can not be examined"));
  if (!S_ISREG(info.st_mode)) return RefusedRead(Problem::kKind, name + " is not a regular file");
  // The owner's and the mode's checks are a private file's only.
  if (privateOnly && info.st_uid != ::geteuid())
    return RefusedRead(Problem::kOwner, name + " belongs to another user");
  if (privateOnly && (info.st_mode & (S_IWGRP | S_IWOTH)) != 0)
    return RefusedRead(Problem::kWritableByOthers, "others may write " + name);
  if (static_cast<std::uintmax_t>(info.st_size) > maxSize)
    return RefusedRead(Problem::kTooLarge, name + " is " + std::to_string(info.st_size) +
                                               " bytes, more than " + std::to_string(maxSize));
  return ReadCheckedFile(fd.Get(), maxSize, name);
}

HeldDirectory HeldDirectory::Open(const fs::path& path) {
  return HeldDirectory(UniqueFd(::open(path.empty() ? "." : path.c_str(),
                                       O_RDONLY | O_DIRECTORY | O_CLOEXEC)));
}

fs::path HeldDirectory::CurrentPath() const {
  if (!fd_.Valid()) return {};
  // The system keeps the name of every open descriptor's file up to date.
  std::error_code error;
  fs::path now = fs::read_symlink("/proc/self/fd/" + std::to_string(fd_.Get()), error);
  // Linux adds this ending to the link of a directory that was removed.
  if (error || now.empty() || now.string().ends_with(" (deleted)")) return {};
  return now;
}

struct DirectoryLock::Held {
  // The lock lasts as long as this descriptor's open file, so closing it releases the lock.
  UniqueFd fd;
};

DirectoryLock::DirectoryLock(std::unique_ptr<Held> held) : held_(std::move(held)) {}
// Defaulted here and not in the header, because destroying the unique_ptr needs the complete Held.
DirectoryLock::~DirectoryLock() = default;
DirectoryLock::DirectoryLock(DirectoryLock&& other) noexcept = default;

Result<DirectoryLock> DirectoryLock::TryAcquire(const fs::path& directory) {
  // Read access is all a lock on the directory's own descriptor needs.
  UniqueFd fd(::open(directory.empty() ? "." : directory.c_str(),
                     O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd.Valid()) return SystemError("can not open " + ShownPath(directory));
  while (::flock(fd.Get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    if (errno == EWOULDBLOCK)
      return Error{Error::Kind::kBusy, "another job holds " + ShownPath(directory)};
    return SystemError("can not lock " + ShownPath(directory));
  }
  return DirectoryLock(std::make_unique<Held>(Held{std::move(fd)}));
}

// Goes upwards from 0, which the choice of the lowest free descriptor relies on. With 0 and 2
// closed, the first open gives 0 for reading and the next gives 2 for writing.
void OpenStandardDescriptors() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // The lowest free descriptor is this one, as the ones below are open.
    const int opened = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    if (opened >= 0 && opened != fd) {
      ::dup2(opened, fd);
      ::close(opened);
    }
  }
}

}  // namespace vantrel::base
