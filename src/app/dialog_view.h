#pragma once

#include <string>
#include <vector>

#include "app/job_time.h"
#include "base/result.h"
#include "console/palette.h"
#include "upgrade/workflow_context.h"

namespace vantrel::app {

// Control ids of the main dialog.
inline constexpr int kIdOk = 1;
inline constexpr int kIdCancel = 2;
inline constexpr int kIdConsole = 1001;
inline constexpr int kIdUpgrade = 1002;
inline constexpr int kIdBootloaderRequest = 1003;  // hidden button: sends the boot loader request
inline constexpr int kIdGetFirmwareVersion = 1004;
inline constexpr int kIdBootloaderMode = 1007;  // "Bootloader Mode" button
inline constexpr int kIdStop = 1016;  // "Stop" in the status strip: shown while a job runs

// The menu commands that start a job, as the core names them to a window.
enum class MenuCommand { kRestoreConfiguration, kDiscardRecord };

// The menu commands that go off and on with control `id`: those that start
// a job follow Upgrade, so that no job starts from the menu while another
// one's frame is open.
inline std::vector<MenuCommand> CommandsFollowing(int id) {
  if (id != kIdUpgrade) return {};
  return {MenuCommand::kRestoreConfiguration, MenuCommand::kDiscardRecord};
}

enum class MessageIcon { kNone, kInformation, kWarning, kStop };

// How a job ended, for a display that can not be missed.
struct JobVerdict {
  // kPassedWithNote: the job did its work, but the operator must know
  // something about the device that a plain pass would hide (it has its
  // factory configuration; it runs firmware older than the program's).
  // kInformation: the job only read the unit (the version query): what it
  // found, neither a pass nor a failure.
  enum class Kind { kPassed, kFailed, kEndedEarly, kPassedWithNote, kInformation };
  Kind kind = Kind::kEndedEarly;
  // Passed: what changed ("0.0.1.5 -> 0.0.6.0, configuration restored"),
  // and the note after it; otherwise why and what to do, in one sentence.
  std::string summary;
  // Not passed: the failure behind the summary, as a kind and a detail
  // ("timeout: read failed: no reply within 1000 ms"); kNone when none is
  // known.
  base::Error cause;
  std::string versionBefore;  // version texts, empty when not read
  std::string versionAfter;
  std::string deviceType;  // control characters escaped
};

// The verdict's word: "PASSED" (with a note or not), "FAILED", "ENDED
// EARLY", or "INFO" for what a query found.
inline const char* VerdictWord(JobVerdict::Kind kind) {
  switch (kind) {
    case JobVerdict::Kind::kPassed:
    case JobVerdict::Kind::kPassedWithNote: return "PASSED";
    case JobVerdict::Kind::kFailed: return "FAILED";
    case JobVerdict::Kind::kEndedEarly: return "ENDED EARLY";
    case JobVerdict::Kind::kInformation: return "INFO";
  }
  return "ENDED EARLY";
}

// The colours a window shows a verdict in, 0x00BBGGRR as the console's:
// green, red or amber behind the text, and a text colour that reads on it.
// A pass with a note is amber too: the band asks to be read, not just
// seen.
struct VerdictColours {
  console::COLORREF background;
  console::COLORREF text;
};
inline VerdictColours VerdictColoursOf(JobVerdict::Kind kind) {
  switch (kind) {
    case JobVerdict::Kind::kPassed: return {0x002A7E1B, console::kWhite};
    case JobVerdict::Kind::kFailed: return {0x002828C6, console::kWhite};
    // Neither good nor bad news: a neutral grey.
    case JobVerdict::Kind::kInformation: return {0x00606060, console::kWhite};
    case JobVerdict::Kind::kEndedEarly:
    case JobVerdict::Kind::kPassedWithNote: break;
  }
  return {0x0005B7F2, console::kBackground};
}

// What the dialog needs from the screen. The desktop window and the command
// line implement it. Workers call it from their own threads: an
// implementation that owns widgets carries each call to its event thread
// and never blocks the caller on a workflow, nor waits for the event thread
// (a worker may hold a console line meanwhile that the event thread's own
// appends wait for).
class DialogView {
 public:
  virtual ~DialogView() = default;

  virtual void SetTitle(const std::string& title) = 0;
  virtual void EnableControl(int id, bool enable) = 0;
  // Gives the keyboard focus to a control; the control that had it loses
  // it (the console hides its selection then).
  virtual void SetFocus(int id) = 0;
  virtual void ScrollConsoleToEnd() = 0;
  // A message box with an OK button. An empty caption means the default.
  virtual void ShowMessage(const std::string& text, const std::string& caption,
                           MessageIcon icon) = 0;
  // A job's frame opened (the verdict of the one before is gone), the
  // stage it entered, the pages of its programming pass, and how it ended.
  // Called on the worker's thread; they never wait for the event thread.
  virtual void ShowJobStart() {}
  virtual void ShowPhase(upgrade::JobPhase /*phase*/) {}
  virtual void ShowProgress(int /*done*/, int /*total*/) {}
  // How long the job has run and the estimate of what is left (see
  // JobTimer): at its start, at each stage and page, at each connect
  // attempt, and at its end (elapsed alone).
  virtual void ShowTime(const JobTime& /*time*/) {}
  virtual void ShowVerdict(const JobVerdict& /*verdict*/) {}
  // The strip's one line while no job runs, the progress bar gone: how the
  // last job ended (app::StatusLineOf), "Ready" or "No device".
  virtual void ShowStatus(const std::string& /*line*/) {}
  // The band goes, with what it said: the unit it spoke of has left, or
  // another has arrived. Its room stays.
  virtual void ClearVerdict() {}
  // The band, in amber, with something that is no job's verdict: the
  // upgrade that start-up found unfinished (`headline`: "UNFINISHED"),
  // and what to do.
  virtual void ShowBandNotice(const std::string& /*headline*/, const std::string& /*text*/) {}
  // What a stop asked for of the running job does, for the status strip
  // ("Stopping", ...); it stays beside the stage until the job ends.
  virtual void ShowStopping(const std::string& /*text*/) {}
  // A question with Yes and No buttons; true for Yes. A screen with nobody
  // to ask answers No.
  virtual bool AskYesNo(const std::string& /*text*/, const std::string& /*caption*/) {
    return false;
  }
  // Starts the delivery of device arrivals and removals to the dialog's
  // OnDeviceChange; false when the system refuses.
  virtual bool RegisterDeviceNotifications() = 0;
};

}  // namespace vantrel::app
