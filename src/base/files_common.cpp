// The parts of the file helpers of base/files.h that are the same on every
// system; files.cpp and files_windows.cpp hold the rest.

#include <cerrno>
#include <cstring>
#include <system_error>

#include "base/file_faults.h"
#include "base/files.h"
#include "base/files_system.h"
#include "base/text.h"

namespace vantrel::base {

namespace fs = std::filesystem;

AtomicFile::AtomicFile(AtomicFile&& other) noexcept
    : fd_(std::move(other.fd_)),
      temporary_(std::move(other.temporary_)),
      target_(std::move(other.target_)),
      ok_(other.ok_),
      writeError_(std::move(other.writeError_)) {
  other.temporary_.clear();
}

AtomicFile::~AtomicFile() {
  fd_.Reset();
  std::error_code ignored;
  if (!temporary_.empty()) fs::remove(temporary_, ignored);
}

bool AtomicFile::Write(std::span<const std::uint8_t> data) {
  if (!ok_ || !fd_.Valid()) return ok_ = false;
  const int fault = InjectedFileFault(FileOperation::kWrite, target_);
  if (fault != 0) errno = fault;
  if (fault != 0 || !WriteAll(fd_.Get(), data)) {
    // Kept now: errno says why only until the next call.
    writeError_ = "can not write " + ShownPath(target_) + ": " + std::strerror(errno);
    ok_ = false;
  }
  return ok_;
}

std::string AtomicFile::WriteError() const {
  return writeError_.empty() ? "can not write " + ShownPath(target_) : writeError_;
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

bool WriteWholeFile(const fs::path& path, std::string_view content, std::string& error) {
  std::string why;
  UniqueFd fd = OpenForWriting(path, why);
  const auto bytes =
      std::span(reinterpret_cast<const std::uint8_t*>(content.data()), content.size());
  if (fd.Valid() && (!WriteAll(fd.Get(), bytes) || !fd.Close())) why = std::strerror(errno);
  error = why;
  return why.empty();
}

bool WriteFileAtomically(const fs::path& target, std::span<const std::uint8_t> content,
                         std::string& error) {
  auto file = AtomicFile::Create(target, error);
  if (!file) return false;
  // A failed write is reported by the commit, with its reason.
  file->Write(content);
  return file->Commit(error);
}

}  // namespace vantrel::base
