// The history over whole jobs of the dialog on the emulated device, on
// simulated time: each job is one row of what happened, and a history that
// can not be written never fails the job.

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "app/dialog_core.h"
#include "base/clock.h"
#include "base/sha256.h"
#include "console/palette.h"
#include "history/sqlite_history_store.h"
#include "sim/flash_layout.h"
#include "sim/sim_bus.h"
#include "sim/sim_device.h"
#include "support/gate.h"
#include "support/recording_view.h"
#include "support/temp_dir.h"

namespace vantrel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using std::chrono::system_clock;

// 2026-12-16T11:00:00Z.
const system_clock::time_point kMorning = system_clock::from_time_t(1797418800);

// The configuration as the backup holds it: rows 255 down to 249.
std::vector<std::uint8_t> ConfigurationOf(const sim::SimDevice& device) {
  const sim::Flash flash = device.flash();
  std::vector<std::uint8_t> bytes;
  for (unsigned row = sim::kLastConfigRow; row >= sim::kFirstConfigRow; --row)
    bytes.insert(bytes.end(), flash[row].begin(), flash[row].end());
  return bytes;
}

// The console's yellow lines, cleared or not.
class YellowLines {
 public:
  void Attach(console::ConsoleLog& console) {
    console.AddListener([this](const console::ConsoleEvent& event) {
      std::lock_guard lock(mutex_);
      if (event.kind == console::ConsoleEvent::Kind::kAppend &&
          event.run.format.colour == console::kYellow)
        lines_.push_back(event.run.text);
    });
  }
  // Those that hold `text`.
  std::vector<std::string> With(const std::string& text) {
    std::lock_guard lock(mutex_);
    std::vector<std::string> found;
    for (const std::string& line : lines_)
      if (line.find(text) != std::string::npos) found.push_back(line);
    return found;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> lines_;
};

// A dialog with a history on an emulated device in port 1-1.3; the rows'
// times are the morning plus the simulated time.
class JobHistoryTest : public ::testing::Test {
 protected:
  void SetUp() override { fs::create_directories(scratch / "backup"); }
  void TearDown() override { dialog.reset(); }

  sim::SimDevice& Plug(std::uint16_t version = 0x0015,
                       sim::Personality personality = sim::Personality::kApplication) {
    sim::SimDeviceOptions options;
    options.personality = personality;
    options.version = version;
    options.deviceType = "PV4-STANDARD";
    options.port = "1-1.3";
    device = std::make_unique<sim::SimDevice>(bus, options);
    return *device;
  }
  app::DialogCore& Start(std::shared_ptr<history::HistoryStore> history) {
    dialog.reset();
    yellow = std::make_unique<YellowLines>();
    app::DialogSettings settings;
    settings.backupDirectory = scratch / "backup";
    settings.wallClock = [this] {
      return kMorning + std::chrono::duration_cast<system_clock::duration>(clock.now());
    };
    settings.history = std::move(history);
    dialog = std::make_unique<app::DialogCore>(bus, view, clock, device::LinkSettings{}, settings);
    yellow->Attach(dialog->Console());
    return *dialog;
  }
  std::vector<history::JobRecord> Rows(history::HistoryStore& store) {
    auto rows = store.ListAll({});
    EXPECT_TRUE(rows.ok()) << rows.error().text();
    return rows.ok() ? rows.value() : std::vector<history::JobRecord>{};
  }

  base::VirtualClock clock;
  sim::SimBus bus{clock};
  std::unique_ptr<sim::SimDevice> device;
  testing::RecordingView view;
  testing::TempDir scratch{"vantrel-jobhistory"};
  fs::path file = scratch / "state" / "history.sqlite3";
  std::shared_ptr<history::SqliteHistoryStore> store =
      std::make_shared<history::SqliteHistoryStore>(file);
  std::unique_ptr<YellowLines> yellow;
  std::unique_ptr<app::DialogCore> dialog;
};

TEST_F(JobHistoryTest, AnUpgradeIsOneRowOfWhatHappened) {
  const std::vector<std::uint8_t> configuration = ConfigurationOf(Plug(0x0015));
  app::DialogCore& dlg = Start(store);
  clock.advance(5s);  // the job starts after its window opened
  const auto start = clock.now();
  dlg.Run(app::Workflow::kUpgrade);
  const auto end = clock.now();
  ASSERT_EQ(dlg.LastResult().outcome, upgrade::WorkflowOutcome::kCompleted);

  const auto rows = Rows(*store);
  ASSERT_EQ(rows.size(), 1u);
  const history::JobRecord& row = rows[0];
  EXPECT_EQ(row.id, 1);
  EXPECT_EQ(row.started, kMorning + std::chrono::duration_cast<system_clock::duration>(start));
  EXPECT_EQ(row.ended, kMorning + std::chrono::duration_cast<system_clock::duration>(end));
  EXPECT_GT(row.duration, 5s) << "the job's own pauses";
  EXPECT_EQ(row.duration, std::chrono::duration_cast<std::chrono::milliseconds>(end - start));
  EXPECT_EQ(row.host, history::HostName());
  EXPECT_EQ(row.port, "1-1.3");
  EXPECT_EQ(row.job, "upgrade");
  EXPECT_EQ(row.deviceType, "PV4-STANDARD");
  EXPECT_EQ(row.versionBefore, "0.0.1.5");
  EXPECT_EQ(row.versionAfter, "0.0.6.0");
  ASSERT_EQ(row.configuration.size(), 448u);
  EXPECT_EQ(row.configuration, configuration) << "the unit's own configuration rows";
  EXPECT_EQ(row.configurationSha256, base::Sha256Hex(configuration));
  EXPECT_EQ(row.outcome, "completed");
  EXPECT_EQ(row.reasonKind, "");
  EXPECT_EQ(row.reason, "");
  EXPECT_EQ(row.pages, 161);
  EXPECT_EQ(row.pagesConfirmed, 161);
  EXPECT_EQ(row.program, "vantrel " + app::ReleaseText());
  EXPECT_TRUE(yellow->With("history").empty());
}

// Before an upgrade changes the unit its row is there, "unfinished" with the
// configuration, as another program reads the file: a program killed while
// programming still leaves the configuration in the history. The job's end
// takes the row's place.
TEST_F(JobHistoryTest, AnUpgradeIsRecordedWithItsConfigurationBeforeItChangesTheDevice) {
  const std::vector<std::uint8_t> configuration = ConfigurationOf(Plug(0x0015));
  app::DialogCore& dlg = Start(store);
  std::vector<history::JobRecord> whileProgramming;
  dlg.SetProgressListener([&](int done, int) {
    if (done != 0 || !whileProgramming.empty()) return;
    history::SqliteHistoryStore other(file);
    whileProgramming = Rows(other);
  });
  dlg.Run(app::Workflow::kUpgrade);
  ASSERT_EQ(dlg.LastResult().outcome, upgrade::WorkflowOutcome::kCompleted);

  ASSERT_EQ(whileProgramming.size(), 1u);
  EXPECT_EQ(whileProgramming[0].outcome, "unfinished");
  EXPECT_EQ(whileProgramming[0].job, "upgrade");
  EXPECT_EQ(whileProgramming[0].deviceType, "PV4-STANDARD");
  EXPECT_EQ(whileProgramming[0].configuration, configuration);
  EXPECT_EQ(whileProgramming[0].configurationSha256, base::Sha256Hex(configuration));
  const auto rows = Rows(*store);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].id, whileProgramming[0].id);
  EXPECT_EQ(rows[0].outcome, "completed");
  EXPECT_EQ(rows[0].versionAfter, "0.0.6.0");
}

// Jobs that did not complete are rows too, saying why: an upgrade whose
// unit refused a page, and a version query with no unit.
TEST_F(JobHistoryTest, AFailedJobAndAJobWithoutADeviceSayWhy) {
  sim::SimDevice& unit = Plug(0x0015);
  const std::vector<std::uint8_t> configuration = ConfigurationOf(unit);
  sim::SimFaults faults;
  faults.errorPage = 150;
  unit.setFaults(faults);
  app::DialogCore& dlg = Start(store);
  dlg.Run(app::Workflow::kUpgrade);
  const upgrade::WorkflowResult upgraded = dlg.LastResult();
  device.reset();
  dlg.Run(app::Workflow::kVersionQuery);

  const auto rows = Rows(*store);
  ASSERT_EQ(rows.size(), 2u);
  const history::JobRecord& failed = rows[0];
  // A page the unit refused leaves it in its boot loader: the job failed
  // on that page.
  EXPECT_EQ(failed.outcome, "failed");
  EXPECT_EQ(failed.reasonKind, "bad_reply");
  EXPECT_EQ(failed.reason, upgraded.reason);
  EXPECT_EQ(failed.reasonDetail, upgraded.cause.detail);
  EXPECT_EQ(failed.reason.rfind("Page 105 was not confirmed: the device answered Flash Verify "
                                "Error; the device did not come back in application mode",
                                0),
            0u)
      << failed.reason;
  EXPECT_EQ(failed.pages, 161);
  EXPECT_EQ(failed.pagesConfirmed, 160);
  EXPECT_EQ(failed.configuration, configuration) << "what was saved before the device changed";

  const history::JobRecord& none = rows[1];
  EXPECT_EQ(none.job, "version");
  EXPECT_EQ(none.outcome, "no device");
  EXPECT_EQ(none.reasonKind, "not_found");
  EXPECT_EQ(none.port, "") << "no unit, no port";
  EXPECT_EQ(none.versionBefore, "");
  EXPECT_TRUE(none.configuration.empty());
  EXPECT_FALSE(none.pages.has_value());
}

// Another program holds the history longer than a job waits: the job ends
// as it would have, one yellow line says the row was not written, and the
// next job is recorded again.
TEST_F(JobHistoryTest, ALockedHistoryDoesNotFailTheJob) {
  auto locked = std::make_shared<history::SqliteHistoryStore>(
      file, history::HistoryOptions{.busyTimeout = 0ms});
  ASSERT_TRUE(locked->ListAll({}).ok());  // the file is made
  sqlite3* raw = nullptr;
  ASSERT_EQ(sqlite3_open(file.c_str(), &raw), SQLITE_OK);
  const history::Database holder(raw);
  ASSERT_EQ(sqlite3_exec(raw, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);

  Plug(0x0015);
  app::DialogCore& dlg = Start(locked);
  dlg.Run(app::Workflow::kUpgrade);
  EXPECT_EQ(dlg.LastResult().outcome, upgrade::WorkflowOutcome::kCompleted);
  ASSERT_TRUE(view.Verdict());
  EXPECT_EQ(view.Verdict()->kind, app::JobVerdict::Kind::kPassed);
  const auto lines = yellow->With("history");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "The history can not be written (" + file.string() +
                          ": database is locked); this job is not in it.\r\n");

  ASSERT_EQ(sqlite3_exec(raw, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
  dlg.Run(app::Workflow::kVersionQuery);
  const auto rows = Rows(*locked);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].job, "version");
  EXPECT_EQ(yellow->With("history").size(), 1u);
}

TEST_F(JobHistoryTest, ADamagedHistoryIsSetAsideAndTheJobGoesOn) {
  fs::create_directories(file.parent_path());
  std::ofstream(file) << "not rows";
  Plug(0x0015);
  app::DialogCore& dlg = Start(store);
  dlg.Run(app::Workflow::kUpgrade);
  dlg.Run(app::Workflow::kVersionQuery);
  EXPECT_EQ(dlg.LastResult().outcome, upgrade::WorkflowOutcome::kCompleted);
  const auto lines = yellow->With("damaged");
  ASSERT_EQ(lines.size(), 1u) << "said once";
  EXPECT_TRUE(lines[0].starts_with("The history file " + file.string() +
                                    " was damaged; it is kept as history-damaged-"))
      << lines[0];
  EXPECT_EQ(Rows(*store).size(), 2u);
}

// Where there is no history (the Windows build), the first job says so in
// one yellow line, for all the dialogs of a program.
TEST_F(JobHistoryTest, NoHistoryIsSaidOnceForTheWholeProgram) {
  auto none = std::make_shared<history::NoHistoryStore>();
  Plug(0x0015);
  app::DialogCore& first = Start(none);
  first.Run(app::Workflow::kVersionQuery);
  first.Run(app::Workflow::kVersionQuery);
  // A second dialog of the same program (the jobs of several devices).
  app::DialogSettings settings;
  settings.backupDirectory = scratch / "backup";
  settings.history = none;
  app::DialogCore second(bus, view, clock, device::LinkSettings{}, settings);
  YellowLines secondYellow;
  secondYellow.Attach(second.Console());
  second.Run(app::Workflow::kVersionQuery);

  EXPECT_EQ(yellow->With(history::NoHistoryStore::kNotice).size(), 1u);
  EXPECT_TRUE(secondYellow.With(history::NoHistoryStore::kNotice).empty());
}

// The program ends a job before the job's own end (a second interrupt):
// the job is recorded then, as the program names it, and only once.
TEST_F(JobHistoryTest, AJobCutShortIsRecordedOnce) {
  Plug(0x0015);
  app::DialogCore& dlg = Start(store);
  testing::Gate started, release;
  dlg.SetWorkflowBody(app::Workflow::kUpgrade, [&](app::DialogCore&) {
    started.Open();
    release.Wait();
  });
  dlg.StartWorkflow(app::Workflow::kUpgrade);
  started.Wait();
  upgrade::WorkflowResult cut;
  cut.versionBefore = 0x0015;
  cut.reason = "Stopped by a second interrupt.";
  cut.cause = {base::Error::Kind::kStopped, "stopped at once by a second interrupt"};
  dlg.RecordJobCutShort(cut, "interrupted");
  release.Open();
  dlg.WaitForWorkflows();

  const auto rows = Rows(*store);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].outcome, "interrupted");
  EXPECT_EQ(rows[0].reasonKind, "stopped");
  EXPECT_EQ(rows[0].versionBefore, "0.0.1.5");
}

}  // namespace
}  // namespace vantrel
