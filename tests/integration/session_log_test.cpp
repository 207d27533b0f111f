// The session log: over whole jobs of the dialog on the emulated device, on
// simulated time, and the log on its own.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "app/dialog_core.h"
#include "app/session_log.h"
#include "base/file_faults.h"
#include "base/local_time.h"
#include "base/clock.h"
#include "console/palette.h"
#include "sim/sim_bus.h"
#include "sim/sim_device.h"
#include "support/recording_view.h"
#include "support/temp_dir.h"

namespace vantrel {
namespace {

// 2026-12-16T04:30:12+01:00: a date, a time and the offset from UTC.
constexpr std::size_t kStampLength = 25;
// Matches character by character against the shape: d stands for a digit, the plus for either
// sign, the rest for itself. Equal lengths are checked first, which keeps the index valid. Ranges
// are not checked, so month 99 would pass.
bool IsTimestamp(const std::string& text) {
  static const std::string kShape = "dddd-dd-ddTdd:dd:dd+dd:dd";
  if (text.size() != kShape.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    const bool ok = kShape[i] == 'd' ? (c >= '0' && c <= '9')
                    : kShape[i] == '+' ? (c == '+' || c == '-')
                                       : c == kShape[i];
    if (!ok) return false;
  }
  return true;
}

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using std::chrono::system_clock;

// Noon of a fixed day, local time: far from midnight, so that a job's
// simulated minutes stay on the one day's file.
system_clock::time_point FixedNoon() {
  // tm counts years from 1900 and months from 0, so 11 is December. The -1 lets mktime find out by
  // itself whether summer time applies. The result depends on the machine's time zone, which is
  // why expected stamps are computed and not written out.
  std::tm local{};
  local.tm_year = 2026 - 1900;
  local.tm_mon = 11;
  local.tm_mday = 16;
  local.tm_hour = 12;
  local.tm_isdst = -1;
  return system_clock::from_time_t(std::mktime(&local));
}

// Binary mode keeps a '\r' before the line end in the text, where a comparison would show it. A
// last line without '\n' counts too, and a file that can not be opened gives no lines.
std::vector<std::string> ReadLines(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::vector<std::string> lines;
  for (std::string line; std::getline(file, line);) lines.push_back(line);
  return lines;
}

// Each console line as the console showed it, cleared or not: the runs of
// every append joined, split at "\r\n"; and the yellow lines apart.
class ConsoleRecorder {
 public:
  // Records from here on, so it has to be called before the lines that matter are written. The
  // listener holds this object's address: the recorder must outlive the console or at least its
  // last event.
  void Attach(console::ConsoleLog& console) {
    console.AddListener([this](const console::ConsoleEvent& event) {
      if (event.kind != console::ConsoleEvent::Kind::kAppend) return;
      std::lock_guard lock(mutex_);
      text_ += event.run.text;
      // The run is kept whole, its "\r\n" included, unlike the text that Lines gives back.
      if (event.run.format.colour == console::kYellow) yellow_.push_back(event.run.text);
    });
  }
  std::vector<std::string> Lines() {
    std::lock_guard lock(mutex_);
    std::vector<std::string> lines;
    // Text behind the last "\r\n" is left out, so a line still being written does not show up.
    for (std::size_t from = 0, end; (end = text_.find("\r\n", from)) != std::string::npos;
         from = end + 2)
      lines.push_back(text_.substr(from, end - from));
    return lines;
  }
  std::vector<std::string> Yellow() {
    std::lock_guard lock(mutex_);
    return yellow_;
  }

 private:
  std::mutex mutex_;
  std::string text_;
  std::vector<std::string> yellow_;
};

// A dialog with a session log on an emulated device; the log's time is the
// fixed noon plus the simulated time.
class SessionLogTest : public ::testing::Test {
 protected:
  // Makes the backup directory alone. The log's directory is left for the session log to make,
  // which lets a test check its access rights or put a regular file in its way.
  void SetUp() override { fs::create_directories(root / "backup"); }
  void TearDown() override { dialog.reset(); }

  // The version holds one digit in each four bits: 0x0015 is 0.0.1.5. The new device is made
  // before the pointer lets go of an earlier one.
  void Plug(std::uint16_t version = 0x0015) {
    sim::SimDeviceOptions options;
    options.personality = sim::Personality::kApplication;
    options.version = version;
    options.deviceType = "PV4-STANDARD";
    device = std::make_unique<sim::SimDevice>(bus, options);
  }
  // Ends a running dialog first, since its console's listener points at the recorder replaced
  // next. The new recorder is attached before OnInitDialog, so that the start-up lines are
  // recorded too. Called twice in a test, it stands for a second program on the same device and
  // directories.
  app::DialogCore& Start() {
    dialog.reset();
    recorder = std::make_unique<ConsoleRecorder>();
    app::DialogSettings settings;
    settings.backupDirectory = root / "backup";
    settings.sessionLogDirectory = logDir;
    // Real time plays no part: at 90 simulated seconds the log reads 12:01:30. The function refers
    // to the fixture's clock, which outlives the dialog.
    settings.wallClock = [this] {
      return noon + std::chrono::duration_cast<system_clock::duration>(clock.now());
    };
    dialog = std::make_unique<app::DialogCore>(bus, view, clock, device::LinkSettings{}, settings);
    recorder->Attach(dialog->Console());
    dialog->OnInitDialog();
    return *dialog;
  }
  // Names the file of noon's day, so it finds the log only while the simulated time stays under
  // twelve hours.
  fs::path LogFile() const { return logDir / app::SessionLogFileName(noon); }

  // The log's lines without their times; checks that every line has a
  // time of the form 2026-12-16T04:30:12+01:00 and that the times never go
  // back.
  std::vector<std::string> LogTexts() {
    std::vector<std::string> texts;
    std::string last;
    for (const std::string& line : ReadLines(LogFile())) {
      const std::string stamp = line.substr(0, kStampLength);
      // The length is tested before the character behind the stamp is read, so a short line is
      // reported and skipped rather than indexed past its end.
      if (!IsTimestamp(stamp) || line.size() <= kStampLength || line[kStampLength] != ' ') {
        ADD_FAILURE() << "line without its time: " << line;
        continue;
      }
      // Stamps of equal width and equal offset sort as text in the order of time. Equal stamps are
      // allowed, as they count whole seconds.
      EXPECT_GE(stamp, last) << line;
      last = stamp;
      texts.push_back(line.substr(kStampLength + 1));
    }
    return texts;
  }

  // Members are destroyed from the last to the first: the dialog goes before the recorder its
  // listener points at, and before the view, bus and clock it was given. Keep that order when
  // adding members.
  const system_clock::time_point noon = FixedNoon();
  base::VirtualClock clock;
  sim::SimBus bus{clock};
  std::unique_ptr<sim::SimDevice> device;
  testing::RecordingView view;
  testing::TempDir scratch{"vantrel-sessionlog"};
  fs::path root = scratch.path();
  fs::path logDir = root / "state" / "vantrel";
  std::unique_ptr<ConsoleRecorder> recorder;
  std::unique_ptr<app::DialogCore> dialog;
};

std::vector<std::string> Join(std::initializer_list<std::vector<std::string>> parts) {
  std::vector<std::string> all;
  for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

TEST_F(SessionLogTest, WholeUpgradeLogsEveryConsoleLineOnceInOrderWithItsJob) {
  Plug(0x0015);
  app::DialogCore& dlg = Start();
  const std::vector<std::string> startUp = recorder->Lines();
  ASSERT_FALSE(startUp.empty());
  const auto startTime = clock.now();

  dlg.Run(app::Workflow::kUpgrade);
  ASSERT_EQ(dlg.LastResult().outcome, upgrade::WorkflowOutcome::kCompleted);
  const std::vector<std::string> all = recorder->Lines();
  // The recorder's text only grows, so what stands behind the start-up lines is the job's own
  // output.
  const std::vector<std::string> job(all.begin() + static_cast<long>(startUp.size()), all.end());
  EXPECT_GT(clock.now() - startTime, 1s) << "the job took no simulated time";
  // The job's frame cleared the start-up lines from the console; the log
  // keeps them.
  EXPECT_EQ(dlg.Console().Text().find(startUp.front()), std::string::npos);

  // Fixes the whole order: start-up lines, the job's header, the device found, the job's console
  // lines, then the device as last read and the verdict. One line too many, doubled or out of
  // place fails it.
  EXPECT_EQ(LogTexts(),
            Join({startUp,
                  {"==== vantrel " + app::ReleaseText() + ": upgrade ====",
                   "device found: personality PelionV4 (application mode); backup directory: " +
                       (root / "backup").string()},
                  job,
                  {"device as last read: version 0.0.6.0, type PV4-STANDARD",
                   "==== PASSED: 0.0.1.5 -> 0.0.6.0, configuration restored ===="}}));
  // The times are the job's: the first and the last line lie as far apart
  // as the job took.
  const auto lines = ReadLines(LogFile());
  EXPECT_EQ(lines.front().substr(0, 25), base::LocalTimestamp(noon));
  EXPECT_NE(lines.back().substr(0, 25), lines.front().substr(0, 25));

#ifndef _WIN32
  // On Windows the folder's access list, taken by the file, decides.
  struct stat file {}, dir {};
  ASSERT_EQ(::stat(LogFile().c_str(), &file), 0);
  ASSERT_EQ(::stat(logDir.c_str(), &dir), 0);
  // The mask takes off the file type, leaving the access bits: read and write for the owner alone,
  // and for the directory entering as well.
  EXPECT_EQ(file.st_mode & 0777, 0600u);
  EXPECT_EQ(dir.st_mode & 0777, 0700u);
#endif
}

TEST_F(SessionLogTest, ASecondProgramAppendsItsJobsToTheSameDay) {
  Plug(0x0015);
  Start().Run(app::Workflow::kUpgrade);
  dialog.reset();  // the first program ends
  const std::vector<std::string> first = LogTexts();

  app::DialogCore& second = Start();
  second.Run(app::Workflow::kVersionQuery);
  second.Run(app::Workflow::kVersionQuery);
  dialog.reset();

  const std::vector<std::string> texts = LogTexts();
  ASSERT_GT(texts.size(), first.size());
  // The check before this one makes texts the longer list, so equal does not run past its end.
  EXPECT_TRUE(std::equal(first.begin(), first.end(), texts.begin())) << "earlier lines changed";
  std::vector<std::string> headers, verdicts;
  for (const std::string& text : texts) {
    if (text.starts_with("==== vantrel ")) headers.push_back(text);
    if (text.starts_with("==== PASSED") || text.starts_with("==== FAILED") ||
        text.starts_with("==== ENDED EARLY") || text.starts_with("==== INFO"))
      verdicts.push_back(text);
  }
  const std::string release = app::ReleaseText();
  EXPECT_EQ(headers, (std::vector<std::string>{"==== vantrel " + release + ": upgrade ====",
                                               "==== vantrel " + release + ": version ====",
                                               "==== vantrel " + release + ": version ===="}));
  EXPECT_EQ(verdicts.back(), "==== INFO: runs 0.0.6.0, the version this program carries, type PV4-STANDARD ====");
}

TEST_F(SessionLogTest, JobWithoutADeviceEndsEarlyInTheLog) {
  // Plug is not called, so the bus has no device.
  app::DialogCore& dlg = Start();
  dlg.Run(app::Workflow::kVersionQuery);
  const std::vector<std::string> texts = LogTexts();
  // Keeps the indexes counted from the end valid. The last three lines are the device, the reason
  // and the verdict, in that order.
  ASSERT_GE(texts.size(), 4u);
  EXPECT_NE(std::find(texts.begin(), texts.end(),
                      "device found: no device; backup directory: " + (root / "backup").string()),
            texts.end());
  EXPECT_EQ(texts[texts.size() - 3], "device as last read: version not read, type not read");
  EXPECT_EQ(texts[texts.size() - 2], "reason: not found: no PelionBootloader device");
  EXPECT_TRUE(texts.back().starts_with("==== ENDED EARLY: ")) << texts.back();
}

TEST_F(SessionLogTest, UnwritableDirectoryGivesOneYellowLineAndTheJobCompletes) {
  // Under a regular file no directory can be made, whoever runs the test.
  std::ofstream(root / "state") << "not a directory";
  Plug(0x0015);
  app::DialogCore& dlg = Start();
  dlg.Run(app::Workflow::kUpgrade);
  dlg.Run(app::Workflow::kVersionQuery);

  // A log that can not be written must not stop the work: both jobs run, and the last one gives
  // its verdict as usual.
  EXPECT_EQ(dlg.LastResult().outcome, upgrade::WorkflowOutcome::kCompleted);
  ASSERT_TRUE(view.Verdict());
  EXPECT_EQ(view.Verdict()->kind, app::JobVerdict::Kind::kInformation);
  std::vector<std::string> failures;
  for (const std::string& text : recorder->Yellow())
    if (text.find("session log") != std::string::npos) failures.push_back(text);
  // Two jobs ran and many lines went unlogged, yet the failure is said once.
  ASSERT_EQ(failures.size(), 1u);
  EXPECT_EQ(failures[0],
            "The session log can not be written: " + logDir.string() + ": Not a directory.\r\n");
}

// A backup directory on a disk that is full or read-only: the console, the
// job's reason and the session log all say why in the system's words.
TEST_F(SessionLogTest, FileThatCanNotBeWrittenSaysWhyEverywhere) {
  const fs::path backup = root / "backup";
  struct Case {
    const char* name;
    base::FileOperation operation;
    int error;
    int first;
    std::vector<std::string> lines;  // on the console, one after the other
  };
  const std::string full = std::strerror(ENOSPC);
  // The number picks the operation at which the fault begins. The first write goes to
  // membuff.journal; with 2 the journal gets through and membuff.bin fails, so the same error ends
  // the job at a later step with other console lines.
  const Case cases[] = {
      {"the record's first write", base::FileOperation::kWrite, ENOSPC, 1,
       {"The upgrade record can not be written (can not write " +
        (backup / "membuff.journal").string() + ": " + full + ")."}},
      {"the backup's write", base::FileOperation::kWrite, ENOSPC, 2,
       {">Save MCU flash block memory is Error",
        ">can not write " + (backup / "membuff.bin").string() + ": " + full}},
      {"a read-only file system", base::FileOperation::kCreate, EROFS, 2,
       {">Create buffer file is Error.", ">can not create " + (backup / "membuff.bin").string()}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case reads its own log only; lines of an earlier case could otherwise satisfy the
    // search for the reason.
    fs::remove_all(logDir);
    Plug(0x0015);
    app::DialogCore& dlg = Start();
    // Set after the start and cleared right after the job, so that only the job meets the fault,
    // not the start-up or the checks.
    base::FailFileOperation(c.operation, c.error, c.first, base::kEvery, backup);
    dlg.Run(app::Workflow::kUpgrade);
    base::ClearFileFaults();
    const std::string why = std::strerror(c.error);

    const std::vector<std::string> lines = recorder->Lines();
    const auto first = std::find_if(lines.begin(), lines.end(), [&](const std::string& line) {
      return line.starts_with(c.lines.front());
    });
    ASSERT_NE(first, lines.end());
    // Makes sure that as many lines follow the first match as the case expects, before they are
    // indexed.
    ASSERT_GE(static_cast<std::size_t>(lines.end() - first), c.lines.size());
    for (std::size_t i = 0; i < c.lines.size(); ++i)
      EXPECT_TRUE(first[static_cast<long>(i)].starts_with(c.lines[i])) << first[static_cast<long>(i)];
    // The read-only case leaves the system's words out of its expected line, so they are looked
    // for here.
    EXPECT_NE(first[static_cast<long>(c.lines.size()) - 1].find(why), std::string::npos);

    const upgrade::WorkflowResult& result = dlg.LastResult();
    EXPECT_EQ(result.outcome, upgrade::WorkflowOutcome::kEndedEarly);
    EXPECT_EQ(result.cause.kind, base::Error::Kind::kIo);
    EXPECT_NE(result.reason.find(why), std::string::npos) << result.reason;
    EXPECT_EQ(device->personality(), sim::Personality::kApplication) << "the device was not changed";
    const std::vector<std::string> texts = LogTexts();
    EXPECT_NE(std::find(texts.begin(), texts.end(), "reason: I/O error: " + result.cause.detail),
              texts.end());
    EXPECT_NE(result.cause.detail.find(why), std::string::npos) << result.cause.detail;
    dialog.reset();
    // Taken away after the dialog has ended, so that the next case does not start with the record
    // of this interrupted job.
    fs::remove(backup / "membuff.journal");
  }
}

TEST_F(SessionLogTest, FilesOlderThanNinetyDaysAreRemovedAtStart) {
  fs::create_directories(logDir);
  // Steps back in units of 24 hours. From noon, an hour gained or lost by summer time does not
  // reach another date.
  const auto daysAgo = [&](int days) {
    return app::SessionLogFileName(noon - std::chrono::hours(24 * days));
  };
  struct Case {
    std::string name;
    bool kept;
  };
  // All these files are written just now, so their age can come only from the name. The limit lies
  // between 90 days, kept, and 91, removed. Names that do not give a real day in the log's own
  // form are left alone.
  const Case cases[] = {
      {daysAgo(0), true},          {daysAgo(1), true},
      {daysAgo(90), true},         {daysAgo(91), false},
      {daysAgo(400), false},       {"session-2026-02-30.log", true},  // no such day
      {"session-old.log", true},   {"notes.txt", true},
      {"session-2020-01-01.txt", true},
  };
  for (const Case& c : cases) std::ofstream(logDir / c.name) << "x\n";
  fs::create_directories(logDir / "session-2020-01-02.log");  // not a file: kept

  Start();

  for (const Case& c : cases) EXPECT_EQ(fs::exists(logDir / c.name), c.kept) << c.name;
  EXPECT_TRUE(fs::exists(logDir / "session-2020-01-02.log"));
}

// How runs become lines: joined up to their "\r\n", split after each, kept
// across a clear, control characters escaped.
TEST(SessionLogLines, RunsBecomeOneLogLineForEachConsoleLine) {
  using Kind = console::ConsoleEvent::Kind;
  struct Case {
    const char* name;
    std::vector<std::pair<Kind, std::string>> events;
    std::vector<std::string> lines;
  };
  // A clear ends a started line, but makes no line when none was started. A bare '\n' is no line
  // end: it is escaped like the other control characters, so no text can start a line of its own
  // in the log.
  const Case cases[] = {
      {"one run", {{Kind::kAppend, "USB Connected.\r\n"}}, {"USB Connected."}},
      {"label and value",
       {{Kind::kAppend, "Firmware version: "}, {Kind::kAppend, "0.0.6.0"}, {Kind::kAppend, "\r\n"}},
       {"Firmware version: 0.0.6.0"}},
      {"two lines in a run", {{Kind::kAppend, "a\r\nb\r\nc"}, {Kind::kAppend, "d\r\n"}},
       {"a", "b", "cd"}},
      {"empty line", {{Kind::kAppend, "\r\n"}}, {""}},
      {"clear keeps a started line",
       {{Kind::kAppend, "started"}, {Kind::kClear, ""}, {Kind::kAppend, "next\r\n"}},
       {"started", "next"}},
      {"clear without text", {{Kind::kClear, ""}, {Kind::kClear, ""}}, {}},
      {"controls escaped", {{Kind::kAppend, "a\nb\x1b[8m\r\n"}}, {"a\\x0Ab\\x1B[8m"}},
      {"unfinished line at the end", {{Kind::kAppend, "tail"}}, {"tail"}},
  };
  const testing::TempDir scratch("vantrel-sessionlog-lines");
  const fs::path dir = scratch / "log";
  for (const Case& c : cases) {
    fs::remove_all(dir);
    const auto now = FixedNoon();
    {
      // The inner block ends the log before its file is read: the last case expects text without a
      // line end in the file too.
      app::SessionLog log(dir, "vantrel-cli 0.0.6.0", [&] { return now; });
      for (const auto& [kind, text] : c.events) {
        console::ConsoleEvent event;
        event.kind = kind;
        event.run.text = text;
        log.OnConsoleEvent(event);
      }
      EXPECT_FALSE(log.TakeFailure()) << c.name;
    }
    std::vector<std::string> lines;
    for (const std::string& line : ReadLines(dir / app::SessionLogFileName(now))) {
      // 26 is the stamp's 25 characters and the space behind it.
      EXPECT_EQ(line.substr(0, 26), base::LocalTimestamp(now) + " ") << c.name;
      lines.push_back(line.substr(26));
    }
    EXPECT_EQ(lines, c.lines) << c.name;
  }
}

// The day's file must be a regular file: anything else in its place is
// refused at once, a named pipe without a reader too, and said once.
TEST(SessionLogLines, DaysFileThatIsNoRegularFileIsRefusedAtOnce) {
  const testing::TempDir scratch("vantrel-sessionlog-place");
  const auto now = FixedNoon();
  const fs::path file = scratch.path() / app::SessionLogFileName(now);
  struct Case {
    const char* name;
    std::function<void()> make;
    std::string failure;  // empty: the line is written
  };
  // Opening a named pipe for writing normally waits for a reader, and here there is none, so a log
  // that did so would hang the test.
  const Case cases[] = {
      {"missing", [] {}, ""},
      {"a directory", [&] { fs::create_directory(file); },
       file.string() + ": is not a regular file"},
#ifndef _WIN32
      {"a named pipe", [&] { ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0); },
       file.string() + ": is not a regular file"},
#endif
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(file);
    c.make();
    app::SessionLog log(scratch.path(), "vantrel-cli", [&] { return now; });
    console::ConsoleEvent event;
    // Two lines in one event: the good case must write both, the refused ones must still give a
    // single failure.
    event.run.text = "USB Connected.\r\nDisconnected.\r\n";
    log.OnConsoleEvent(event);
    EXPECT_EQ(log.TakeFailure().value_or(""), c.failure);
    // Taking the failure clears it, and it is not raised again.
    EXPECT_FALSE(log.TakeFailure()) << "said once";
    // Only the regular file is read back; reading the pipe would wait for a writer.
    if (c.failure.empty()) {
      EXPECT_EQ(ReadLines(file).size(), 2u);
    }
  }
}

TEST(SessionLogLines, TimestampIsLocalTimeWithItsOffset) {
  const auto noon = FixedNoon();
  const std::string stamp = base::LocalTimestamp(noon);
  // The local time is the same in any zone, while the offset differs from machine to machine, so
  // only its shape is checked.
  EXPECT_TRUE(IsTimestamp(stamp) && stamp.starts_with("2026-12-16T12:00:00")) << stamp;
  EXPECT_EQ(app::SessionLogFileName(noon), "session-2026-12-16.log");
}

}  // namespace
}  // namespace vantrel
