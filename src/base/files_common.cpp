// The parts of the file helpers of base/files.h that are the same on every
// system; files.cpp and files_windows.cpp hold the rest.

#include <cerrno>
#include <cstring>
#include <mutex>
#include <system_error>

#include "base/files.h"
#include "base/files_system.h"

namespace vantrel::base {

namespace fs = std::filesystem;

namespace {

std::mutex writeFaultMutex;
WriteFault writeFault;

// The error number that a write to `target` is made to fail with; 0: none.
int WriteFaultFor(const fs::path& target) {
  std::lock_guard lock(writeFaultMutex);
  return writeFault ? writeFault(target) : 0;
}

}  // namespace

void SetWriteFaultForTesting(WriteFault fault) {
  std::lock_guard lock(writeFaultMutex);
  writeFault = std::move(fault);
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
  std::error_code ignored;
  if (!temporary_.empty()) fs::remove(temporary_, ignored);
}

bool AtomicFile::Write(std::span<const std::uint8_t> data) {
  if (ok_ && fd_.Valid())
    if (const int code = WriteFaultFor(target_); code != 0) {
      errno = code;
      ok_ = false;
    }
  ok_ = ok_ && fd_.Valid() && WriteAll(fd_.Get(), data);
  return ok_;
}

PrivateFileRead ReadCheckedFile(int fd, std::size_t maxSize, const std::string& name) {
  PrivateFileRead result;
  result.status = PrivateFileRead::Status::kRefused;
  // One byte more than allowed shows a file that grew past the limit.
  result.content.resize(maxSize + 1);
  std::size_t got = 0;
  while (got < result.content.size()) {
    const std::ptrdiff_t n = ReadSome(fd, std::span(result.content).subspan(got));
    if (n < 0) {
      result.problem = PrivateFileRead::Problem::kUnreadable;
      result.error = name + " can not be read: " + std::strerror(errno);
      result.content.clear();
      return result;
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  if (got > maxSize) {
    result.problem = PrivateFileRead::Problem::kTooLarge;
    result.error = name + " is more than " + std::to_string(maxSize) + " bytes";
    result.content.clear();
    return result;
  }
  result.content.resize(got);
  result.status = PrivateFileRead::Status::kOk;
  return result;
}

bool WriteFileAtomically(const fs::path& target, std::span<const std::uint8_t> content,
                         std::string& error) {
  auto file = AtomicFile::Create(target, error);
  if (!file) return false;
  // A failed write still goes through Commit, which says why.
  file->Write(content);
  return file->Commit(error);
}

}  // namespace vantrel::base
