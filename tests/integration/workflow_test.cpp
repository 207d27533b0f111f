#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <fstream>
#include <memory>

#include "app/dialog_core.h"
#include "base/file_faults.h"
#include "base/files.h"
#include "base/clock.h"
#include "sim/sim_bus.h"
#include "sim/sim_device.h"
#include "sim/sim_interfaces.h"
#include "support/golden.h"
#include "support/recording_view.h"
#include "support/temp_dir.h"
#include "support/transcript.h"
#include "upgrade/configuration_backup.h"
#include "upgrade/device_reports.h"
#include "upgrade/firmware_source.h"
#include "upgrade/upgrade_journal.h"

namespace vantrel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using app::DialogCore;
using sim::Personality;
using testing::ExpectGolden;
using testing::Transcript;
using upgrade::WorkflowOutcome;

class NoFirmware final : public upgrade::FirmwareSource {
 public:
  std::optional<std::string_view> Image() const override { return std::nullopt; }
};

// A dialog on an emulated device and a backup directory of its own.
class WorkflowTest : public ::testing::Test {
 protected:
  void TearDown() override { dialog.reset(); }

  void Plug(Personality personality, std::uint16_t version = 0x0015,
            std::string type = "PV4-STANDARD") {
    sim::SimDeviceOptions options;
    options.personality = personality;
    options.version = version;
    options.deviceType = std::move(type);
    device = std::make_unique<sim::SimDevice>(bus, options);
  }

  DialogCore& Dialog() {
    if (!dialog) {
      app::DialogSettings settings;
      settings.backupDirectory = backupDir;
      settings.firmware = firmware;
      settings.upgradeAgain = upgradeAgain;
      dialog = std::make_unique<DialogCore>(bus, view, clock, device::LinkSettings{}, settings);
      dialog->OnInitDialog();
    }
    return *dialog;
  }

  // Runs one workflow to its end on this thread; checks what every run must
  // leave: the five controls enabled and the workflow's lock free (a second
  // run of the same workflow must be able to start).
  upgrade::WorkflowResult Run(app::Workflow workflow) {
    Dialog().Run(workflow);
    EXPECT_TRUE(view.FrameControlsEnabled());
    EXPECT_EQ(view.Focus(), app::kIdConsole);
    EXPECT_FALSE(Dialog().WorkflowRunning());
    return Dialog().LastResult();
  }

  std::string Log() { return Transcript(Dialog().Console()); }
  // The log with the backup directory, which differs between machines,
  // written as <backup-dir>.
  std::string PortableLog() {
    std::string log = Log();
    const std::string dir = backupDir.string();
    for (auto pos = log.find(dir); pos != std::string::npos; pos = log.find(dir, pos))
      log.replace(pos, dir.size(), "<backup-dir>");
    return log;
  }
  fs::path Backup() const { return backupDir / upgrade::kBackupFileName; }
  sim::Flash ConfigurationOf(const sim::Flash& flash) {
    sim::Flash config{};
    for (unsigned row = sim::kFirstConfigRow; row <= sim::kLastConfigRow; ++row)
      config[row] = flash[row];
    return config;
  }
  void WriteBackup(std::size_t size) {
    std::ofstream out(Backup(), std::ios::binary);
    out << std::string(size, '\x5A');
  }
  // The device's own configuration as its backup, with row 255 as `row255`
  // (what an upgrade saved before programming changed it).
  void WriteOwnBackup(const sim::Row& row255) {
    std::string content;
    const sim::Flash flash = device->flash();
    for (int row = 255; row >= 249; --row) {
      const sim::Row& data = row == 255 ? row255 : flash[row];
      content.append(data.begin(), data.end());
    }
    std::ofstream(Backup(), std::ios::binary) << content;
  }

  base::VirtualClock clock;
  sim::SimBus bus{clock};
  std::unique_ptr<sim::SimDevice> device;
  testing::RecordingView view;
  testing::TempDir scratch{"vantrel-workflow"};
  fs::path backupDir = scratch.path();
  const upgrade::FirmwareSource* firmware = nullptr;
  bool upgradeAgain = false;
  std::unique_ptr<DialogCore> dialog;
};

TEST_F(WorkflowTest, FullUpgradeOfAnOldDeviceKeepsItsConfiguration) {
  Plug(Personality::kApplication, 0x0015);
  const sim::Flash before = device->flash();
  const auto start = clock.now();

  const auto result = Run(app::Workflow::kUpgrade);

  ExpectGolden("upgrade_0015.txt", Log());
  EXPECT_EQ(result.outcome, WorkflowOutcome::kCompleted);
  EXPECT_EQ(result.versionBefore, 0x0015);
  EXPECT_EQ(result.versionAfter, 0x0060);
  EXPECT_EQ(result.programming->pagesConfirmed, 161);
  EXPECT_EQ(ConfigurationOf(device->flash()), ConfigurationOf(before));
  EXPECT_FALSE(fs::exists(Backup()));
  EXPECT_EQ(device->personality(), Personality::kApplication);
  // 1 s after the request and 3 s of stages, 3 s to the boot loader, the
  // 100 ms before the end command, 3 s back.
  EXPECT_EQ(clock.now() - start, 10100ms);
}

TEST_F(WorkflowTest, FullUpgradeOfACurrentDeviceSaysSoAndReflashesAllTheSameWhenAskedAgain) {
  upgradeAgain = true;
  Plug(Personality::kApplication, 0x0060);
  const auto result = Run(app::Workflow::kUpgrade);
  ExpectGolden("upgrade_0060.txt", Log());
  EXPECT_EQ(result.outcome, WorkflowOutcome::kCompleted);
  EXPECT_EQ(result.programming->pages, 161);
}

TEST_F(WorkflowTest, VersionThresholdsOfTheUpgradeAndTheQuery) {
  const struct {
    std::uint16_t version;
    bool upgradeSaysLatest;
    bool querySaysLatest;
  } cases[] = {
      {0x0014, false, false}, {0x0015, false, true}, {0x005F, false, true},
      {0x0060, true, true},   {0x1A2B, true, true},
  };
  const std::string latest = "green 200 bold|Your device firmware is the latest version.\\r\\n\n";
  const std::string upgradeLines = latest +
                                   "yellow 300 bold|Upgrade Program will not terminated.\\r\\n\n"
                                   "red 400 bold|Firmware reloaded.\\r\\n\n";
  upgradeAgain = true;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.version);
    dialog.reset();
    Plug(Personality::kApplication, c.version);
    Run(app::Workflow::kVersionQuery);
    const std::string versionLine =
        "cyan 200 bold|" + upgrade::VersionText(c.version) + "\\r\\n\n";
    EXPECT_NE(Log().find(versionLine), std::string::npos);
    EXPECT_EQ(Log().find(versionLine + latest) != std::string::npos, c.querySaysLatest);

    Run(app::Workflow::kUpgrade);
    EXPECT_EQ(Log().find(versionLine + upgradeLines) != std::string::npos, c.upgradeSaysLatest);
    EXPECT_EQ(Log().find(latest) != std::string::npos, c.upgradeSaysLatest)
        << "the upgrade does not use the query's threshold";
  }
}

// The query's band says what the unit runs beside the image the program
// carries (0.0.6.0), not the console's "latest version" line, and is no
// pass: a query only reads.
TEST_F(WorkflowTest, VersionQueryVerdictComparesWithTheProgramsImage) {
  using Kind = app::JobVerdict::Kind;
  const struct {
    std::uint16_t version;
    Kind kind;
    const char* summary;
  } cases[] = {
      {0x0014, Kind::kInformation, "runs 0.0.1.4; this program carries 0.0.6.0, type T"},
      {0x0015, Kind::kInformation, "runs 0.0.1.5; this program carries 0.0.6.0, type T"},
      {0x005F, Kind::kInformation, "runs 0.0.5.f; this program carries 0.0.6.0, type T"},
      {0x0060, Kind::kInformation, "runs 0.0.6.0, the version this program carries, type T"},
      {0x0061, Kind::kInformation, "runs 0.0.6.1; this program carries 0.0.6.0, type T"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.summary);
    dialog.reset();
    Plug(Personality::kApplication, c.version, "T");
    const auto result = Run(app::Workflow::kVersionQuery);
    EXPECT_EQ(result.outcome, WorkflowOutcome::kCompleted) << "the query did its work";
    ASSERT_TRUE(view.Verdict());
    EXPECT_EQ(view.Verdict()->kind, c.kind);
    EXPECT_EQ(view.Verdict()->summary, c.summary);
    // The console says it too, for a front-end without a band.
    EXPECT_EQ(Log().find("yellow 200|The program carries firmware 0.0.6.0; press Upgrade to "
                         "install it.") != std::string::npos,
              c.version < 0x0060);
  }
}

TEST_F(WorkflowTest, VersionQueryOfAnApplicationModeDevice) {
  Plug(Personality::kApplication, 0x0060, "PX-LCD1602");
  const auto start = clock.now();
  const auto result = Run(app::Workflow::kVersionQuery);
  ExpectGolden("version_0060.txt", Log());
  EXPECT_EQ(result.outcome, WorkflowOutcome::kCompleted);
  EXPECT_EQ(clock.now() - start, 4s);
}

TEST_F(WorkflowTest, VersionQueryOfAnOldDeviceWithoutAType) {
  Plug(Personality::kApplication, 0x0014, "");
  Run(app::Workflow::kVersionQuery);
  ExpectGolden("version_0014_no_type.txt", Log());
}

TEST_F(WorkflowTest, VersionQueryInBootloaderModeSendsNothing) {
  Plug(Personality::kBootloader);
  Dialog();
  device->clearReceived();
  const auto result = Run(app::Workflow::kVersionQuery);
  EXPECT_EQ(Log(),
            "yellow 200|USB Bootloader Mode Connected.\\r\\n\n"
            "white 200|Please re-plug your USB cable.\\r\\n\n");
  EXPECT_EQ(device->receivedCount(), 0u);
  EXPECT_EQ(result.outcome, WorkflowOutcome::kEndedEarly);
}

TEST_F(WorkflowTest, VersionQueryWithNoDeviceLeavesTheLogEmpty) {
  const auto result = Run(app::Workflow::kVersionQuery);
  EXPECT_EQ(Log(), "");
  EXPECT_EQ(result.outcome, WorkflowOutcome::kNoDevice);
}

TEST_F(WorkflowTest, UpgradeWithNoDeviceFailsAfter21AttemptsAnd22Seconds) {
  const auto start = clock.now();
  const auto result = Run(app::Workflow::kUpgrade);
  ExpectGolden("upgrade_no_device.txt", Log());
  EXPECT_EQ(clock.now() - start, 22s);
  EXPECT_EQ(result.outcome, WorkflowOutcome::kEndedEarly);
  EXPECT_FALSE(Dialog().Link().HasDevice());
  EXPECT_FALSE(fs::exists(Backup()));
}

TEST_F(WorkflowTest, DeviceThatNeverEntersTheBootloaderKeepsItsBackup) {
  Plug(Personality::kApplication);
  sim::SimFaults faults;
  faults.ignoreBootloaderRequest = true;
  device->setFaults(faults);
  const auto result = Run(app::Workflow::kUpgrade);
  ExpectGolden("upgrade_no_bootloader.txt", Log());
  EXPECT_EQ(result.outcome, WorkflowOutcome::kEndedEarly);
  EXPECT_TRUE(fs::exists(Backup()));
  EXPECT_EQ(fs::file_size(Backup()), upgrade::kBackupSize);
}

TEST_F(WorkflowTest, MissingImageSendsNothingToTheBootloader) {
  NoFirmware none;
  firmware = &none;
  Plug(Personality::kBootloader);
  Dialog();
  device->clearReceived();
  const auto result = Run(app::Workflow::kBootloaderUpgrade);
  ExpectGolden("bootloader_upgrade_no_image.txt", Log());
  EXPECT_EQ(device->receivedCount(), 0u);
  EXPECT_EQ(result.outcome, WorkflowOutcome::kEndedEarly);
  EXPECT_EQ(device->personality(), Personality::kBootloader);
}

TEST_F(WorkflowTest, DeviceThatNeverComesBackLeavesTheBackupForLater) {
  Plug(Personality::kApplication);
  sim::SimFaults faults;
  faults.noReturnAfterEnd = true;
  device->setFaults(faults);
  const auto result = Run(app::Workflow::kUpgrade);
  ExpectGolden("upgrade_no_return.txt", Log());
  EXPECT_EQ(result.outcome, WorkflowOutcome::kEndedEarly);
  EXPECT_TRUE(result.programming->Confirmed());
  EXPECT_TRUE(fs::exists(Backup()));
}

TEST_F(WorkflowTest, PageErrorIsNeverReportedAsSuccess) {
  // A page of the application: the image does not verify and the device
  // stays in its boot loader. The run fails naming the page, in red, with
  // the backup kept and what to do.
  Plug(Personality::kApplication);
  sim::SimFaults faults;
  faults.errorPage = 100;
  device->setFaults(faults);
  auto result = Run(app::Workflow::kUpgrade);
  EXPECT_EQ(result.outcome, WorkflowOutcome::kFailed);
  EXPECT_EQ(result.programming->pagesConfirmed, 160);
  EXPECT_NE(Log().find("red 200|>Program page.[155] Flash Verify Error Flash Verify Error: not "
                       "confirmed"),
            std::string::npos);
  EXPECT_EQ(Log().find("Update your device OK"), std::string::npos);
  EXPECT_NE(Log().find("red 300 bold|Update your device FAILED: page 155 was not confirmed: "
                       "the device answered Flash Verify Error; the device did not come back"),
            std::string::npos)
      << Log();
  EXPECT_EQ(result.reason.rfind("Page 155 was not confirmed: the device answered Flash Verify "
                                "Error; the device did not come back in application mode",
                                0),
            0u)
      << result.reason;
  EXPECT_EQ(result.advice.action, upgrade::RecoveryAction::kBootloaderUpgrade);
  EXPECT_TRUE(fs::exists(Backup()));

  // The configuration page: the device comes back, and the run says the
  // programming failed instead of "OK".
  // The operator starts afresh: the earlier upgrade is given up.
  dialog.reset();
  fs::remove(Backup());
  fs::remove(backupDir / upgrade::kJournalFileName);
  Plug(Personality::kApplication);
  faults.errorPage = 255;
  device->setFaults(faults);
  result = Run(app::Workflow::kUpgrade);
  ExpectGolden("upgrade_page_error.txt", Log());
  EXPECT_EQ(result.outcome, WorkflowOutcome::kFailed);
  EXPECT_EQ(result.programming->pagesConfirmed, 160);
}

TEST_F(WorkflowTest, UnplugDuringProgrammingThenBootloaderUpgradeRecoversEverything) {
  Plug(Personality::kApplication, 0x0015);
  const sim::Flash configuration = ConfigurationOf(device->flash());
  sim::SimFaults faults;
  faults.vanishAtPage = 150;
  faults.replugAfter = 2s;
  device->setFaults(faults);

  const auto interrupted = Run(app::Workflow::kUpgrade);
  EXPECT_EQ(interrupted.outcome, WorkflowOutcome::kFailed);
  EXPECT_FALSE(interrupted.programming->Confirmed());
  EXPECT_EQ(interrupted.programming->firstPageFailure, "page 105 was not confirmed: no answer");
  EXPECT_TRUE(fs::exists(Backup()));
  EXPECT_EQ(device->personality(), Personality::kBootloader) << "a half-written image";

  device->setFaults({});
  const auto recovered = Run(app::Workflow::kBootloaderUpgrade);
  ExpectGolden("bootloader_upgrade_with_backup.txt", Log());
  EXPECT_EQ(recovered.outcome, WorkflowOutcome::kCompleted);
  EXPECT_EQ(recovered.versionAfter, 0x0060);
  EXPECT_EQ(recovered.restore, upgrade::RestoreResult::kRestored);
  EXPECT_EQ(ConfigurationOf(device->flash()), configuration);
  EXPECT_FALSE(fs::exists(Backup()));
}

TEST_F(WorkflowTest, BootloaderUpgradeWithoutBackupStillEndsWithTheNotices) {
  Plug(Personality::kBootloader);
  const auto result = Run(app::Workflow::kBootloaderUpgrade);
  ExpectGolden("bootloader_upgrade_no_backup.txt", PortableLog());
  EXPECT_EQ(result.outcome, WorkflowOutcome::kCompleted);
  EXPECT_EQ(result.restore, upgrade::RestoreResult::kNoBackup);
  EXPECT_EQ(result.configuration, "factory");
}

// A job that finds its unit in the other mode says so at once, naming the
// job that fits, and sends nothing: no waiting through its phases.
TEST_F(WorkflowTest, JobThatFindsItsUnitInTheOtherModeEndsAtOnce) {
  const struct {
    app::Workflow workflow;
    Personality found;
    const char* line;
    upgrade::RecoveryAction fits;
  } cases[] = {
      {app::Workflow::kUpgrade, Personality::kBootloader,
       "red 200 bold|The device is in boot loader mode. Press Bootloader Mode to program it.",
       upgrade::RecoveryAction::kBootloaderUpgrade},
      {app::Workflow::kBootloaderUpgrade, Personality::kApplication,
       "red 200 bold|The device is in application mode. Press Upgrade to upgrade it.",
       upgrade::RecoveryAction::kUpgrade},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(app::JobName(c.workflow));
    dialog.reset();
    Plug(c.found);
    const sim::Flash before = device->flash();
    Dialog();
    device->clearReceived();
    const auto start = clock.now();
    const auto result = Run(c.workflow);
    EXPECT_EQ(clock.now() - start, 0ms);
    EXPECT_EQ(device->receivedCount(), 0u);
    EXPECT_NE(Log().find(c.line), std::string::npos) << Log();
    EXPECT_EQ(result.outcome, WorkflowOutcome::kEndedEarly);
    EXPECT_EQ(result.advice.action, c.fits);
    EXPECT_EQ(device->flash(), before);
    EXPECT_EQ(device->personality(), c.found);
  }
}

// An upgrade of a unit that already runs the image's version ends before
// anything changes it unless it was asked to run again; a newer or older
// unit is upgraded as before.
TEST_F(WorkflowTest, UpgradeOfACurrentUnitIsRefusedWithoutAgain) {
  Plug(Personality::kApplication, 0x0060);
  const sim::Flash before = device->flash();
  const auto result = Run(app::Workflow::kUpgrade);
  EXPECT_TRUE(result.refusedAgain);
  EXPECT_EQ(result.outcome, WorkflowOutcome::kEndedEarly);
  EXPECT_EQ(result.cause.kind, base::Error::Kind::kRefused);
  EXPECT_NE(Log().find("red 200 bold|This device already runs 0.0.6.0. Press Upgrade and answer "
                       "Yes to upgrade it anyway."),
            std::string::npos);
  EXPECT_EQ(device->flash(), before);
  EXPECT_EQ(device->personality(), Personality::kApplication);
  EXPECT_FALSE(fs::exists(Backup()));
  EXPECT_FALSE(fs::exists(backupDir / upgrade::kJournalFileName));
  ASSERT_TRUE(view.Verdict());
  EXPECT_EQ(view.Verdict()->kind, app::JobVerdict::Kind::kEndedEarly);
  // Of the device only its version was asked.
  for (const device::Report& report : device->receivedReports())
    EXPECT_NE(device::HeaderCode(report), device::kCmdRequestBootloader);
}

// The window's question: asked only of a unit that runs the image's
// version already; No starts nothing and sends nothing beyond the version
// read, Yes upgrades it again.
TEST_F(WorkflowTest, UpgradeButtonAsksBeforeReflashingACurrentUnit) {
  const struct {
    std::uint16_t version;
    bool yes;
    bool asked;
    bool programmed;
  } cases[] = {
      {0x0015, false, false, true},
      {0x0060, false, true, false},
      {0x0060, true, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << upgrade::VersionText(c.version) << (c.yes ? " yes" : " no"));
    dialog.reset();
    view.ClearAsked();
    view.Answer(c.yes);
    Plug(Personality::kApplication, c.version);
    Dialog();
    device->clearReceived();
    Dialog().OnCommand(app::kIdUpgrade);
    Dialog().WaitForWorkflows();
    const auto questions = view.Questions();
    ASSERT_EQ(questions.size(), c.asked ? 1u : 0u);
    if (c.asked) {
      EXPECT_EQ(questions[0].text, "This device already runs 0.0.6.0. Upgrade it again?");
    }
    if (c.programmed) {
      EXPECT_EQ(Dialog().LastResult().outcome, WorkflowOutcome::kCompleted);
      EXPECT_EQ(Dialog().LastResult().programming->pagesConfirmed, 161);
    } else {
      EXPECT_EQ(device->receivedCount(), 1u);
      EXPECT_EQ(device::HeaderCode(device->receivedReports().at(0)), device::kCmdReadDeviceInfo);
      EXPECT_FALSE(Dialog().LastResult().versionBefore) << "no job ran";
    }
  }
}

// Stop before the boot loader request: the wait it came in is cut short
// and the job ends early, the device as it was.
TEST_F(WorkflowTest, StopBeforeTheBootloaderRequestEndsTheJobWithTheDeviceUnchanged) {
  Plug(Personality::kApplication, 0x0015);
  const sim::Flash before = device->flash();
  Dialog();
  const auto start = clock.now();
  std::optional<app::StopAnswer> answer;
  // In the middle of the pause before stage [A].
  clock.schedule(1500ms, [&] { answer = Dialog().OnStop(); });
  const auto result = Run(app::Workflow::kUpgrade);
  EXPECT_EQ(answer, app::StopAnswer::kStopping);
  EXPECT_LE(clock.now() - start, 1550ms);
  EXPECT_EQ(result.outcome, WorkflowOutcome::kEndedEarly);
  EXPECT_EQ(result.cause.kind, base::Error::Kind::kStopped);
  EXPECT_EQ(device->flash(), before);
  EXPECT_EQ(device->personality(), Personality::kApplication);
  EXPECT_FALSE(fs::exists(backupDir / upgrade::kJournalFileName));
  ASSERT_TRUE(view.Verdict());
  EXPECT_EQ(view.Verdict()->kind, app::JobVerdict::Kind::kEndedEarly);
  EXPECT_EQ(view.Stopping(), std::vector<std::string>{"stopping"});
}

// After the boot loader request a first stop lets the job run on until
// the configuration is restored, and says so; a second one stops it at
// once, with the advice for where it left the device.
TEST_F(WorkflowTest, StopAfterTheBootloaderRequestGoesOnThenStopsAtOnceWhenAskedAgain) {
  for (const bool again : {false, true}) {
    SCOPED_TRACE(again ? "asked twice" : "asked once");
    dialog.reset();
    view.ClearAsked();
    Plug(Personality::kApplication, 0x0015);
    const sim::Flash before = device->flash();
    std::vector<app::StopAnswer> answers;
    view.OnPhase([&](upgrade::JobPhase phase) {
      if (phase == upgrade::JobPhase::kBootloaderMode ||
          (again && phase == upgrade::JobPhase::kProgramming))
        answers.push_back(Dialog().OnStop());
    });
    const auto result = Run(app::Workflow::kUpgrade);
    EXPECT_NE(Log().find("red 200 bold|Stopping now would leave the device in boot loader mode; "
                         "it stops as soon as its configuration is restored. Press Stop again to "
                         "stop at once."),
              std::string::npos);
    ASSERT_TRUE(view.Verdict());
    if (!again) {
      EXPECT_EQ(answers, std::vector{app::StopAnswer::kGoingOn});
      EXPECT_EQ(result.outcome, WorkflowOutcome::kCompleted);
      EXPECT_EQ(result.configuration, "restored");
      EXPECT_EQ(ConfigurationOf(device->flash()), ConfigurationOf(before));
      EXPECT_EQ(view.Stopping(),
                std::vector<std::string>{"stops when the configuration is restored"});
      continue;
    }
    EXPECT_EQ(answers, (std::vector{app::StopAnswer::kGoingOn, app::StopAnswer::kStoppingAtOnce}));
    EXPECT_EQ(result.cause.kind, base::Error::Kind::kStopped);
    EXPECT_EQ(result.programming->pages, 0);
    EXPECT_EQ(device->personality(), Personality::kBootloader);
    EXPECT_EQ(result.advice.action, upgrade::RecoveryAction::kBootloaderUpgrade);
    EXPECT_EQ(result.reason.rfind("Stopped at once. ", 0), 0u) << result.reason;
    EXPECT_NE(result.reason.find("press Bootloader Mode"), std::string::npos) << result.reason;
    EXPECT_EQ(view.Verdict()->kind, app::JobVerdict::Kind::kEndedEarly);
    EXPECT_EQ(view.Verdict()->summary, result.reason);
    EXPECT_EQ(view.Phases().back(), upgrade::JobPhase::kProgramming);
    // The unit's configuration is still in its backup, for the job advised.
    EXPECT_TRUE(fs::exists(Backup()));
  }
}

TEST_F(WorkflowTest, ShortOrLongBackupIsRefusedAndKept) {
  for (const std::size_t size : {upgrade::kBackupSize - 1, upgrade::kBackupSize + 1}) {
    SCOPED_TRACE(size);
    dialog.reset();
    Plug(Personality::kBootloader);
    const sim::Flash before = device->flash();
    WriteBackup(size);
    const auto result = Run(app::Workflow::kBootloaderUpgrade);
    EXPECT_EQ(result.restore, upgrade::RestoreResult::kRefused);
    EXPECT_EQ(result.outcome, WorkflowOutcome::kFailed) << "a backup that is there is never skipped";
    EXPECT_NE(Log().find("red 200|>Read buffer file is Error.\\r\\n"), std::string::npos);
    EXPECT_NE(Log().find("is " + std::to_string(size) + " bytes, not 448); the backup is kept in " +
                         Backup().string() + ", 161 of 161 pages confirmed.\\r\\n"),
              std::string::npos);
    EXPECT_EQ(fs::file_size(Backup()), size) << "kept as it was";
    EXPECT_EQ(device->flash()[249], before[249]) << "no block written";
    fs::remove(Backup());
  }
}

TEST_F(WorkflowTest, BackupThatMayNotBeUsedIsNeverWrittenIntoTheDevice) {
  // A backup that another user could have planted or changed, or that is
  // no file at all, is refused: nothing written, kept, and the job fails.
  const std::function<void()> plants[] = {
      [&] { WriteBackup(upgrade::kBackupSize), fs::permissions(Backup(), fs::perms::group_write,
                                                                 fs::perm_options::add); },
      [&] { WriteBackup(upgrade::kBackupSize), fs::permissions(Backup(), fs::perms::others_write,
                                                                 fs::perm_options::add); },
      [&] { fs::create_directory(Backup()); },
      [&] {
        std::ofstream(backupDir / "elsewhere.bin") << std::string(upgrade::kBackupSize, 'Z');
        fs::create_symlink(backupDir / "elsewhere.bin", Backup());
      },
  };
  for (std::size_t i = 0; i < std::size(plants); ++i) {
#ifdef _WIN32
    // Windows files carry no write bits for others (their folder's access
    // list decides), and making a link needs a privilege: only the folder
    // in the backup's place is Windows's case.
    if (i != 2) continue;
#endif
    SCOPED_TRACE(i);
    dialog.reset();
    Plug(Personality::kBootloader);
    const sim::Flash before = device->flash();
    plants[i]();
    const auto result = Run(app::Workflow::kBootloaderUpgrade);
    EXPECT_EQ(result.restore, upgrade::RestoreResult::kRefused);
    EXPECT_EQ(result.outcome, WorkflowOutcome::kFailed);
    EXPECT_EQ(Log().find("Update your device OK"), std::string::npos);
    EXPECT_NE(result.reason.find("the backup is kept in " + Backup().string()), std::string::npos)
        << result.reason;
    for (int row = 249; row <= 254; ++row) EXPECT_EQ(device->flash()[row], before[row]) << row;
    EXPECT_TRUE(fs::exists(fs::symlink_status(Backup()))) << "kept";
    fs::remove_all(Backup());
    fs::remove(backupDir / upgrade::kJournalFileName);
  }
}

TEST_F(WorkflowTest, BackupThatAnUpgradeRecordPromisesButIsGoneFails) {
  // The upgrade saved a backup (its record says so), and it has gone: the
  // device has lost its configuration, which is never "OK".
  upgrade::UpgradeJournal journal;
  journal.step = upgrade::JournalStep::kBootloaderRequested;
  journal.job = "upgrade";
  journal.backupSha256 = std::string(64, '0');
  const base::Result<void> saved = upgrade::SaveJournal(backupDir, journal);
  ASSERT_TRUE(saved) << saved.error().detail;
  Plug(Personality::kBootloader);
  const auto result = Run(app::Workflow::kBootloaderUpgrade);
  EXPECT_EQ(result.outcome, WorkflowOutcome::kFailed);
  EXPECT_EQ(result.restore, upgrade::RestoreResult::kNoBackup);
  EXPECT_TRUE(result.configuration.empty());
  EXPECT_NE(Log().find("Update your device FAILED: the configuration was not restored (membuff.bin "
                       "was not found in "),
            std::string::npos);
}

TEST_F(WorkflowTest, PendingUpgradeRecordStopsAnUpgradeBeforeItSendsAnything) {
  upgrade::UpgradeJournal journal;
  journal.step = upgrade::JournalStep::kProgrammed;
  journal.job = "upgrade";
  journal.deviceType = "PV4-OLD";
  journal.startedAt = "2026-12-16T03:00:00+00:00";
  const base::Result<void> saved = upgrade::SaveJournal(backupDir, journal);
  ASSERT_TRUE(saved) << saved.error().detail;
  Plug(Personality::kApplication);
  sim::Row settings;
  settings.fill(0x5A);
  WriteOwnBackup(settings);
  Dialog();
  device->clearReceived();
  const auto result = Run(app::Workflow::kUpgrade);
  EXPECT_EQ(result.outcome, WorkflowOutcome::kEndedEarly);
  EXPECT_EQ(device->receivedCount(), 0u);
  EXPECT_NE(Log().find("Choose File > Restore Configuration to write the configuration back."),
            std::string::npos)
      << Log();
  EXPECT_EQ(fs::file_size(Backup()), upgrade::kBackupSize) << "the pending backup is kept";

  // The restore writes it back, and only then forgets the backup and the record.
  const auto restored = Run(app::Workflow::kRestore);
  EXPECT_EQ(restored.outcome, WorkflowOutcome::kCompleted);
  EXPECT_EQ(device->flash()[255], settings) << "row 255 holds the backup";
  EXPECT_FALSE(fs::exists(Backup()));
  EXPECT_FALSE(fs::exists(backupDir / upgrade::kJournalFileName));
}

TEST_F(WorkflowTest, EveryJobEndsWithAVerdictThatSaysWhatHappened) {
  using Kind = app::JobVerdict::Kind;
  using upgrade::JobPhase;
  // A whole upgrade: every stage in order, all pages, versions before and after.
  Plug(Personality::kApplication);
  Run(app::Workflow::kUpgrade);
  ASSERT_TRUE(view.Verdict());
  EXPECT_EQ(view.Verdict()->kind, Kind::kPassed);
  EXPECT_EQ(view.Verdict()->summary, "0.0.1.5 -> 0.0.6.0, configuration restored");
  EXPECT_EQ(view.Phases(),
            (std::vector<JobPhase>{JobPhase::kApplicationMode, JobPhase::kBackup,
                                   JobPhase::kBootloaderMode, JobPhase::kProgramming,
                                   JobPhase::kReturn, JobPhase::kRestore}));
  EXPECT_EQ(view.Progress(), std::pair(161, 161));

  // No backup at all: passed with a note, the factory configuration.
  dialog.reset();
  Plug(Personality::kBootloader);
  Run(app::Workflow::kBootloaderUpgrade);
  EXPECT_EQ(view.Verdict()->kind, Kind::kPassedWithNote);
  EXPECT_EQ(view.Verdict()->summary,
            "0.0.6.0, factory configuration; there was no configuration backup to restore");

  // A page the device refused: failed, with the pages confirmed.
  dialog.reset();
  Plug(Personality::kApplication);
  sim::SimFaults faults;
  faults.errorPage = 255;
  device->setFaults(faults);
  Run(app::Workflow::kUpgrade);
  EXPECT_EQ(view.Verdict()->kind, Kind::kFailed);
  EXPECT_NE(view.Verdict()->summary.find("Page 0 was not confirmed: the device answered "
                                         "Flash Verify Error, 160 of 161 pages confirmed"),
            std::string::npos)
      << view.Verdict()->summary;
  EXPECT_EQ(view.Progress(), std::pair(160, 161)) << "the bar counts confirmed pages";

  // A refused begin: no page counts, whatever the device answered for it.
  dialog.reset();
  fs::remove(backupDir / upgrade::kJournalFileName);
  fs::remove(Backup());
  Plug(Personality::kApplication);
  faults = {};
  faults.rejectBegin = true;
  device->setFaults(faults);
  Run(app::Workflow::kUpgrade);
  EXPECT_EQ(view.Verdict()->kind, Kind::kFailed);
  EXPECT_EQ(view.Progress(), std::pair(0, 161));
  EXPECT_EQ(Log().find("yellow 200|>Program page."), std::string::npos) << "a page shown as taken";

  // A page that failed and left the device in its boot loader: failed, not
  // ended early, naming the page.
  dialog.reset();
  fs::remove(backupDir / upgrade::kJournalFileName);
  fs::remove(Backup());
  Plug(Personality::kApplication);
  faults = {};
  faults.errorPage = 100;
  device->setFaults(faults);
  Run(app::Workflow::kUpgrade);
  EXPECT_EQ(view.Verdict()->kind, Kind::kFailed);
  EXPECT_EQ(view.Verdict()->summary.rfind("Page 155 was not confirmed", 0), 0u)
      << view.Verdict()->summary;
  fs::remove(backupDir / upgrade::kJournalFileName);
  fs::remove(Backup());

  // A backup that can not be restored: failed, naming where it is kept.
  dialog.reset();
  fs::remove(backupDir / upgrade::kJournalFileName);
  fs::remove(Backup());
  Plug(Personality::kBootloader);
  WriteBackup(upgrade::kBackupSize - 1);
  Run(app::Workflow::kBootloaderUpgrade);
  EXPECT_EQ(view.Verdict()->kind, Kind::kFailed);
  EXPECT_NE(view.Verdict()->summary.find("kept in " + Backup().string()), std::string::npos);

  // No device: ended early, saying so.
  dialog.reset();
  device.reset();
  Run(app::Workflow::kVersionQuery);
  EXPECT_EQ(view.Verdict()->kind, Kind::kEndedEarly);
  EXPECT_EQ(view.Verdict()->summary, "No device was found.");
}

// A job that does not complete says why as a kind that a program can act
// on, with a detail, all the way to the verdict.
TEST_F(WorkflowTest, EveryUnfinishedJobCarriesTheFailureBehindIt) {
  using Kind = base::Error::Kind;
  struct Case {
    const char* name;
    std::function<void()> setUp;
    app::Workflow workflow;
    Kind kind;
    std::string detail;  // a part of it
  };
  std::string deniedPath;
  std::optional<base::DirectoryLock> held;
  const auto faulty = [&](Personality personality, auto change) {
    return [=, this] {
      Plug(personality);
      sim::SimFaults faults;
      change(faults);
      device->setFaults(faults);
    };
  };
  const std::vector<Case> cases = {
      {"no device", [] {}, app::Workflow::kVersionQuery, Kind::kNotFound, "PelionBootloader"},
      {"no device to upgrade", [] {}, app::Workflow::kUpgrade, Kind::kNotFound, "PelionV4"},
      {"a device this user may not open",
       [&] { deniedPath = bus.attach(sim::UnopenableInterface(Kind::kPermissionDenied)); },
       app::Workflow::kUpgrade, Kind::kPermissionDenied, ""},
      {"the device in the other mode", [&] { Plug(Personality::kBootloader); },
       app::Workflow::kVersionQuery, Kind::kNotFound, "boot loader mode"},
      {"a device that never answers", faulty(Personality::kApplication, [](auto& f) { f.silent = true; }),
       app::Workflow::kVersionQuery, Kind::kTimeout, "no reply within 1000 ms"},
      {"a refused begin command",
       faulty(Personality::kBootloader, [](auto& f) { f.rejectBegin = true; }),
       app::Workflow::kBootloaderUpgrade, Kind::kBadReply, "answered 40"},
      {"a refused page", faulty(Personality::kApplication, [](auto& f) { f.errorPage = 255; }),
       app::Workflow::kUpgrade, Kind::kBadReply, "page 0 was not confirmed"},
      {"another job holds the backup directory",
       [&] {
         auto lock = base::DirectoryLock::TryAcquire(backupDir);
         if (lock) held.emplace(std::move(lock).value());
       },
       app::Workflow::kRestore, Kind::kBusy, "another job holds"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    dialog.reset();
    device.reset();
    held.reset();
    fs::remove_all(backupDir);
    fs::create_directories(backupDir);
    c.setUp();
    const auto result = Run(c.workflow);
    EXPECT_NE(result.outcome, WorkflowOutcome::kCompleted);
    EXPECT_EQ(result.cause.kind, c.kind) << result.cause.text();
    EXPECT_NE(result.cause.detail.find(c.detail), std::string::npos) << result.cause.detail;
    ASSERT_TRUE(view.Verdict());
    EXPECT_EQ(view.Verdict()->cause, result.cause);
    if (c.kind == Kind::kPermissionDenied) {
      EXPECT_EQ(result.cause.detail, deniedPath) << "names the node for the operator";
      bus.detach(deniedPath);
    }
  }
}

TEST_F(WorkflowTest, StartUpShowsAnUnfinishedUpgradeAndWhatToDoForTheDeviceAsFound) {
  struct Case {
    upgrade::JournalStep step;
    std::optional<Personality> device;
    const char* advice;
  };
  const Case cases[] = {
      {upgrade::JournalStep::kProgrammed, Personality::kApplication,
       "What to do now: choose File > Restore Configuration to write the configuration back."},
      {upgrade::JournalStep::kBootloaderRequested, Personality::kBootloader,
       "What to do now: press Bootloader Mode to program it and restore its configuration."},
      {upgrade::JournalStep::kBackupSaved, Personality::kApplication,
       "What to do now: press Upgrade to start again."},
      {upgrade::JournalStep::kProgrammed, std::nullopt,
       "What to do now: connect the device, then press Bootloader Mode to program it and restore "
       "its configuration if it is in boot loader mode, or choose File > Restore Configuration to "
       "write the configuration back if it is in application mode."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(upgrade::StepName(c.step)));
    dialog.reset();
    device.reset();
    if (c.device) Plug(*c.device);
    WriteBackup(upgrade::kBackupSize);
    upgrade::UpgradeJournal journal;
    journal.step = c.step;
    journal.deviceType = "PV4-\x1b[8mHIDDEN";
    journal.startedAt = "2026-12-16T03:00:00+00:00";
    const base::Result<void> saved = upgrade::SaveJournal(backupDir, journal);
    ASSERT_TRUE(saved) << saved.error().detail;
    Dialog().OnInitDialog();
    const std::string log = Log();
    EXPECT_NE(log.find("yellow 200|An upgrade of the device PV4-\\x1B[8mHIDDEN started "
                       "2026-12-16T03:00:00+00:00 did not finish: "),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("yellow 200|" + std::string(c.advice) + "\\r\\n"), std::string::npos) << log;
  }
  // No record shows nothing, and starting leaves nothing behind.
  dialog.reset();
  fs::remove(backupDir / upgrade::kJournalFileName);
  fs::remove(Backup());
  Dialog().OnInitDialog();
  EXPECT_EQ(Log().find("did not finish"), std::string::npos);
  EXPECT_TRUE(fs::is_empty(backupDir));
}

// The jobs that have nothing to save run in a read-only backup directory
// (the start-up folder of an operator who may not write there) and leave it
// as they found it; the lock of the directory is no file in it.
TEST_F(WorkflowTest, JobsThatSaveNothingRunInAReadOnlyBackupDirectory) {
  struct Case {
    app::Workflow workflow;
    Personality personality;
    WorkflowOutcome outcome;
  };
  const Case cases[] = {
      {app::Workflow::kVersionQuery, Personality::kApplication, WorkflowOutcome::kCompleted},
      {app::Workflow::kBootloaderUpgrade, Personality::kBootloader, WorkflowOutcome::kCompleted},
      {app::Workflow::kRestore, Personality::kApplication, WorkflowOutcome::kEndedEarly},
  };
  // The mode keeps other users out; the file layer's fault keeps root out,
  // whom no mode stops.
  fs::permissions(backupDir, fs::perms::owner_read | fs::perms::owner_exec);
  base::FailFileOperation(base::FileOperation::kCreate, EROFS, 1, base::kEvery, backupDir);
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.workflow));
    dialog.reset();
    Plug(c.personality);
    const auto result = Run(c.workflow);
    EXPECT_EQ(result.outcome, c.outcome) << result.reason;
    EXPECT_EQ(result.cause.kind, c.outcome == WorkflowOutcome::kCompleted
                                     ? base::Error::Kind::kNone
                                     : base::Error::Kind::kNotFound)
        << result.cause.text();
    EXPECT_TRUE(fs::is_empty(backupDir));
  }
  base::ClearFileFaults();
  fs::permissions(backupDir, fs::perms::owner_all);
}

// Start-up does not call a record unfinished while a running job holds its
// directory: that job is still writing it.
TEST_F(WorkflowTest, StartUpLeavesTheRecordOfARunningJobAlone) {
  upgrade::UpgradeJournal journal;
  journal.step = upgrade::JournalStep::kProgrammed;
  const base::Result<void> saved = upgrade::SaveJournal(backupDir, journal);
  ASSERT_TRUE(saved) << saved.error().detail;
  base::Result<base::DirectoryLock> lock = base::DirectoryLock::TryAcquire(backupDir);
  ASSERT_TRUE(lock) << lock.error().detail;
  std::optional<base::DirectoryLock> running(std::move(lock).value());
  Dialog().OnInitDialog();
  EXPECT_EQ(Log().find("did not finish"), std::string::npos) << Log();
  running.reset();
  Dialog().OnInitDialog();
  EXPECT_NE(Log().find("did not finish"), std::string::npos) << Log();
}

// The record is a file that anyone who may write the directory can edit:
// what it says reaches the console escaped, whole (a NUL cuts nothing
// short) and never acting on a terminal.
TEST_F(WorkflowTest, WhatTheRecordSaysIsShownNeverActedOn) {
  upgrade::UpgradeJournal journal;
  journal.step = upgrade::JournalStep::kProgrammed;
  constexpr char kStarted[] = "2026\x1b]0;pwn\x07\0tail";
  journal.startedAt = std::string(kStarted, sizeof kStarted - 1);
  const base::Result<void> saved = upgrade::SaveJournal(backupDir, journal);
  ASSERT_TRUE(saved) << saved.error().detail;
  WriteBackup(upgrade::kBackupSize);
  Plug(Personality::kApplication);
  Dialog();
  const std::string shown = "2026\\x1B]0;pwn\\x07\\x00tail";
  EXPECT_NE(Log().find("started " + shown + " did not finish"), std::string::npos) << Log();
  Run(app::Workflow::kUpgrade);
  EXPECT_NE(Log().find("An upgrade started " + shown + " has not written"), std::string::npos)
      << Log();
  EXPECT_EQ(Log().find('\x1b'), std::string::npos);
  EXPECT_EQ(Log().find('\0'), std::string::npos);
}

TEST_F(WorkflowTest, EarlierBackupIsKeptUnderADatedName) {
  Plug(Personality::kApplication);
  WriteBackup(upgrade::kBackupSize);
  const auto result = Run(app::Workflow::kUpgrade);
  EXPECT_EQ(result.outcome, WorkflowOutcome::kCompleted);
  ASSERT_FALSE(result.backupKept.empty());
  EXPECT_TRUE(fs::exists(backupDir / result.backupKept));
  EXPECT_EQ(fs::file_size(backupDir / result.backupKept), upgrade::kBackupSize);
  EXPECT_NE(Log().find("yellow 200|>Earlier backup kept as " + result.backupKept + "\\r\\n"),
            std::string::npos);
  EXPECT_FALSE(fs::exists(Backup())) << "the new backup was restored and deleted";
}

TEST_F(WorkflowTest, UnwritableBackupDirectoryEndsTheUpgradeBeforeTheBootloader) {
  // A directory below a plain file cannot be written, not even by root.
  std::ofstream(backupDir / "file") << "x";
  backupDir = backupDir / "file" / "backups";
  Plug(Personality::kApplication);
  device->clearReceived();
  const auto result = Run(app::Workflow::kUpgrade);
  EXPECT_EQ(result.outcome, WorkflowOutcome::kEndedEarly);
  EXPECT_NE(Log().find("red 200 bold|The configuration backup directory can not be used: "),
            std::string::npos);
  EXPECT_EQ(device->receivedCount(), 0u) << "nothing sent before the backup directory is known good";
  EXPECT_EQ(device->personality(), Personality::kApplication) << "device left untouched";
  for (const auto& report : device->receivedReports())
    EXPECT_NE(report[3], 0xFE) << "no boot loader request after a failed backup";
}

}  // namespace
}  // namespace vantrel
