#include "cli/result_json.h"

#include <cstdio>

#include "upgrade/device_reports.h"

#include "base/result.h"
#include "base/text.h"

namespace vantrel::cli {

namespace {

std::string Quoted(std::string_view text) { return base::JsonString(text); }

// `format` is called only on a value that is there; otherwise the field holds the bare word null,
// which a reader can tell from the quoted text "null".
template <typename T, typename F>
std::string OrNull(const std::optional<T>& value, F format) {
  return value ? format(*value) : "null";
}

std::string Version(std::uint16_t version) { return Quoted(upgrade::VersionText(version)); }

}  // namespace

std::string JobName(Job job) {
  switch (job) {
    case Job::kUpgrade: return "upgrade";
    case Job::kBootloaderUpgrade: return "bootloader-upgrade";
    case Job::kVersion: return "version";
    case Job::kDetect: return "detect";
    case Job::kMonitor: return "monitor";
    case Job::kRestore: return "restore";
    case Job::kList: return "list";
    case Job::kDiscardRecord: return "discard-record";
    case Job::kHistory: return "history";
    case Job::kStation: return "station";
  }
  return "";
}

std::string ResultJson(const JobSummary& s) {
  const auto& r = s.result;
  char elapsed[32];
  std::snprintf(elapsed, sizeof elapsed, "%.3f",
                std::chrono::duration<double>(s.elapsed).count());
  std::string json = "{\n";
  if (!s.port.empty()) json += "  \"port\": " + Quoted(s.port) + ",\n";
  json += "  \"job\": " + Quoted(JobName(s.job)) + ",\n";
  json += "  \"outcome\": " + Quoted(s.outcome) + ",\n";
  json += "  \"firmware_version_before\": " + OrNull(r.versionBefore, Version) + ",\n";
  json += "  \"firmware_version_after\": " + OrNull(r.versionAfter, Version) + ",\n";
  json += "  \"device_type\": " + OrNull(r.deviceType, Quoted) + ",\n";
  // Both page counts come from the same optional, so they are null together or numbers together.
  json += "  \"pages\": " +
          OrNull(r.programming, [](const auto& p) { return std::to_string(p.pages); }) + ",\n";
  json += "  \"pages_confirmed\": " +
          OrNull(r.programming, [](const auto& p) { return std::to_string(p.pagesConfirmed); }) +
          ",\n";
  json += "  \"backup_file\": " + (s.backupFile.empty() ? "null" : Quoted(s.backupFile)) + ",\n";
  json += "  \"earlier_backup_kept\": " + (r.backupKept.empty() ? "null" : Quoted(r.backupKept)) +
          ",\n";
  json += "  \"record_kept\": " + (r.recordKept.empty() ? "null" : Quoted(r.recordKept)) + ",\n";
  json += "  \"record_error\": " + (r.recordError.empty() ? "null" : Quoted(r.recordError)) +
          ",\n";
  json += "  \"configuration\": " +
          (r.configuration.empty() ? "null" : Quoted(r.configuration)) + ",\n";
  json += "  \"note\": " + (r.note.empty() ? "null" : Quoted(r.note)) + ",\n";
  json += "  \"reason\": " + (r.reason.empty() ? "null" : Quoted(r.reason)) + ",\n";
  json += "  \"reason_kind\": " +
          (r.cause.failed() ? Quoted(base::KindCode(r.cause.kind)) : std::string("null")) + ",\n";
  json += "  \"reason_detail\": " +
          (r.cause.failed() && !r.cause.detail.empty() ? Quoted(r.cause.detail) : std::string("null")) +
          ",\n";
  json += "  \"elapsed_seconds\": " + std::string(elapsed) + ",\n";
  // Cuts to whole milliseconds, while elapsed_seconds is rounded: 1.2346 s gives 1234 here and
  // 1.235 there.
  const auto millis = [](std::chrono::nanoseconds d) {
    return std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
  };
  json += "  \"elapsed_ms\": " + millis(s.elapsed) + ",\n";
  // Only while the job ran: a job that ended has nothing left.
  if (s.left) json += "  \"left_ms\": " + millis(*s.left) + ",\n";
  // Must stay the last field: it is written for every job and has no comma after it, which the
  // optional left_ms before it could not guarantee.
  json += "  \"virtual_time\": " + std::string(s.virtualTime ? "true" : "false") + "\n";
  json += "}\n";
  return json;
}

std::string ResultJsonArray(const std::vector<JobSummary>& summaries) {
  std::string json = "[";
  for (const JobSummary& summary : summaries) {
    // More than the opening bracket means an object is already in, so a comma goes first; an empty
    // list gives "[\n]\n".
    if (json.size() > 1) json += ",";
    std::string object = ResultJson(summary);
    object.pop_back();  // its closing newline
    json += "\n" + object;
  }
  return json + "\n]\n";
}

}  // namespace vantrel::cli
