/*
 * Follows --sim-fault and --sim-devices from command line text through LaunchOptions to the
 * emulated devices, and checks how the session log directory is chosen. The parser answers with an
 * empty string when it accepts and with a message when it refuses. Accepted options go to
 * Simulation::Create and the faults are read back from the devices, so a value that parses but
 * never arrives fails too.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "base/clock.h"
#include "frontend/launch_options.h"
#include "frontend/simulation.h"
#include "frontend/state_directory.h"
#include "support/temp_dir.h"

using namespace vantrel;
using namespace std::chrono_literals;

namespace {

// The table is built anew for each call but writes into the caller's options, so accepted faults
// add up over several calls.
std::string ParseFault(const std::string& value, frontend::LaunchOptions& options) {
  return frontend::ParseCommandLine({"--sim-fault", value}, frontend::SimDeviceOptionTable(options));
}

}  // namespace

TEST(LaunchOptions, LateReplyTakesAReplyNumberAndMaybeHowLate) {
  // Without a delay 1500 ms applies, so "late-reply=3" means reply 3, 1500 ms late. The limits are
  // tried from both sides: reply 65535 passes while 0 and 65536 are refused, and a delay of 1
  // passes while 0 and 600001 are refused.
  const struct {
    const char* value;
    std::optional<std::uint64_t> at;  // nullopt: refused
    std::chrono::milliseconds by;
  } cases[] = {
      {"late-reply=3", 3, 1500ms},        {"late-reply=3:2500", 3, 2500ms},
      {"late-reply=65535:1", 65535, 1ms}, {"late-reply", std::nullopt, {}},
      {"late-reply=", std::nullopt, {}},  {"late-reply=x", std::nullopt, {}},
      {"late-reply=3:", std::nullopt, {}}, {"late-reply=3:x", std::nullopt, {}},
      {"late-reply=:2500", std::nullopt, {}}, {"late-reply=0", std::nullopt, {}},
      {"late-reply=65536", std::nullopt, {}}, {"late-reply=3:0", std::nullopt, {}},
      {"late-reply=3:600001", std::nullopt, {}}, {"late-reply=-3", std::nullopt, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    // Fresh options for each case, or a fault accepted earlier would break the check that a
    // refused one stores nothing.
    frontend::LaunchOptions options;
    const std::string error = ParseFault(c.value, options);
    if (!c.at) {
      EXPECT_EQ(error,
                "--sim-fault late-reply needs a reply number from 1 to 65535 and, if given, a "
                "delay of 1 to 600000 ms, as late-reply=N or late-reply=N:MS");
      EXPECT_TRUE(options.simFaults.empty());
      continue;
    }
    ASSERT_EQ(error, "");
    // The emulated device built from the options answers that reply late.
    base::VirtualClock clock;
    const auto simulation = frontend::Simulation::Create(options, clock, {});
    ASSERT_TRUE(simulation) << simulation.error().text();
    const sim::SimFaults faults = simulation.value()->Device().faults();
    EXPECT_EQ(faults.lateReplyAt, c.at);
    EXPECT_EQ(faults.lateReplyBy, c.by);
  }
}

TEST(LaunchOptions, OtherFaultsKeepTheirMessages) {
  frontend::LaunchOptions options;
  EXPECT_EQ(ParseFault("page-error", options),
            "--sim-fault page-error needs a page number, as page-error=P");
  // The colon comes after the '=', so it is part of the value and not a port prefix; only
  // late-reply takes a second number there.
  EXPECT_EQ(ParseFault("page-error=3:5", options),
            "--sim-fault page-error needs a page number, as page-error=P");
  EXPECT_EQ(ParseFault("silent=1", options), "--sim-fault silent takes no value");
  // A kind must match whole: "late" is not taken as short for late-reply.
  EXPECT_EQ(ParseFault("late", options), "unknown --sim-fault kind 'late'");
  EXPECT_TRUE(options.simFaults.empty());
}

// --sim-devices N: N devices at ports of their own, each with the faults
// given for its port (or for all) and a state file of its own.
TEST(LaunchOptions, SeveralEmulatedDevicesEachAtItsPort) {
  frontend::LaunchOptions options;
  ASSERT_EQ(frontend::ParseCommandLine({"--sim-devices", "3"},
                                       frontend::SimDeviceOptionTable(options)),
            "");
  ASSERT_EQ(ParseFault("sim-2:silent", options), "");
  ASSERT_EQ(ParseFault("page-error=7", options), "");
  // These two refusals meet options that already hold two accepted faults; the device checks below
  // show that those survive.
  EXPECT_EQ(ParseFault(":silent", options), "--sim-fault PORT:KIND needs a port before the ':'");
  EXPECT_EQ(ParseFault("sim-2:late", options), "unknown --sim-fault kind 'late'");
  const vantrel::testing::TempDir scratch;
  const std::filesystem::path states = scratch / "states";  // made by the simulation
  // With several devices this path names a directory, which holds one file per port, such as
  // states/sim-1.state.
  options.simStateFile = states.string();

  base::VirtualClock clock;
  const auto created = frontend::Simulation::Create(options, clock, {});
  ASSERT_TRUE(created) << created.error().text();
  const std::unique_ptr<frontend::Simulation>& simulation = created.value();
  ASSERT_EQ(simulation->DeviceCount(), 3u);
  std::vector<std::string> ports;
  for (const auto& info : simulation->Bus().enumerate()) ports.push_back(info.port);
  EXPECT_EQ(ports, (std::vector<std::string>{"sim-1", "sim-2", "sim-3"}));
  for (std::size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    // Devices count from 0 and ports from 1, so index 1 is sim-2, the one port given "silent". The
    // page-error fault named no port and so reaches all three.
    EXPECT_EQ(simulation->Device(i).faults().silent, i == 1);
    EXPECT_EQ(simulation->Device(i).faults().errorPage, 7u);
    EXPECT_TRUE(std::filesystem::exists(states / (frontend::SimPort(static_cast<int>(i)) + ".state")));
  }
}

TEST(SessionLogDirectory, StateHomeThenHomeAndOnlyAbsolutePaths) {
  struct Case {
    const char* xdgStateHome;
    const char* home;
    const char* directory;
  };
  // An unset, empty or relative state home all count as absent and lead to .local/state under the
  // home directory. When that is unusable as well, the result is an empty path, not one relative
  // to the working directory.
  const Case cases[] = {
      {"/state", "/home/u", "/state/vantrel"},
      {nullptr, "/home/u", "/home/u/.local/state/vantrel"},
      {"", "/home/u", "/home/u/.local/state/vantrel"},
      {"relative/state", "/home/u", "/home/u/.local/state/vantrel"},
      {nullptr, nullptr, ""},
      {nullptr, "relative", ""},
  };
  // The generic form has forward slashes on every platform. Null values are replaced in the
  // message because streaming a null char pointer is undefined.
  for (const Case& c : cases)
    EXPECT_EQ(frontend::SessionLogDirectory(c.xdgStateHome, c.home).generic_string(), c.directory)
        << (c.xdgStateHome ? c.xdgStateHome : "(unset)") << " " << (c.home ? c.home : "(unset)");
}
