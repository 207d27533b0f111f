// The history's rows as text: every text of a row may come from a device,
// so each form must keep a terminal, a spreadsheet and a JSON reader safe.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/local_time.h"
#include "base/text.h"
#include "history/history_text.h"

namespace vantrel::history {
namespace {

using namespace std::chrono_literals;

// A whole number of seconds, so a stamp written to the second can be parsed back to exactly this
// value, as the table test does.
const TimePoint kStart = TimePoint(std::chrono::seconds(1797418800));

// A row whose texts hold what a device might send: a comma, quotes, a line
// end, an escape sequence, a formula.
JobRecord HostileRow() {
  // The version after and the reason detail stay unset, so the same row also shows how each form
  // writes a missing text: an empty CSV cell, and a dash for the version in the table.
  JobRecord r;
  r.id = 7;
  r.started = kStart;
  r.ended = kStart + 12s;
  r.host = "bench";
  r.port = "1-1.3";
  r.job = "upgrade";
  r.deviceType = "=cmd|' /C calc'!A0";
  r.versionBefore = "0.0.1.5";
  r.outcome = "failed";
  r.reasonKind = "bad_reply";
  r.reason = "Not confirmed, \"page 9\"\r\nnext\x1b[8mhidden";
  r.pages = 161;
  r.pagesConfirmed = 9;
  r.duration = 12000ms;
  r.program = "vantrel-cli 0.0.6.0";
  // The first byte is zero and the second needs letters, so the expected 00AB10 proves two digits
  // a byte, leading zeros kept and upper case.
  r.configuration = {0x00, 0xAB, 0x10};
  r.configurationSha256 = "ab12";
  return r;
}

// The cases fix the order of the steps. Control characters are escaped first, so "line\r\nnext"
// holds no raw line end any more and needs no quotes. The apostrophe comes before the quoting:
// =a,b becomes '=a,b and is then wrapped because of its comma, which leaves the apostrophe inside
// the quotes. Quotes within a cell are doubled.
TEST(HistoryText, CsvCellsAreEscapedGuardedAndQuoted) {
  struct Case {
    std::string in;
    std::string out;
  };
  const std::vector<Case> cases = {
      {"PV4-STANDARD", "PV4-STANDARD"},
      {"", ""},
      {"a,b", "\"a,b\""},
      {"say \"hi\"", "\"say \"\"hi\"\"\""},
      {"line\r\nnext", "line\\x0D\\x0Anext"},
      {"\x1b[8m", "\\x1B[8m"},
      {"=1+1", "'=1+1"},
      {"+1", "'+1"},
      {"-1", "'-1"},
      {"@SUM(A1)", "'@SUM(A1)"},
      {"=a,b", "\"'=a,b\""},
  };
  for (const Case& c : cases) EXPECT_EQ(CsvCell(c.in), c.out) << c.in;
}

TEST(HistoryText, CsvHasEveryFieldUnderItsName) {
  const std::string header = CsvHeader();
  EXPECT_EQ(header,
            "id,started,ended,host,port,job,device_type,firmware_version_before,"
            "firmware_version_after,outcome,reason_kind,reason,reason_detail,pages,"
            "pages_confirmed,duration_ms,program,configuration_sha256,configuration\r\n");
  // Two commas in a row mark a field without a value, here the version after and the reason
  // detail. The configuration's hash comes before its bytes, and the duration is a bare count of
  // milliseconds.
  EXPECT_EQ(CsvLine(HostileRow()),
            "7," + base::LocalTimestamp(kStart) + "," + base::LocalTimestamp(kStart + 12s) +
                ",bench,1-1.3,upgrade,'=cmd|' /C calc'!A0,0.0.1.5,,failed,bad_reply,"
                "\"Not confirmed, \"\"page 9\"\"\\x0D\\x0Anext\\x1B[8mhidden\",,161,9,12000,"
                "vantrel-cli 0.0.6.0,ab12,00AB10\r\n");
  // The header stands once, ahead of the rows, and each row brings its own line end.
  EXPECT_EQ(CsvText({HostileRow(), HostileRow()}), header + CsvLine(HostileRow()) + CsvLine(HostileRow()));
}

TEST(HistoryText, JsonLineIsOneObjectWithNullsForWhatIsNotKnown) {
  // Only the fields set here may show a value. The duration is the exception: it is written as 0
  // when nothing set it, while the page counts become null.
  JobRecord bare;
  bare.id = 3;
  bare.started = kStart;
  bare.ended = kStart;
  bare.job = "version";
  bare.outcome = "no device";
  bare.program = "vantrel 0.0.6.0";
  const std::string stamp = base::JsonString(base::LocalTimestamp(kStart));
  EXPECT_EQ(JsonLine(bare),
            "{\"id\": 3, \"started\": " + stamp + ", \"ended\": " + stamp +
                ", \"host\": null, \"port\": null, \"job\": \"version\", \"device_type\": null, "
                "\"firmware_version_before\": null, \"firmware_version_after\": null, "
                "\"outcome\": \"no device\", \"reason_kind\": null, \"reason\": null, "
                "\"reason_detail\": null, \"pages\": null, \"pages_confirmed\": null, "
                "\"duration_ms\": 0, \"program\": \"vantrel 0.0.6.0\", "
                "\"configuration_sha256\": null, \"configuration\": null}\n");
  const std::string hostile = JsonLine(HostileRow());
  EXPECT_NE(hostile.find("\"reason\": \"Not confirmed, \\\"page 9\\\"\\u000d\\u000anext\\u001b[8mhidden\""),
            std::string::npos)
      << hostile;
  // The first line end being the last character proves two things at once: the object ends in one,
  // and none stands inside it.
  EXPECT_EQ(hostile.find('\n'), hostile.size() - 1) << "one line per object";
}

TEST(HistoryText, TableLinesAreEscapedAndAligned) {
  JobRecord row = HostileRow();
  row.deviceType = "PV4";
  const std::vector<std::string> cells = TableCells(row);
  // The start cell is compared with itself because its text depends on the machine's time zone;
  // parsing it back below is its real check. The pages cell is confirmed over total, 9/161.
  EXPECT_EQ(cells, (std::vector<std::string>{
                       "7", cells[1], "1-1.3", "upgrade", "PV4", "0.0.1.5", "-", "failed", "9/161",
                       "Not confirmed, \"page 9\"\\x0D\\x0Anext\\x1B[8mhidden"}));
  // The start in local time, to the second.
  EXPECT_EQ(base::ParseLocalTime(cells[1]), kStart) << cells[1];

  const std::string header = TableHeader();
  const std::string line = TableLine(row);
  EXPECT_EQ(line.find('\x1b'), std::string::npos);
  EXPECT_EQ(line.find('\r'), std::string::npos);
  EXPECT_EQ(line.find('\n'), line.size() - 1);
  // Each cell starts under its heading.
  const std::vector<std::string>& columns = TableColumns();
  // Each search begins behind the heading found before it, so the headings must also stand in the
  // order of the columns.
  std::size_t from = 0;
  for (std::size_t i = 0; i < columns.size(); ++i) {
    const std::size_t at = header.find(columns[i], from);
    // This has to be an ASSERT: going on with npos would make substr throw.
    ASSERT_NE(at, std::string::npos) << columns[i];
    EXPECT_EQ(line.substr(at, cells[i].size()), cells[i]) << columns[i] << "\n" << header << line;
    from = at + columns[i].size();
  }
}

}  // namespace
}  // namespace vantrel::history
