/*
 * Runs CheckRtfDocument over hand-written documents and over one document that WriteRtf makes from
 * awkward runs. Accepted cases demand an empty answer. Rejected cases look for a fragment of the
 * problem text, so the rest of the wording and the position may change freely. A failing case
 * prints its document and the loop goes on, because the checks are EXPECT and not ASSERT.
 */
#include "rtf_checker.h"

#include <gtest/gtest.h>

#include <string>

#include "console/rtf_writer.h"

namespace vantrel::fuzz {
namespace {

TEST(RtfCheckerTest, AcceptsWellFormedDocuments) {
  const char* const good[] = {
      "{}",
      "{\\rtf1\\ansi\\deff0 text}",
      "{\\rtf1{\\fonttbl{\\f0\\fnil\\fcharset0 Ari\\'3bal;}}\r\n\\par\r\n}",
      "{\\u-3?\\u65533?\\fs-12 \\{\\}\\\\\\tab }",
      "{\\*\\background{\\sv 0}}",
  };
  for (const char* doc : good) EXPECT_EQ(CheckRtfDocument(doc), "") << doc;
}

TEST(RtfCheckerTest, RejectsWhatBreaksADocument) {
  const struct {
    // A std::string, so that the case with a zero byte keeps its length of 5; a plain literal
    // would end at "{a".
    std::string doc;
    std::string problem;
  } bad[] = {
      {"", "does not open a group"},
      {"text{}", "does not open a group"},
      {"{\\b text", "1 left open"},
      {"{a}}", "text after the final brace"},
      {"{a}b", "text after the final brace"},
      {"{a}\r\n", "text after the final brace"},
      {"{\\}", "1 left open"},
      {"{a\\", "a backslash at the end"},
      {"{\\'3}", "two hexadecimal digits"},
      {"{\\'zz}", "two hexadecimal digits"},
      {"{\\fs- }", "a '-' without digits"},
      {"{\\fs12345678901 }", "more than 10 digits"},
      {"{\\u?}", "\\u without a number"},
      {"{\\u70000?}", "\\u out of range"},
      {"{\\" + std::string(33, 'a') + "}", "longer than 32 letters"},
      {"{caf\xC3\xA9}", "beyond 7 bits"},
      {std::string("{a\0b}", 5), "a control character"},
      {"{a\tb}", "a control character"},
  };
  for (const auto& c : bad) {
    const std::string problem = CheckRtfDocument(c.doc);
    EXPECT_NE(problem.find(c.problem), std::string::npos) << c.doc << ": " << problem;
  }
}

// The first run ends in CR and the second begins with LF, so a line break is split over two
// formats.
TEST(RtfCheckerTest, AcceptsTheWritersDocumentOfAHostileRun) {
  const console::TextRun runs[] = {
      {"{\\}\r\n\t\x01\x7F caf\xC3\xA9 \xF0\x9F\x98\x80 \xFF\r", {true, true, true, 0x123456, -5, "A;b{c}\\"}},
      {"\nnext", {}},
  };
  EXPECT_EQ(CheckRtfDocument(console::WriteRtf(runs)), "");
}

}  // namespace
}  // namespace vantrel::fuzz
