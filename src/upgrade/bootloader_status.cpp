/*
 * Maps a boot loader status code to its text and judges a page by the two status bytes of its
 * halves.
 */
#include "upgrade/bootloader_status.h"

#include <array>

#include "device/protocol.h"

namespace vantrel::upgrade {

std::string_view BootloaderStatusText(std::uint8_t code) {
  struct Entry {
    std::uint8_t code;
    std::string_view text;
  };
  static constexpr std::array<Entry, 8> kTexts = {{
      {device::kStatusBootloaderOk, "BTLD OK"},
      {device::kStatusImageVerifyError, "Image Verify Error"},
      {device::kStatusFlashVerifyError, "Flash Verify Error"},
      {device::kStatusFlashProtectError, "Flash Protect Error"},
      {device::kStatusUsbProtectError, "USB Protect Error"},
      {device::kStatusOk, "OK"},
      {device::kStatusKeyError, "Key Error"},
      {device::kStatusUnknownCommand, "Unknown cmd Error"},
  }};
  // Codes are compared whole, not bit by bit: 0x30 equals neither 0x20 nor 0x10, so it falls
  // through to the empty text.
  for (const Entry& entry : kTexts)
    if (code == entry.code) return entry.text;
  return {};
}

bool PageConfirmed(std::uint16_t status) {
  const auto high = static_cast<std::uint8_t>(status >> 8);
  const auto low = static_cast<std::uint8_t>(status & 0xFF);
  // 0x2020 and 0x0020 pass; 0x2000 fails because its low byte is 0, and 0x4020 fails on its high
  // byte.
  return low == device::kStatusOk && (high == 0 || high == device::kStatusOk);
}

}  // namespace vantrel::upgrade
