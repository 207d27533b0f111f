#pragma once

#include <string>

#include "app/station_core.h"
#include "cli/terminal_output.h"

namespace vantrel::cli {

// The station on a terminal: each of the station's own lines (arrival, job
// start, verdict, removal, "up to date") as a line "[PORT] text" in its
// colour, and each running job's stage, pages and time on its status line.
// The jobs' console lines go to the session log alone.
class CliStationView final : public app::StationView {
 public:
  explicit CliStationView(TerminalOutput& output) : output_(output) {}
  void SlotChanged(const app::StationSlot& slot) override;
  void Line(const std::string& port, const std::string& text, console::COLORREF colour) override;

 private:
  TerminalOutput& output_;
};

// The station's closing table: units, passed, failed, ended early, up to
// date and units per hour, one figure a line.
std::string StationSummaryTable(const app::StationCounts& counts);

}  // namespace vantrel::cli
