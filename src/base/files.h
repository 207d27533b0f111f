#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "base/result.h"

namespace vantrel::base {

// An open file descriptor, closed when the owner goes.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  ~UniqueFd() { Reset(); }
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.Release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) Reset(other.Release());
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;

  int Get() const { return fd_; }
  bool Valid() const { return fd_ >= 0; }
  int Release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }
  void Reset(int fd = -1);
  // Closes now and tells whether the close succeeded (a write-back error
  // may show only here).
  bool Close();

 private:
  int fd_ = -1;
};

// Writes all of `data`; false on any error.
bool WriteAll(int fd, std::span<const std::uint8_t> data);

// The kind of a system's file error: an error number's kind as ErrnoKind
// gives it (errno_error.h), or on Windows that of the system's own code
// (kNotFound for a file or folder that is not there, kPermissionDenied
// where access is denied, kIo for the rest).
Error::Kind FileErrorKind(const std::error_code& code);

// The errors of the file helpers below say why in the system's words (their
// detail); the kind is FileErrorKind's for a failed system call, kRefused
// for a file that the helper's rules keep from being used.

// Opens `path` for appending, creating it (0600) when missing, never through
// a symbolic link and without waiting: it must be a regular file (a named
// pipe in its place is refused at once, kRefused). Each write goes whole to
// the end of the file, also when other processes append to it at the same
// time. The error's detail is the reason alone, without the path.
Result<UniqueFd> OpenForAppend(const std::filesystem::path& path);

// Opens `path` for writing from its start, creating it (0666 less the umask)
// or emptying it, for an output the operator named (a log, a summary, a
// trace). The open does not wait: a named pipe that no program reads is
// refused at once (kRefused, "no program reads it") instead of holding the
// program; one that is read, or a terminal, takes the writes, which wait as
// usual. The error's detail is the reason alone, without the path.
Result<UniqueFd> OpenForWriting(const std::filesystem::path& path);
// Writes `content` to `path` through OpenForWriting; the error, its detail
// the reason alone, when the open, a write or the close fails.
Result<void> WriteWholeFile(const std::filesystem::path& path, std::string_view content);

// A file that appears under its final name only when it is complete: the
// content goes to a new temporary file beside it (mode 0600, created
// exclusively, never through a symbolic link), which Commit() flushes to
// disk and renames over the final name. Dropped without Commit(), the
// temporary file is removed.
class AtomicFile {
 public:
  // Creates the temporary file for `target`; the error ("can not create
  // NAME: why") when it can not be created.
  static Result<AtomicFile> Create(const std::filesystem::path& target);
  ~AtomicFile();
  AtomicFile(AtomicFile&& other) noexcept;
  AtomicFile& operator=(AtomicFile&&) = delete;
  AtomicFile(const AtomicFile&) = delete;
  AtomicFile& operator=(const AtomicFile&) = delete;

  // False once a write failed; Commit then says why.
  bool Write(std::span<const std::uint8_t> data);
  // Flushes, closes and renames; the error ("can not write NAME: why",
  // "can not rename ...: why") when that or an earlier write failed.
  Result<void> Commit();

 private:
  AtomicFile(UniqueFd fd, std::filesystem::path temporary, std::filesystem::path target)
      : fd_(std::move(fd)), temporary_(std::move(temporary)), target_(std::move(target)) {}
  // Why the writes failed: the first failure's error.
  Error WriteError() const;

  UniqueFd fd_;
  std::filesystem::path temporary_;
  std::filesystem::path target_;
  bool ok_ = true;
  Error writeError_;
};

// Creates `directory` and the missing ones above it, each new one private
// to this user (mode 0700 on Linux; on Windows a new folder takes the access
// list of the one it is made in). The error ("DIRECTORY: why", "DIRECTORY is
// not a directory") when that fails or it is not a directory.
Result<void> MakePrivateDirectory(const std::filesystem::path& directory);

// Writes `content` to `target` through an AtomicFile: the error of its
// Create or its Commit.
Result<void> WriteFileAtomically(const std::filesystem::path& target,
                                 std::span<const std::uint8_t> content);

// Reading a file that only this user may have written: opened without
// following a symbolic link and without blocking; it must be a regular
// file owned by this user that others may not write, of at most `maxSize`
// bytes. ReadRegularFile gives its result in the same form.
struct PrivateFileRead {
  enum class Status {
    kOk,
    kMissing,   // there is no such file
    kRefused,   // it is there but may not be used; `error` says why
  };
  // What keeps a refused file from being used, for advice on what to put
  // right.
  enum class Problem {
    kNone,
    kKind,              // not a regular file: a directory, a link, a device
    kOwner,             // it belongs to another user
    kWritableByOthers,  // others may write it (mode, or access list)
    kTooLarge,          // more than the size asked for
    kUnreadable,        // it can not be examined or read
  };
  Status status = Status::kMissing;
  Problem problem = Problem::kNone;
  std::vector<std::uint8_t> content;
  // Why it is not kOk: kNotFound, without a detail, when it is missing;
  // when refused, kRefused for a file the rules above refuse, else the
  // system's kind of why it can not be examined or read, and in words
  // ("others may write NAME", "NAME can not be read: why").
  Error error{Error::Kind::kNotFound, {}};
};
PrivateFileRead ReadPrivateFile(const std::filesystem::path& path, std::size_t maxSize);

// Reading a file of any owner (a symbolic link is followed): opened without
// blocking, it must be a regular file of at most `maxSize` bytes; a named
// pipe, a device or a directory in its place is refused at once.
PrivateFileRead ReadRegularFile(const std::filesystem::path& path, std::size_t maxSize);

// A directory held open from the moment it is opened: if it is renamed or
// moved meanwhile, CurrentPath() says where it is now.
class HeldDirectory {
 public:
  // Invalid when `path` can not be opened as a directory.
  static HeldDirectory Open(const std::filesystem::path& path);
  bool Valid() const { return fd_.Valid(); }
  // The directory's full path now, as the system knows it; empty when it
  // can not be told (or the directory was removed).
  std::filesystem::path CurrentPath() const;

 private:
  explicit HeldDirectory(UniqueFd fd) : fd_(std::move(fd)) {}
  UniqueFd fd_;
};

// An exclusive lock on a directory, held until the owner goes, that leaves
// nothing in the directory (so it works in a read-only one); the system
// drops it when the process ends, however it ends. On Linux a flock(2) on
// the directory's own descriptor; on Windows a named mutex that exists
// while it is held, named after a digest of the directory's full path in
// the file system's case-blind form.
class DirectoryLock {
 public:
  // Tries once, without waiting; the directory must exist. The lock, or
  // the error: kBusy ("another job holds DIRECTORY") while another holds
  // it, any other kind when the directory can not be opened or locked
  // ("can not open DIRECTORY: why", "can not lock DIRECTORY: why").
  static Result<DirectoryLock> TryAcquire(const std::filesystem::path& directory);
  ~DirectoryLock();
  DirectoryLock(DirectoryLock&& other) noexcept;
  DirectoryLock& operator=(DirectoryLock&&) = delete;
  DirectoryLock(const DirectoryLock&) = delete;
  DirectoryLock& operator=(const DirectoryLock&) = delete;

 private:
  // What the system holds for the lock: a descriptor, or a handle.
  struct Held;
  explicit DirectoryLock(std::unique_ptr<Held> held);
  std::unique_ptr<Held> held_;
};

// Makes sure that descriptors 0, 1 and 2 are open: each one that is closed
// is opened on the null device, so that the first file the program opens
// never takes the place of standard output and gets its text (on Windows
// the C runtime keeps them itself). Call first thing in main, before any
// file is opened.
void OpenStandardDescriptors();

}  // namespace vantrel::base
