/*
 * Builds an application and writes it as hexadecimal lines, in the order begin, pages, end.
 */
#include "sim/firmware_image_text.h"

#include "base/text.h"
#include "device/protocol.h"
#include "sim/firmware_builder.h"

namespace vantrel::sim {

namespace {

constexpr char kLineEnd[] = "\r\n";

}  // namespace

std::string CommandLine(std::uint8_t kind, ImageKey key) {
  return base::HexBytes(device::EncodeCommandLine(kind, key), "");
}

std::string PageLine(std::uint16_t page, std::span<const std::uint8_t, kRowSize> data,
                     ImageKey key) {
  return base::HexBytes(device::EncodePageLine(page, data, key), "");
}

std::string FirmwareImageText(std::uint16_t version) {
  const Flash application = BuildApplication(version);
  std::string text = CommandLine(device::kKindBegin) + kLineEnd;
  // Both bounds are included: 243 - 84 + 1 = 160 lines, the header row first.
  for (unsigned row = kFirstApplicationRow; row <= kLastApplicationRow; ++row)
    text += PageLine(static_cast<std::uint16_t>(row), application[row]) + kLineEnd;
  // Rows 244 to 254 get no line; with begin, this page and end the text has 160 + 3 = 163 lines.
  text += PageLine(kLastConfigRow, FactoryConfigRow()) + kLineEnd;
  text += CommandLine(device::kKindEnd) + kLineEnd;
  return text;
}

}  // namespace vantrel::sim
