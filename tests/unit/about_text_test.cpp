/*
 * Compares the about texts with exact literals, so a change in wording, order or line endings
 * fails; the description line only has to be non-empty.
 */
#include <gtest/gtest.h>

#include "console/about_text.h"

using namespace vantrel::console;

TEST(AboutText, CaptionLinesAndHistoryNewestFirst) {
  EXPECT_EQ(kAboutCaption, "About Vantrel");
  // The comma is U+FF0C, three bytes in UTF-8.
  EXPECT_EQ(kAboutVersionLine, "Vantrel\xef\xbc\x8cVersion 0.0.1.5");
  EXPECT_FALSE(kAboutDescriptionLine.empty());
  // The last entry ends in \r\n too.
  EXPECT_EQ(AboutHistoryText(),
            "V0.0.6.0 Dec.23.2017 Add 1602 LCD function.\r\n"
            "V0.0.1.5 Dec.02.2013 Modify the repeated restart bug, change the power start mode "
            "of GPIO define.\r\n");
}
