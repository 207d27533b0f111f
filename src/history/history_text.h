#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "history/history_store.h"

namespace vantrel::history {

// The history's rows as text. Every text of a row may come from a device
// or a file, so each form escapes it for where it goes: a terminal or a
// table cell gets control characters as "\xNN" (base::EscapeControls), a
// CSV cell that too and is quoted where it holds a comma or a quote, JSON
// its own escapes.

// The table of `vantrel-cli history` and of the window's History: its
// column names, and a row's cells in their order (id, start in local time
// to the second, port, job, type, versions, outcome, pages confirmed of
// pages, reason), escaped, "-" for what is not known.
const std::vector<std::string>& TableColumns();
std::vector<std::string> TableCells(const JobRecord& row);

// The table as plain text: a header line, then one line per row, each
// ending in "\n".
std::string TableHeader();
std::string TableLine(const JobRecord& row);

// CSV: a header line of the field names, then one line per row, each
// ending in "\r\n". Every field of the row is there, the configuration in
// hexadecimal; times in local time with the offset from UTC. A cell that a
// spreadsheet would take for a formula (it starts with =, +, - or @) gets
// a ' in front.
std::string CsvHeader();
std::string CsvLine(const JobRecord& row);
std::string CsvText(const std::vector<JobRecord>& rows);

// One JSON object on one line, ending in "\n": every field of the row, a
// text that is empty and a number that is unset as null.
std::string JsonLine(const JobRecord& row);

// One CSV cell: escaped, guarded and quoted as above.
std::string CsvCell(std::string_view text);

}  // namespace vantrel::history
