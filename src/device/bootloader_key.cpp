#include "device/bootloader_key.h"

#include <fcntl.h>
#include <sys/stat.h>
#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "base/files.h"
#include "base/text.h"

namespace vantrel::device {

namespace {
constexpr std::string_view kBuiltInKey = "Vq7#Lm2@Rx9$Tz4&Hb6*Pw3!K";
static_assert(kBuiltInKey.size() == BootloaderKey::kLength);
}  // namespace

BootloaderKey::BootloaderKey() {
  for (std::size_t i = 0; i < kLength; ++i) bytes_[i] = static_cast<std::uint8_t>(kBuiltInKey[i]);
}

std::optional<BootloaderKey> BootloaderKey::Parse(std::string_view text, std::string& error) {
  if (text.size() != kLength) {
    error = "The boot loader key must be 25 printable ASCII characters; the one given has " +
            std::to_string(text.size()) + ".";
    return std::nullopt;
  }
  BootloaderKey key;
  for (std::size_t i = 0; i < kLength; ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 || c > 0x7E) {
      error = "The boot loader key must be 25 printable ASCII characters; character " +
              std::to_string(i + 1) + " is not one.";
      return std::nullopt;
    }
    key.bytes_[i] = c;
  }
  return key;
}

std::optional<BootloaderKey> BootloaderKey::FromEnvironment(std::string& error) {
  const char* value = std::getenv(kEnvironmentVariable);
  if (value == nullptr) return BootloaderKey();
  auto key = Parse(value, error);
  if (!key) error = std::string(kEnvironmentVariable) + ": " + error;
  return key;
}

namespace {

// Opens the key file for reading; invalid, with `error` set, when it can
// not be opened.
base::UniqueFd OpenKeyFile(const std::string& path, std::string& error) {
  const std::string shown = base::ShownPath(path);
#ifdef _WIN32
  // Windows refuses to open a folder as a file for lack of access, which
  // would read as a permission problem.
  if (std::error_code code; std::filesystem::is_directory(path, code)) {
    error = "The boot loader key file " + shown + " is not a regular file.";
    return base::UniqueFd();
  }
  base::UniqueFd file(::_open(path.c_str(), _O_RDONLY | _O_BINARY));
#else
  // Non-blocking: a named pipe with no writer must not hold the program.
  base::UniqueFd file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
#endif
  if (!file.Valid())
    error = "Can not read the boot loader key file " + shown + ": " + std::strerror(errno) + ".";
  return file;
}

}  // namespace

std::optional<BootloaderKey> BootloaderKey::FromFile(const std::string& path, std::string& error,
                                                     std::string* warning) {
  const auto fail = [&](const std::string& why) {
    error = why;
    return std::nullopt;
  };
  // The name as the operator gave it, fit to show.
  const std::string shown = base::ShownPath(path);
  const base::UniqueFd file = OpenKeyFile(path, error);
  if (!file.Valid()) return std::nullopt;
  const int fd = file.Get();
  struct stat info {};
  if (::fstat(fd, &info) != 0)
    return fail("Can not read the boot loader key file " + shown + ": " + std::strerror(errno) +
                ".");
  if (!S_ISREG(info.st_mode))
    return fail("The boot loader key file " + shown + " is not a regular file.");
  if (info.st_size > static_cast<off_t>(kMaxFileSize))
    return fail("The boot loader key file " + shown + " is larger than " +
                std::to_string(kMaxFileSize) + " bytes.");

  // One byte more than allowed, in case the file grew since fstat.
  std::string content(kMaxFileSize + 1, '\0');
  std::size_t size = 0;
  while (size < content.size()) {
    const ssize_t got = ::read(fd, content.data() + size, content.size() - size);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0)
      return fail("Can not read the boot loader key file " + shown + ": " + std::strerror(errno) +
                  ".");
    if (got == 0) break;
    size += static_cast<std::size_t>(got);
  }
  if (size > kMaxFileSize)
    return fail("The boot loader key file " + shown + " is larger than " +
                std::to_string(kMaxFileSize) + " bytes.");
  content.resize(size);

  std::string line = content.substr(0, content.find('\n'));
  if (!line.empty() && line.back() == '\r') line.pop_back();
  auto key = Parse(line, error);
  if (!key) {
    error = shown + ": " + error;
    return key;
  }
#ifdef _WIN32
  // On Windows the folder's access list decides who reads the file.
  (void)warning;
#else
  if ((info.st_mode & (S_IRGRP | S_IROTH)) != 0 && warning != nullptr)
    *warning = "The boot loader key file " + shown +
               " may be read by other users; make it private with chmod 600.";
#endif
  return key;
}

}  // namespace vantrel::device
