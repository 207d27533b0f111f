/*
 * Runs argument lists through small option tables and checks the error text, where an empty string
 * means accepted, and the variables the handlers filled in. Options write through the handlers
 * stored in their table row, while plain words go to a separate handler that the caller may leave
 * out. The help text is built from the same rows, so its layout is checked here as well.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "frontend/option_table.h"

using namespace vantrel;

namespace {

struct Taken {
  std::string file;
  bool flag = false;
  std::vector<std::string> words;
};

// The handlers write into the given object, so it must outlive the table.
frontend::OptionTable TableOf(Taken& taken) {
  return {
      {"--file", "FILE", "the file", "Options", frontend::SetName(taken.file, "--file")},
      {"--flag", "", "a flag", "Options", frontend::SetFlag(taken.flag)},
  };
}

}  // namespace

TEST(OptionTable, TakesBothSpellingsAndRefusesWhatTheTableDoesNotAllow) {
  const struct {
    std::vector<std::string> args;
    std::string error;  // empty: accepted
    std::string file;
    bool flag;
  } cases[] = {
      {{"--file=a", "--flag"}, "", "a", true},
      {{"--file", "a=b"}, "", "a=b", false},
      {{"--file=a=b"}, "", "a=b", false},
      // The next argument is the value, whatever it looks like.
      {{"--file", "--flag"}, "", "--flag", false},
      {{"--file"}, "--file needs a value", "", false},
      {{"--file="}, "--file needs a file name", "", false},
      {{"--file", ""}, "--file needs a file name", "", false},
      {{"--flag=1"}, "--flag takes no value", "", false},
      {{"--flag="}, "--flag takes no value", "", false},
      // Unknown options are refused by name, whether or not a value follows.
      {{"--other"}, "unknown option '--other'", "", false},
      {{"--other", "x"}, "unknown option '--other'", "", false},
      {{"--fil=a"}, "unknown option '--fil'", "", false},
      {{"--"}, "unknown option '--'", "", false},
      // The first error is the one reported.
      {{"--other", "--flag=1"}, "unknown option '--other'", "", false},
      {{"-f"}, "unexpected argument '-f'", "", false},
      {{"word", "--flag"}, "unexpected argument 'word'", "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    // A fresh target for each case, so a flag or name set by one case can't pass for the result of
    // the next.
    Taken taken;
    EXPECT_EQ(frontend::ParseCommandLine(c.args, TableOf(taken)), c.error);
    // What a refused command line left in the targets is not checked, so the file and flag columns
    // of those cases mean nothing.
    if (!c.error.empty()) continue;
    EXPECT_EQ(taken.file, c.file);
    EXPECT_EQ(taken.flag, c.flag);
  }
}

TEST(OptionTable, WordsGoToTheirHandlerInOrder) {
  Taken taken;
  // A word handler answers like the parser does: an empty string accepts the word, any other text
  // becomes the error.
  const auto word = [&](const std::string& text) {
    if (text == "bad") return std::string("bad word");
    taken.words.push_back(text);
    return std::string();
  };
  EXPECT_EQ(frontend::ParseCommandLine({"one", "--flag", "two"}, TableOf(taken), word), "");
  EXPECT_EQ(taken.words, (std::vector<std::string>{"one", "two"}));
  EXPECT_TRUE(taken.flag);
  // The bad word comes first and ends the parse, so the unknown option after it is not what gets
  // reported.
  EXPECT_EQ(frontend::ParseCommandLine({"bad", "--other"}, TableOf(taken), word), "bad word");
}

// Sections come in the order of their first row, and a later row still joins its own section:
// --help follows --sim in the table but prints under Options. A row with empty help text is left
// out. The long name with its value takes 33 characters, past the column where texts start, so its
// text moves to the next line.
TEST(OptionTable, HelpListsTheShownOptionsBySectionInTableOrder) {
  bool ignored = false;
  std::string name;
  const frontend::OptionTable table = {
      {"--first", "N", "one line", "Options", frontend::SetFlag(ignored)},
      {"--sim", "", "of the other section", "Emulated device", frontend::SetFlag(ignored)},
      {"--hidden", "", "", "Options", frontend::SetFlag(ignored)},
      {"--second", "", "two lines,\nthe second indented", "Options", frontend::SetFlag(ignored)},
      {"--a-very-long-option-name", "VALUE", "still apart", "Options",
       frontend::SetName(name, "--a-very-long-option-name")},
      frontend::HelpOption(ignored),
  };
  EXPECT_EQ(frontend::OptionsHelp(table),
            "Options:\n"
            "  --first N                    one line\n"
            "  --second                     two lines,\n"
            "                               the second indented\n"
            "  --a-very-long-option-name VALUE\n"
            "                               still apart\n"
            "  --help                       show this text\n"
            "\n"
            "Emulated device:\n"
            "  --sim                        of the other section\n");
}
