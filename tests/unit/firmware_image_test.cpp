/*
 * Checks how the text of a firmware image becomes binary lines, from single hex numbers up to the
 * whole image, and how the boot loader's status words are read. The tests follow the layers:
 * digits to a number, a line to bytes, a text to lines, then ReadFirmwareImage, which either gives
 * the converted lines with a page count and version or refuses the image. Inputs are built with
 * the simulator's line makers and then bent in one place, so that each refusal has a single cause.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "base/text.h"
#include "sim/firmware_builder.h"
#include "sim/firmware_image_text.h"
#include "upgrade/bootloader_status.h"
#include "upgrade/embedded_firmware.h"
#include "upgrade/firmware_image.h"

using namespace vantrel;
using namespace vantrel::upgrade;

namespace {

std::string Join(const std::vector<std::string>& lines) {
  std::string text;
  for (const auto& line : lines) text += line + "\r\n";
  return text;
}

// A page line whose data check (byte 76) and line check (byte 77) are
// raised by the given amounts. The line check covers the data check, so
// raising both by one breaks the data check alone.
std::string PageLineWithChecksRaised(int dataCheck, int lineCheck) {
  LineBuffer bytes{};
  HexLineToBytes(sim::PageLine(100, sim::FactoryConfigRow()), bytes);
  // The cast keeps the sum in one byte, so a check of 0xFF raised by one becomes 0x00 and is still
  // wrong.
  bytes[76] = static_cast<std::uint8_t>(bytes[76] + dataCheck);
  bytes[77] = static_cast<std::uint8_t>(bytes[77] + lineCheck);
  // Only the 78 bytes of a page line go back to text; the rest of the 255-byte buffer would make
  // the line too long.
  return base::HexBytes(std::span(bytes).first(78), "");
}

}  // namespace

TEST(ParseHexNumber, DigitsCasesLimitsAndStops) {
  struct Case {
    std::u16string text;
    bool ok;
    std::uint32_t value;
  };
  // Digits are placed by the length of the text, not as they arrive: in "1G" the 1 already stands
  // in the sixteens place when G stops the conversion, which leaves 0x10. An empty text is a valid
  // zero, and nine digits are refused before anything is stored.
  const Case cases[] = {
      {u"", true, 0},
      {u"7", true, 0x7},
      {u"ff", true, 0xFF},
      {u"aB3f", true, 0xAB3F},
      {u"FFFFFFFF", true, 0xFFFFFFFF},
      {u"12345678", true, 0x12345678},
      {u"123456789", false, 0xDEADBEEF},  // too long: value untouched
      {u"1G", false, 0x10},               // digits before the stop keep their place
      {u"G1", false, 0},
      {u"1 ", false, 0x10},
  };
  for (const auto& c : cases) {
    // A start value that no case produces by conversion tells "left untouched" from "set to zero".
    std::uint32_t value = 0xDEADBEEF;
    EXPECT_EQ(ParseHexNumber(c.text, value), c.ok) << base::Utf16ToUtf8(c.text);
    EXPECT_EQ(value, c.value) << base::Utf16ToUtf8(c.text);
  }
}

TEST(HexLineToBytes, PairsLastSingleDigitCaseAndUntouchedTail) {
  LineBuffer buffer;
  buffer.fill(0xEE);
  HexLineToBytes("ff39aB0", buffer);
  EXPECT_EQ(buffer[0], 0xFF);
  EXPECT_EQ(buffer[1], 0x39);
  EXPECT_EQ(buffer[2], 0xAB);
  EXPECT_EQ(buffer[3], 0x00);  // the last single digit "0"
  EXPECT_EQ(buffer[4], 0xEE);  // the caller clears the buffer, not the conversion

  buffer.fill(0);
  // The odd digit at the end is a byte of its own value, 0x01. It is not padded to 0x10, unlike
  // the 1 of "1G" below, which has a partner that is no digit.
  HexLineToBytes("FF38ABCD1", buffer);  // 9 characters: 5 bytes
  EXPECT_EQ(std::vector<std::uint8_t>(buffer.begin(), buffer.begin() + 6),
            (std::vector<std::uint8_t>{0xFF, 0x38, 0xAB, 0xCD, 0x01, 0x00}));

  // Bytes 0 and 1 still hold 0xFF and 0x38 from the line before, and the conversion does not clear
  // what it does not reach.
  buffer.fill(0);
  // The length is given because a view made from the bare literal would end at the NUL and leave
  // it out of the test.
  HexLineToBytes(std::string_view("1G\0FF", 5), buffer);  // stop digit; NUL ends the line
  EXPECT_EQ(buffer[0], 0x10);
  EXPECT_EQ(buffer[1], 0x00);
}

TEST(HexLineToBytes, LineLongerThanTheBufferIsCutAtItsEnd) {
  LineBuffer buffer{};
  // 513 digits would need 257 bytes. The 510 A's fill all 255, and "BCD" is dropped.
  HexLineToBytes(std::string(kMaxLineDigits, 'A') + "BCD", buffer);
  EXPECT_EQ(buffer.front(), 0xAA);
  EXPECT_EQ(buffer.back(), 0xAA);  // nothing written past byte 254
}

TEST(SplitImageLines, SeparatorsRunsAndLastLine) {
  using Lines = std::vector<std::string_view>;
  EXPECT_EQ(SplitImageLines("A1\r\nB2\r\n"), (Lines{"A1", "B2"}));
  // CR and LF each end a line on their own, and a last line without either still counts. Runs of
  // them give no empty lines, which is why CR LF needs no special case.
  EXPECT_EQ(SplitImageLines("A1\rB2\nC3"), (Lines{"A1", "B2", "C3"}));
  EXPECT_EQ(SplitImageLines("\r\n\r\nA1\n\n\r\rB2\r"), (Lines{"A1", "B2"}));
  EXPECT_EQ(SplitImageLines("A1"), (Lines{"A1"}));
  EXPECT_EQ(SplitImageLines(""), Lines{});
  EXPECT_EQ(SplitImageLines("\r\n"), Lines{});
}

TEST(ReadFirmwareImage, EmbeddedImageGivesEveryLineConverted) {
  const auto image = ReadFirmwareImage(*EmbeddedFirmware().Image());
  ASSERT_TRUE(image);
  ASSERT_EQ(image->lines.size(), 163u);
  EXPECT_EQ(image->pageLines, 161);
  EXPECT_EQ(image->lines.front()[1], 0x38);
  EXPECT_EQ(image->lines.back()[1], 0x3B);
  EXPECT_EQ(image->lines[1][11], 84);
}

// The version a device reports once an image is programmed is the one in
// the image's application header page: the last such page that holds one.
TEST(ReadFirmwareImage, TellsTheVersionOfItsApplicationHeader) {
  EXPECT_EQ(ReadFirmwareImage(*EmbeddedFirmware().Image())->version, 0x0060);
  EXPECT_EQ(ReadFirmwareImage(sim::FirmwareImageText(0x1A2B))->version, 0x1A2B);
  const sim::Row header = sim::BuildApplication(0x0042)[84];
  const std::string begin = sim::CommandLine(0x38);
  const std::string end = sim::CommandLine(0x3B);
  // Both the page number and the content decide: a header on page 85 gives no version, nor does
  // page 84 without the magic. Having no version does not make an image invalid. In the last case
  // the four-digit "FF3B" ends the pass, so the header behind it is not seen.
  const struct {
    const char* name;
    std::string text;
    std::optional<std::uint16_t> version;
  } cases[] = {
      {"no header page", Join({begin, sim::PageLine(85, header), end}), std::nullopt},
      {"page 84 without the magic", Join({begin, sim::PageLine(84, sim::FactoryConfigRow()), end}),
       std::nullopt},
      {"a header page", Join({begin, sim::PageLine(84, header), end}), 0x0042},
      {"the last header page counts",
       Join({begin, sim::PageLine(84, sim::BuildApplication(0x0011)[84]), sim::PageLine(84, header),
             end}),
       0x0042},
      {"a header page after the end of the pass", Join({begin, end, "FF3B", sim::PageLine(84, header)}),
       std::nullopt},
  };
  for (const auto& c : cases) {
    const auto image = ReadFirmwareImage(c.text);
    ASSERT_TRUE(image) << c.name;
    EXPECT_EQ(image->version, c.version) << c.name;
  }
}

TEST(ReadFirmwareImage, AcceptsLinesThePassSkipsOrNeverReaches) {
  const std::string begin = sim::CommandLine(0x38);
  struct Case {
    const char* name;
    std::string text;
    std::size_t lines;
    int pageLines;
  };
  // A line of 8 digits or fewer ends the pass: "FF38ABCD1" with 9 is kept, while "FF38ABCD" gives
  // an image of no lines. What follows such a line is not even checked for hex digits. Length and
  // check bytes matter only for FF39 lines; others may have up to 510 digits, as the FF3A case has
  // exactly.
  const Case cases[] = {
      {"lower case", Join({"ff38" + begin.substr(4)}), 1, 0},
      {"other marker, any length", Join({"FE39" + std::string(150, '0')}), 1, 0},
      {"other kind, any length", Join({"FF3A" + std::string(506, '0')}), 1, 0},
      {"odd length command", Join({"FF38ABCD1"}), 1, 0},
      {"after a short line", Join({begin, "FF38", "not hex at all", "FF39"}), 1, 0},
      {"short first line", Join({"FF38ABCD", sim::CommandLine(0x3B)}), 0, 0},
      {"page line with its checks", Join({PageLineWithChecksRaised(0, 0)}), 1, 1},
      {"page line of page 256",
       Join({sim::PageLine(256, sim::FactoryConfigRow()), sim::CommandLine(0x3B)}), 2, 1},
  };
  for (const auto& c : cases) {
    const auto image = ReadFirmwareImage(c.text);
    ASSERT_TRUE(image) << c.name;
    EXPECT_EQ(image->lines.size(), c.lines) << c.name;
    EXPECT_EQ(image->pageLines, c.pageLines) << c.name;
  }
}

TEST(ReadFirmwareImage, RefusesImagesWithALineThatFailsTheCheck) {
  const std::string begin = sim::CommandLine(0x38);
  const std::string page = sim::PageLine(100, sim::FactoryConfigRow());
  struct Case {
    const char* name;
    std::string text;
  };
  // One bad line refuses the whole image, even behind a good begin line. A text without any line
  // is refused too, unlike one whose first line is merely short. The limit of 510 digits holds for
  // lines of any marker: the FE line has 511. A page line must have exactly 156 digits, so 154 and
  // 158 both fail.
  const Case cases[] = {
      {"empty", ""},
      {"line ends only", "\r\n\r\n"},
      {"not a digit in a command line", Join({begin.substr(0, 19) + "G"})},
      {"not a digit in a page line", Join({begin, page.substr(0, 100) + " " + page.substr(101)})},
      {"more than 510 digits", Join({begin, "FE" + std::string(kMaxLineDigits - 1, '0')})},
      {"page line too short", Join({begin, page.substr(0, 154)})},
      {"page line too long", Join({begin, page + "00"})},
      {"page line, data check wrong", Join({begin, PageLineWithChecksRaised(1, 1)})},
      {"page line, line check wrong", Join({begin, PageLineWithChecksRaised(0, 1)})},
  };
  for (const auto& c : cases) EXPECT_FALSE(ReadFirmwareImage(c.text)) << c.name;
}

TEST(BootloaderStatus, TextOfEachCodeAndNoneForZeroOrSeveralBits) {
  // A code has a text only when exactly one bit is set: 0x21 is 0x20 and 0x01 together and gives
  // none, although each alone has one.
  const std::pair<std::uint8_t, std::string_view> cases[] = {
      {0x01, "BTLD OK"},           {0x02, "Image Verify Error"}, {0x04, "Flash Verify Error"},
      {0x08, "Flash Protect Error"}, {0x10, "USB Protect Error"}, {0x20, "OK"},
      {0x40, "Key Error"},         {0x80, "Unknown cmd Error"},  {0x00, ""},
      {0x21, ""},                  {0xFF, ""},
  };
  // Printed as an int, since a stream would write the uint8_t as a character.
  for (const auto& [code, text] : cases) EXPECT_EQ(BootloaderStatusText(code), text) << int(code);
}

TEST(BootloaderStatus, PageConfirmedOnlyForOkWithAnOkOrEmptyHighByte) {
  // The low byte must be exactly 0x20 and the high byte 0x20 or zero. So 0x2000 fails for its
  // empty low byte, and 0x2120 for the extra bit in its high byte.
  const std::pair<std::uint16_t, bool> cases[] = {
      {0x2020, true},  {0x0020, true},  {0x2000, false}, {0x2021, false},
      {0x2120, false}, {0x0120, false}, {0x4020, false}, {0x0000, false},
  };
  for (const auto& [status, confirmed] : cases)
    EXPECT_EQ(PageConfirmed(status), confirmed) << std::hex << status;
}
