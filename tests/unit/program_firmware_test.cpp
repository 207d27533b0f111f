/*
 * Runs whole programming passes against a scripted device and checks the reports written, the log,
 * the progress calls and the outcome. An image text goes in through a firmware source; each of its
 * lines becomes one command report or two page-half reports, and the replier set on the fake
 * device decides what comes back. The fixture keeps the device, link, clock and log for a whole
 * test, so reports pile up over several passes, and tests that run more than one either clear the
 * log and progress or count from where the last pass ended.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "base/clock.h"
#include "sim/firmware_builder.h"
#include "sim/firmware_image_text.h"
#include "unit/scripted_hid.h"
#include "upgrade/embedded_firmware.h"
#include "upgrade/program_firmware.h"

using namespace vantrel;
using namespace vantrel::upgrade;
using namespace std::chrono_literals;
using device::Report;
using fakes::ScriptedHid;

namespace {

constexpr char kEnter[] = ">Enter boot loader program mode.\r\n";
constexpr char kExit[] = ">Exit boot loader program mode.\r\n";
constexpr char kNoFirmware[] = "Error,Can not find firmware.\r\n";

// A source that gives a chosen text, or nothing.
class TextFirmware final : public FirmwareSource {
 public:
  explicit TextFirmware(std::optional<std::string> text) : text_(std::move(text)) {}
  // The view points into this object's own text, so it is valid only while the source lives. No
  // text at all and an empty text stay apart here, as a missing and an empty image are separate
  // cases.
  std::optional<std::string_view> Image() const override {
    if (!text_) return std::nullopt;
    return std::string_view(*text_);
  }

 private:
  std::optional<std::string> text_;
};

// Ends every line, the last one included, with CR LF; a test that needs an unterminated last line
// appends it afterwards.
std::string Join(const std::vector<std::string>& lines) {
  std::string text;
  for (const auto& line : lines) text += line + "\r\n";
  return text;
}

// The number is the one the log shows, 255 minus the page: page 84 is logged as 171, page 255 as
// 0.
std::string PageLogLine(int number, const std::string& statuses) {
  return ">Program page.[" + std::to_string(number) + "] " + statuses + "\r\n";
}
// The line of a page the device did not confirm.
std::string UnconfirmedLine(int number, const std::string& statuses) {
  return ">Program page.[" + std::to_string(number) + "] " + statuses + ": not confirmed\r\n";
}

// The reports a pass over the embedded image must write, built from the
// application firmware itself rather than from the image text.
std::vector<Report> ExpectedEmbeddedReports() {
  // Byte 0 of a report stays zero, the marker and kind follow, and the key fills bytes 3 to 10.
  // Page halves add the page number, high byte first, the half, 32 data bytes from byte 14 and a
  // check byte.
  const auto& key = sim::kProgrammingKey;
  auto command = [&](std::uint8_t kind) {
    Report r{};
    r[1] = 0xFF;
    r[2] = kind;
    std::copy(key.begin(), key.end(), r.begin() + 3);
    return r;
  };
  const sim::Flash application = sim::BuildApplication(sim::kImageFirmwareVersion);
  std::vector<std::pair<unsigned, sim::Row>> pages;
  // Pages 84 to 243 are 160 pages; with the configuration page 255 the pass has 161.
  for (unsigned p = 84; p <= 243; ++p) pages.emplace_back(p, application[p]);
  pages.emplace_back(255, sim::FactoryConfigRow());

  std::vector<Report> reports{command(0x38)};
  for (const auto& [page, row] : pages) {
    for (std::uint8_t half = 0; half < 2; ++half) {
      Report r = command(0x39);
      r[11] = static_cast<std::uint8_t>(page >> 8);
      r[12] = static_cast<std::uint8_t>(page);
      r[13] = half;
      std::copy_n(row.begin() + 32 * half, 32, r.begin() + 14);
      unsigned sum = 0;
      // The check is the low byte of the sum over bytes 1 to 45, from the marker to the last data
      // byte (14 + 32 - 1).
      for (std::size_t i = 1; i <= 45; ++i) sum += r[i];
      r[46] = static_cast<std::uint8_t>(sum);
      reports.push_back(r);
    }
  }
  reports.push_back(command(0x3B));
  return reports;
}

class ProgramFirmwareTest : public ::testing::Test {
 protected:
  // The link must be connected before any pass. Connecting adds nothing to the written reports, so
  // the first report of a pass has index 0.
  void SetUp() override {
    ASSERT_TRUE(link.ConnectBootloader());
    console.AddListener([this](const console::ConsoleEvent& e) { log.push_back(e.run); });
  }

  ProgrammingOutcome Run(const FirmwareSource& source) { return ProgramFirmware(ctx, source); }

  // The log as whole lines: runs joined up to each line end.
  std::vector<std::string> LogLines() const {
    // Starts with one open line and opens another after each line end. The last one is dropped: it
    // is empty when the log ends with a line end, and otherwise holds text that was never
    // finished.
    std::vector<std::string> lines(1);
    for (const auto& run : log) {
      lines.back() += run.text;
      if (run.text.ends_with("\r\n")) lines.emplace_back();
    }
    lines.pop_back();
    return lines;
  }

  std::vector<std::string> LogTexts() const {
    std::vector<std::string> texts;
    for (const auto& run : log) texts.push_back(run.text);
    return texts;
  }

  // A replier for page halves: the first half is answered with `high` in
  // byte 1, the second with `low` in byte 2; the other status byte of each
  // reply holds noise that must not be used. Commands are acknowledged.
  static ScriptedHid::Replier PageStatus(std::uint8_t high, std::uint8_t low) {
    // The page status takes its high byte from the first half's reply and its low byte from the
    // second's. A pass that read the wrong byte would pick up 0x99 and fail the expected texts.
    return [=](std::size_t, const Report& w) -> std::optional<Report> {
      if (w[2] != 0x39) return ScriptedHid::Reply(0x20, 0x20);
      return w[13] == 0 ? ScriptedHid::Reply(high, 0x99) : ScriptedHid::Reply(0x99, low);
    };
  }

  // Declaration order matters: the link is built on the device's bus, and the context refers to
  // the link, console and clock, so each must exist before what uses it.
  ScriptedHid hid;
  device::DeviceLink link{hid.bus};
  console::ConsoleLog console;
  // Starts at zero, so the time a test reads is the sum of the pauses the pass made.
  base::VirtualClock clock;
  std::vector<std::pair<int, int>> progress;
  WorkflowContext ctx{link, console, clock, {},
                      [this](int done, int total) { progress.emplace_back(done, total); }};
  std::vector<console::TextRun> log;
};

TEST_F(ProgramFirmwareTest, EmbeddedImageWritesTheExactReportsAndLogsEveryStep) {
  std::vector<base::Clock::TimePoint> writtenAt;
  hid.SetReplier([&](std::size_t i, const Report& w) {
    // Called for each report as it is written, so this records the time of every write.
    writtenAt.push_back(clock.now());
    return ScriptedHid::AllOk(i, w);
  });

  const ProgrammingOutcome outcome = Run(EmbeddedFirmware());

  // One begin command, two halves for each of 161 pages and one end command: 1 + 322 + 1 = 324.
  ASSERT_EQ(hid.Written().size(), 324u);
  EXPECT_EQ(hid.Written(), ExpectedEmbeddedReports());

  std::vector<console::TextRun> expectedLog;
  const console::CharFormat step{false, false, false, console::kYellow, 200, "Arial"};
  expectedLog.push_back({kEnter, step});
  // Pages go upwards, so logged numbers go down: 255 - 84 = 171 to 255 - 243 = 12. Page 255
  // follows as 0.
  for (int n = 171; n >= 12; --n) expectedLog.push_back({PageLogLine(n, "OK OK"), step});
  expectedLog.push_back({PageLogLine(0, "OK OK"), step});
  expectedLog.push_back({kExit, step});
  EXPECT_EQ(log, expectedLog);

  // The only pause is the 100 ms right before the end command.
  EXPECT_EQ(clock.now(), 100ms);
  EXPECT_EQ(std::count(writtenAt.begin(), writtenAt.end(), 0ns), 323);
  EXPECT_EQ(writtenAt.back(), 100ms);

  EXPECT_TRUE(outcome);
  EXPECT_TRUE(outcome.Confirmed());
  EXPECT_EQ(outcome.pages, 161);
  EXPECT_EQ(outcome.pagesConfirmed, 161);

  // One call with 0 before the first page, then one for each confirmed page.
  ASSERT_EQ(progress.size(), 162u);
  EXPECT_EQ(progress.front(), std::make_pair(0, 161));
  EXPECT_EQ(progress[1], std::make_pair(1, 161));
  EXPECT_EQ(progress.back(), std::make_pair(161, 161));
}

TEST_F(ProgramFirmwareTest, SecondRunProgramsTheWholeImageAgain) {
  const EmbeddedFirmware firmware;
  EXPECT_TRUE(Run(firmware).Confirmed());
  EXPECT_TRUE(Run(firmware).Confirmed());
  const auto& written = hid.Written();
  ASSERT_EQ(written.size(), 648u);
  // Compares the first 324 reports with the next 324: a second pass must not skip pages that were
  // already written.
  EXPECT_TRUE(std::equal(written.begin(), written.begin() + 324, written.begin() + 324));
  EXPECT_EQ(log.size(), 2 * 163u);
}

TEST_F(ProgramFirmwareTest, ImageReadOnceProgramsLikeItsText) {
  const auto image = ReadFirmwareImage(*EmbeddedFirmware().Image());
  ASSERT_TRUE(image);
  const ProgrammingOutcome outcome = ProgramFirmware(ctx, *image);
  EXPECT_TRUE(outcome.Confirmed());
  EXPECT_EQ(outcome.pages, 161);
  EXPECT_EQ(hid.Written(), ExpectedEmbeddedReports());
  EXPECT_EQ(log.size(), 163u);
  EXPECT_EQ(clock.now(), 100ms);
  ASSERT_FALSE(progress.empty());
  EXPECT_EQ(progress.back(), std::make_pair(161, 161));
}

TEST_F(ProgramFirmwareTest, LowerCaseImageWritesTheSameReports) {
  std::string lower(*EmbeddedFirmware().Image());
  // The cast to unsigned char is needed because tolower is undefined for negative values other
  // than EOF.
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  EXPECT_TRUE(Run(TextFirmware(lower)).Confirmed());
  EXPECT_EQ(hid.Written(), ExpectedEmbeddedReports());
}

TEST_F(ProgramFirmwareTest, PageLineShowsBothStatusTextsAndOutcomeCountsConfirmedPages) {
  // A page that was not confirmed is red and says so, whatever its texts
  // ("BTLD OK" is the boot loader's, not the page's); the progress counts
  // confirmed pages only, and the first failure names the page and what
  // the device said.
  struct Case {
    std::uint8_t high, low;
    const char* texts;
    int confirmed;
    const char* failure;
  };
  // A page passes with status 0x2020 and also with 0x0020, where the zero high byte has an empty
  // text. Any other status fails. When both halves give the same byte, the failure names it once,
  // as for 0x01 and 0x01.
  const Case cases[] = {
      {0x20, 0x20, "OK OK", 161, ""},
      {0x00, 0x20, " OK", 161, ""},  // two blanks after the bracket
      {0x21, 0x20, " OK", 0, "the device answered status 21 and OK"},  // two bits: no text
      {0x20, 0x02, "OK Image Verify Error", 0, "the device answered OK and Image Verify Error"},
      {0x80, 0x40, "Unknown cmd Error Key Error", 0,
       "the device answered Unknown cmd Error and Key Error"},
      {0x01, 0x01, "BTLD OK BTLD OK", 0, "the device answered BTLD OK"},
      {0x00, 0x00, " ", 0, "the device answered status 00"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.texts);
    log.clear();
    progress.clear();
    hid.SetReplier(PageStatus(c.high, c.low));
    const auto outcome = Run(EmbeddedFirmware());
    ASSERT_EQ(log.size(), 163u);
    // Every page gets the same replies, so a case confirms all 161 pages or none. With none, the
    // last progress call is still the opening one, 0 of 161.
    const bool confirmed = c.confirmed == 161;
    EXPECT_EQ(log[1].text, confirmed ? PageLogLine(171, c.texts) : UnconfirmedLine(171, c.texts));
    EXPECT_EQ(log[1].format.colour, confirmed ? console::kYellow : console::kRed);
    EXPECT_EQ(outcome.pages, 161);
    EXPECT_EQ(outcome.pagesConfirmed, c.confirmed);
    EXPECT_EQ(outcome.Confirmed(), confirmed);
    EXPECT_EQ(progress.back(), std::make_pair(c.confirmed, 161));
    EXPECT_EQ(outcome.firstPageFailure,
              confirmed ? "" : "page 171 was not confirmed: " + std::string(c.failure));
  }
}

TEST_F(ProgramFirmwareTest, OutcomeOfAPageErrorAndOfAKeyErrorWhileThePassGoesOn) {
  // Page 100 (logged as 155) fails its flash verification.
  hid.SetReplier([](std::size_t i, const Report& w) {
    if (w[2] == 0x39 && w[12] == 100 && w[13] == 1) return std::optional(ScriptedHid::Reply(0, 4));
    return ScriptedHid::AllOk(i, w);
  });
  auto outcome = Run(EmbeddedFirmware());
  // Entry 0 is the begin line and page 84 is entry 1, so page 100 is entry 17.
  EXPECT_EQ(log[1 + 100 - 84].text, UnconfirmedLine(155, "OK Flash Verify Error"));
  EXPECT_EQ(outcome.firstPageFailure,
            "page 155 was not confirmed: the device answered OK and Flash Verify Error");
  EXPECT_TRUE(outcome.beginAcknowledged && outcome.endAcknowledged);
  EXPECT_EQ(outcome.pagesConfirmed, 160);
  EXPECT_FALSE(outcome.Confirmed());
  EXPECT_EQ(hid.Written().size(), 324u);

  // The begin command is refused for a wrong key; nothing stops the pass.
  hid.SetReplier([](std::size_t i, const Report& w) {
    if (w[2] == 0x38) return std::optional(ScriptedHid::Reply(0x00, 0x40));
    return ScriptedHid::AllOk(i, w);
  });
  outcome = Run(EmbeddedFirmware());
  // The outcome is true as soon as the pass ran over a usable image; Confirmed() also needs the
  // begin command, the end command and every page acknowledged.
  EXPECT_TRUE(outcome);
  EXPECT_FALSE(outcome.beginAcknowledged);
  EXPECT_TRUE(outcome.endAcknowledged);
  EXPECT_EQ(outcome.pagesConfirmed, 161);
  EXPECT_FALSE(outcome.Confirmed());
  EXPECT_EQ(hid.Written().size(), 648u);

  // Every begin command counts: a refused one is not made good by a later one.
  hid.SetReplier([](std::size_t i, const Report& w) {
    // The index counts all reports since the fixture was made, and setting a replier does not
    // reset it. Two passes wrote 2 * 324 = 648, so 648 is the first begin command of the third.
    if (i == 648) return std::optional(ScriptedHid::Reply(0x00, 0x40));
    return ScriptedHid::AllOk(i, w);
  });
  const std::string begin = sim::CommandLine(0x38);
  outcome = Run(TextFirmware(Join({begin, begin, sim::CommandLine(0x3B)})));
  EXPECT_FALSE(outcome.beginAcknowledged);
  EXPECT_TRUE(outcome.endAcknowledged);
}

// An unanswered half, whichever it is, leaves its page unconfirmed and is
// the pass's failure: a timeout, never a bad reply.
TEST_F(ProgramFirmwareTest, PageWithAnUnansweredHalfIsNotConfirmedAndFailsAsATimeout) {
  // With the first reply lost the status reads 0x0020, which alone would
  // pass for a written page.
  const struct {
    std::uint8_t half;
    const char* texts;
  } cases[] = {{0, "[NO ANSWER] OK"}, {1, "OK [NO ANSWER]"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.texts);
    log.clear();
    hid.SetReplier([half = c.half](std::size_t i, const Report& w) -> std::optional<Report> {
      // Only the low page byte is compared, which is enough as the image has no page above 255.
      if (w[2] == 0x39 && w[12] == 90 && w[13] == half) return std::nullopt;
      return ScriptedHid::AllOk(i, w);
    });
    const auto outcome = Run(EmbeddedFirmware());
    // Not a blank, as a device that answered 0 would show: no answer at all.
    EXPECT_EQ(LogLines()[1 + 90 - 84], UnconfirmedLine(255 - 90, c.texts));
    EXPECT_EQ(log[1 + 90 - 84].format.colour, console::kRed);
    EXPECT_EQ(outcome.firstPageFailure, "page 165 was not confirmed: no answer");
    EXPECT_EQ(outcome.pagesConfirmed, 160);
    EXPECT_FALSE(outcome.Confirmed());
    EXPECT_EQ(outcome.failure.kind, base::Error::Kind::kTimeout) << outcome.failure.text();
  }
}

TEST_F(ProgramFirmwareTest, DeviceThatStopsAnsweringMidPageConfirmsOnlyEarlierPages) {
  // Report 101 is the first half of the 51st page; it is the last answered.
  hid.SetReplier([](std::size_t i, const Report& w) -> std::optional<Report> {
    if (i > 101) return std::nullopt;
    return ScriptedHid::AllOk(i, w);
  });
  const auto outcome = Run(EmbeddedFirmware());
  EXPECT_TRUE(outcome);
  // Silence does not shorten the pass: the remaining pages and the end command are still written.
  EXPECT_EQ(hid.Written().size(), 324u);
  EXPECT_TRUE(outcome.beginAcknowledged);
  EXPECT_FALSE(outcome.endAcknowledged);
  EXPECT_EQ(outcome.pages, 161);
  EXPECT_EQ(outcome.pagesConfirmed, 50);
  EXPECT_FALSE(outcome.Confirmed());
  const auto lines = LogLines();
  ASSERT_EQ(lines.size(), 163u);
  EXPECT_EQ(lines[50], PageLogLine(255 - 133, "OK OK"));
  EXPECT_EQ(lines[51], UnconfirmedLine(255 - 134, "OK [NO ANSWER]"));
  EXPECT_EQ(lines[52], UnconfirmedLine(255 - 135, "[NO ANSWER] [NO ANSWER]"));
  // The bar stops where the device stopped confirming.
  EXPECT_EQ(progress.back(), std::make_pair(50, 161));
  EXPECT_EQ(lines.back(), kExit);
}

TEST_F(ProgramFirmwareTest, ShortOddSkippedAndUnterminatedLines) {
  const std::string begin = sim::CommandLine(0x38);
  const std::string end = sim::CommandLine(0x3B);
  struct Case {
    const char* name;
    std::string text;
    // Bytes from report byte 1 on of each report written; the rest zero.
    std::vector<std::vector<std::uint8_t>> reports;
    std::vector<std::string> log;
  };
  const std::vector<std::uint8_t> beginBytes = {0xFF, 0x38, 0x5A, 0xC3, 0x1E,
                                                0x87, 0x42, 0xB9, 0x6D, 0xF0};
  std::vector<std::uint8_t> endBytes = beginBytes;
  endBytes[1] = 0x3B;
  // Key bytes are taken from the line, not filled in, and what a short line lacks stays zero. An
  // odd last digit makes a byte of its own, so "1" gives 0x01. A line of 8 characters stops the
  // pass, which is why the end command after it is never written.
  const Case cases[] = {
      {"9 characters", Join({"FF38ABCD1"}), {{0xFF, 0x38, 0xAB, 0xCD, 0x01}}, {kEnter}},
      {"lower case", Join({"ff38" + begin.substr(4)}), {beginBytes}, {kEnter}},
      {"8 characters end the pass", Join({begin, "FF38ABCD", end}), {beginBytes}, {kEnter}},
      {"no final line end", Join({begin}) + end, {beginBytes, endBytes}, {kEnter, kExit}},
      {"marker FE and kind 3A skipped",
       Join({"FE" + begin.substr(2), "FF3A" + begin.substr(4),
             "FE" + sim::PageLine(90, sim::FactoryConfigRow()).substr(2), end}),
       {endBytes},
       {kExit}},
  };
  for (const auto& c : cases) {
    // Written reports add up over the cases, so each case compares only those past this mark.
    const std::size_t before = hid.Written().size();
    log.clear();
    EXPECT_TRUE(Run(TextFirmware(c.text))) << c.name;
    std::vector<Report> expected;
    for (const auto& bytes : c.reports) {
      Report r{};
      std::copy(bytes.begin(), bytes.end(), r.begin() + 1);
      expected.push_back(r);
    }
    EXPECT_EQ(std::vector<Report>(hid.Written().begin() + before, hid.Written().end()), expected)
        << c.name;
    EXPECT_EQ(LogTexts(), c.log) << c.name;
  }
}

// 255 - 256 gives -1. The page is still written in two reports and counted, even without a begin
// or end command around it.
TEST_F(ProgramFirmwareTest, PageNumberAboveTheLastPageLogsANegativeNumber) {
  const auto outcome = Run(TextFirmware(Join({sim::PageLine(256, sim::FactoryConfigRow())})));
  EXPECT_EQ(LogTexts(), std::vector<std::string>{PageLogLine(-1, "OK OK")});
  EXPECT_EQ(hid.Written().size(), 2u);
  EXPECT_EQ(outcome.pages, 1);
}

TEST_F(ProgramFirmwareTest, MissingEmptyOrDamagedImageSendsNothingAndLogsTheError) {
  std::string damaged(*EmbeddedFirmware().Image());
  // The begin command takes 20 digits and its line end 2, so offset 22 starts the first page line.
  // Swapping 0 and 1 keeps the character a valid digit, so only the page check can refuse it.
  damaged[22 + 40] = damaged[22 + 40] == '0' ? '1' : '0';  // a data digit of the first page
  struct Case {
    const char* name;
    std::optional<std::string> text;
  };
  // The image is checked in full before the first report goes out: in the damaged case a good
  // begin command comes first and still isn't sent. The overlong line has the FE marker, which a
  // pass would skip, yet it spoils the image too.
  const Case cases[] = {
      {"missing", std::nullopt},
      {"empty", ""},
      {"line ends only", "\r\n"},
      {"page check wrong", damaged},
      {"not a digit", Join({sim::CommandLine(0x38) + "X"})},
      {"line too long", Join({"FE" + std::string(510, '0')})},
  };
  for (const auto& c : cases) {
    log.clear();
    progress.clear();
    const auto outcome = Run(TextFirmware(c.text));
    EXPECT_FALSE(outcome) << c.name;
    EXPECT_FALSE(outcome.imageFound || outcome.Confirmed()) << c.name;
    EXPECT_EQ(log, (std::vector<console::TextRun>{
                       {kNoFirmware, {true, false, false, console::kRed, 300, "Arial"}}}))
        << c.name;
    // Not even the opening call with 0 pages is made.
    EXPECT_TRUE(progress.empty()) << c.name;
  }
  // Checked once after the loop, as reports of all cases would have gathered here.
  EXPECT_TRUE(hid.Written().empty());
}

}  // namespace
