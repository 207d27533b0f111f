// The parts of the file helpers of base/files.h that are the same on every
// system; files.cpp and files_windows.cpp hold the rest.

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <random>
#include <system_error>

#include "base/errno_error.h"
#include "base/file_faults.h"
#include "base/files.h"
#include "base/files_system.h"
#include "base/text.h"

namespace vantrel::base {

namespace fs = std::filesystem;

Error::Kind FileErrorKind(const std::error_code& code) {
#ifdef _WIN32
  // The system's own codes, which the C++ library may not map to errc.
  if (code.category() == std::system_category())
    return WindowsErrorKind(static_cast<unsigned long>(code.value()));
#endif
  // Taken as an errno number, which a code of the generic category carries on either system.
  return ErrnoKind(code.value());
}

Result<AtomicFile> AtomicFile::Create(const fs::path& target) {
  std::random_device random;
  // Another round runs only when CreateTemporaryFile gives an invalid descriptor, meaning the name
  // is taken; any other failure returns at once.
  for (int attempt = 0; attempt < 16; ++attempt) {
    char suffix[16];
    // Five characters, eight hex digits and the terminator take 14 of the 16 bytes.
    std::snprintf(suffix, sizeof suffix, ".tmp-%08x", static_cast<unsigned>(random()));
    fs::path temporary = target;
    // Appended to the file name, not added as a path component: "a/log" becomes
    // "a/log.tmp-0000beef", in the same folder, so the later rename stays within it.
    temporary += suffix;
    if (const int fault = InjectedFileFault(FileOperation::kCreate, target))
      return ErrnoError(fault).Within("can not create " + ShownPath(temporary));
    Result<UniqueFd> fd = CreateTemporaryFile(temporary);
    if (!fd) return fd.error();
    if (fd->Valid()) return AtomicFile(std::move(fd).value(), std::move(temporary), target);
  }
  return Error{Error::Kind::kIo, "can not create a temporary file beside " + ShownPath(target)};
}

AtomicFile::AtomicFile(AtomicFile&& other) noexcept
    : fd_(std::move(other.fd_)),
      temporary_(std::move(other.temporary_)),
      target_(std::move(other.target_)),
      ok_(other.ok_),
      writeError_(std::move(other.writeError_)) {
  // A moved-from path need not be empty, and the source's destructor would then remove the file
  // this object now owns.
  other.temporary_.clear();
}

AtomicFile::~AtomicFile() {
  // Closed before the removal: on Windows the temporary file is opened without sharing, so it can
  // not be deleted while the descriptor is open.
  fd_.Reset();
  std::error_code ignored;
  if (!temporary_.empty()) fs::remove(temporary_, ignored);
}

bool AtomicFile::Write(std::span<const std::uint8_t> data) {
  if (!ok_ || !fd_.Valid()) return ok_ = false;
  const int fault = InjectedFileFault(FileOperation::kWrite, target_);
  // An injected fault goes through errno so that it is reported just as a real one.
  if (fault != 0) errno = fault;
  if (fault != 0 || !WriteAll(fd_.Get(), data)) {
    // Kept now: errno says why only until the next call.
    writeError_ = ErrnoError(errno).Within("can not write " + ShownPath(target_));
    ok_ = false;
  }
  return ok_;
}

Error AtomicFile::WriteError() const {
  // The fallback serves when no write failed but the descriptor is gone, as on a second Commit.
  return writeError_.failed() ? writeError_
                              : Error{Error::Kind::kIo, "can not write " + ShownPath(target_)};
}

Result<void> AtomicFile::Commit() {
  // After a failed write nothing is flushed or renamed, so the target keeps its former content.
  if (!ok_ || !fd_.Valid()) return WriteError();
  // The content must be on disk before the rename, or a crash could leave the final name on an
  // incomplete file.
  if (const Result<void> flushed = FlushAndClose(fd_); !flushed)
    return flushed.Within("can not write " + ShownPath(target_));
  const std::string renaming =
      "can not rename " + ShownPath(temporary_) + " to " + ShownPath(target_);
  if (const int fault = InjectedFileFault(FileOperation::kRename, target_))
    return ErrnoError(fault).Within(renaming);
  if (const Result<void> renamed = RenameOver(temporary_, target_); !renamed)
    return renamed.Within(renaming);
  // The temporary name no longer exists, so the destructor has nothing to remove; the error
  // returns above leave it set, and the file is deleted.
  temporary_.clear();
  return {};
}

PrivateFileRead RefusedRead(PrivateFileRead::Problem problem, Error error) {
  PrivateFileRead result;
  result.status = PrivateFileRead::Status::kRefused;
  result.problem = problem;
  result.error = std::move(error);
  return result;
}

PrivateFileRead RefusedRead(PrivateFileRead::Problem problem, std::string why) {
  return RefusedRead(problem, Error{Error::Kind::kRefused, std::move(why)});
}

PrivateFileRead ReadCheckedFile(int fd, std::size_t maxSize, const std::string& name) {
  // One byte more than allowed shows a file that grew past the limit.
  std::vector<std::uint8_t> content(maxSize + 1);
  std::size_t got = 0;
  // A read may return less than asked, so it goes on until the end of the file or a full buffer.
  // With maxSize 4 the buffer holds 5: a file of 4 bytes ends with got at 4 and passes, one of 9
  // stops at 5 and is refused.
  while (got < content.size()) {
    const std::ptrdiff_t n = ReadSome(fd, std::span(content).subspan(got));
    if (n < 0)
      return RefusedRead(PrivateFileRead::Problem::kUnreadable,
                         ErrnoError(errno).Within(name + " can not be read"));
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  if (got > maxSize)
    return RefusedRead(PrivateFileRead::Problem::kTooLarge,
                       name + " is more than " + std::to_string(maxSize) + " bytes");
  content.resize(got);
  PrivateFileRead result;
  result.status = PrivateFileRead::Status::kOk;
  result.content = std::move(content);
  // A new result starts with a kNotFound error, which has to go on success.
  result.error = {};
  return result;
}

PrivateFileRead ReadPrivateFile(const fs::path& path, std::size_t maxSize) {
  return ReadFileChecked(path, maxSize, true, ShownPath(path.filename()));
}

PrivateFileRead ReadRegularFile(const fs::path& path, std::size_t maxSize) {
  return ReadFileChecked(path, maxSize, false, ShownPath(path));
}

Result<void> WriteWholeFile(const fs::path& path, std::string_view content) {
  Result<UniqueFd> fd = OpenForWriting(path);
  if (!fd) return fd.error();
  const auto bytes =
      std::span(reinterpret_cast<const std::uint8_t*>(content.data()), content.size());
  // The close runs only after a complete write, and its failure counts too. Unlike with
  // AtomicFile, a failure here leaves the file emptied or partly written.
  if (!WriteAll(fd->Get(), bytes) || !fd->Close()) return ErrnoError(errno);
  return {};
}

Result<void> WriteFileAtomically(const fs::path& target, std::span<const std::uint8_t> content) {
  Result<AtomicFile> file = AtomicFile::Create(target);
  if (!file) return file.error();
  // A failed write is reported by the commit, with its reason.
  file->Write(content);
  return file->Commit();
}

}  // namespace vantrel::base
