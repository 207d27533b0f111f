#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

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

  // Accepts exactly 25 printable ASCII characters; otherwise nullopt and
  // `error` says why.
  static std::optional<BootloaderKey> Parse(std::string_view text, std::string& error);
  // The key from VANTREL_BOOTLOADER_KEY when it is set, the built-in key
  // otherwise; nullopt (with `error`) when the variable holds a bad value.
  static std::optional<BootloaderKey> FromEnvironment(std::string& error);
  // The key from the first line of a file (a trailing line end is ignored).
  static std::optional<BootloaderKey> FromFile(const std::string& path, std::string& error);

  std::span<const std::uint8_t, kLength> bytes() const { return bytes_; }

  friend bool operator==(const BootloaderKey&, const BootloaderKey&) = default;

 private:
  std::array<std::uint8_t, kLength> bytes_{};
};

}  // namespace vantrel::device
