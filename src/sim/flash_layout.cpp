/*
 * Checks an application by its header magic and CRC, and reads the information record from that
 * same header row.
 */
#include "sim/flash_layout.h"

#include <algorithm>

namespace vantrel::sim {

std::uint32_t Crc32(std::span<const std::uint8_t> data, std::uint32_t crc) {
  // Undoes the final inversion of the previous call, so that Crc32(b, Crc32(a)) equals the CRC of
  // a followed by b.
  crc = ~crc;
  for (const std::uint8_t byte : data) {
    crc ^= byte;
    // The mask is all ones when the low bit is set, else zero, so the polynomial is applied only
    // then.
    for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

std::uint32_t ApplicationCheck(const Flash& flash) {
  std::uint32_t crc = 0;
  for (unsigned row = kHeaderRow + 1; row <= kLastApplicationRow; ++row)
    crc = Crc32(flash[row], crc);
  return crc;
}

bool ApplicationVerifies(const Flash& flash) {
  const Row& header = flash[kHeaderRow];
  if (!std::equal(kHeaderMagic.begin(), kHeaderMagic.end(), header.begin())) return false;
  const std::uint32_t stored = static_cast<std::uint32_t>(header[kCheckOffset]) |
                               static_cast<std::uint32_t>(header[kCheckOffset + 1]) << 8 |
                               static_cast<std::uint32_t>(header[kCheckOffset + 2]) << 16 |
                               static_cast<std::uint32_t>(header[kCheckOffset + 3]) << 24;
  return stored == ApplicationCheck(flash);
}

device::DeviceInfo InformationRecord(const Flash& flash) {
  device::DeviceInfo record{};
  // Neither the magic nor the check value is tested here: the caller gets whatever bytes the row
  // holds.
  std::copy_n(flash[kHeaderRow].begin() + kInfoOffset, record.size(), record.begin());
  return record;
}

std::uint16_t FirmwareVersion(const Flash& flash) {
  return device::FirmwareVersionOf(InformationRecord(flash));
}

}  // namespace vantrel::sim
