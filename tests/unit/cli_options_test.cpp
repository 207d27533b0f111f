/*
 * Holds the command-line parsers of the two programs against everything that describes them: the
 * option tables, the --help texts, the manual pages and the job table. The descriptions are turned
 * into sets of names and compared for equality, so an option added or dropped in just one place
 * fails. Other tests pass argument lists to the parsers and check the exact error text or the
 * parsed fields. The manual page test reads the source tree, so it needs VANTREL_SOURCE_DIR in the
 * environment.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <utility>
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
  // The help side is cut from the text itself: a line counts when it starts with two spaces and
  // "--", and its name runs up to the next space. A help line indented differently would be
  // missing from the set.
  EXPECT_EQ(support::ListedOptions(cli::UsageText()), cli.shown);
  // Hidden means an empty help text in the table. A further hidden option fails here until it is
  // named.
  EXPECT_EQ(cli.hidden, std::set<std::string>{"--transcript"});
  // Two empty sets would also be equal; these names show that the table was really filled.
  EXPECT_TRUE(cli.shown.contains("--sim-fault") && cli.shown.contains("--backup-dir"));

  cli::DevsimOptions devsim;
  const support::TableOptions devsimOptions = support::OptionsOf(cli::DevsimOptionTable(devsim));
  EXPECT_EQ(support::ListedOptions(cli::DevsimUsageText()), devsimOptions.shown);
  EXPECT_TRUE(devsimOptions.hidden.empty());
  EXPECT_FALSE(devsimOptions.shown.contains("--simulate"));
}

// In each --help, an option's name (and value) stands apart from its text:
// at least two spaces between them, or the text on the lines below.
TEST(CliOptions, NoOptionNameTouchesItsHelpText) {
  cli::Options options;
  cli::DevsimOptions devsim;
  const std::pair<std::string, frontend::OptionTable> programs[] = {
      {cli::UsageText(), cli::CliOptionTable(options)},
      {cli::DevsimUsageText(), cli::DevsimOptionTable(devsim)},
  };
  for (const auto& [help, table] : programs)
    for (const frontend::OptionEntry& entry : table) {
      // A hidden option has no line in the help to look for.
      if (entry.help.empty()) continue;
      // The text to find is a line start, the two-space indent, the name and, for an option with a
      // value, one space and the value's name. The leading newline keeps a mention of the option
      // inside another one's text from matching.
      const std::string head =
          "\n  " + entry.name + (entry.TakesValue() ? " " + entry.valueName : "");
      const std::size_t at = help.find(head);
      ASSERT_NE(at, std::string::npos) << entry.name;
      // The two characters after the name decide: a newline means that the text stands below, two
      // spaces that it is set apart. A single space followed by a word fails, and so does a help
      // text that ends right there.
      const std::string rest = help.substr(at + head.size(), 2);
      EXPECT_TRUE(rest.starts_with("\n") || rest == "  ") << entry.name << " runs into its text";
    }
}

// The job table decides which jobs take the options that go with some jobs
// only: each is taken exactly by the jobs that list it.
TEST(CliOptions, EachJobTakesTheOptionsItsEntryLists) {
  // Options that need a value, each with one that parses. A job option not listed here is passed
  // bare, so a new one that takes a value needs a row; otherwise the job name after it would be
  // read as its value.
  const std::map<std::string, std::vector<std::string>> values = {
      {"--port", {"--port", "1-1"}},
      {"--since", {"--since", "2026-01-01"}},
      {"--from-history", {"--from-history", "1"}},
  };
  // With no names the loops below would check nothing and still pass.
  ASSERT_FALSE(cli::JobOptionNames().empty());
  for (const cli::JobEntry& job : cli::CliJobTable())
    for (const std::string& option : cli::JobOptionNames()) {
      SCOPED_TRACE(option + " " + job.name);
      // Each pair of job and option is parsed alone, the option first and the job last, so no rule
      // about two options together can blur the answer. For "--since" and "list" the arguments are
      // --since 2026-01-01 list, which must be refused.
      std::vector<std::string> args =
          values.contains(option) ? values.at(option) : std::vector<std::string>{option};
      args.push_back(job.name);
      const bool takes =
          std::find(job.options.begin(), job.options.end(), option) != job.options.end();
      const cli::ParseResult parsed = cli::ParseOptions(args);
      EXPECT_EQ(parsed.ok(), takes) << parsed.error().detail;
      // The refusal must name the option, so an error about something else does not count.
      if (!takes) {
        EXPECT_NE(parsed.error().detail.find(option), std::string::npos) << parsed.error().detail;
      }
    }
}

// Each program's manual page documents, each as an item of its own, exactly
// the options that --help shows and, for vantrel-cli, the jobs.
TEST(CliOptions, ManualPagesDocumentEveryOptionAndJob) {
  // An unset variable or an unreadable page gives an empty map. Stopping here reports that cause
  // instead of a long difference between sets.
  for (const char* page : {"vantrel-cli.1", "vantrel-devsim.1"})
    ASSERT_FALSE(support::ManualPageItems(page).empty())
        << "can not read doc/" << page << " of $VANTREL_SOURCE_DIR";
  cli::Options options;
  // Items are gathered from every section whose name ends in "OPTIONS" and compared with the shown
  // options only, so documenting a hidden option fails too.
  EXPECT_EQ(support::ManualPageOptions("vantrel-cli.1"),
            support::OptionsOf(cli::CliOptionTable(options)).shown);
  std::set<std::string> jobs;
  for (const cli::JobEntry& job : cli::CliJobTable()) jobs.insert(job.name);
  // A page without a JOBS section yields an empty set here, which fails the comparison. The order
  // of the jobs on the page does not matter.
  EXPECT_EQ(support::ManualPageItems("vantrel-cli.1")["JOBS"], jobs);

  cli::DevsimOptions devsim;
  EXPECT_EQ(support::ManualPageOptions("vantrel-devsim.1"),
            support::OptionsOf(cli::DevsimOptionTable(devsim)).shown);
}

TEST(CliOptions, JobsAndTheChecksAcrossOptions) {
  // Errors are compared whole, not by a part, so rewording a message means changing its row, and
  // the "no job given" row must name every job that the message lists. Some rows differ only in
  // the job: the same port twice is refused for version but accepted for history. --help lifts the
  // need for a job and the clash of the session log options, yet an unknown option beside it is
  // still refused.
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
      {{"--all", "history"}, "--all does not go with history; --port chooses the ports it lists"},
      {{"--no-history", "history"}, "--no-history does not go with history"},
      {{"--since", "2026-01-01", "list"}, "--since goes with history"},
      {{"--csv", "version"}, "--json and --csv go with history"},
      {{"--json", "--csv", "history"}, "--json and --csv exclude each other"},
      {{"--from-history", "1", "upgrade"}, "--from-history goes with restore and bootloader-upgrade"},
      {{"--from-history", "1", "--no-history", "restore"},
       "--from-history reads the history; it does not go with --no-history"},
      {{"--from-history", "1", "--all", "restore"},
       "--from-history writes one device: --port may be given once, --all not at all"},
      {{"--port", "1-1", "--port", "1-1", "history"}, ""},
      // The station: its sockets with --port, --until-idle for it alone.
      {{"--port", "1-1.3", "--until-idle", "station"}, ""},
      {{"--until-idle", "upgrade"}, "--until-idle goes with station"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    const cli::ParseResult parsed = cli::ParseOptions(c.args);
    // An accepted line must leave the error text empty, so this check runs for both outcomes and
    // the next one ties ok() to it.
    EXPECT_EQ(parsed.error().detail, c.error);
    EXPECT_EQ(parsed.ok(), c.error.empty());
  }
  // Covers both ways to give a value, after "=" and as the next argument, and that each reaches
  // its field. 1.5 has an exact binary form, so plain equality is enough.
  const cli::ParseResult parsed =
      cli::ParseOptions({"--duration=1.5", "--transcript", "t.txt", "monitor"});
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->job, cli::Job::kMonitor);
  EXPECT_EQ(parsed->durationSeconds, 1.5);
  EXPECT_EQ(parsed->transcriptFile, "t.txt");
  const cli::ParseResult ports = cli::ParseOptions({"--port", "1-1.4", "--port", "1-1.3", "version"});
  ASSERT_TRUE(ports);
  // The ports keep the order in which they were given; sorting them would put 1-1.3 first.
  EXPECT_EQ(ports->ports, (std::vector<std::string>{"1-1.4", "1-1.3"}));
}

TEST(DevsimOptions, TakesTheEmulatedDeviceOptionsAndItsOwn) {
  const cli::DevsimParseResult parsed =
      cli::ParseDevsimOptions({"--control=ctl", "--sim-mode", "boot", "--udc", "dummy_udc.2"});
  ASSERT_TRUE(parsed) << parsed.error().detail;
  EXPECT_EQ(parsed->controlFile, "ctl");
  EXPECT_EQ(parsed->controller, "dummy_udc.2");
  // An empty value after "=" counts as missing and is refused, not stored as an empty name.
  EXPECT_EQ(cli::ParseDevsimOptions({"--udc="}).error().detail, "--udc needs a controller name");
  // No argument asked for this: the device options of this program come out as simulated by
  // themselves, and --simulate is refused below.
  EXPECT_TRUE(parsed->device.simulate);
  EXPECT_EQ(parsed->device.simMode, frontend::LaunchOptions::SimMode::kBootloader);
  // The error must name the option itself. The "1" after it is there in case the option would take
  // a value, and must not be what the parser complains about.
  for (const char* other : {"--simulate", "--virtual-time", "--read-timeout-ms", "--log"})
    EXPECT_EQ(cli::ParseDevsimOptions({other, "1"}).error().detail,
              std::string("unknown option '") + other + "'");
}
