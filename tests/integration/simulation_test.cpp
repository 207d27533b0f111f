// The emulated device of --simulate as a run leaves it: the state file kept
// current through the run, and --sim-fault exit-at=N, which ends the whole
// process as the host starts its Nth transfer. The process ends in a child
// (a death test); the parent reads what it left behind.

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include "base/clock.h"
#include "device/device_link.h"
#include "frontend/launch_options.h"
#include "frontend/exit_code.h"
#include "frontend/simulation.h"
#include "integration/sim_rig.h"
#include "sim/firmware_builder.h"

using namespace vantrel;
using namespace std::chrono_literals;
using sim::Personality;
using tests::CommandLine;
using tests::ImagePages;

namespace {

struct TempFile {
  explicit TempFile(const std::string& name) : path(::testing::TempDir() + name) {
    std::filesystem::remove(path);
  }
  ~TempFile() { std::filesystem::remove(path); }
  std::string path;
};

frontend::LaunchOptions Options(const std::string& stateFile, std::optional<long> exitAt) {
  frontend::LaunchOptions options;
  options.simulate = true;
  options.virtualTime = true;
  options.simStateFile = stateFile;
  if (exitAt) options.simFaults.push_back({{}, "exit-at", exitAt, std::nullopt});
  return options;
}

std::unique_ptr<frontend::Simulation> Simulate(base::Clock& clock,
                                               const frontend::LaunchOptions& options) {
  auto simulation = frontend::Simulation::Create(options, clock, device::BootloaderKey());
  EXPECT_TRUE(simulation) << simulation.error().text();
  return simulation ? std::move(simulation).value() : nullptr;
}

// The device's exchanges of an upgrade from 0x0015 to 0x0060, and after
// each of the named moments one transfer to an interface that has gone, as
// a host makes that has not yet noticed the departure. `mark` hears each
// moment.
void Upgrade(device::DeviceLink& link, base::VirtualClock& clock,
             const std::function<void(const std::string&)>& mark) {
  mark("start");
  link.ConnectApplication();
  link.ReadDeviceInfo();
  mark("before the boot loader request");
  link.RequestBootloader();
  mark("after the boot loader request");
  link.ReadDeviceInfo();
  clock.advance(500ms);
  link.ConnectBootloader();
  link.SendBootloaderCommand(CommandLine(device::kKindBegin));
  const auto pages = ImagePages(0x0060);
  for (std::size_t i = 0; i < pages.size(); ++i) {
    if (i == 150 - 84) mark("at page 150");
    link.ProgramPage(pages[i]);
  }
  mark("after the last page");
  link.SendBootloaderCommand(CommandLine(device::kKindEnd));
  mark("after the end command");
  link.ReadDeviceInfo();
  clock.advance(500ms);
  link.ConnectApplication();
  link.ReadDeviceInfo();
}

// The transfer count on the bus at each moment of Upgrade(), and in all.
std::map<std::string, std::uint64_t> UpgradeMoments() {
  base::VirtualClock clock;
  const auto simulation = Simulate(clock, Options("", std::nullopt));
  device::DeviceLink link(simulation->Bus(), {});
  std::map<std::string, std::uint64_t> moments;
  Upgrade(link, clock, [&](const std::string& moment) {
    moments[moment] = simulation->Bus().transfers();
  });
  moments["end"] = simulation->Bus().transfers();
  return moments;
}

// Runs Upgrade() on a simulation with `options`, then leaves with status 0.
void RunUpgradeAndExit(const frontend::LaunchOptions& options) {
  base::VirtualClock clock;
  const auto simulation = Simulate(clock, options);
  device::DeviceLink link(simulation->Bus(), {});
  Upgrade(link, clock, [](const std::string&) {});
  std::_Exit(0);
}

enum class Memory { kFactory, kPartial, kNewImage };

}  // namespace

TEST(SimulationOptions, ExitAtTakesATransferNumberFrom1To10Million) {
  const struct {
    std::string value;
    std::optional<long> transfer;  // none: refused
  } cases[] = {
      {"exit-at=1", 1},
      {"exit-at=720", 720},
      {"exit-at=10000000", 10'000'000},
      {"exit-at=0", {}},
      {"exit-at=10000001", {}},
      {"exit-at=-3", {}},
      {"exit-at=", {}},
      {"exit-at", {}},
      {"exit-at=12x", {}},
      {"exit-at=99999999999999999999", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    frontend::LaunchOptions options;
    const std::string error = frontend::ParseCommandLine({"--sim-fault", c.value},
                                                         frontend::SimDeviceOptionTable(options));
    if (c.transfer) {
      EXPECT_EQ(error, "");
      ASSERT_EQ(options.simFaults.size(), 1u);
      EXPECT_EQ(options.simFaults[0].kind, "exit-at");
      EXPECT_EQ(options.simFaults[0].value, c.transfer);
    } else {
      EXPECT_EQ(error,
                "--sim-fault exit-at needs a transfer number from 1 to 10000000, as exit-at=N");
    }
  }
}

// The child writes each transfer's number on standard error once it has
// happened; the process must end as transfer N starts.
TEST(SimulationDeathTest, ExitAtEndsTheProcessAsTheNthTransferStarts) {
  const auto exchange = [](std::optional<long> exitAt) {
    base::VirtualClock clock;
    const auto simulation = Simulate(clock, Options("", exitAt));
    const auto handle = simulation->Bus().open(simulation->Device().path()).value();
    // Device information requests: a write and a read each.
    const device::Report request =
        tests::MakeReport({0x00, 0xAA, 0x55, device::kCmdReadDeviceInfo});
    device::Report reply{};
    for (int i = 0; i < 3; ++i) {
      if (handle->write(request)) std::fprintf(stderr, "%d ", 2 * i + 1);
      if (handle->read(reply, 0ms) == device::ReadStatus::kOk)
        std::fprintf(stderr, "%d ", 2 * i + 2);
    }
    std::_Exit(0);
  };
  const int killed = frontend::Status(frontend::ExitCode::kKilled);
  EXPECT_EXIT(exchange(1), ::testing::ExitedWithCode(killed), "^$");
  EXPECT_EXIT(exchange(2), ::testing::ExitedWithCode(killed), "^1 $");
  EXPECT_EXIT(exchange(5), ::testing::ExitedWithCode(killed), "^1 2 3 4 $");
  EXPECT_EXIT(exchange(6), ::testing::ExitedWithCode(killed), "^1 2 3 4 5 $");
  // Beyond the end of the run it never fires.
  EXPECT_EXIT(exchange(7), ::testing::ExitedWithCode(0), "^1 2 3 4 5 6 $");
  EXPECT_EXIT(exchange(std::nullopt), ::testing::ExitedWithCode(0), "^1 2 3 4 5 6 $");
}

// An upgrade ended at chosen moments: the state file it leaves loads back
// into the device a real one would be at that moment.
TEST(SimulationDeathTest, AnUpgradeEndedAtAnyMomentLeavesTheDeviceAsItWas) {
#ifdef _WIN32
  GTEST_SKIP() << "a Windows death test runs the test again from its start, and each moment here "
                  "reads what the one before left; tests/windows/run_wine_tests.sh ends a "
                  "process mid-programming instead";
#endif
  const std::map<std::string, std::uint64_t> moments = UpgradeMoments();
  ASSERT_EQ(moments.size(), 7u);
  const sim::Flash factory = [] {
    base::VirtualClock clock;
    return Simulate(clock, Options("", std::nullopt))->Device().flash();
  }();
  sim::Flash image = factory;
  const sim::Flash application = sim::BuildApplication(0x0060);
  for (unsigned row = sim::kFirstApplicationRow; row <= sim::kLastApplicationRow; ++row)
    image[row] = application[row];
  image[sim::kLastConfigRow] = sim::FactoryConfigRow();

  const struct {
    const char* name;
    const char* moment;
    int after;  // the transfer that does not happen, counted from the moment
    Personality personality;
    Memory memory;
  } cases[] = {
      {"first transfer", "start", 1, Personality::kApplication, Memory::kFactory},
      {"boot loader request", "before the boot loader request", 1, Personality::kApplication,
       Memory::kFactory},
      // The request is taken: the device comes back as the boot loader.
      {"during the re-enumeration", "after the boot loader request", 1,
       Personality::kBootloader, Memory::kFactory},
      {"mid-programming", "at page 150", 1, Personality::kBootloader, Memory::kPartial},
      // The new image is whole and verifies, but the device never got the
      // end command: it is still its boot loader.
      {"after the last page", "after the last page", 1, Personality::kBootloader,
       Memory::kNewImage},
      // The end command is taken, its answer never read.
      {"end command's answer", "after the last page", 2, Personality::kApplication,
       Memory::kNewImage},
      {"during the last re-enumeration", "after the end command", 1, Personality::kApplication,
       Memory::kNewImage},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const TempFile file("vantrel_killed.state");
    const long transfer = static_cast<long>(moments.at(c.moment)) + c.after;
    ASSERT_LT(transfer, static_cast<long>(moments.at("end")));
    EXPECT_EXIT(RunUpgradeAndExit(Options(file.path, transfer)),
                ::testing::ExitedWithCode(frontend::Status(frontend::ExitCode::kKilled)), "");

    base::VirtualClock clock;
    sim::SimBus bus(clock);
    sim::SimDeviceOptions options;
    options.plugged = false;
    sim::SimDevice device(bus, options);
    const base::Result<void> loaded = device.loadState(file.path);
    ASSERT_TRUE(loaded) << loaded.error().text();
    EXPECT_TRUE(device.isPresent());
    EXPECT_EQ(sim::PersonalityName(device.personality()), sim::PersonalityName(c.personality));
    switch (c.memory) {
      case Memory::kFactory:
        EXPECT_EQ(device.flash(), factory);
        break;
      case Memory::kPartial:
        EXPECT_FALSE(sim::ApplicationVerifies(device.flash()));
        EXPECT_EQ(device.flash()[149], image[149]);
        EXPECT_EQ(device.flash()[150], factory[150]);
        break;
      case Memory::kNewImage:
        EXPECT_EQ(device.flash(), image);
        break;
    }
  }

  // A run that ends normally leaves the device as it ended, with the same
  // file it kept up to date.
  const TempFile file("vantrel_whole.state");
  EXPECT_EXIT(RunUpgradeAndExit(Options(file.path, static_cast<long>(moments.at("end")) + 1)),
              ::testing::ExitedWithCode(0), "");
  const auto loaded = [&] {
    auto state = sim::LoadDeviceState(file.path);
    EXPECT_TRUE(state) << state.error().text();
    return state ? state.value() : sim::DeviceState{};
  }();
  EXPECT_EQ(loaded, (sim::DeviceState{Personality::kApplication, image}));
}
