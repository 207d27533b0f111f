#include "device/bootloader_key.h"

#include <cstdlib>
#include <fstream>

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

std::optional<BootloaderKey> BootloaderKey::FromFile(const std::string& path, std::string& error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    error = "Can not read the boot loader key file " + path + ".";
    return std::nullopt;
  }
  std::string line;
  std::getline(in, line);
  if (!line.empty() && line.back() == '\r') line.pop_back();
  auto key = Parse(line, error);
  if (!key) error = path + ": " + error;
  return key;
}

}  // namespace vantrel::device
