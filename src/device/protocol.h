#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "device/hid_bus.h"

// The device's report layouts, in one place: the application-mode commands
// and their replies, the device information record, the boot loader's
// programming reports and replies, and the image lines they are built from.
// Both ends use it: the link (DeviceLink) and the image reader on the
// host side, and the emulated device on the other.
//
// Report offsets below are bytes of the 65-byte report, byte 0 being the
// report id; payload byte n is report byte n + 1.
namespace vantrel::device {

inline constexpr std::size_t kReportIdByte = 0;
constexpr std::size_t PayloadByte(std::size_t n) { return n + 1; }
// The payload of a report (bytes 1 to 64); a boot loader report's payload
// holds line bytes at their line offsets.
std::span<const std::uint8_t, kPayloadSize> PayloadOf(const Report& report);

// ---- Application mode ------------------------------------------------------

// Header report, the first of every command: AA 55 <code>, zeros after.
inline constexpr std::uint8_t kHeaderFirst = 0xAA;
inline constexpr std::uint8_t kHeaderSecond = 0x55;
inline constexpr std::size_t kHeaderCodeByte = PayloadByte(2);

// Command codes.
inline constexpr std::uint8_t kCmdWriteBlock = 0x20;
inline constexpr std::uint8_t kCmdReadBlock = 0x21;
inline constexpr std::uint8_t kCmdRequestApplication = 0xFD;
inline constexpr std::uint8_t kCmdRequestBootloader = 0xFE;
inline constexpr std::uint8_t kCmdReadDeviceInfo = 0xFF;

// A block of device memory: what WriteBlock sends in its data report and
// ReadBlock's reply carries, both in payload bytes 0 to 63.
inline constexpr std::size_t kBlockSize = 64;
using Block = std::array<std::uint8_t, kBlockSize>;
inline constexpr std::size_t kBlockDataByte = PayloadByte(0);

// Parameter report of WriteBlock (block number only) and of ReadBlock
// (block number and the length, 64).
inline constexpr std::size_t kParameterBlockByte = PayloadByte(0);
inline constexpr std::size_t kParameterLengthByte = PayloadByte(1);

// Key report of the boot loader request: the key's characters from payload
// byte 0, then a zero byte, then zeros.
inline constexpr std::size_t kKeyByte = PayloadByte(0);

// Device information record: the first 41 payload bytes of the reply to
// 0xFF. Only the firmware version, the little-endian word at record bytes
// 1 and 2, is interpreted.
inline constexpr std::size_t kDeviceInfoSize = 41;
using DeviceInfo = std::array<std::uint8_t, kDeviceInfoSize>;
inline constexpr std::size_t kDeviceInfoByte = PayloadByte(0);
inline constexpr std::size_t kInfoVersionLow = 1;
inline constexpr std::size_t kInfoVersionHigh = 2;

// Device type: bytes 48 to 63 of block 254, single-byte text ending at the
// first zero byte or after all 16 bytes.
inline constexpr std::uint8_t kDeviceTypeBlock = 254;
inline constexpr std::size_t kDeviceTypeOffset = 48;
inline constexpr std::size_t kDeviceTypeLength = 16;

Report HeaderReport(std::uint8_t code);
Report WriteParameterReport(std::uint8_t block);
Report ReadParameterReport(std::uint8_t block);
// WriteBlock's data report, and ReadBlock's reply.
Report BlockReport(std::span<const std::uint8_t, kBlockSize> block);
// The key followed by zeros.
Report KeyReport(std::span<const std::uint8_t> key);
Report DeviceInfoReport(const DeviceInfo& info);

// The command code of a header report; nullopt for any other report.
std::optional<std::uint8_t> HeaderCode(const Report& report);
Block BlockOf(const Report& report);
std::uint8_t ParameterBlock(const Report& report);
// Whether a key report carries `key` followed by its terminating zero.
bool KeyReportHolds(const Report& report, std::span<const std::uint8_t> key);
DeviceInfo DeviceInfoOf(const Report& reply);
std::uint16_t FirmwareVersionOf(const DeviceInfo& info);
void SetFirmwareVersion(DeviceInfo& info, std::uint16_t version);
// The device type field's bytes up to its first zero byte, as they are.
std::string DeviceTypeOf(const Block& block);

// The application's header: the first page of the application (page 84)
// starts with the magic "PAPP", followed at byte 4 by the device
// information record that the application reports. So an image tells the
// version a device reports once the image is programmed.
inline constexpr unsigned kApplicationHeaderPage = 84;
inline constexpr std::array<std::uint8_t, 4> kApplicationMagic = {'P', 'A', 'P', 'P'};
inline constexpr std::size_t kHeaderInfoOffset = 4;
// The information record of a header block; nullopt when the block does
// not start with the magic.
std::optional<DeviceInfo> HeaderInformation(std::span<const std::uint8_t, kBlockSize> header);

// ---- Boot loader -----------------------------------------------------------

// Image lines: marker, kind, 8-byte key, and for a page line the page
// number (big-endian), the 64 data bytes and two check bytes (the low 8
// bits of the sum of the data, and of all bytes before the line check).
inline constexpr std::uint8_t kLineMarker = 0xFF;
inline constexpr std::uint8_t kKindBegin = 0x38;
inline constexpr std::uint8_t kKindPage = 0x39;
inline constexpr std::uint8_t kKindEnd = 0x3B;
inline constexpr std::size_t kLineMarkerByte = 0;
inline constexpr std::size_t kLineKindByte = 1;
inline constexpr std::size_t kLineKeyByte = 2;
inline constexpr std::size_t kLineKeySize = 8;
using LineKey = std::array<std::uint8_t, kLineKeySize>;
inline constexpr std::size_t kCommandLineBytes = kLineKeyByte + kLineKeySize;  // 10
inline constexpr std::size_t kLinePageHigh = 10;
inline constexpr std::size_t kLinePageLow = 11;
inline constexpr std::size_t kLinePageData = 12;
inline constexpr std::size_t kLineDataCheck = kLinePageData + kBlockSize;  // 76
inline constexpr std::size_t kLineCheck = kLineDataCheck + 1;               // 77
inline constexpr std::size_t kPageLineBytes = kLineCheck + 1;               // 78

// Boot loader reports carry line bytes from payload byte 0 on, with no
// command header. A command report (begin, end) carries line bytes 0 to 9.
// A half-page report carries line bytes 0 to 11, the half index, 32 of the
// page's data bytes and a checksum, the low 8 bits of the sum of report
// bytes 1 to 45.
constexpr std::size_t LineReportByte(std::size_t lineByte) { return PayloadByte(lineByte); }
inline constexpr std::size_t kHalfIndexByte = LineReportByte(kLinePageData);  // 13
inline constexpr std::size_t kHalfDataByte = kHalfIndexByte + 1;              // 14
inline constexpr std::size_t kHalfDataSize = kBlockSize / 2;
inline constexpr std::size_t kHalfChecksumByte = kHalfDataByte + kHalfDataSize;  // 46

// Replies: one status byte, one code per bit. A command reply holds its
// status in byte 2; a page's status is byte 1 of the first half's reply
// (high byte) and byte 2 of the second half's (low byte).
inline constexpr std::uint8_t kStatusBootloaderOk = 0x01;
inline constexpr std::uint8_t kStatusImageVerifyError = 0x02;
inline constexpr std::uint8_t kStatusFlashVerifyError = 0x04;
inline constexpr std::uint8_t kStatusFlashProtectError = 0x08;
inline constexpr std::uint8_t kStatusUsbProtectError = 0x10;
inline constexpr std::uint8_t kStatusOk = 0x20;
inline constexpr std::uint8_t kStatusKeyError = 0x40;
inline constexpr std::uint8_t kStatusUnknownCommand = 0x80;
inline constexpr std::size_t kCommandStatusByte = 2;
inline constexpr std::array<std::size_t, 2> kHalfStatusByte = {1, 2};

// The low 8 bits of the sum of `bytes`.
std::uint8_t ByteSum(std::span<const std::uint8_t> bytes);

// Image lines, as the emulated device's image is written.
std::array<std::uint8_t, kCommandLineBytes> EncodeCommandLine(
    std::uint8_t kind, std::span<const std::uint8_t, kLineKeySize> key);
std::array<std::uint8_t, kPageLineBytes> EncodePageLine(
    std::uint16_t page, std::span<const std::uint8_t, kBlockSize> data,
    std::span<const std::uint8_t, kLineKeySize> key);
// The page number of a page line (at least 12 bytes).
unsigned LinePage(std::span<const std::uint8_t> line);
// Whether both check bytes of a page line (at least 78 bytes) hold.
bool PageLineChecksHold(std::span<const std::uint8_t> line);

// The command report of a begin or end line (at least 10 bytes).
Report CommandReport(std::span<const std::uint8_t> line);
// Half `half` (0 or 1) of a page line (at least 76 bytes).
Report HalfPageReport(std::span<const std::uint8_t> line, std::size_t half);
// A reply carrying `code` in both status bytes.
Report BootloaderReply(std::uint8_t code);

// Report bytes 1 to 45 summed, as the half-page checksum is made.
std::uint8_t HalfPageChecksum(const Report& report);
unsigned HalfPagePage(const Report& report);
std::span<const std::uint8_t, kHalfDataSize> HalfPageData(const Report& report);
bool CommandAcknowledged(const Report& reply);
std::uint8_t HalfPageStatus(const Report& reply, std::size_t half);

}  // namespace vantrel::device
