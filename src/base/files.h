#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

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

// Opens `path` for appending, creating it (0600) when missing, never through
// a symbolic link. Each write goes whole to the end of the file, also when
// other processes append to it at the same time. Invalid, with the reason in
// `error`, when it can not be opened.
UniqueFd OpenForAppend(const std::filesystem::path& path, std::string& error);

// A file that appears under its final name only when it is complete: the
// content goes to a new temporary file beside it (mode 0600, created
// exclusively, never through a symbolic link), which Commit() flushes to
// disk and renames over the final name. Dropped without Commit(), the
// temporary file is removed.
class AtomicFile {
 public:
  // Creates the temporary file for `target`; nullopt with `error` set when
  // it can not be created.
  static std::optional<AtomicFile> Create(const std::filesystem::path& target, std::string& error);
  ~AtomicFile();
  AtomicFile(AtomicFile&& other) noexcept;
  AtomicFile& operator=(AtomicFile&&) = delete;
  AtomicFile(const AtomicFile&) = delete;
  AtomicFile& operator=(const AtomicFile&) = delete;

  bool Write(std::span<const std::uint8_t> data);
  bool Commit(std::string& error);

 private:
  AtomicFile(UniqueFd fd, std::filesystem::path temporary, std::filesystem::path target)
      : fd_(std::move(fd)), temporary_(std::move(temporary)), target_(std::move(target)) {}

  UniqueFd fd_;
  std::filesystem::path temporary_;
  std::filesystem::path target_;
  bool ok_ = true;
};

// Creates `directory` and the missing ones above it, each new one private
// to this user (mode 0700 on Linux; on Windows a new folder takes the access
// list of the one it is made in). False with `error` set when that fails or
// it is not a directory.
bool MakePrivateDirectory(const std::filesystem::path& directory, std::string& error);

// Writes `content` to `target` through an AtomicFile.
bool WriteFileAtomically(const std::filesystem::path& target, std::span<const std::uint8_t> content,
                         std::string& error);

// Reading a file that only this user may have written: opened without
// following a symbolic link and without blocking; it must be a regular
// file owned by this user that others may not write, of at most `maxSize`
// bytes.
struct PrivateFileRead {
  enum class Status {
    kOk,
    kMissing,   // there is no such file
    kRefused,   // it is there but may not be used; `error` says why
  };
  Status status = Status::kMissing;
  std::vector<std::uint8_t> content;
  std::string error;
};
PrivateFileRead ReadPrivateFile(const std::filesystem::path& path, std::size_t maxSize);

// An exclusive lock on a file, held until the owner goes; the system drops
// it when the process ends, however it ends.
class FileLock {
 public:
  enum class Status { kLocked, kBusy, kError };
  // Tries once, without waiting. The lock file is created (0600) when
  // missing and is never followed through a symbolic link.
  static Status TryAcquire(const std::filesystem::path& path, std::optional<FileLock>& lock,
                           std::string& error);

 private:
  explicit FileLock(UniqueFd fd) : fd_(std::move(fd)) {}
  UniqueFd fd_;
};

}  // namespace vantrel::base
