#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/result.h"

namespace vantrel::device {

// The key that the application firmware wants with the boot loader request.
// It is a setting: the built-in value, or one given by the operator through
// the environment or a key file. It is never logged or traced in clear.
class BootloaderKey {
 public:
  static constexpr std::size_t kLength = 25;
  static constexpr char kEnvironmentVariable[] = "VANTREL_BOOTLOADER_KEY";

  // The built-in key.
  BootloaderKey();

  // Accepts exactly 25 printable ASCII characters; otherwise kInvalidInput,
  // the detail saying why in a sentence.
  static base::Result<BootloaderKey> Parse(std::string_view text);
  // The key from VANTREL_BOOTLOADER_KEY when it is set, the built-in key
  // otherwise; kInvalidInput when the variable holds a bad value.
  static base::Result<BootloaderKey> FromEnvironment();
  // The largest key file read.
  static constexpr std::size_t kMaxFileSize = 4096;
  // The key from the first line of a file (a trailing line end is ignored).
  // The file must be a regular file of at most kMaxFileSize bytes; it is
  // opened without waiting, so a named pipe or a device is refused at once.
  // A file that its group or other users may read still gives the key, and
  // `warning` (when given) then says so; otherwise it is left as it was.
  // Neither text ever holds the file's content. A failure's detail is a
  // sentence: kIo when the file can not be read, kInvalidInput when it is
  // no small regular file or holds no key.
  static base::Result<BootloaderKey> FromFile(const std::string& path,
                                              std::string* warning = nullptr);

  std::span<const std::uint8_t, kLength> bytes() const { return bytes_; }

  friend bool operator==(const BootloaderKey&, const BootloaderKey&) = default;

 private:
  std::array<std::uint8_t, kLength> bytes_{};
};

}  // namespace vantrel::device
