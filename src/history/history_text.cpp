/*
 * Turns job records into a padded table, CSV and JSON lines. CSV and JSON walk one field list,
 * kFields, which sets the names, order and values of both; the table has its own shorter set of
 * columns, matched by position with their widths and cells. Escaping happens as each form is
 * written, so the records themselves stay unchanged.
 */
#include "history/history_text.h"

#include <algorithm>
#include <ctime>
#include <iterator>
#include <optional>

#include "base/local_time.h"
#include "base/text.h"

namespace vantrel::history {

namespace {

// One field of a row in the CSV and JSON forms: its name and its value,
// nullopt when it has none.
struct Field {
  const char* name;
  // True for values written bare: no quotes in JSON, no formula guard in CSV.
  bool number;
  std::optional<std::string> (*value)(const JobRecord& row);
};

// An empty text counts as no value, which becomes an empty CSV cell and a JSON null.
std::optional<std::string> Text(const std::string& text) {
  if (text.empty()) return std::nullopt;
  return text;
}

std::optional<std::string> Number(const std::optional<int>& number) {
  if (!number) return std::nullopt;
  return std::to_string(*number);
}

// The order here is the column order of the CSV and the key order of the JSON. Lambdas whose body
// would yield a plain string or mixed types spell out the optional return type, since the
// conversion to the function pointer needs exactly that type.
constexpr Field kFields[] = {
    {"id", true, [](const JobRecord& r) -> std::optional<std::string> { return std::to_string(r.id); }},
    {"started", false,
     [](const JobRecord& r) -> std::optional<std::string> { return base::LocalTimestamp(r.started); }},
    {"ended", false,
     [](const JobRecord& r) -> std::optional<std::string> { return base::LocalTimestamp(r.ended); }},
    {"host", false, [](const JobRecord& r) { return Text(r.host); }},
    {"port", false, [](const JobRecord& r) { return Text(r.port); }},
    {"job", false, [](const JobRecord& r) { return Text(r.job); }},
    {"device_type", false, [](const JobRecord& r) { return Text(r.deviceType); }},
    {"firmware_version_before", false, [](const JobRecord& r) { return Text(r.versionBefore); }},
    {"firmware_version_after", false, [](const JobRecord& r) { return Text(r.versionAfter); }},
    {"outcome", false, [](const JobRecord& r) { return Text(r.outcome); }},
    {"reason_kind", false, [](const JobRecord& r) { return Text(r.reasonKind); }},
    {"reason", false, [](const JobRecord& r) { return Text(r.reason); }},
    {"reason_detail", false, [](const JobRecord& r) { return Text(r.reasonDetail); }},
    {"pages", true, [](const JobRecord& r) { return Number(r.pages); }},
    {"pages_confirmed", true, [](const JobRecord& r) { return Number(r.pagesConfirmed); }},
    {"duration_ms", true,
     [](const JobRecord& r) -> std::optional<std::string> { return std::to_string(r.duration.count()); }},
    {"program", false, [](const JobRecord& r) { return Text(r.program); }},
    {"configuration_sha256", false, [](const JobRecord& r) { return Text(r.configurationSha256); }},
    {"configuration", false,
     [](const JobRecord& r) -> std::optional<std::string> {
       if (r.configuration.empty()) return std::nullopt;
       // Two digits per byte with no separator: 448 bytes give 896 digits.
       return base::HexBytes(r.configuration, "");
     }},
};

// The start of a job as the table shows it: local time to the second.
std::string TableTime(TimePoint time) {
  const std::tm local = base::LocalTime(time);
  // The format gives 19 characters for a four-digit year, so the 20-wide STARTED column leaves one
  // space after it.
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
  return text;
}

std::string OrDash(const std::string& text) { return text.empty() ? "-" : text; }

// The width of each column of the plain table; the last one takes what it
// needs.
constexpr std::size_t kWidths[] = {7, 20, 10, 19, 14, 9, 9, 12, 8, 0};
// Line looks up widths by cell position, so a new column needs a width here as well as a name and
// a cell.
static_assert(std::size(kWidths) == 10);

// The cells as one line, each padded to its column's width (counted in
// bytes: what is wider keeps one space after it).
std::string Line(const std::vector<std::string>& cells) {
  std::string line;
  for (std::size_t i = 0; i < cells.size(); ++i) {
    // In the 10-wide PORT column, "1-1.3" gets 5 spaces; a 12-byte text gets max(10, 13) - 12 = 1.
    // The max also keeps the unsigned subtraction from wrapping. The last cell gets no padding.
    line += cells[i];
    if (i + 1 < cells.size())
      line.append(std::max(kWidths[i], cells[i].size() + 1) - cells[i].size(), ' ');
  }
  return line + "\n";
}

}  // namespace

const std::vector<std::string>& TableColumns() {
  // Built on the first call and kept, so the returned reference stays valid between calls.
  static const std::vector<std::string> kColumns = {
      "ID", "STARTED", "PORT", "JOB", "TYPE", "BEFORE", "AFTER", "OUTCOME", "PAGES", "REASON"};
  return kColumns;
}

std::vector<std::string> TableCells(const JobRecord& row) {
  // A pass with a page count but no confirmed count shows as 0 confirmed, such as "0/12"; without
  // a page count the cell becomes a dash.
  const std::string pages = row.pages ? std::to_string(row.pagesConfirmed.value_or(0)) + "/" +
                                            std::to_string(*row.pages)
                                      : "";
  std::vector<std::string> cells = {std::to_string(row.id), TableTime(row.started), row.port,
                                    row.job, row.deviceType, row.versionBefore, row.versionAfter,
                                    row.outcome, pages, row.reason};
  for (std::string& cell : cells) cell = base::EscapeControls(OrDash(cell));
  return cells;
}

std::string TableHeader() { return Line(TableColumns()); }

std::string TableLine(const JobRecord& row) { return Line(TableCells(row)); }

std::string CsvCell(std::string_view text) {
  std::string cell = base::EscapeControls(text);
  // The guard goes in before the quoting, so it ends up inside the quotes: =A1,"x" becomes
  // '=A1,"x" and then "'=A1,""x""".
  if (!cell.empty() && (cell[0] == '=' || cell[0] == '+' || cell[0] == '-' || cell[0] == '@'))
    cell.insert(0, "'");
  // Line breaks need no test here, because EscapeControls has already turned them into visible
  // text.
  if (cell.find_first_of(",\"") == std::string::npos) return cell;
  std::string quoted = "\"";
  for (const char c : cell) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
  return quoted + "\"";
}

std::string CsvHeader() {
  std::string line;
  // An empty line marks the first field, which works because no field name is empty.
  for (const Field& field : kFields) line += (line.empty() ? "" : ",") + std::string(field.name);
  return line + "\r\n";
}

std::string CsvLine(const JobRecord& row) {
  std::string line;
  bool first = true;
  for (const Field& field : kFields) {
    // The comma is written even when the field has no value, so later cells stay under their
    // header names.
    if (!first) line += ',';
    first = false;
    // Numbers skip CsvCell, so a negative one would not get an apostrophe in front.
    if (const auto value = field.value(row)) line += field.number ? *value : CsvCell(*value);
  }
  return line + "\r\n";
}

std::string CsvText(const std::vector<JobRecord>& rows) {
  std::string text = CsvHeader();
  for (const JobRecord& row : rows) text += CsvLine(row);
  return text;
}

std::string JsonLine(const JobRecord& row) {
  std::string line = "{";
  for (const Field& field : kFields) {
    // The line starts as the single opening brace, so a length above 1 means a field is already
    // there.
    if (line.size() > 1) line += ", ";
    line += base::JsonString(field.name);
    line += ": ";
    const auto value = field.value(row);
    // A missing value keeps its key with null, so each object has the same keys.
    line += !value ? std::string("null") : field.number ? *value : base::JsonString(*value);
  }
  return line + "}\n";
}

}  // namespace vantrel::history
