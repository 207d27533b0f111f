#include "sim/firmware_image_text.h"

#include <vector>

#include "base/text.h"
#include "device/cusb_hardware.h"
#include "sim/firmware_builder.h"

namespace vantrel::sim {

namespace {

constexpr char kLineEnd[] = "\r\n";

std::uint8_t Sum(std::span<const std::uint8_t> bytes) {
  unsigned sum = 0;
  for (const std::uint8_t b : bytes) sum += b;
  return static_cast<std::uint8_t>(sum);
}

}  // namespace

std::string CommandLine(std::uint8_t kind, ImageKey key) {
  std::vector<std::uint8_t> bytes = {device::kLineMarker, kind};
  bytes.insert(bytes.end(), key.begin(), key.end());
  return base::HexBytes(bytes, "");
}

std::string PageLine(std::uint16_t page, std::span<const std::uint8_t, kRowSize> data,
                     ImageKey key) {
  std::vector<std::uint8_t> bytes = {device::kLineMarker, device::kKindPage};
  bytes.insert(bytes.end(), key.begin(), key.end());
  bytes.push_back(static_cast<std::uint8_t>(page >> 8));
  bytes.push_back(static_cast<std::uint8_t>(page & 0xFF));
  bytes.insert(bytes.end(), data.begin(), data.end());
  bytes.push_back(Sum(data));
  bytes.push_back(Sum(bytes));
  return base::HexBytes(bytes, "");
}

std::string FirmwareImageText(std::uint16_t version) {
  const Flash application = BuildApplication(version);
  std::string text = CommandLine(device::kKindBegin) + kLineEnd;
  for (unsigned row = kFirstApplicationRow; row <= kLastApplicationRow; ++row)
    text += PageLine(static_cast<std::uint16_t>(row), application[row]) + kLineEnd;
  text += PageLine(kLastConfigRow, FactoryConfigRow()) + kLineEnd;
  text += CommandLine(device::kKindEnd) + kLineEnd;
  return text;
}

}  // namespace vantrel::sim
