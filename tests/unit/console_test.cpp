/*
 * Follows coloured text from the log that stores it to a view that shows it. ConsoleLog keeps runs
 * of text, each with one format, and tells its listeners of every append and clear. PendingChanges
 * gathers those events until a view takes them as one batch, and its Add tells the caller when a
 * new hand-off has to be asked for. Several tests run real threads against one log, to show that
 * lines stay whole and that none is lost on the way to the view.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "console/console_log.h"
#include "console/notice.h"
#include "console/pending_changes.h"

using namespace vantrel::console;

TEST(Console, EachTextKeepsItsOwnFormatAndLinesContinueWithoutLineEnd) {
  ConsoleLog console;
  console.Append("Your device firmware version is ", kGreen);
  console.Append("0.0.6.0\r\n", kCyan, true);
  console.Append("Upgrade Program will not terminated.\r\n", kYellow, true, kLargeHeight);
  // An empty text leaves no run, even in a format not used before: four appends give the three
  // runs counted below.
  console.AppendText("", true, false, false, kRed, 400, "Arial");

  const auto runs = console.Snapshot();
  ASSERT_EQ(runs.size(), 3u);
  // The height 200 and the face Arial were not passed to Append; they are what it uses when the
  // caller names none.
  EXPECT_EQ(runs[0].format, (CharFormat{false, false, false, kGreen, 200, "Arial"}));
  EXPECT_EQ(runs[1].format, (CharFormat{true, false, false, kCyan, 200, "Arial"}));
  EXPECT_EQ(runs[2].format.height, 300);
  EXPECT_EQ(console.Text(),
            "Your device firmware version is 0.0.6.0\r\nUpgrade Program will not terminated.\r\n");
}

TEST(Console, ClearEmptiesAndListenersHearEveryChangeInOrder) {
  ConsoleLog console;
  std::vector<std::string> heard;
  const auto id = console.AddListener([&](const ConsoleEvent& e) {
    heard.push_back(e.kind == ConsoleEvent::Kind::kClear ? "<clear>" : e.run.text);
  });
  console.Append("a\r\n", kGreen);
  console.Append("b\r\n", kGreen);  // same format: joins the run, still heard alone
  console.Clear();
  // From here the log changes without the listener being told, so "c" is in the text but not among
  // what was heard.
  console.RemoveListener(id);
  console.Append("c\r\n", kGreen);

  EXPECT_EQ(heard, (std::vector<std::string>{"a\r\n", "b\r\n", "<clear>"}));
  EXPECT_EQ(console.Text(), "c\r\n");
}

TEST(Console, FaceIsLimitedTo31Characters) {
  ConsoleLog console;
  // A name that is too long is cut, not refused: of 40 letters the first 31 stay, and the text is
  // still appended.
  console.AppendText("x", false, false, false, kWhite, 200, std::string(40, 'F'));
  EXPECT_EQ(console.Snapshot()[0].format.face, std::string(31, 'F'));
}

TEST(Console, AppendsFromTwoThreadsNeverMixInsideALine) {
  ConsoleLog console;
  // Both lines are 202 bytes long, so whatever order the threads take, a line starts at each
  // multiple of 202. The 500 lines of each thread make 202,000 bytes in all.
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
  // How many runs there are depends on how the threads took turns, since neighbours of one format
  // join. What must hold is that no green run has a "b" in it and no red run an "a".
  for (const auto& run : console.Snapshot())
    EXPECT_EQ(run.text.find(run.format.colour == kGreen ? 'b' : 'a'), std::string::npos);
}

TEST(Console, ALineHeldAcrossSeveralAppendsIsNeverBrokenByAnotherThread) {
  // A label and its value in another format, as the workflows log them,
  // from two threads at once; a third thread's clears wait for whole lines
  // too.
  ConsoleLog console;
  // The listener changes these two without a lock of its own, although three threads cause the
  // events. It counts on the log to call it for one event at a time.
  std::vector<std::string> lines;
  std::string open;
  console.AddListener([&](const ConsoleEvent& e) {
    if (e.kind == ConsoleEvent::Kind::kClear) {
      EXPECT_EQ(open, "") << "a clear broke into a line";
      return;
    }
    open += e.run.text;
    // A label has no line end, so it stays open until its value arrives. The exchange hands over
    // the finished line and empties the string for the next one.
    if (open.ends_with("\r\n")) lines.push_back(std::exchange(open, {}));
  });
  // The three start together. (A mutex and a condition variable, not
  // std::latch: under Wine the MinGW build's latch now and then missed its
  // wake-up and hung.)
  std::mutex startMutex;
  std::condition_variable started;
  int waiting = 3;
  // The last thread to arrive brings the count to zero, wakes the others and passes its own wait
  // at once. The count is tested under the lock, so a thread can not miss the wake-up between its
  // test and its sleep.
  const auto arriveAndWait = [&] {
    std::unique_lock lock(startMutex);
    if (--waiting == 0) started.notify_all();
    started.wait(lock, [&] { return waiting == 0; });
  };
  auto writer = [&](const std::string& label, const std::string& value) {
    arriveAndWait();
    for (int i = 0; i < 2000; ++i) {
      // The hold needs a name: it lasts until the end of the loop body and so covers both appends,
      // while an unnamed one would end with this statement. Without it the other thread's text
      // could land between label and value.
      const auto line = console.HoldLine();
      console.Append(label, kGreen);
      console.Append(value, kCyan, true);
    }
  };
  std::thread a(writer, "Your device firmware version is ", "0.0.6.0\r\n");
  std::thread b(writer, "Your device type is ", "PV4-STANDARD\r\n");
  std::thread c([&] {
    arriveAndWait();
    for (int i = 0; i < 200; ++i) console.Clear();
  });
  a.join();
  b.join();
  c.join();

  // Two writers of 2000 lines each. The lines are counted as they are heard, because the clears
  // remove an unknown number of them from the log itself.
  ASSERT_EQ(lines.size(), 4000u);
  for (const auto& line : lines)
    EXPECT_TRUE(line == "Your device firmware version is 0.0.6.0\r\n" ||
                line == "Your device type is PV4-STANDARD\r\n")
        << "torn line: " << line;
}

// Height and face are left at the defaults of CharFormat, as in the expected runs below, so cases
// differ by colour and bold alone.
ConsoleEvent AppendOf(std::string text, COLORREF colour, bool bold = false) {
  return {ConsoleEvent::Kind::kAppend, {std::move(text), CharFormat{bold, false, false, colour}}};
}

const ConsoleEvent kClearEvent{ConsoleEvent::Kind::kClear, {}};

TEST(PendingChanges, ABatchKeepsTheLastClearAndJoinsTextsOfOneFormat) {
  using Batch = PendingChanges::Batch;
  const TextRun green{"a\r\nb\r\n", CharFormat{false, false, false, kGreen}};
  // A batch is a clear flag and the runs that follow the clear. Texts waiting before a clear are
  // dropped, as the view would erase them at once; with two clears the texts between them go as
  // well. An empty text does not part its neighbours: "a" and "b" still join across an empty red
  // one.
  const struct {
    const char* what;
    std::vector<ConsoleEvent> events;
    Batch expected;
  } cases[] = {
      {"nothing", {}, {}},
      {"one format", {AppendOf("a\r\n", kGreen), AppendOf("b\r\n", kGreen)}, {false, {green}}},
      {"a label and its value",
       {AppendOf("is ", kGreen), AppendOf("1.5\r\n", kCyan, true), AppendOf("ok\r\n", kGreen)},
       {false,
        {{"is ", CharFormat{false, false, false, kGreen}},
         {"1.5\r\n", CharFormat{true, false, false, kCyan}},
         {"ok\r\n", CharFormat{false, false, false, kGreen}}}}},
      {"same colour, bold apart",
       {AppendOf("a", kRed), AppendOf("b", kRed, true)},
       {false,
        {{"a", CharFormat{false, false, false, kRed}},
         {"b", CharFormat{true, false, false, kRed}}}}},
      {"an empty text", {AppendOf("a\r\n", kGreen), AppendOf("", kRed), AppendOf("b\r\n", kGreen)},
       {false, {green}}},
      {"texts before a clear",
       {AppendOf("gone\r\n", kRed), kClearEvent, AppendOf("a\r\n", kGreen),
        AppendOf("b\r\n", kGreen)},
       {true, {green}}},
      {"two clears", {AppendOf("gone\r\n", kRed), kClearEvent, AppendOf("gone", kRed), kClearEvent},
       {true, {}}},
  };
  for (const auto& c : cases) {
    PendingChanges pending;
    for (const ConsoleEvent& event : c.events) pending.Add(event);
    EXPECT_EQ(pending.Take(), c.expected) << c.what;
    // Taking resets the clear flag along with the runs; a flag left set would make the view erase
    // what it had just shown.
    EXPECT_EQ(pending.Take(), Batch{}) << c.what << ": taken once";
  }
}

TEST(PendingChanges, OnlyTheFirstChangeAfterATakeAsksForAHandOff) {
  PendingChanges pending;
  EXPECT_TRUE(pending.Add(AppendOf("a", kGreen)));
  EXPECT_FALSE(pending.Add(AppendOf("b", kGreen)));
  // The clear drops the waiting "a" and "b", yet asks for nothing: the hand-off asked for by "a"
  // has not been taken and will bring the clear along.
  EXPECT_FALSE(pending.Add(kClearEvent));
  pending.Take();
  EXPECT_TRUE(pending.Add(kClearEvent));
  EXPECT_FALSE(pending.Add(AppendOf("c", kRed)));
}

TEST(PendingChanges, EveryLineReachesTheViewThroughTheHandOffsAsked) {
  // A worker appends while the view's thread takes one batch per hand-off
  // asked for: once those have run, nothing is left waiting and the view
  // shows the model's text.
  ConsoleLog console;
  PendingChanges pending;
  // A count of hand-offs asked and not yet taken. (Not
  // std::counting_semaphore, for the reason given at std::latch above.)
  struct {
    std::mutex mutex;
    std::condition_variable posted;
    int count = 0;
    void release() {
      {
        // The count changes under the lock, so the waiting thread can not find it zero and then
        // fall asleep just after the notification.
        std::lock_guard lock(mutex);
        ++count;
      }
      posted.notify_one();
    }
    // Each return uses up one release, and releases made before anyone waits are kept in the
    // count, so no hand-off is lost while the view is busy.
    void acquire() {
      std::unique_lock lock(mutex);
      posted.wait(lock, [&] { return count > 0; });
      --count;
    }
  } handOffs;
  std::atomic<int> asked = 0;
  std::atomic<int> taken = 0;
  std::atomic<bool> stop = false;
  console.AddListener([&](const ConsoleEvent& event) {
    // False means that a hand-off is already on its way, and the batch it takes will hold this
    // event too.
    if (!pending.Add(event)) return;
    ++asked;
    handOffs.release();
  });
  std::string shown;
  std::thread view([&] {
    for (;;) {
      handOffs.acquire();
      if (stop) return;
      const PendingChanges::Batch batch = pending.Take();
      // The clear comes before the batch's texts, so erasing after adding them would lose lines
      // that belong on the view.
      if (batch.clear) shown.clear();
      for (const TextRun& run : batch.runs) shown += run.text;
      // Counted only once the text is in place, so when the main thread sees as many taken as
      // asked, the last batch has been shown in full.
      ++taken;
    }
  });
  for (int i = 0; i < 5000; ++i) {
    // Clears come at 999, 1999 and so on up to 4999, each just before that round's append. The
    // last one leaves the line of page 4999 alone in the log, and the view must end with the same
    // single line. Every third line is red, so batches hold runs of both colours.
    if (i % 1000 == 999) console.Clear();
    console.Append(">Program page.[" + std::to_string(i) + "] OK OK\r\n", i % 3 ? kYellow : kRed);
  }
  while (taken < asked) std::this_thread::yield();
  // With nothing left to take, the view sleeps in acquire and would not notice the flag. The extra
  // release wakes it, and the flag must be set before that, or the view would take an empty batch
  // and go back to sleep.
  stop = true;
  handOffs.release();
  view.join();
  EXPECT_EQ(shown, console.Text());
}

TEST(Notice, TenLinesWithTheirColoursAndWeights) {
  ConsoleLog console;
  std::vector<TextRun> appended;
  // Collected from the events and not from a snapshot, where the six yellow lines in a row would
  // join into one run.
  console.AddListener([&](const ConsoleEvent& e) { appended.push_back(e.run); });
  ShowNotice(console);

  const std::string rule(64, '=');
  // Texts are compared byte for byte, with the leading spaces of the continued lines, so a change
  // to the notice has to be made here too.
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
  // Stops the test on a wrong number of lines, since the loop indexes both lists by the expected
  // count.
  ASSERT_EQ(appended.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const auto& [text, colour, bold] = expected[i];
    EXPECT_EQ(appended[i].text, text) << i;
    EXPECT_EQ(appended[i].format, (CharFormat{bold, false, false, colour, 200, "Arial"})) << i;
  }
}
