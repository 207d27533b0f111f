#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "sim/flash_layout.h"

namespace vantrel::sim {

// Writes firmware image text: one line per boot loader exchange, two
// upper-case hexadecimal digits per byte, each line ended by CR LF.
//   begin and end lines: FF, kind (38 or 3B), the 8-byte key
//   page lines:          FF 39, key, page number (high byte first), the 64
//                        data bytes, data check (sum of the data bytes),
//                        line check (sum of all bytes before it)

// The firmware version of the image the program carries (0.0.6.0).
inline constexpr std::uint16_t kImageFirmwareVersion = 0x0060;

using ImageKey = std::span<const std::uint8_t, device::kLineKeySize>;

// Begin (kind 0x38) or end (kind 0x3B) line, without its line end.
std::string CommandLine(std::uint8_t kind, ImageKey key = kProgrammingKey);
// Page line, without its line end.
std::string PageLine(std::uint16_t page, std::span<const std::uint8_t, kRowSize> data,
                     ImageKey key = kProgrammingKey);

// The image of the emulated device's application firmware `version`: the
// begin line, rows 84 to 243 of BuildApplication(version), row 255 with
// FactoryConfigRow(), the end line. Deterministic.
std::string FirmwareImageText(std::uint16_t version);

}  // namespace vantrel::sim
