// The file helpers of base/files.h on Windows. Descriptors are the C
// runtime's, each over a handle opened here with CreateFileW, so that what
// POSIX asks of open(2) (create exclusively, no symbolic link, append
// whole) is asked of the system directly.

#include <windows.h>
#include <fcntl.h>
#include <io.h>

#include <cerrno>
#include <cstring>
#include <random>

#include "base/files.h"
#include "base/windows_error.h"

namespace vantrel::base {

namespace fs = std::filesystem;

namespace {

std::string SystemError(const std::string& what, DWORD code = ::GetLastError()) {
  return what + ": " + WindowsErrorText(code);
}

// The handle as a C runtime descriptor, which owns it from then on; -1 (and
// the handle closed) when that fails.
int DescriptorOf(HANDLE handle, int flags) {
  if (handle == INVALID_HANDLE_VALUE) return -1;
  const int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(handle), flags);
  if (fd < 0) ::CloseHandle(handle);
  return fd;
}

HANDLE HandleOf(int fd) { return reinterpret_cast<HANDLE>(::_get_osfhandle(fd)); }

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

}  // namespace

void UniqueFd::Reset(int fd) {
  if (fd_ >= 0) ::_close(fd_);
  fd_ = fd;
}

bool UniqueFd::Close() {
  if (fd_ < 0) return true;
  return ::_close(Release()) == 0;
}

bool WriteAll(int fd, std::span<const std::uint8_t> data) {
  while (!data.empty()) {
    const unsigned chunk = static_cast<unsigned>(std::min<std::size_t>(data.size(), 1u << 30));
    const int n = ::_write(fd, data.data(), chunk);
    if (n <= 0) return false;
    data = data.subspan(static_cast<std::size_t>(n));
  }
  return true;
}

UniqueFd OpenForAppend(const fs::path& path, std::string& error) {
  // A handle that may only append writes each block at the end of the file
  // as one piece; the reparse point flag opens a link itself, which is then
  // refused.
  HANDLE handle = ::CreateFileW(path.c_str(), FILE_APPEND_DATA | SYNCHRONIZE, kShareAll, nullptr,
                                OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT,
                                nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    error = WindowsErrorText(::GetLastError());
    return UniqueFd();
  }
  BY_HANDLE_FILE_INFORMATION info{};
  if (::GetFileInformationByHandle(handle, &info) &&
      (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    ::CloseHandle(handle);
    error = "is a symbolic link";
    return UniqueFd();
  }
  UniqueFd fd(DescriptorOf(handle, _O_WRONLY | _O_BINARY));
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
    // CREATE_NEW fails on any name that is there, a link among them. The
    // file takes the access list of its folder.
    HANDLE handle = ::CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
      const DWORD code = ::GetLastError();
      if (code == ERROR_FILE_EXISTS) continue;
      error = SystemError("can not create " + temporary.string(), code);
      return std::nullopt;
    }
    UniqueFd fd(DescriptorOf(handle, _O_WRONLY | _O_BINARY));
    if (fd.Valid()) return AtomicFile(std::move(fd), std::move(temporary), target);
    ::DeleteFileW(temporary.c_str());
    error = "can not create " + temporary.string();
    return std::nullopt;
  }
  error = "can not create a temporary file beside " + target.string();
  return std::nullopt;
}

AtomicFile::AtomicFile(AtomicFile&& other) noexcept
    : fd_(std::move(other.fd_)),
      temporary_(std::move(other.temporary_)),
      target_(std::move(other.target_)),
      ok_(other.ok_) {
  other.temporary_.clear();
}

AtomicFile::~AtomicFile() {
  fd_.Reset();
  if (!temporary_.empty()) ::DeleteFileW(temporary_.c_str());
}

bool AtomicFile::Write(std::span<const std::uint8_t> data) {
  ok_ = ok_ && fd_.Valid() && WriteAll(fd_.Get(), data);
  return ok_;
}

bool AtomicFile::Commit(std::string& error) {
  if (!ok_ || !fd_.Valid()) {
    error = "can not write " + temporary_.string();
    return false;
  }
  if (!::FlushFileBuffers(HandleOf(fd_.Get())) || !fd_.Close()) {
    error = SystemError("can not write " + temporary_.string());
    return false;
  }
  // Write-through: the call returns once the new name is on disk.
  if (!::MoveFileExW(temporary_.c_str(), target_.c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    error = SystemError("can not rename " + temporary_.string() + " to " + target_.string());
    return false;
  }
  temporary_.clear();
  return true;
}

bool WriteFileAtomically(const fs::path& target, std::span<const std::uint8_t> content,
                         std::string& error) {
  auto file = AtomicFile::Create(target, error);
  return file && file->Write(content) && file->Commit(error);
}

// On Windows the access list a file takes from its folder decides who may
// write it; the checks here are the ones the file itself answers: no link,
// a regular file, its size.
PrivateFileRead ReadPrivateFile(const fs::path& path, std::size_t maxSize) {
  PrivateFileRead result;
  const std::string name = path.filename().string();
  // Backup semantics open a folder too, which is then refused by its kind.
  HANDLE handle =
      ::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                    FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    const DWORD code = ::GetLastError();
    if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) return result;
    result.status = PrivateFileRead::Status::kRefused;
    result.error = SystemError(name + " can not be read", code);
    return result;
  }
  UniqueFd fd(DescriptorOf(handle, _O_RDONLY | _O_BINARY));
  result.status = PrivateFileRead::Status::kRefused;
  BY_HANDLE_FILE_INFORMATION info{};
  if (!fd.Valid() || !::GetFileInformationByHandle(handle, &info)) {
    result.error = SystemError(name + " can not be examined");
    return result;
  }
  const std::uint64_t size = (std::uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow;
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    result.error = name + " is a symbolic link";
  } else if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    result.error = name + " is not a regular file";
  } else if (size > maxSize) {
    result.error = name + " is " + std::to_string(size) + " bytes, more than " +
                   std::to_string(maxSize);
  }
  if (!result.error.empty()) return result;

  result.content.resize(maxSize + 1);
  std::size_t got = 0;
  while (got < result.content.size()) {
    const int n = ::_read(fd.Get(), result.content.data() + got,
                          static_cast<unsigned>(result.content.size() - got));
    if (n < 0) {
      result.error = name + " can not be read: " + std::strerror(errno);
      result.content.clear();
      return result;
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  if (got > maxSize) {
    result.error = name + " is more than " + std::to_string(maxSize) + " bytes";
    result.content.clear();
    return result;
  }
  result.content.resize(got);
  result.status = PrivateFileRead::Status::kOk;
  return result;
}

FileLock::Status FileLock::TryAcquire(const fs::path& path, std::optional<FileLock>& lock,
                                      std::string& error) {
  lock.reset();
  HANDLE handle = ::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, kShareAll, nullptr,
                                OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT,
                                nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    error = SystemError("can not open " + path.string());
    return Status::kError;
  }
  UniqueFd fd(DescriptorOf(handle, _O_RDWR | _O_BINARY));
  BY_HANDLE_FILE_INFORMATION info{};
  if (!fd.Valid() || !::GetFileInformationByHandle(handle, &info) ||
      (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    error = "can not open " + path.string() + ": not a regular file";
    return Status::kError;
  }
  // A lock on the first byte, held by this handle until it is closed; the
  // system closes it when the process ends, however it ends.
  OVERLAPPED at{};
  if (!::LockFileEx(handle, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at)) {
    const DWORD code = ::GetLastError();
    if (code == ERROR_LOCK_VIOLATION || code == ERROR_IO_PENDING) return Status::kBusy;
    error = SystemError("can not lock " + path.string(), code);
    return Status::kError;
  }
  lock.emplace(FileLock(std::move(fd)));
  return Status::kLocked;
}

}  // namespace vantrel::base
