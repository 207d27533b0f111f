#include "app/session_log.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <span>
#include <utility>

#include "base/text.h"

#include "base/local_time.h"

namespace vantrel::app {

namespace {

namespace fs = std::filesystem;
using std::chrono::system_clock;

constexpr std::string_view kLineEnd = "\r\n";
// The prefix and suffix must agree with the format in FileNameOf; otherwise DateInName would not
// recognise the logs and old ones would pile up.
constexpr std::string_view kPrefix = "session-";
constexpr std::string_view kSuffix = ".log";

std::string FileNameOf(const std::tm& local) {
  char text[80];
  // tm counts years from 1900 and months from 0: 126, 11 and 16 give session-2026-12-16.log.
  std::snprintf(text, sizeof text, "session-%04d-%02d-%02d.log", local.tm_year + 1900,
                local.tm_mon + 1, local.tm_mday);
  return text;
}

std::chrono::sys_days DayOf(const std::tm& local) {
  return std::chrono::year_month_day{std::chrono::year{local.tm_year + 1900},
                                     std::chrono::month{static_cast<unsigned>(local.tm_mon + 1)},
                                     std::chrono::day{static_cast<unsigned>(local.tm_mday)}};
}

// The date in a session log's name, or nullopt for any other name.
std::optional<std::chrono::sys_days> DateInName(std::string_view name) {
  if (!name.starts_with(kPrefix) || !name.ends_with(kSuffix)) return std::nullopt;
  name.remove_prefix(kPrefix.size());
  name.remove_suffix(kSuffix.size());
  if (name.size() != 10 || name[4] != '-' || name[7] != '-') return std::nullopt;
  int parts[3] = {};
  // Each triple is the first character, the length and the slot in parts; "2026" builds up as 2,
  // 20, 202, 2026.
  for (const auto& [from, size, index] : {std::tuple{0, 4, 0}, {5, 2, 1}, {8, 2, 2}})
    for (int i = from; i < from + size; ++i) {
      const char c = name[static_cast<std::size_t>(i)];
      if (c < '0' || c > '9') return std::nullopt;
      parts[index] = parts[index] * 10 + (c - '0');
    }
  const std::chrono::year_month_day date{std::chrono::year{parts[0]},
                                         std::chrono::month{static_cast<unsigned>(parts[1])},
                                         std::chrono::day{static_cast<unsigned>(parts[2])}};
  // Digits alone would let 2026-02-30 through. No such day exists, so the name counts as foreign
  // and its file is left alone.
  if (!date.ok()) return std::nullopt;
  return std::chrono::sys_days{date};
}

}  // namespace

std::string SessionLogFileName(system_clock::time_point time) {
  return FileNameOf(base::LocalTime(time));
}

SessionLog::SessionLog(fs::path directory, std::string program, WallClock now,
                       std::string linePrefix)
    : directory_(std::move(directory)),
      program_(std::move(program)),
      now_(now ? std::move(now) : WallClock([] { return system_clock::now(); })),
      linePrefix_(std::move(linePrefix)) {
  // The class cleans up only here: a log that runs past midnight changes its file but removes
  // nothing more.
  RemoveOldFiles(directory_, now_());
}

SessionLog::~SessionLog() {
  std::lock_guard lock(mutex_);
  FlushPartialLine();
}

base::Result<void> SessionLog::MakeDirectory(const fs::path& directory) {
  return base::MakePrivateDirectory(directory);
}

void SessionLog::RemoveOldFiles(const fs::path& directory, system_clock::time_point today) {
  // Age comes from the date in the name, not from the file's own times. With today 2026-12-16 the
  // oldest day kept is 2026-09-17, so the log of 2026-09-16 goes.
  const std::chrono::sys_days oldestKept =
      DayOf(base::LocalTime(today)) - std::chrono::days(kKeepDays);
  std::error_code error;
  // A missing directory just ends the loop. The checks on single files use typeError, so one that
  // can not be removed does not stop the rest.
  for (fs::directory_iterator it(directory, error), end; !error && it != end; it.increment(error)) {
    const auto date = DateInName(it->path().filename().string());
    std::error_code typeError;
    if (date && *date < oldestKept && it->is_regular_file(typeError))
      fs::remove(it->path(), typeError);
  }
}

void SessionLog::OnConsoleEvent(const console::ConsoleEvent& event) {
  std::lock_guard lock(mutex_);
  if (event.kind == console::ConsoleEvent::Kind::kClear) {
    // What was on the screen stays in the log; a clear removes nothing.
    FlushPartialLine();
    return;
  }
  std::string_view text = event.run.text;
  // With "ab" waiting in partial_, the run "c\r\nd\r\ne" writes "abc" and "d" and leaves "e"
  // waiting.
  for (auto end = text.find(kLineEnd); end != std::string_view::npos; end = text.find(kLineEnd)) {
    if (partial_.empty()) {
      WriteLine(text.substr(0, end));
    } else {
      partial_.append(text.substr(0, end));
      WriteLine(partial_);
      partial_.clear();
    }
    text.remove_prefix(end + kLineEnd.size());
  }
  partial_.append(text);
}

void SessionLog::FlushPartialLine() {
  // Nothing waiting writes nothing, so a flush adds no blank line; an empty line that the console
  // did end is still written.
  if (partial_.empty()) return;
  WriteLine(partial_);
  partial_.clear();
}

void SessionLog::BeginJob(std::string_view job, std::string_view device,
                          const fs::path& backupDirectory) {
  std::lock_guard lock(mutex_);
  FlushPartialLine();
  WriteLine("==== " + program_ + ": " + std::string(job) + " ====");
  WriteLine("device found: " + std::string(device) +
            "; backup directory: " + base::ShownPath(backupDirectory));
}

void SessionLog::EndJob(const JobVerdict& verdict) {
  std::lock_guard lock(mutex_);
  FlushPartialLine();
  const std::string& version =
      verdict.versionAfter.empty() ? verdict.versionBefore : verdict.versionAfter;
  WriteLine("device as last read: version " + (version.empty() ? "not read" : version) +
            ", type " + (verdict.deviceType.empty() ? "not read" : verdict.deviceType));
  if (verdict.cause.failed()) WriteLine("reason: " + base::EscapeControls(verdict.cause.text()));
  WriteLine("==== " + std::string(VerdictWord(verdict.kind)) + ": " + verdict.summary + " ====");
}

std::optional<std::string> SessionLog::TakeFailure() {
  std::lock_guard lock(mutex_);
  // Only the reason is cleared; failed_ stays set, so later failures are not reported again.
  return std::exchange(failure_, std::nullopt);
}

void SessionLog::Fail(std::string reason) {
  // Closing comes before the failed_ check, so that every failure, not just the first, makes the
  // next WriteLine open the file anew.
  fd_.Reset();
  fileName_.clear();
  if (failed_) return;
  failed_ = true;
  failure_ = std::move(reason);
}

void SessionLog::WriteLine(std::string_view text) {
  const std::tm local = base::LocalTime(now_());
  const std::string name = FileNameOf(local);
  if (!fd_.Valid() || name != fileName_) {
    fd_.Reset();
    fileName_.clear();
    if (const base::Result<void> made = MakeDirectory(directory_); !made)
      return Fail(made.error().detail);
    const fs::path path = directory_ / name;
    base::Result<base::UniqueFd> opened = base::OpenForAppend(path);
    if (!opened) return Fail(base::ShownPath(path) + ": " + opened.error().detail);
    fd_ = std::move(opened).value();
    fileName_ = name;
  }
  // The console's text is shown, not acted on: a control character in it
  // (a lone line feed among them) is written escaped, so that each console
  // line stays one line here.
  line_ = base::Timestamp(local);
  line_ += ' ';
  line_ += linePrefix_;
  line_ += base::EscapeControls(text);
  line_ += '\n';
  if (!base::WriteAll(fd_.Get(), std::span(reinterpret_cast<const std::uint8_t*>(line_.data()),
                                           line_.size())))
    Fail(base::ShownPath(directory_ / name) + ": " + std::strerror(errno));
}

}  // namespace vantrel::app
