#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "console/console_log.h"
#include "console/notice.h"
#include "console/rtf_writer.h"

using namespace vantrel::console;

namespace {

TextRun Line(std::string text, COLORREF colour = kGreen, bool bold = false,
             int height = kNormalHeight) {
  return {std::move(text), CharFormat{bold, false, false, colour, height, kFace}};
}

// True when every unescaped brace has its partner and the outermost group
// closes at the very last character, so nothing hangs outside the document.
bool BracesBalanced(const std::string& doc) {
  int depth = 0;
  for (std::size_t i = 0; i < doc.size(); ++i) {
    if (doc[i] == '\\') {
      ++i;
    } else if (doc[i] == '{') {
      ++depth;
    } else if (doc[i] == '}') {
      if (--depth < 0) return false;
      if (depth == 0 && i + 1 != doc.size()) return false;
    }
  }
  return depth == 0;
}

}  // namespace

TEST(RtfWriter, EmptyConsoleIsAValidDocumentWithoutText) {
  const std::string doc = WriteRtf({});
  EXPECT_TRUE(doc.starts_with("{\\rtf1\\ansi\\ansicpg1252\\deff0"));
  EXPECT_NE(doc.find("{\\fonttbl{\\f0\\fnil\\fcharset0 Arial;}}"), std::string::npos);
  EXPECT_TRUE(BracesBalanced(doc)) << doc;
  // No run group and no paragraph: the document ends right after the header.
  EXPECT_TRUE(doc.ends_with("\\cbpat1\r\n}")) << doc;
  EXPECT_EQ(doc.find("\\par\r\n"), std::string::npos);
  // Empty texts add nothing either, not even their colour.
  EXPECT_EQ(WriteRtf(std::vector{Line("", kRed)}), doc);
}

TEST(RtfWriter, EscapesEveryTextSoNothingBreaksTheDocument) {
  struct Case {
    std::string text;
    std::string written;
  };
  const std::vector<Case> cases = {
      {"a\\b", "a\\\\b"},
      {"{x}", "\\{x\\}"},
      {"\\par", "\\\\par"},
      {"caf\xc3\xa9", "caf\\u233?"},
      // A digit after an escape stays text: the fallback character ends it.
      {"\xc3\xa9"
       "1",
       "\\u233?1"},
      {"\xe6\x96\x87", "\\u25991?"},                // U+6587
      {"\xe7\xbf\xbf", "\\u32767?"},                // U+7FFF, the largest positive number
      {"\xe8\x80\x80", "\\u-32768?"},               // U+8000 wraps to a negative number
      {"\xef\xbf\xbf", "\\u-1?"},                   // U+FFFF
      {"\xf0\x9f\x98\x80", "\\u-10179?\\u-8704?"},  // U+1F600 as a surrogate pair
      {"\xff", "\\u-3?"},                           // malformed: U+FFFD
      {"a\tb", "a\\tab b"},
      {"a\x01\x1b\x7f"
       "b",
       "ab"},
      {"a\r\nb", "a\\par\r\nb"},
      {"a\rb", "a\\par\r\nb"},
      {"a\nb", "a\\par\r\nb"},
      {"\n\r", "\\par\r\n\\par\r\n"},
      {"\r\n\r\n", "\\par\r\n\\par\r\n"},
  };
  for (const auto& c : cases) {
    const std::string doc = WriteRtf(std::vector{Line(c.text)});
    EXPECT_NE(doc.find("{\\f0\\fs20\\cf2\\b0 " + c.written + "}}"), std::string::npos)
        << "text " << testing::PrintToString(c.text) << " gave " << doc;
    EXPECT_TRUE(BracesBalanced(doc)) << doc;
  }
}

TEST(RtfWriter, LineEndSplitBetweenTwoRunsIsOneBreak) {
  const std::string doc = WriteRtf(std::vector{Line("a\r", kRed), Line("\nb", kGreen)});
  EXPECT_NE(doc.find("{\\f0\\fs20\\cf2\\b0 a\\par\r\n}{\\f0\\fs20\\cf3\\b0 b}"), std::string::npos)
      << doc;
}

TEST(RtfWriter, ColourTableHoldsThePaletteInOrderOfFirstUse) {
  ConsoleLog console;
  ShowNotice(console);  // green, red, yellow, green again, yellow-green
  console.Append("cyan\r\n", kCyan, true);
  console.Append("light cyan\r\n", kLightCyan);
  console.Append("red again\r\n", kRed, true, kLargeHeight);
  console.Append("white\r\n", kWhite);
  const std::string doc = WriteRtf(console.Snapshot());

  // Entry 1 is the black background; text colours follow, each once.
  EXPECT_NE(doc.find("{\\colortbl ;"
                     "\\red0\\green0\\blue0;"
                     "\\red0\\green255\\blue0;"
                     "\\red255\\green0\\blue0;"
                     "\\red255\\green255\\blue0;"
                     "\\red200\\green255\\blue20;"
                     "\\red0\\green255\\blue255;"
                     "\\red128\\green255\\blue255;"
                     "\\red255\\green255\\blue255;}"),
            std::string::npos)
      << doc;
  // Each run names its own entry, a repeated colour its first one.
  EXPECT_NE(doc.find("{\\f0\\fs20\\cf4\\b0 (1)Must"), std::string::npos);
  EXPECT_NE(doc.find("{\\f0\\fs20\\cf5\\b \\par\r\n}"), std::string::npos);
  EXPECT_NE(doc.find("{\\f0\\fs30\\cf3\\b red again"), std::string::npos);
  EXPECT_NE(doc.find("{\\f0\\fs20\\cf8\\b0 white"), std::string::npos);
}

TEST(RtfWriter, EachRunStatesItsOwnFormat) {
  const std::vector<TextRun> runs = {
      Line("plain ", kGreen),
      Line("bold ", kGreen, true),
      Line("plain again ", kGreen, false),
      Line("large", kYellow, true, 300),
      Line("huge", kRed, true, 400),
      Line("odd", kRed, false, 205),  // half points round to the nearest
      Line("tiny", kRed, false, 0),   // never below one half point
      {"styled", CharFormat{false, true, true, kWhite, 200, "Courier New"}},
      {"no face", CharFormat{false, false, false, kWhite, 200, ""}},  // shown in Arial
      {"semi", CharFormat{false, false, false, kWhite, 200, "A;{B}\xc3\xa9"}},
  };
  const std::string doc = WriteRtf(runs);
  const std::string expected =
      "{\\f0\\fs20\\cf2\\b0 plain }"
      "{\\f0\\fs20\\cf2\\b bold }"
      "{\\f0\\fs20\\cf2\\b0 plain again }"
      "{\\f0\\fs30\\cf3\\b large}"
      "{\\f0\\fs40\\cf4\\b huge}"
      "{\\f0\\fs21\\cf4\\b0 odd}"
      "{\\f0\\fs1\\cf4\\b0 tiny}"
      "{\\f1\\fs20\\cf5\\b0\\i\\ul styled}"
      "{\\f0\\fs20\\cf5\\b0 no face}"
      "{\\f2\\fs20\\cf5\\b0 semi}}";
  EXPECT_TRUE(doc.ends_with(expected)) << doc;
  EXPECT_NE(doc.find("{\\fonttbl{\\f0\\fnil\\fcharset0 Arial;}{\\f1\\fnil\\fcharset0 Courier "
                     "New;}{\\f2\\fnil\\fcharset0 A\\'3b\\{B\\}\\u233?;}}"),
            std::string::npos)
      << doc;
  EXPECT_TRUE(BracesBalanced(doc)) << doc;
}

TEST(RtfWriter, BackgroundIsBlack) {
  const std::string doc = WriteRtf(std::vector{Line("x", kWhite)});
  EXPECT_NE(doc.find("{\\sp{\\sn fillColor}{\\sv 0}}"), std::string::npos);
  EXPECT_NE(doc.find("\\viewbksp1\\pard\\cbpat1"), std::string::npos);
}
