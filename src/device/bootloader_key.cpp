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

base::Result<BootloaderKey> BootloaderKey::Parse(std::string_view text) {
  using Kind = base::Error::Kind;
  if (text.size() != kLength)
    return base::Error{Kind::kInvalidInput,
                       "The boot loader key must be 25 printable ASCII characters; the one given "
                       "has " +
                           std::to_string(text.size()) + "."};
  BootloaderKey key;
  for (std::size_t i = 0; i < kLength; ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 || c > 0x7E)
      return base::Error{Kind::kInvalidInput,
                         "The boot loader key must be 25 printable ASCII characters; character " +
                             std::to_string(i + 1) + " is not one."};
    key.bytes_[i] = c;
  }
  return key;
}

base::Result<BootloaderKey> BootloaderKey::FromEnvironment() {
  const char* value = std::getenv(kEnvironmentVariable);
  if (value == nullptr) return BootloaderKey();
  base::Result<BootloaderKey> key = Parse(value);
  if (!key) return base::Error{key.error().kind, std::string(kEnvironmentVariable) + ": " +
                                                     key.error().detail};
  return key;
}

namespace {

// Opens the key file for reading, or says why it can not be opened.
base::Result<base::UniqueFd> OpenKeyFile(const std::string& path) {
  const std::string shown = base::ShownPath(path);
#ifdef _WIN32
  // Windows refuses to open a folder as a file for lack of access, which
  // would read as a permission problem.
  if (std::error_code code; std::filesystem::is_directory(path, code))
    return base::Error{base::Error::Kind::kInvalidInput,
                       "The boot loader key file " + shown + " is not a regular file."};
  base::UniqueFd file(::_open(path.c_str(), _O_RDONLY | _O_BINARY));
#else
  // Non-blocking: a named pipe with no writer must not hold the program.
  base::UniqueFd file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
#endif
  if (!file.Valid())
    return base::Error{base::Error::Kind::kIo, "Can not read the boot loader key file " + shown +
                                                   ": " + std::strerror(errno) + "."};
  return file;
}

}  // namespace

base::Result<BootloaderKey> BootloaderKey::FromFile(const std::string& path,
                                                    std::string* warning) {
  using Kind = base::Error::Kind;
  const auto fail = [](Kind kind, std::string why) { return base::Error{kind, std::move(why)}; };
  // The name as the operator gave it, fit to show.
  const std::string shown = base::ShownPath(path);
  const base::Result<base::UniqueFd> file = OpenKeyFile(path);
  if (!file) return file.error();
  const int fd = file.value().Get();
  struct stat info {};
  if (::fstat(fd, &info) != 0)
    return fail(Kind::kIo, "Can not read the boot loader key file " + shown + ": " + std::strerror(errno) +
                ".");
  if (!S_ISREG(info.st_mode))
    return fail(Kind::kInvalidInput, "The boot loader key file " + shown + " is not a regular file.");
  if (info.st_size > static_cast<off_t>(kMaxFileSize))
    return fail(Kind::kInvalidInput, "The boot loader key file " + shown + " is larger than " +
                std::to_string(kMaxFileSize) + " bytes.");

  // One byte more than allowed, in case the file grew since fstat.
  std::string content(kMaxFileSize + 1, '\0');
  std::size_t size = 0;
  while (size < content.size()) {
    const ssize_t got = ::read(fd, content.data() + size, content.size() - size);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0)
      return fail(Kind::kIo, "Can not read the boot loader key file " + shown + ": " + std::strerror(errno) +
                  ".");
    if (got == 0) break;
    size += static_cast<std::size_t>(got);
  }
  if (size > kMaxFileSize)
    return fail(Kind::kInvalidInput, "The boot loader key file " + shown + " is larger than " +
                std::to_string(kMaxFileSize) + " bytes.");
  content.resize(size);

  std::string line = content.substr(0, content.find('\n'));
  if (!line.empty() && line.back() == '\r') line.pop_back();
  base::Result<BootloaderKey> key = Parse(line);
  if (!key) return fail(key.error().kind, shown + ": " + key.error().detail);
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
