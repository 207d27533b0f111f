/*
 * Translates between plain values and the byte layouts of reports and image lines, in both
 * directions, without keeping any state. Builders start from a zeroed report or line, so bytes
 * they do not set are zero. A page travels from EncodePageLine through HalfPageReport, which
 * splits it into two reports with their own checksums; PageLineChecksHold tests the sums of a
 * whole line. Functions that take a line of open length index it unchecked, so the caller must
 * pass one long enough.
 */
#include "device/protocol.h"

#include <algorithm>

namespace vantrel::device {

// The span points into `report` and copies nothing, so it must not outlive it.
std::span<const std::uint8_t, kPayloadSize> PayloadOf(const Report& report) {
  return std::span(report).subspan<PayloadByte(0), kPayloadSize>();
}

Report HeaderReport(std::uint8_t code) {
  Report report{};
  report[PayloadByte(0)] = kHeaderFirst;
  report[PayloadByte(1)] = kHeaderSecond;
  report[kHeaderCodeByte] = code;
  return report;
}

Report WriteParameterReport(std::uint8_t block) {
  Report report{};
  report[kParameterBlockByte] = block;
  return report;
}

Report ReadParameterReport(std::uint8_t block) {
  Report report = WriteParameterReport(block);
  report[kParameterLengthByte] = kBlockSize;
  return report;
}

Report BlockReport(std::span<const std::uint8_t, kBlockSize> block) {
  Report report{};
  std::copy(block.begin(), block.end(), report.begin() + kBlockDataByte);
  return report;
}

// A key longer than kPayloadSize - 1 bytes is cut to that length. The zeros behind a shorter one
// mark its end for KeyReportHolds.
Report KeyReport(std::span<const std::uint8_t> key) {
  Report report{};
  std::copy_n(key.begin(), std::min(key.size(), kPayloadSize - 1), report.begin() + kKeyByte);
  return report;
}

Report DeviceInfoReport(const DeviceInfo& info) {
  Report report{};
  std::copy(info.begin(), info.end(), report.begin() + kDeviceInfoByte);
  return report;
}

std::optional<std::uint8_t> HeaderCode(const Report& report) {
  if (report[kReportIdByte] != 0 || report[PayloadByte(0)] != kHeaderFirst ||
      report[PayloadByte(1)] != kHeaderSecond)
    return std::nullopt;
  return report[kHeaderCodeByte];
}

Block BlockOf(const Report& report) {
  Block block;
  std::copy_n(report.begin() + kBlockDataByte, kBlockSize, block.begin());
  return block;
}

std::uint8_t ParameterBlock(const Report& report) { return report[kParameterBlockByte]; }

// Matches the whole key, not a prefix: when the report holds "ABCD", the key "ABC" compares equal
// but the next byte is 'D' instead of 0, so the result is false. The size test comes first to keep
// that extra read inside the report.
bool KeyReportHolds(const Report& report, std::span<const std::uint8_t> key) {
  if (key.size() >= kPayloadSize) return false;
  return std::equal(key.begin(), key.end(), report.begin() + kKeyByte) &&
         report[kKeyByte + key.size()] == 0;
}

DeviceInfo DeviceInfoOf(const Report& reply) {
  DeviceInfo info;
  std::copy_n(reply.begin() + kDeviceInfoByte, kDeviceInfoSize, info.begin());
  return info;
}

// Low byte and high byte combine as 0x34 and 0x12 to 0x1234; SetFirmwareVersion is the inverse.
std::uint16_t FirmwareVersionOf(const DeviceInfo& info) {
  return static_cast<std::uint16_t>(info[kInfoVersionLow] | info[kInfoVersionHigh] << 8);
}

void SetFirmwareVersion(DeviceInfo& info, std::uint16_t version) {
  info[kInfoVersionLow] = static_cast<std::uint8_t>(version & 0xFF);
  info[kInfoVersionHigh] = static_cast<std::uint8_t>(version >> 8);
}

// The magic at the start decides whether the block is a header at all; without it the bytes are
// not taken as information.
std::optional<DeviceInfo> HeaderInformation(std::span<const std::uint8_t, kBlockSize> header) {
  if (!std::equal(kApplicationMagic.begin(), kApplicationMagic.end(), header.begin()))
    return std::nullopt;
  DeviceInfo info{};
  std::copy_n(header.begin() + kHeaderInfoOffset, info.size(), info.begin());
  return info;
}

std::string DeviceTypeOf(const Block& block) {
  const auto first = block.begin() + kDeviceTypeOffset;
  // Text that fills the field has no zero byte; std::find then returns the field's end and all of
  // it is kept.
  return std::string(first, std::find(first, first + kDeviceTypeLength, 0));
}

// The sum is kept modulo 256: 0xFF and 0x02 add up to 0x101 and give 0x01.
std::uint8_t ByteSum(std::span<const std::uint8_t> bytes) {
  unsigned sum = 0;
  for (const std::uint8_t b : bytes) sum += b;
  return static_cast<std::uint8_t>(sum);
}

std::array<std::uint8_t, kCommandLineBytes> EncodeCommandLine(
    std::uint8_t kind, std::span<const std::uint8_t, kLineKeySize> key) {
  std::array<std::uint8_t, kCommandLineBytes> line{};
  line[kLineMarkerByte] = kLineMarker;
  line[kLineKindByte] = kind;
  std::copy(key.begin(), key.end(), line.begin() + kLineKeyByte);
  return line;
}

std::array<std::uint8_t, kPageLineBytes> EncodePageLine(
    std::uint16_t page, std::span<const std::uint8_t, kBlockSize> data,
    std::span<const std::uint8_t, kLineKeySize> key) {
  std::array<std::uint8_t, kPageLineBytes> line{};
  const auto head = EncodeCommandLine(kKindPage, key);
  std::copy(head.begin(), head.end(), line.begin());
  line[kLinePageHigh] = static_cast<std::uint8_t>(page >> 8);
  line[kLinePageLow] = static_cast<std::uint8_t>(page & 0xFF);
  std::copy(data.begin(), data.end(), line.begin() + kLinePageData);
  line[kLineDataCheck] = ByteSum(data);
  // Must come last: this sum covers every byte in front of it, the data check included.
  line[kLineCheck] = ByteSum(std::span(line).first(kLineCheck));
  return line;
}

// The page number has its high byte first, unlike the firmware version: 0x01 and 0x02 give page
// 258.
unsigned LinePage(std::span<const std::uint8_t> line) {
  return static_cast<unsigned>(line[kLinePageHigh]) << 8 | line[kLinePageLow];
}

bool PageLineChecksHold(std::span<const std::uint8_t> line) {
  return ByteSum(line.subspan(kLinePageData, kBlockSize)) == line[kLineDataCheck] &&
         ByteSum(line.first(kLineCheck)) == line[kLineCheck];
}

Report CommandReport(std::span<const std::uint8_t> line) {
  Report report{};
  std::copy_n(line.begin(), kCommandLineBytes, report.begin() + LineReportByte(0));
  return report;
}

// `half` is 0 or 1 and selects which kHalfDataSize bytes of the page data are sent; both reports
// repeat the line's head.
Report HalfPageReport(std::span<const std::uint8_t> line, std::size_t half) {
  Report report{};
  std::copy_n(line.begin(), kLinePageData, report.begin() + LineReportByte(0));
  report[kHalfIndexByte] = static_cast<std::uint8_t>(half);
  std::copy_n(line.begin() + kLinePageData + kHalfDataSize * half, kHalfDataSize,
              report.begin() + kHalfDataByte);
  // Computed once the head, index and data are in place, as it sums bytes already in the report.
  report[kHalfChecksumByte] = HalfPageChecksum(report);
  return report;
}

// Puts the code in both status bytes, so the same reply answers a command and either half of a
// page.
Report BootloaderReply(std::uint8_t code) {
  // Byte 2 is both the command status and the second half's status.
  static_assert(kCommandStatusByte == kHalfStatusByte[1]);
  Report report{};
  report[kHalfStatusByte[0]] = code;
  report[kHalfStatusByte[1]] = code;
  return report;
}

// Starts behind the report id and stops before the checksum byte, so a stored checksum does not
// change the result.
std::uint8_t HalfPageChecksum(const Report& report) {
  return ByteSum(std::span(report).subspan(PayloadByte(0), kHalfChecksumByte - PayloadByte(0)));
}

unsigned HalfPagePage(const Report& report) { return LinePage(PayloadOf(report)); }

std::span<const std::uint8_t, kHalfDataSize> HalfPageData(const Report& report) {
  return std::span(report).subspan<kHalfDataByte, kHalfDataSize>();
}

bool CommandAcknowledged(const Report& reply) { return reply[kCommandStatusByte] == kStatusOk; }

std::uint8_t HalfPageStatus(const Report& reply, std::size_t half) {
  return reply[kHalfStatusByte[half]];
}

}  // namespace vantrel::device
