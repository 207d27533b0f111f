#include "upgrade/bootloader_status.h"

#include <array>

#include "device/cusb_hardware.h"

namespace vantrel::upgrade {

std::string_view BootloaderStatusText(std::uint8_t code) {
  static constexpr std::array<std::string_view, 8> kTexts = {
      "BTLD OK",              // 0x01
      "Image Verify Error",   // 0x02
      "Flash Verify Error",   // 0x04
      "Flash Protect Error",  // 0x08
      "USB Protect Error",    // 0x10
      "OK",                   // 0x20
      "Key Error",            // 0x40
      "Unknown cmd Error",    // 0x80
  };
  for (std::size_t bit = 0; bit < kTexts.size(); ++bit)
    if (code == 1u << bit) return kTexts[bit];
  return {};
}

bool PageConfirmed(std::uint16_t status) {
  const auto high = static_cast<std::uint8_t>(status >> 8);
  const auto low = static_cast<std::uint8_t>(status & 0xFF);
  return low == device::kStatusOk && (high == 0 || high == device::kStatusOk);
}

}  // namespace vantrel::upgrade
