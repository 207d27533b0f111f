#include <gtest/gtest.h>

#include <initializer_list>
#include <numeric>
#include <string>
#include <vector>

#include "device/protocol.h"

using namespace vantrel::device;

namespace {

// The expected bytes are written out here, not taken from the protocol's
// names, so that a wrong offset or code there shows.
using Bytes = std::vector<std::uint8_t>;

Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

Bytes Counting(std::uint8_t first, std::size_t count) {
  Bytes bytes(count);
  std::iota(bytes.begin(), bytes.end(), first);
  return bytes;
}

// A report holding `bytes` from byte 0 on and zeros after them.
Report ReportOf(const Bytes& bytes) {
  Report report{};
  std::copy(bytes.begin(), bytes.end(), report.begin());
  return report;
}

const Bytes kKey(8, 0x01);
// FF 39, key, page 0x0054, data 00 to 3F, data check, line check.
const Bytes kPageLine = Cat({{0xFF, 0x39}, kKey, {0x00, 0x54}, Counting(0x00, 64), {0xE0, 0x54}});

Block BlockOfRun() {
  Block block;
  std::iota(block.begin(), block.end(), std::uint8_t{0x40});
  return block;
}

}  // namespace

TEST(Protocol, EncodersLayOutTheReportsByteForByte) {
  const Bytes key = {'K', 'E', 'Y', '-', '1'};
  DeviceInfo info{};
  info[0] = 0x01;
  SetFirmwareVersion(info, 0x0060);
  info[40] = 0x7E;
  const struct {
    const char* name;
    Report report;
    Bytes expected;
  } cases[] = {
      {"header", HeaderReport(0xFD), {0x00, 0xAA, 0x55, 0xFD}},
      {"read parameter", ReadParameterReport(255), {0x00, 0xFF, 0x40}},
      {"write parameter", WriteParameterReport(250), {0x00, 0xFA}},
      {"block data", BlockReport(BlockOfRun()), Cat({{0x00}, Counting(0x40, 64)})},
      {"key", KeyReport(key), {0x00, 'K', 'E', 'Y', '-', '1', 0x00}},
      {"device information", DeviceInfoReport(info),
       Cat({{0x00, 0x01, 0x60, 0x00}, Bytes(37, 0x00), {0x7E}})},
      // Only line bytes 0 to 9 of whatever line it is given.
      {"command", CommandReport(kPageLine), Cat({{0x00, 0xFF, 0x39}, kKey})},
      {"first half", HalfPageReport(kPageLine, 0),
       Cat({{0x00, 0xFF, 0x39}, kKey, {0x00, 0x54, 0x00}, Counting(0x00, 32), {0x84}})},
      {"second half", HalfPageReport(kPageLine, 1),
       Cat({{0x00, 0xFF, 0x39}, kKey, {0x00, 0x54, 0x01}, Counting(0x20, 32), {0x85}})},
      {"boot loader reply", BootloaderReply(0x40), {0x00, 0x40, 0x40}},
  };
  for (const auto& c : cases) EXPECT_EQ(c.report, ReportOf(c.expected)) << c.name;
}

TEST(Protocol, ImageLinesAndTheirChecks) {
  Block data;
  std::iota(data.begin(), data.end(), std::uint8_t{0});
  const auto page = EncodePageLine(0x0054, data, LineKey{1, 1, 1, 1, 1, 1, 1, 1});
  EXPECT_EQ(Bytes(page.begin(), page.end()), kPageLine);
  EXPECT_TRUE(PageLineChecksHold(kPageLine));
  EXPECT_EQ(LinePage(kPageLine), 0x54u);
  EXPECT_EQ(LinePage(Bytes{0xFF, 0x39, 0, 0, 0, 0, 0, 0, 0, 0, 0x01, 0x02}), 0x0102u);

  const auto endLine = EncodeCommandLine(0x3B, LineKey{1, 1, 1, 1, 1, 1, 1, 1});
  EXPECT_EQ(Bytes(endLine.begin(), endLine.end()), Cat({{0xFF, 0x3B}, kKey}));

  // Each check byte catches a change of the bytes it covers.
  for (const std::size_t changed : {std::size_t{12}, std::size_t{75}, std::size_t{76},
                                    std::size_t{2}, std::size_t{77}}) {
    Bytes line = kPageLine;
    ++line[changed];
    EXPECT_FALSE(PageLineChecksHold(line)) << "byte " << changed;
  }
}

TEST(Protocol, DecodersReadTheFieldsTheyName) {
  EXPECT_EQ(HeaderCode(ReportOf({0x00, 0xAA, 0x55, 0x21})), 0x21);
  EXPECT_EQ(HeaderCode(ReportOf({0x01, 0xAA, 0x55, 0x21})), std::nullopt);  // report id
  EXPECT_EQ(HeaderCode(ReportOf({0x00, 0xAA, 0x54, 0x21})), std::nullopt);
  EXPECT_EQ(ParameterBlock(ReportOf({0x00, 0xF9, 0x40})), 0xF9);
  EXPECT_EQ(BlockOf(ReportOf(Cat({{0x00}, Counting(0x40, 64)}))), BlockOfRun());

  const Bytes key = {'K', 'E', 'Y'};
  EXPECT_TRUE(KeyReportHolds(ReportOf({0x00, 'K', 'E', 'Y', 0x00}), key));
  EXPECT_FALSE(KeyReportHolds(ReportOf({0x00, 'K', 'E', 'Y', 'S'}), key));  // no terminator
  EXPECT_FALSE(KeyReportHolds(ReportOf({0x00, 'K', 'E', 'X', 0x00}), key));

  // Payload bytes 1 and 2, little-endian; payload byte 41 is not stored.
  const DeviceInfo info = DeviceInfoOf(ReportOf(Cat({{0x00, 0x09, 0x34, 0x12}, Bytes(38, 0x05),
                                                     {0x06}})));
  EXPECT_EQ(FirmwareVersionOf(info), 0x1234);
  EXPECT_EQ(info[0], 0x09);
  EXPECT_EQ(info[40], 0x05);

  // Reply status bytes: byte 1 for the first half, byte 2 for the second
  // half and for a command.
  const Report reply = ReportOf({0x00, 0x12, 0x20});
  EXPECT_EQ(HalfPageStatus(reply, 0), 0x12);
  EXPECT_EQ(HalfPageStatus(reply, 1), 0x20);
  EXPECT_TRUE(CommandAcknowledged(reply));
  EXPECT_FALSE(CommandAcknowledged(ReportOf({0x00, 0x20, 0x40})));

  const Report half = HalfPageReport(kPageLine, 1);
  EXPECT_EQ(HalfPagePage(half), 0x54u);
  EXPECT_EQ(Bytes(HalfPageData(half).begin(), HalfPageData(half).end()), Counting(0x20, 32));
  EXPECT_EQ(HalfPageChecksum(half), 0x85);
}

TEST(Protocol, DeviceTypeIsTheFieldUpToItsFirstZero) {
  const struct {
    Bytes field;  // bytes 48 to 63 of the block
    std::string type;
  } cases[] = {
      {{'P', 'V', '4', 0x00, 'X'}, "PV4"},
      {Bytes(16, 'A'), std::string(16, 'A')},
      {{0x00, 'A'}, ""},
  };
  for (const auto& c : cases) {
    Block block;
    block.fill('z');  // bytes before the field are not part of it
    std::fill(block.begin() + 48, block.end(), 0);
    std::copy(c.field.begin(), c.field.end(), block.begin() + 48);
    EXPECT_EQ(DeviceTypeOf(block), c.type);
  }
}
