// The mode phases and the configuration backup on their own, against the
// emulated device on simulated time.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>

#include "base/clock.h"
#include "console/console_log.h"
#include "device/device_link.h"
#include "sim/sim_bus.h"
#include "sim/sim_device.h"
#include "support/temp_dir.h"
#include "support/transcript.h"
#include "upgrade/configuration_backup.h"
#include "upgrade/mode_phases.h"

namespace vantrel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using upgrade::EntryVariant;

class ProceduresTest : public ::testing::Test {
 protected:
  // A device that is away and arrives, in application mode, at `at`.
  void ArriveAt(base::Clock::Duration at) {
    sim::SimDeviceOptions options;
    options.plugged = false;
    device.emplace(bus, options);
    clock.schedule(at, [this] { device->plug(); });
  }
  int Count(const std::string& text) {
    const std::string log = console.Text();
    int n = 0;
    for (auto pos = log.find(text); pos != std::string::npos; pos = log.find(text, pos + 1)) ++n;
    return n;
  }

  base::VirtualClock clock;
  sim::SimBus bus{clock};
  std::optional<sim::SimDevice> device;
  device::DeviceLink link{bus};
  console::ConsoleLog console;
  int scrolls = 0;
  upgrade::WorkflowContext ctx{link, console, clock, [this] { ++scrolls; }, {}};
  testing::TempDir scratch{"vantrel-proc"};
  fs::path dir = scratch.path();
};

TEST_F(ProceduresTest, FirstEntryFoundOnlyAtTheTwentiethAttemptLeavesNoneForStageB) {
  // Attempt n of FirstEntry comes at 1 s + n s.
  ArriveAt(20500ms);
  EXPECT_FALSE(upgrade::EnterApplicationMode(ctx, EntryVariant::FirstEntry, false));
  EXPECT_EQ(Count("[A]"), 20);
  EXPECT_EQ(Count("[B]"), 1);
  EXPECT_EQ(Count("[C]"), 0);
  EXPECT_EQ(Count("Error,Can not enter application mode."), 1);
  EXPECT_FALSE(link.HasDevice()) << "a failed phase leaves nothing in the link";
}

TEST_F(ProceduresTest, ReturnEntryGivesEachStageItsOwnTwentyAttempts) {
  // Attempt n of ReturnEntry comes at n s.
  ArriveAt(19500ms);
  EXPECT_TRUE(upgrade::EnterApplicationMode(ctx, EntryVariant::ReturnEntry, false));
  EXPECT_EQ(Count("device..Please re-plug USB cable.[A]"), 20);
  EXPECT_EQ(Count("[B]"), 1);
  EXPECT_EQ(Count("[C]"), 1);
  EXPECT_TRUE(link.HasDevice());
  EXPECT_EQ(clock.now(), 22s);
}

TEST_F(ProceduresTest, FirstEntryWithNoDevicePrints21StageALinesIn22Seconds) {
  ArriveAt(1h);
  EXPECT_FALSE(upgrade::EnterApplicationMode(ctx, EntryVariant::FirstEntry, true));
  EXPECT_EQ(Count("device.Please re-plug USB cable.[A]"), 21);
  EXPECT_EQ(clock.now(), 22s);
  const std::string header =
      "green 200|Enter application mode:\\r\\n\nred 200|>DO NOT plug USB cable!\\r\\n\n";
  EXPECT_EQ(testing::Transcript(console).substr(0, header.size()), header);
}

TEST_F(ProceduresTest, DeviceThatDropsOutBetweenStagesIsSearchedForAgain) {
  ArriveAt(0s);
  // Found in [A] at 2 s; gone from 2.5 s until 5.5 s, so [B] needs attempts
  // at 3, 4, 5 and 6 s.
  clock.schedule(2500ms, [this] { device->unplug(); });
  clock.schedule(5500ms, [this] { device->plug(); });
  EXPECT_TRUE(upgrade::EnterApplicationMode(ctx, EntryVariant::FirstEntry, false));
  EXPECT_EQ(Count("[A]"), 1);
  EXPECT_EQ(Count("[B]"), 4);
  EXPECT_EQ(Count("[C]"), 1);
}

TEST_F(ProceduresTest, BootloaderPhaseFailsWithTheApplicationPhaseText) {
  ArriveAt(0s);  // application mode, never asked to switch
  EXPECT_FALSE(upgrade::EnterBootLoaderMode(ctx, false));
  EXPECT_EQ(Count("boot loader mode device.[A]"), 21);
  EXPECT_EQ(Count("Error,Can not enter application mode."), 1);
  EXPECT_EQ(device->receivedCount(), 0u);
}

TEST_F(ProceduresTest, SaveThatCannotReadABlockRemovesItsFileAndSaysError) {
  ArriveAt(0s);
  clock.advance(1ms);
  ASSERT_TRUE(link.ConnectApplication());
  sim::SimFaults faults;
  faults.silent = true;
  device->setFaults(faults);
  const auto saved = upgrade::SaveConfiguration(ctx, dir);
  EXPECT_FALSE(saved.saved);
  EXPECT_FALSE(fs::exists(dir / upgrade::kBackupFileName));
  EXPECT_EQ(Count(">Create buffer file is OK."), 1);
  EXPECT_NE(testing::Transcript(console).find("red 200|>Save MCU flash block memory is Error\\r\\n"),
            std::string::npos);
}

TEST_F(ProceduresTest, SaveWritesTheSevenBlocksInDescendingOrder) {
  ArriveAt(0s);
  clock.advance(1ms);
  ASSERT_TRUE(link.ConnectApplication());
  ASSERT_TRUE(upgrade::SaveConfiguration(ctx, dir).saved);
  std::ifstream in(dir / upgrade::kBackupFileName, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), {});
  ASSERT_EQ(bytes.size(), upgrade::kBackupSize);
  const sim::Flash flash = device->flash();
  for (std::size_t i = 0; i < 7; ++i)
    EXPECT_TRUE(std::equal(flash[255 - i].begin(), flash[255 - i].end(),
                           reinterpret_cast<const std::uint8_t*>(bytes.data()) + 64 * i))
        << "record " << i;
}

TEST_F(ProceduresTest, RestoreThatIsNotConfirmedKeepsTheBackup) {
  ArriveAt(0s);
  clock.advance(1ms);
  ASSERT_TRUE(link.ConnectApplication());
  ASSERT_TRUE(upgrade::SaveConfiguration(ctx, dir).saved);
  // The device takes nothing in: every write is lost on the way.
  sim::SimFaults faults;
  faults.vanishAtReport = 1;
  device->setFaults(faults);
  EXPECT_EQ(upgrade::RestoreConfiguration(ctx, dir, {254, 253, 252, 251, 250, 249}).result, upgrade::RestoreResult::kFailed);
  EXPECT_TRUE(fs::exists(dir / upgrade::kBackupFileName));
  EXPECT_NE(
      testing::Transcript(console).find("red 200|>Recovery MCU flash block memory is Error\\r\\n"),
      std::string::npos);
}

// The restore reads a block again when its reply came late, as the save
// does; when no reply comes at all it says so. (The first reads are those
// that tell the unit, before anything is written.)
TEST_F(ProceduresTest, RestoreReadsALateReplyAgainAndSaysWhenNoReplyCame) {
  struct Case {
    const char* name;
    sim::SimFaults faults;  // from the first write of the restore on
    upgrade::RestoreResult result;
    const char* detail;
    base::Error::Kind kind;
  };
  sim::SimFaults late;  // the first reply of the read-back
  late.lateReplyAt = 1;
  sim::SimFaults silent;  // every reply, later than any read waits
  silent.lateReply = 10s;
  const Case cases[] = {
      {"one late reply", late, upgrade::RestoreResult::kRestored, "", base::Error::Kind::kNone},
      {"no reply", silent, upgrade::RestoreResult::kFailed,
       "the device gave no reply when its configuration was read to tell which device it is",
       base::Error::Kind::kTimeout},
  };
  ArriveAt(0s);
  clock.advance(1ms);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    device->setFaults({});
    ASSERT_TRUE(link.ConnectApplication());
    ASSERT_TRUE(upgrade::SaveConfiguration(ctx, dir).saved);
    device->setFaults(c.faults);
    const upgrade::RestoreOutcome outcome = upgrade::RestoreConfiguration(ctx, dir, {254, 253, 252, 251, 250, 249});
    EXPECT_EQ(outcome.result, c.result);
    EXPECT_EQ(outcome.failure.detail, c.detail);
    EXPECT_EQ(outcome.failure.kind, c.kind);
    EXPECT_EQ(fs::exists(dir / upgrade::kBackupFileName), c.result != upgrade::RestoreResult::kRestored);
    fs::remove(dir / upgrade::kBackupFileName);
  }
}

TEST_F(ProceduresTest, RestoreWithoutAFileWritesNothingAndDeletesNothing) {
  ArriveAt(0s);
  clock.advance(1ms);
  ASSERT_TRUE(link.ConnectApplication());
  device->clearReceived();
  EXPECT_EQ(upgrade::RestoreConfiguration(ctx, dir, {254, 253, 252, 251, 250, 249}).result, upgrade::RestoreResult::kNoBackup);
  EXPECT_EQ(device->receivedCount(), 0u);
  EXPECT_EQ(testing::Transcript(console),
            "green 200|Recovery your device configuration:\\r\\n\n"
            "red 200|>Read buffer file is Error.\\r\\n\n");
}

}  // namespace
}  // namespace vantrel
