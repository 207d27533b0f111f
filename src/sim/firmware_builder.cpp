#include "sim/firmware_builder.h"

#include <algorithm>
#include <cstring>

namespace vantrel::sim {

namespace {

Flash Erased() {
  Flash flash;
  for (Row& row : flash) row.fill(0xFF);
  return flash;
}

// A small deterministic generator for the code rows (xorshift32).
std::uint32_t Next(std::uint32_t& state) {
  state ^= state << 13;
  state ^= state >> 17;
  state ^= state << 5;
  return state;
}

// Clears the whole field first, so a short text is padded with zeros; a longer one is cut at
// `width` and gets no terminator. The field must fit in the row, as nothing here checks it.
void PutText(Row& row, std::size_t offset, std::string_view text, std::size_t width) {
  std::fill_n(row.begin() + offset, width, 0);
  std::copy_n(text.begin(), std::min(text.size(), width), row.begin() + offset);
}

}  // namespace

Flash BuildApplication(std::uint16_t version) {
  Flash flash = Erased();
  // A zero state would stay zero for ever; the 16-bit version can not clear the upper half of the
  // constant, so the seed is never zero.
  std::uint32_t state = 0x9E3779B9u ^ version;
  for (unsigned r = kHeaderRow + 1; r <= kLastApplicationRow; ++r)
    for (auto& byte : flash[r]) byte = static_cast<std::uint8_t>(Next(state));

  Row& header = flash[kHeaderRow];
  header.fill(0);
  std::copy(kHeaderMagic.begin(), kHeaderMagic.end(), header.begin());
  device::DeviceInfo record{};
  record[0] = 0x01;  // record format
  device::SetFirmwareVersion(record, version);
  record[3] = 0x04;  // hardware revision
  const char kBuild[] = "PelionV4 application";
  std::copy_n(kBuild, sizeof kBuild - 1, record.begin() + 4);
  std::copy(record.begin(), record.end(), header.begin() + kInfoOffset);
  // Computed once the code rows and the record are in place, then stored low byte first:
  // 0x12345678 becomes 78 56 34 12.
  const std::uint32_t check = ApplicationCheck(flash);
  for (int i = 0; i < 4; ++i) header[kCheckOffset + i] = static_cast<std::uint8_t>(check >> (8 * i));
  return flash;
}

Row FactoryConfigRow() {
  Row row{};
  row.fill(0xFF);
  PutText(row, 0, "FACTORY DEFAULT", 16);
  return row;
}

Flash DeviceConfiguration(const std::string& deviceType) {
  Flash flash = Erased();
  // The cast keeps the low byte: row 249 starts with 1743 mod 256 = 207, then 210.
  for (unsigned r = kFirstConfigRow; r <= kLastConfigRow; ++r) {
    Row& row = flash[r];
    // Calibration-like content that differs per row.
    for (std::size_t i = 0; i < kRowSize; ++i) row[i] = static_cast<std::uint8_t>(r * 7 + i * 3);
  }
  PutText(flash[kLastConfigRow], 0, "USER SETTINGS", 16);
  PutText(flash[kDeviceTypeRow], kDeviceTypeOffset, deviceType, kDeviceTypeLength);
  return flash;
}

Flash UnitConfiguration(const std::string& deviceType, std::uint32_t unit) {
  Flash flash = DeviceConfiguration(deviceType);
  for (unsigned r = kFirstConfigRow; r <= kLastConfigRow; ++r) {
    // Clear of the text of row 255 (bytes 0 to 15) and of the type in
    // row 254 (bytes 48 to 63).
    const std::uint32_t mark = unit * 8 + (r - kFirstConfigRow);
    for (std::size_t i = 0; i < 4; ++i) flash[r][32 + i] = static_cast<std::uint8_t>(mark >> (8 * i));
  }
  return flash;
}

}  // namespace vantrel::sim
