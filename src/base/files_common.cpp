// The parts of the file helpers of base/files.h that are the same on every
// system; files.cpp and files_windows.cpp hold the rest.

#include <system_error>

#include "base/files.h"

namespace vantrel::base {

namespace fs = std::filesystem;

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
  ok_ = ok_ && fd_.Valid() && WriteAll(fd_.Get(), data);
  return ok_;
}

bool WriteFileAtomically(const fs::path& target, std::span<const std::uint8_t> content,
                         std::string& error) {
  auto file = AtomicFile::Create(target, error);
  return file && file->Write(content) && file->Commit(error);
}

}  // namespace vantrel::base
