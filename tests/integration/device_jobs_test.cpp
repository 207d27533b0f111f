// The jobs of several devices at once (vantrel-cli --port/--all) against
// emulated devices that share one bus, on simulated time.

#include "cli/device_jobs.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <utility>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "base/clock.h"
#include "sim/flash_layout.h"
#include "sim/sim_bus.h"
#include "sim/sim_device.h"
#include "support/temp_dir.h"
#include "upgrade/configuration_backup.h"
#include "upgrade/device_reports.h"

namespace vantrel {
namespace {

namespace fs = std::filesystem;
using cli::DeviceJobs;
using cli::JobSummary;

struct Bench {
  const char* port;
  const char* type;
};
// Three devices, each with its own type and its own configuration rows.
constexpr Bench kBench[] = {{"1-1.1", "PV4-ALPHA"}, {"1-1.2", "PV4-BRAVO"}, {"1-1.3", "PV4-CHARLIE"}};

class DeviceJobsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (std::size_t i = 0; i < std::size(kBench); ++i) {
      sim::SimDeviceOptions options;
      options.port = kBench[i].port;
      options.deviceType = kBench[i].type;
      devices.push_back(std::make_unique<sim::SimDevice>(bus, options));
      // Rows 249 to 253 and 255 carry the device's number, so that a
      // configuration written into the wrong device shows.
      sim::Flash flash = devices.back()->flash();
      for (unsigned row = sim::kFirstConfigRow; row <= sim::kLastConfigRow; ++row)
        if (row != 254) flash[row].fill(static_cast<std::uint8_t>(0x10 * (i + 1) + row % 16));
      devices.back()->setFlash(flash);
      configuration.push_back(ConfigRows(*devices.back()));
    }
  }
  void TearDown() override {
    jobs.reset();
    if (out != nullptr) std::fclose(out);
  }

  // What the operator types to recover the device at `port`.
  static std::string Command(upgrade::RecoveryAction action, const std::string& port) {
    return "vantrel-cli --port " + port +
           (action == upgrade::RecoveryAction::kBootloaderUpgrade ? " bootloader-upgrade"
            : action == upgrade::RecoveryAction::kRestore         ? " restore"
                                                                  : " upgrade");
  }

  static std::vector<sim::Row> ConfigRows(const sim::SimDevice& device) {
    const sim::Flash flash = device.flash();
    return {flash.begin() + sim::kFirstConfigRow, flash.end()};
  }

  std::vector<JobSummary> RunAll(app::Workflow workflow, std::vector<std::string> ports) {
    cli::DeviceJobSettings settings;
    settings.workflow = workflow;
    settings.backupRoot = root;
    settings.describe = [](upgrade::RecoveryAction action, const std::string& port,
                           const fs::path&) { return "run " + Command(action, port); };
    jobs = std::make_unique<DeviceJobs>(bus, clock, settings, ports, output);
    const base::Result<void> started = jobs->Start();
    EXPECT_TRUE(started) << started.error().text();
    jobs->Wait();
    return jobs->Summaries();
  }

  std::string Printed() {
    std::fflush(out);
    std::rewind(out);
    std::string text;
    for (int c; (c = std::fgetc(out)) != EOF;) text += static_cast<char>(c);
    return text;
  }

  const testing::TempDir scratch{"vantrel-jobs"};
  const fs::path root = scratch.path();
  base::VirtualClock clock;
  sim::SimBus bus{clock};
  std::vector<std::unique_ptr<sim::SimDevice>> devices;
  std::vector<std::vector<sim::Row>> configuration;
  std::FILE* out = std::tmpfile();
  cli::TerminalOutput output{out, nullptr, true};
  std::unique_ptr<DeviceJobs> jobs;
};

// The version of the image built into the program.
constexpr std::uint16_t kEmbeddedVersion = 0x0060;

TEST_F(DeviceJobsTest, EachDeviceIsUpgradedWithItsOwnConfiguration) {
  const auto summaries =
      RunAll(app::Workflow::kUpgrade, {kBench[2].port, kBench[0].port, kBench[1].port});
  ASSERT_EQ(summaries.size(), 3u);
  EXPECT_TRUE(cli::AllCompleted(summaries));
  const std::string printed = Printed();
  for (const JobSummary& summary : summaries) {
    SCOPED_TRACE(summary.port);
    const std::size_t i = summary.port.back() - '1';
    EXPECT_EQ(summary.outcome, "completed") << summary.result.reason;
    EXPECT_EQ(summary.result.deviceType, kBench[i].type);
    EXPECT_EQ(summary.result.versionAfter, kEmbeddedVersion);
    // Its configuration came back into it and into no other.
    EXPECT_EQ(ConfigRows(*devices[i]), configuration[i]);
    EXPECT_EQ(devices[i]->personality(), sim::Personality::kApplication);
    EXPECT_TRUE(fs::is_directory(root / summary.port));
    EXPECT_FALSE(fs::exists(root / summary.port / upgrade::kBackupFileName));
    EXPECT_NE(printed.find("[" + summary.port + "] Update your device OK"), std::string::npos);
  }
  // Every line the terminal got says whose it is.
  std::size_t start = 0;
  for (std::size_t end; (end = printed.find('\n', start)) != std::string::npos; start = end + 1)
    EXPECT_EQ(printed.compare(start, 5, "[1-1."), 0) << printed.substr(start, end - start);
}

TEST_F(DeviceJobsTest, AFaultInOneDeviceLeavesTheOthersUntouched) {
  sim::SimFaults faults;
  faults.rejectBegin = true;  // it keeps its old firmware
  devices[1]->setFaults(faults);
  const auto summaries =
      RunAll(app::Workflow::kUpgrade, {kBench[0].port, kBench[1].port, kBench[2].port});
  ASSERT_EQ(summaries.size(), 3u);
  EXPECT_FALSE(cli::AllCompleted(summaries));
  EXPECT_EQ(summaries[0].outcome, "completed");
  EXPECT_EQ(summaries[1].outcome, "failed") << Printed();
  EXPECT_EQ(summaries[2].outcome, "completed");
  for (std::size_t i : {0u, 2u}) {
    EXPECT_EQ(ConfigRows(*devices[i]), configuration[i]);
    EXPECT_EQ(summaries[i].result.versionAfter, kEmbeddedVersion);
  }

  const std::string table = cli::SummaryTable(app::Workflow::kUpgrade, summaries, Command);
  const std::string before = upgrade::VersionText(0x0015);
  const std::string after = upgrade::VersionText(kEmbeddedVersion);
  EXPECT_EQ(table.rfind("PORT   TYPE         BEFORE   AFTER    VERDICT\n"
                        "1-1.1  PV4-ALPHA    " + before + "  " + after + "  PASSED\n"
                        "1-1.2  PV4-BRAVO    " + before + "  " + before + "  FAILED\n"
                        "  " + summaries[1].result.reason.substr(0, 20),
                        0),
            0u)
      << table;
  // The command that upgrades it again stands alone on its line.
  EXPECT_NE(table.find("\n    vantrel-cli --port 1-1.2 upgrade\n"), std::string::npos) << table;
  EXPECT_NE(table.find("\n1-1.3  PV4-CHARLIE  " + before + "  " + after + "  PASSED\n"),
            std::string::npos)
      << table;
}

// A device that comes back in another socket is gone for its job, and no
// other job takes it up: here it drops off in the middle of its programming
// pass and comes back in its boot loader at another port.
TEST_F(DeviceJobsTest, ADeviceThatMovesPortIsGoneAndNeverTakenForAnother) {
  sim::SimFaults faults;
  faults.vanishAtPage = 150;
  faults.replugAfter = std::chrono::seconds(2);
  devices[1]->setFaults(faults);
  bus.setHotplugListener([this](const device::HotplugEvent& event) {
    if (event.kind == device::HotplugEvent::Kind::kRemoval && !devices[1]->isPresent() &&
        devices[1]->personality() == sim::Personality::kBootloader)
      devices[1]->moveToPort("1-1.7");
  });
  const auto summaries =
      RunAll(app::Workflow::kUpgrade, {kBench[0].port, kBench[1].port, kBench[2].port});
  bus.setHotplugListener({});
  ASSERT_EQ(summaries.size(), 3u);
  EXPECT_EQ(summaries[0].outcome, "completed");
  EXPECT_EQ(summaries[2].outcome, "completed");
  EXPECT_NE(summaries[1].outcome, "completed");
  EXPECT_NE(summaries[1].result.reason.find("run vantrel-cli --port 1-1.2 bootloader-upgrade"),
            std::string::npos)
      << summaries[1].result.reason;
  // Nobody finished it: it waits in its boot loader at its new port, and
  // its backup is kept for its recovery.
  EXPECT_TRUE(devices[1]->isPresent());
  EXPECT_EQ(devices[1]->personality(), sim::Personality::kBootloader);
  EXPECT_EQ(cli::DevicePorts(bus, {}), (std::vector<std::string>{"1-1.1", "1-1.3", "1-1.7"}));
  EXPECT_TRUE(fs::exists(root / kBench[1].port / upgrade::kBackupFileName));
  for (std::size_t i : {0u, 2u}) EXPECT_EQ(ConfigRows(*devices[i]), configuration[i]);
}

TEST_F(DeviceJobsTest, ListsEachDeviceAtItsPortInPortOrder) {
  devices[2]->switchPersonality(sim::Personality::kBootloader);
  clock.advance(std::chrono::seconds(2));
  const auto listed = cli::ListDevices(bus, {});
  ASSERT_EQ(listed.size(), 3u);
  EXPECT_EQ(cli::ListText(listed),
            "PORT   MODE         VERSION  TYPE\n"
            "1-1.1  application  " + upgrade::VersionText(0x0015) + "  PV4-ALPHA\n"
            "1-1.2  application  " + upgrade::VersionText(0x0015) + "  PV4-BRAVO\n"
            "1-1.3  boot loader  -        -\n");
  EXPECT_EQ(cli::DevicePorts(bus, {}), (std::vector<std::string>{"1-1.1", "1-1.2", "1-1.3"}));
}

// Silent devices hold a list for read timeouts; a stop asked before each
// exchange ends it at the next one, with the devices read whole so far.
TEST_F(DeviceJobsTest, ListOfSilentDevicesEndsAtTheNextExchangeOnceAStopComes) {
  sim::SimFaults silent;
  silent.silent = true;
  for (auto& device : devices) device->setFaults(silent);
  int asked = 0;
  const auto start = clock.now();
  // The first device is asked for three times: before its connect, its
  // information and its type; the fourth is before the second device.
  const auto listed = cli::ListDevices(bus, {}, [&] { return ++asked > 3; });
  const auto oneDevice = clock.now() - start;
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].port, kBench[0].port);
  EXPECT_FALSE(listed[0].version);
  EXPECT_EQ(asked, 4) << "not asked again once stopped";
  EXPECT_GE(oneDevice, std::chrono::seconds(2)) << "each exchange waited its read timeout";

  const auto all = clock.now();
  EXPECT_EQ(cli::ListDevices(bus, {}).size(), 3u);
  EXPECT_GE(clock.now() - all, 3 * oneDevice);
}

// The version query writes nothing: it runs where no backup directory can
// be made, the jobs that may write do not start there.
TEST_F(DeviceJobsTest, VersionQueryNeedsNoBackupDirectory) {
  std::ofstream(root / "file") << "x";
  cli::DeviceJobSettings settings;
  settings.backupRoot = root / "file" / "backups";  // under a file: never made
  settings.workflow = app::Workflow::kUpgrade;
  const base::Result<void> refused =
      DeviceJobs(bus, clock, settings, {kBench[0].port}, output).Start();
  EXPECT_FALSE(refused);
  EXPECT_NE(refused.error().detail.find("Can not make the backup directory"), std::string::npos)
      << refused.error().text();
  settings.workflow = app::Workflow::kVersionQuery;
  jobs = std::make_unique<DeviceJobs>(bus, clock, settings,
                                      std::vector<std::string>{kBench[0].port, kBench[1].port},
                                      output);
  const base::Result<void> started = jobs->Start();
  ASSERT_TRUE(started) << started.error().text();
  jobs->Wait();
  for (const JobSummary& summary : jobs->Summaries())
    EXPECT_EQ(summary.outcome, "completed") << summary.port << ": " << summary.result.reason;
}

// A port is the operator's text (--port): wherever a line shows it (the
// console lines of its job, the summary table, the list) it is escaped,
// never sent to the terminal as it is.
TEST_F(DeviceJobsTest, ControlCharactersOfAPortAreShownEscaped) {
  const std::string port = "1-1\x1b]0;pwn\x07";
  const std::string shown = "1-1\\x1B]0;pwn\\x07";
  const auto summaries = RunAll(app::Workflow::kUpgrade, {kBench[0].port, port});
  ASSERT_EQ(summaries.size(), 2u);
  EXPECT_NE(summaries[1].outcome, "completed") << "no device at that port";
  const std::string printed = Printed();
  EXPECT_NE(printed.find("[" + shown + "] Enter application mode:"), std::string::npos) << printed;
  const std::string table = cli::SummaryTable(app::Workflow::kUpgrade, summaries, Command);
  EXPECT_NE(table.find("\n" + shown + "  "), std::string::npos) << table;
  cli::ListedDevice listed;
  listed.port = port;
  const std::string list = cli::ListText({listed});
  EXPECT_NE(list.find("\n" + shown + "  "), std::string::npos) << list;
  for (const std::string& text : {printed, table, list}) {
    EXPECT_EQ(text.find('\x1b'), std::string::npos);
    EXPECT_EQ(text.find('\x07'), std::string::npos);
  }
}

// A port path names a directory under the backup directory: it must stay
// one directory below it, whatever the path holds.
TEST(DeviceJobs, PortDirectoryNameStaysInsideTheBackupDirectory) {
  const std::pair<const char*, const char*> cases[] = {
      {"1-1.3", "1-1.3"},  {"sim-2", "sim-2"},       {"..", "_.."},      {".", "_."},
      {"", "_"},           {"../etc", ".._etc"},      {"a/b", "a_b"},     {"PCIROOT(0)#USB(1)", "PCIROOT_0__USB_1_"},
      {"x\\y", "x_y"},
  };
  for (const auto& [port, name] : cases) EXPECT_EQ(cli::PortDirectoryName(port), name) << port;
}

// The closing table is read on an 80-column terminal and its commands are
// pasted: a reason wraps between words, and each command in it has a line
// of its own, whole, however long the backup directory's name makes it.
TEST(DeviceJobs, SummaryTableFitsEightyColumnsWithEachCommandWhole) {
  const std::string directory = "/srv/production/line-7/backups/pelion-firmware-upgrade-2026";
  const cli::RecoveryCommand command = [&](upgrade::RecoveryAction action,
                                           const std::string& port) {
    return "vantrel-cli --backup-dir '" + directory + "' --port " + port +
           (action == upgrade::RecoveryAction::kRestore ? " restore" : " bootloader-upgrade");
  };
  cli::JobSummary summary;
  summary.port = "1-1.4.2";
  summary.result.outcome = upgrade::WorkflowOutcome::kEndedEarly;
  summary.result.deviceType = "PV4-STANDARD";
  summary.result.versionBefore = 0x0015;
  const std::string bootloader = command(upgrade::RecoveryAction::kBootloaderUpgrade, "1-1.4.2");
  const std::string restore = command(upgrade::RecoveryAction::kRestore, "1-1.4.2");
  summary.result.reason =
      "The device did not come back in application mode after programming; its configuration "
      "is kept in " + directory + "/1-1.4.2/membuff.bin; re-plug it, then run " + bootloader +
      " if it is in boot loader mode, or run " + restore + " if it is in application mode.";

  const std::string table = cli::SummaryTable(app::Workflow::kUpgrade, {summary}, command);
  std::vector<std::string> lines;
  for (std::size_t start = 0, end; (end = table.find('\n', start)) != std::string::npos;
       start = end + 1)
    lines.push_back(table.substr(start, end - start));
  ASSERT_GE(lines.size(), 4u) << table;
  EXPECT_EQ(lines[1], "1-1.4.2  PV4-STANDARD  " + upgrade::VersionText(0x0015) +
                          "  -        ENDED EARLY");
  // Read back in order, the lines under the row are the reason: its words
  // wrapped, the commands whole on lines of their own.
  std::string words;
  std::vector<std::string> commands;
  for (std::size_t i = 2; i < lines.size(); ++i) {
    const std::string& line = lines[i];
    if (line.rfind("    ", 0) == 0) {
      commands.push_back(line.substr(4));
      words += (words.empty() ? "" : " ") + line.substr(4);
      continue;
    }
    ASSERT_EQ(line.rfind("  ", 0), 0u) << line;
    // Only a word longer than a line (here the backup's path) is wider.
    if (line.size() >= 80u) {
      EXPECT_EQ(line.find(' ', 2), std::string::npos) << line;
    }
    words += (words.empty() ? "" : " ") + line.substr(2);
  }
  EXPECT_EQ(commands, (std::vector<std::string>{bootloader, restore}));
  EXPECT_EQ(words, summary.result.reason);
}

TEST(DeviceJobs, PortsAreOrderedByTheirNumbers) {
  std::vector<std::string> ports = {"sim-10", "1-1.10", "sim-9", "1-1.9", "2-1", "1-1", "sim-1"};
  std::sort(ports.begin(), ports.end(), upgrade::PortBefore);
  EXPECT_EQ(ports, (std::vector<std::string>{"1-1", "1-1.9", "1-1.10", "2-1", "sim-1", "sim-9",
                                             "sim-10"}));
}

}  // namespace
}  // namespace vantrel
