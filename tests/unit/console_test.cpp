#include <gtest/gtest.h>

#include <latch>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "console/ccx_rich_edit_ctrl.h"
#include "console/notice.h"

using namespace vantrel::console;

TEST(Console, EachTextKeepsItsOwnFormatAndLinesContinueWithoutLineEnd) {
  CCXRichEditCtrl console;
  console.Append("Your device firmware version is ", kGreen);
  console.Append("0.0.6.0\r\n", kCyan, true);
  console.Append("Upgrade Program will not terminated.\r\n", kYellow, true, kLargeHeight);
  console.AppendText("", true, false, false, kRed, 400, "Arial");

  const auto runs = console.Snapshot();
  ASSERT_EQ(runs.size(), 3u);
  EXPECT_EQ(runs[0].format, (CharFormat{false, false, false, kGreen, 200, "Arial"}));
  EXPECT_EQ(runs[1].format, (CharFormat{true, false, false, kCyan, 200, "Arial"}));
  EXPECT_EQ(runs[2].format.height, 300);
  EXPECT_EQ(console.Text(),
            "Your device firmware version is 0.0.6.0\r\nUpgrade Program will not terminated.\r\n");
}

TEST(Console, ClearEmptiesAndListenersHearEveryChangeInOrder) {
  CCXRichEditCtrl console;
  std::vector<std::string> heard;
  const auto id = console.AddListener([&](const ConsoleEvent& e) {
    heard.push_back(e.kind == ConsoleEvent::Kind::kClear ? "<clear>" : e.run.text);
  });
  console.Append("a\r\n", kGreen);
  console.Append("b\r\n", kGreen);  // same format: joins the run, still heard alone
  console.Clear();
  console.RemoveListener(id);
  console.Append("c\r\n", kGreen);

  EXPECT_EQ(heard, (std::vector<std::string>{"a\r\n", "b\r\n", "<clear>"}));
  EXPECT_EQ(console.Text(), "c\r\n");
}

TEST(Console, FaceIsLimitedTo31Characters) {
  CCXRichEditCtrl console;
  console.AppendText("x", false, false, false, kWhite, 200, std::string(40, 'F'));
  EXPECT_EQ(console.Snapshot()[0].format.face, std::string(31, 'F'));
}

TEST(Console, AppendsFromTwoThreadsNeverMixInsideALine) {
  CCXRichEditCtrl console;
  const std::string lineA = std::string(200, 'a') + "\r\n";
  const std::string lineB = std::string(200, 'b') + "\r\n";
  auto writer = [&](const std::string& line, COLORREF colour) {
    for (int i = 0; i < 500; ++i) console.Append(line, colour);
  };
  std::thread a(writer, lineA, kGreen);
  std::thread b(writer, lineB, kRed);
  a.join();
  b.join();

  const std::string text = console.Text();
  ASSERT_EQ(text.size(), 1000 * lineA.size());
  for (std::size_t pos = 0; pos < text.size(); pos += lineA.size()) {
    const std::string line = text.substr(pos, lineA.size());
    EXPECT_TRUE(line == lineA || line == lineB) << "torn line at " << pos;
  }
  for (const auto& run : console.Snapshot())
    EXPECT_EQ(run.text.find(run.format.colour == kGreen ? 'b' : 'a'), std::string::npos);
}

TEST(Console, ALineHeldAcrossSeveralAppendsIsNeverBrokenByAnotherThread) {
  // A label and its value in another format, as the workflows log them,
  // from two threads at once; a third thread's clears wait for whole lines
  // too.
  CCXRichEditCtrl console;
  std::vector<std::string> lines;
  std::string open;
  console.AddListener([&](const ConsoleEvent& e) {
    if (e.kind == ConsoleEvent::Kind::kClear) {
      EXPECT_EQ(open, "") << "a clear broke into a line";
      return;
    }
    open += e.run.text;
    if (open.ends_with("\r\n")) lines.push_back(std::exchange(open, {}));
  });
  std::latch start(3);
  auto writer = [&](const std::string& label, const std::string& value) {
    start.arrive_and_wait();
    for (int i = 0; i < 2000; ++i) {
      const auto line = console.HoldLine();
      console.Append(label, kGreen);
      console.Append(value, kCyan, true);
    }
  };
  std::thread a(writer, "Your device firmware version is ", "0.0.6.0\r\n");
  std::thread b(writer, "Your device type is ", "PV4-STANDARD\r\n");
  std::thread c([&] {
    start.arrive_and_wait();
    for (int i = 0; i < 200; ++i) console.Clear();
  });
  a.join();
  b.join();
  c.join();

  ASSERT_EQ(lines.size(), 4000u);
  for (const auto& line : lines)
    EXPECT_TRUE(line == "Your device firmware version is 0.0.6.0\r\n" ||
                line == "Your device type is PV4-STANDARD\r\n")
        << "torn line: " << line;
}

TEST(Notice, TenLinesWithTheirColoursAndWeights) {
  CCXRichEditCtrl console;
  std::vector<TextRun> appended;
  console.AddListener([&](const ConsoleEvent& e) { appended.push_back(e.run); });
  ShowNotice(console);

  const std::string rule(64, '=');
  const std::vector<std::tuple<std::string, COLORREF, bool>> expected = {
      {rule + "\r\n", kGreen, false},
      {"NOTICE:\r\n", kRed, true},
      {"(1)Must close the main test program.\r\n", kYellow, false},
      {"(2)After successes upgraded must close this app and re-plug USB cable.\r\n", kYellow, false},
      {"(3)NO NOT re-upgrade firmware.\r\n", kYellow, false},
      {"(4)When the program prompts the need to enter the application mode,\r\n", kYellow, false},
      {"   and the title bar tips is boot loader mode, and the software that re-plug\r\n", kYellow,
       false},
      {"   USB cable suggested,in this case please re-plug in the USB device.\r\n", kYellow, false},
      {rule + "\r\n", kGreen, false},
      {"\r\n", kYellowGreen, true},
  };
  ASSERT_EQ(appended.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const auto& [text, colour, bold] = expected[i];
    EXPECT_EQ(appended[i].text, text) << i;
    EXPECT_EQ(appended[i].format, (CharFormat{bold, false, false, colour, 200, "Arial"})) << i;
  }
}
