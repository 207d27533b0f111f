#include "cli/station_job.h"

#include <cstdio>

#include "app/job_time.h"

namespace vantrel::cli {

void CliStationView::SlotChanged(const app::StationSlot& slot) {
  if (slot.state != app::SlotState::kRunning) {
    output_.EndProgress(slot.port);
    return;
  }
  if (slot.pagesTotal > 0)
    output_.Progress(slot.pagesDone, slot.pagesTotal, slot.port);
  else if (!slot.stage.empty())
    output_.Phase(slot.stage, slot.port);
  output_.Time(app::DurationText(slot.elapsed) + " elapsed", slot.port);
}

void CliStationView::Line(const std::string& port, const std::string& text,
                          console::COLORREF colour) {
  console::TextRun run;
  run.text = text + "\r\n";
  run.format.colour = colour;
  output_.Write(run, port);
}

std::string StationSummaryTable(const app::StationCounts& counts) {
  const auto row = [](const char* name, const std::string& value) {
    std::string line = name;
    line.resize(16, ' ');
    return line + value + "\n";
  };
  char perHour[32];
  std::snprintf(perHour, sizeof perHour, "%.1f", counts.unitsPerHour);
  return row("UNITS", std::to_string(counts.units)) + row("PASSED", std::to_string(counts.passed)) +
         row("FAILED", std::to_string(counts.failed)) +
         row("ENDED EARLY", std::to_string(counts.endedEarly)) +
         row("UP TO DATE", std::to_string(counts.upToDate)) +
         row("UNITS PER HOUR", perHour) +
         row("TIME", app::DurationText(counts.sinceStart));
}

}  // namespace vantrel::cli
