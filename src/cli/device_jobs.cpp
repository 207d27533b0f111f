#include "cli/device_jobs.h"

#include <algorithm>

#include "base/text.h"
#include "upgrade/configuration_backup.h"
#include "upgrade/device_reports.h"
#include "upgrade/workflow_context.h"

namespace vantrel::cli {

namespace {

// Pads with spaces but never cuts: text as long as the width or longer runs into the next column,
// so callers add the gap to the width.
std::string Column(std::string text, std::size_t width) {
  if (text.size() < width) text.resize(width, ' ');
  return text;
}

}  // namespace

std::vector<ListedDevice> ListDevices(device::HidBus& bus, const device::LinkSettings& settings,
                                      const StopAsked& stopped) {
  std::vector<ListedDevice> devices = upgrade::DevicesPresent(bus, settings, stopped);
  std::erase_if(devices, [](const ListedDevice& listed) { return listed.port.empty(); });
  return devices;
}

std::vector<std::string> DevicePorts(device::HidBus& bus, const device::LinkSettings& settings,
                                     const StopAsked& stopped) {
  std::vector<std::string> ports;
  for (const ListedDevice& listed : ListDevices(bus, settings, stopped))
    ports.push_back(listed.port);
  return ports;
}

std::string ListText(const std::vector<ListedDevice>& devices) {
  if (devices.empty()) return "No device found.\n";
  std::size_t width = 4;
  for (const ListedDevice& listed : devices)
    width = std::max(width, base::EscapeControls(listed.port).size());
  std::string text = Column("PORT", width + 2) + Column("MODE", 13) + Column("VERSION", 9) +
                     "TYPE\n";
  for (const ListedDevice& listed : devices) {
    text += Column(base::EscapeControls(listed.port), width + 2);
    text += Column(listed.bootloader ? "boot loader" : "application", 13);
    text += Column(listed.version ? upgrade::VersionText(*listed.version) : "-", 9);
    text += listed.deviceType ? base::EscapeControls(*listed.deviceType) : "-";
    text += '\n';
  }
  return text;
}

std::string ListJson(const std::vector<ListedDevice>& devices) {
  std::string json = "[";
  for (const ListedDevice& listed : devices) {
    json += json.size() == 1 ? "\n" : ",\n";
    json += "  {\"port\": " + base::JsonString(listed.port);
    json += ", \"mode\": " + base::JsonString(listed.bootloader ? "bootloader" : "application");
    json += ", \"firmware_version\": " +
            (listed.version ? base::JsonString(upgrade::VersionText(*listed.version)) : "null");
    json += ", \"device_type\": " +
            (listed.deviceType ? base::JsonString(*listed.deviceType) : "null") + "}";
  }
  return json + (devices.empty() ? "]\n" : "\n]\n");
}

DeviceJobs::DeviceJobs(device::HidBus& bus, base::Clock& clock, DeviceJobSettings settings,
                       const std::vector<std::string>& ports, TerminalOutput& output)
    : settings_(std::move(settings)), output_(output) {
  for (const std::string& port : ports) {
    Job job;
    job.port = port;
    job.backupDirectory = app::PortBackupDirectory(settings_, port);
    job.view = std::make_unique<CliView>(stdout, false);
    job.view->OnPhase(
        [&output, port](upgrade::JobPhase phase) { output.Phase(upgrade::PhaseName(phase), port); });
    job.view->OnTime(
        [&output, port](const app::JobTime& time) { output.Time(app::JobTimeText(time), port); });
    job.dialog = app::MakePortDialog(bus, *job.view, clock, settings_, port);
    job.dialog->Console().AddListener([&output, port](const console::ConsoleEvent& event) {
      if (event.kind == console::ConsoleEvent::Kind::kAppend) output.Write(event.run, port);
    });
    job.dialog->SetProgressListener([&output, port](int done, int total) {
      output.Progress(done, total, port);
      if (done == total) output.EndProgress(port);
    });
    jobs_.push_back(std::move(job));
  }
}

// Blocks until the workflows end, without asking them to stop, so that no worker still uses a
// dialog or the output while the members are destroyed.
DeviceJobs::~DeviceJobs() { Wait(); }

base::Result<void> DeviceJobs::Start() {
  // A version query writes nothing there: it runs with the backup
  // directory read-only, or not there at all.
  const bool writes = settings_.workflow != app::Workflow::kVersionQuery;
  for (const Job& job : jobs_)
    if (writes)
      if (base::Result<void> made = app::MakePortBackupDirectory(settings_, job.port); !made)
        return made;
  for (Job& job : jobs_) {
    // Each link starts out holding what start-up detection would have
    // found at its port, silently, as for a single device.
    job.dialog->Link().ConnectAny();
    job.dialog->ShowUnfinishedUpgrade();
    job.dialog->StartWorkflow(settings_.workflow);
  }
  return {};
}

bool DeviceJobs::Running() const {
  return std::any_of(jobs_.begin(), jobs_.end(),
                     [](const Job& job) { return job.dialog->WorkflowRunning(); });
}

bool DeviceJobs::RequestStop() {
  bool goingOn = false;
  // Every job is asked, even after one has answered that it goes on; a search that ended at the
  // first such answer would leave the later jobs unasked.
  for (Job& job : jobs_)
    if (job.dialog->RequestStop() == app::StopAnswer::kGoingOn) goingOn = true;
  return goingOn;
}

void DeviceJobs::Wait() {
  for (Job& job : jobs_) job.dialog->WaitForWorkflows();
  for (const Job& job : jobs_) output_.EndProgress(job.port);
}

// Keeps the order of jobs_, so that a caller can match a summary to its job by index, also while
// jobs still run. The kind of job, the elapsed time and the virtual-time flag are left to the
// caller.
std::vector<JobSummary> DeviceJobs::Summaries() const {
  std::vector<JobSummary> summaries;
  for (const Job& job : jobs_) {
    JobSummary summary;
    summary.port = job.port;
    summary.result = job.dialog->LastResult();
    summary.outcome = OutcomeName(summary.result.outcome);
    summary.left = job.dialog->TimeOfJob().left;
    const auto backupFile = job.backupDirectory / upgrade::kBackupFileName;
    std::error_code error;
    // The link itself is looked at, not its target, so a dangling link still counts as a backup
    // file. With the error argument a failed lookup does not throw and leaves backupFile unset.
    if (std::filesystem::exists(std::filesystem::symlink_status(backupFile, error)))
      summary.backupFile = backupFile.string();
    summaries.push_back(std::move(summary));
  }
  return summaries;
}

namespace {

// The widest line of the reasons under the closing table's rows: one column
// short of 80, as a console moves to the next row as soon as one is full.
constexpr std::size_t kTableWidth = 79;

// `text` in lines of at most `width` columns after `indent`, broken between
// words (a longer word has a line of its own).
std::string WrapWords(const std::string& text, const std::string& indent, std::size_t width) {
  std::string lines;
  std::string line;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find(' ', start);
    if (end == std::string::npos) end = text.size();
    const std::string word = text.substr(start, end - start);
    start = end + 1;
    if (word.empty()) continue;
    // The 1 is the space before the word. With a width of 79 and an indent of 2 there is room for
    // 77 columns: a line of 70 takes a word of 6 (70 + 1 + 6 = 77) but not one of 7. The indent
    // must not be longer than the width, as the subtraction is unsigned.
    if (!line.empty() &&
        base::DisplayColumns(line) + 1 + base::DisplayColumns(word) > width - indent.size()) {
      lines += indent + line + "\n";
      line.clear();
    }
    line += (line.empty() ? "" : " ") + word;
  }
  if (!line.empty()) lines += indent + line + "\n";
  return lines;
}

// The reason of a row, under it: its words wrapped, and each command in it
// that recovers the device on a line of its own, whole, to be pasted.
std::string ReasonLines(const std::string& reason, const std::vector<std::string>& commands) {
  std::string lines;
  std::size_t start = 0;
  while (start < reason.size()) {
    std::size_t found = std::string::npos;
    std::string command;
    for (const std::string& candidate : commands) {
      // An empty candidate would match at start with no length, and the outer loop would then
      // never move on.
      const std::size_t at = candidate.empty() ? std::string::npos : reason.find(candidate, start);
      // The earliest match wins; at the same place the longer one does, so that a command which
      // begins with another is not cut short. The npos test keeps a candidate that was not found
      // from winning a tie while nothing has been found yet.
      if (at < found || (at == found && at != std::string::npos && candidate.size() > command.size())) {
        found = at;
        command = candidate;
      }
    }
    lines += WrapWords(base::EscapeControls(reason.substr(start, found - start)), "  ",
                       kTableWidth);
    if (found == std::string::npos) break;
    lines += "    " + base::EscapeControls(command) + "\n";
    start = found + command.size();
  }
  return lines;
}

}  // namespace

std::string SummaryTable(app::Workflow workflow, const std::vector<JobSummary>& summaries,
                         const RecoveryCommand& command) {
  std::size_t portWidth = 4;
  std::size_t typeWidth = 4;
  for (const JobSummary& s : summaries) {
    portWidth = std::max(portWidth, base::EscapeControls(s.port).size());
    if (s.result.deviceType)
      typeWidth = std::max(typeWidth, base::EscapeControls(*s.result.deviceType).size());
  }
  std::string table = Column("PORT", portWidth + 2) + Column("TYPE", typeWidth + 2) +
                      Column("BEFORE", 9) + Column("AFTER", 9) + "VERDICT\n";
  for (const JobSummary& s : summaries) {
    const app::JobVerdict verdict = app::VerdictOf(workflow, s.result);
    table += Column(base::EscapeControls(s.port), portWidth + 2);
    table += Column(verdict.deviceType.empty() ? "-" : verdict.deviceType, typeWidth + 2);
    table += Column(verdict.versionBefore.empty() ? "-" : verdict.versionBefore, 9);
    table += Column(verdict.versionAfter.empty() ? "-" : verdict.versionAfter, 9);
    table += std::string(app::VerdictWord(verdict.kind)) + "\n";
    if (verdict.kind == app::JobVerdict::Kind::kPassed ||
        verdict.kind == app::JobVerdict::Kind::kInformation)
      continue;
    // A pass with a note: the band's summary under the row, nothing to run.
    if (verdict.kind == app::JobVerdict::Kind::kPassedWithNote) {
      table += ReasonLines(verdict.summary, {});
      continue;
    }
    std::vector<std::string> commands;
    // A command gets its own line only when the summary holds it word for word, so this function
    // must build the same text that the dialog's describe put there. Without it the whole reason
    // is wrapped.
    if (command)
      for (const upgrade::RecoveryAction action :
           {upgrade::RecoveryAction::kUpgrade, upgrade::RecoveryAction::kBootloaderUpgrade,
            upgrade::RecoveryAction::kRestore, upgrade::RecoveryAction::kDiscardRecord})
        commands.push_back(command(action, s.port));
    table += ReasonLines(verdict.summary, commands);
  }
  return table;
}

bool AllCompleted(const std::vector<JobSummary>& summaries) {
  // all_of is true for an empty list, so the first test keeps a run without devices from counting
  // as completed.
  return !summaries.empty() &&
         std::all_of(summaries.begin(), summaries.end(),
                     [](const JobSummary& s) { return s.outcome == "completed"; });
}

}  // namespace vantrel::cli
