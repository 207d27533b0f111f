#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "cli/options.h"
#include "support/manual_page.h"
#include "support/option_help.h"

using namespace vantrel;
namespace support = vantrel::testing;

// Each program's --help lists exactly the options its parser takes, apart
// from the hidden ones for tests.
TEST(CliOptions, HelpListsExactlyTheOptionsTaken) {
  cli::Options options;
  const support::TableOptions cli = support::OptionsOf(cli::CliOptionTable(options));
  EXPECT_EQ(support::ListedOptions(cli::UsageText()), cli.shown);
  EXPECT_EQ(cli.hidden, std::set<std::string>{"--transcript"});
  EXPECT_TRUE(cli.shown.contains("--sim-fault") && cli.shown.contains("--backup-dir"));

  cli::DevsimOptions devsim;
  const support::TableOptions devsimOptions = support::OptionsOf(cli::DevsimOptionTable(devsim));
  EXPECT_EQ(support::ListedOptions(cli::DevsimUsageText()), devsimOptions.shown);
  EXPECT_TRUE(devsimOptions.hidden.empty());
  EXPECT_FALSE(devsimOptions.shown.contains("--simulate"));
}

// Each program's manual page documents, each as an item of its own, exactly
// the options that --help shows and, for vantrel-cli, the jobs.
TEST(CliOptions, ManualPagesDocumentEveryOptionAndJob) {
  for (const char* page : {"vantrel-cli.1", "vantrel-devsim.1"})
    ASSERT_FALSE(support::ManualPageItems(page).empty())
        << "can not read doc/" << page << " of $VANTREL_SOURCE_DIR";
  cli::Options options;
  EXPECT_EQ(support::ManualPageOptions("vantrel-cli.1"),
            support::OptionsOf(cli::CliOptionTable(options)).shown);
  std::set<std::string> jobs;
  for (const cli::JobEntry& job : cli::CliJobTable()) jobs.insert(job.name);
  EXPECT_EQ(support::ManualPageItems("vantrel-cli.1")["JOBS"], jobs);

  cli::DevsimOptions devsim;
  EXPECT_EQ(support::ManualPageOptions("vantrel-devsim.1"),
            support::OptionsOf(cli::DevsimOptionTable(devsim)).shown);
}

TEST(CliOptions, JobsAndTheChecksAcrossOptions) {
  const struct {
    std::vector<std::string> args;
    std::string error;  // empty: accepted
  } cases[] = {
      {{"--simulate", "version"}, ""},
      {{"--help"}, ""},  // no job needed
      {{"--version"}, ""},
      {{"--version=1"}, "--version takes no value"},
      {{"--help", "--session-log", "d", "--no-session-log"}, ""},
      {{"--help", "--bogus"}, "unknown option '--bogus'"},
      {{"--simulate"},
       "no job given: upgrade, bootloader-upgrade, restore, discard-record, version, detect, "
       "monitor, list, history or station"},
      {{"flash"}, "unknown job 'flash'"},
      {{"upgrade", "version"}, "only one job may be given"},
      {{"--session-log=d", "--no-session-log", "version"},
       "--session-log and --no-session-log exclude each other"},
      {{"--session-log=", "version"}, "--session-log needs a directory name"},
      {{"--duration", "-1", "monitor"}, "--duration needs a number of seconds"},
      {{"--duration", "1e10", "monitor"}, "--duration needs a number of seconds"},
      {{"--screenshot", "a.png", "version"}, "unknown option '--screenshot'"},
      // One job per device: the jobs that work on a device, without the
      // outputs that hold one job's device alone.
      {{"--port", "1-1.3", "--port=1-1.4", "upgrade"}, ""},
      {{"--all", "restore"}, ""},
      {{"--all", "list"}, "--port and --all go with upgrade, bootloader-upgrade, version, restore, "
       "discard-record and station (--port also with history)"},
      {{"--port", "1-1", "detect"}, "--port and --all go with upgrade, bootloader-upgrade, version, restore, "
       "discard-record and station (--port also with history)"},
      {{"--port", "1-1", "--all", "version"}, "--port and --all exclude each other"},
      {{"--port", "1-1", "--port", "1-1", "version"}, "--port 1-1 is given twice"},
      {{"--port=", "version"}, "--port needs a port path, such as 1-1.3"},
      {{"--all", "--log", "l.rtf", "upgrade"}, "--log can not be used with --port or --all"},
      {{"--all", "--transcript", "t", "upgrade"}, "--transcript can not be used with --port or --all"},
      // The station: its sockets with --port, --until-idle for it alone.
      {{"--port", "1-1.3", "--until-idle", "station"}, ""},
      {{"--until-idle", "upgrade"}, "--until-idle goes with station"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    const cli::ParseResult parsed = cli::ParseOptions(c.args);
    EXPECT_EQ(parsed.error, c.error);
    EXPECT_EQ(parsed.options.has_value(), c.error.empty());
  }
  const cli::ParseResult parsed =
      cli::ParseOptions({"--duration=1.5", "--transcript", "t.txt", "monitor"});
  ASSERT_TRUE(parsed.options);
  EXPECT_EQ(parsed.options->job, cli::Job::kMonitor);
  EXPECT_EQ(parsed.options->durationSeconds, 1.5);
  EXPECT_EQ(parsed.options->transcriptFile, "t.txt");
  const cli::ParseResult ports = cli::ParseOptions({"--port", "1-1.4", "--port", "1-1.3", "version"});
  ASSERT_TRUE(ports.options);
  EXPECT_EQ(ports.options->ports, (std::vector<std::string>{"1-1.4", "1-1.3"}));
}

TEST(DevsimOptions, TakesTheEmulatedDeviceOptionsAndItsOwn) {
  const cli::DevsimParseResult parsed =
      cli::ParseDevsimOptions({"--control=ctl", "--sim-mode", "boot", "--udc", "dummy_udc.2"});
  ASSERT_TRUE(parsed.options) << parsed.error;
  EXPECT_EQ(parsed.options->controlFile, "ctl");
  EXPECT_EQ(parsed.options->controller, "dummy_udc.2");
  EXPECT_EQ(cli::ParseDevsimOptions({"--udc="}).error, "--udc needs a controller name");
  EXPECT_TRUE(parsed.options->device.simulate);
  EXPECT_EQ(parsed.options->device.simMode, frontend::LaunchOptions::SimMode::kBootloader);
  for (const char* other : {"--simulate", "--virtual-time", "--read-timeout-ms", "--log"})
    EXPECT_EQ(cli::ParseDevsimOptions({other, "1"}).error,
              std::string("unknown option '") + other + "'");
}
