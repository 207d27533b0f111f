/*
 * Holds three texts of one firmware image against each other: the committed hex file, what the
 * simulator's generator writes, and what the program carries. The file is found through
 * VANTREL_SOURCE_DIR, so the first test fails where that is unset. The second test takes the
 * generated text apart by lines and digits; the third copies the carried image's page lines into a
 * blank flash and checks that the application there verifies.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "base/text.h"
#include "sim/firmware_builder.h"
#include "sim/firmware_image_text.h"
#include "upgrade/embedded_firmware.h"
#include "upgrade/firmware_image.h"

using namespace vantrel;

namespace {

std::string CommittedImage() {
  const char* source = std::getenv("VANTREL_SOURCE_DIR");
  // ASSERT_* needs a void function, so the failure is recorded and an empty text returned; a
  // std::string made from the null pointer would be undefined.
  if (source == nullptr) {
    ADD_FAILURE() << "VANTREL_SOURCE_DIR is not set";
    return {};
  }
  std::ifstream in(std::string(source) + "/res/firmware.hex", std::ios::binary);
  EXPECT_TRUE(in) << "cannot open res/firmware.hex";
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace

TEST(FirmwareImageFile, CommittedImageIsWhatTheGeneratorWritesAndWhatTheProgramCarries) {
  const std::string committed = CommittedImage();
  EXPECT_TRUE(committed == sim::FirmwareImageText(sim::kImageFirmwareVersion))
      << "res/firmware.hex is stale: rebuild it with the target firmware-image";
  EXPECT_TRUE(upgrade::EmbeddedFirmware().Image() == committed)
      << "the program carries another text than res/firmware.hex";
}

TEST(FirmwareImageFile, TextHasTheLineFormOfTheImage) {
  const std::string text = sim::FirmwareImageText(sim::kImageFirmwareVersion);
  // 161 page lines of 156 digits and 2 command lines of 20, each with CR LF: 161 * 158 + 2 * 22 =
  // 25482.
  EXPECT_EQ(text.size(), 25482u);
  const std::string key = base::HexBytes(sim::kProgrammingKey, "");

  std::vector<std::string> lines;
  for (std::size_t pos = 0; pos < text.size();) {
    const std::size_t end = text.find("\r\n", pos);
    // Has to end the test: npos + 2 wraps to 1, and the loop would start over without end.
    ASSERT_NE(end, std::string::npos) << "last line without CR LF";
    lines.push_back(text.substr(pos, end - pos));
    pos = end + 2;
  }
  ASSERT_EQ(lines.size(), 163u);
  std::vector<unsigned> pages;
  for (const auto& line : lines) {
    EXPECT_EQ(line.find_first_not_of("0123456789ABCDEF"), std::string::npos) << line;
    EXPECT_EQ(line.substr(4, 16), key);
    if (line.substr(0, 4) == "FF39") {
      EXPECT_EQ(line.size(), 156u);
      pages.push_back(std::stoul(line.substr(20, 4), nullptr, 16));
    } else {
      EXPECT_EQ(line.size(), 20u);
    }
  }
  EXPECT_EQ(lines.front().substr(0, 4), "FF38");
  EXPECT_EQ(lines.back().substr(0, 4), "FF3B");
  std::vector<unsigned> expectedPages;
  for (unsigned p = 84; p <= 243; ++p) expectedPages.push_back(p);
  expectedPages.push_back(255);
  EXPECT_EQ(pages, expectedPages);
}

TEST(FirmwareImageFile, ProgrammedRowsHoldAnApplicationThatVerifies) {
  const auto image = upgrade::ReadFirmwareImage(*upgrade::EmbeddedFirmware().Image());
  ASSERT_TRUE(image);  // both check bytes right in every page line
  sim::Flash flash{};
  for (auto& row : flash) row.fill(0xFF);
  for (const auto& line : image->lines) {
    if (line[1] != 0x39) continue;
    // Bytes 10 and 11 give the row, high byte first; the row's data follows from byte 12.
    std::copy_n(line.begin() + 12, sim::kRowSize, flash[line[10] << 8 | line[11]].begin());
  }
  EXPECT_TRUE(sim::ApplicationVerifies(flash));
  EXPECT_EQ(sim::FirmwareVersion(flash), 0x0060);
  EXPECT_EQ(flash[255], sim::FactoryConfigRow());
}
