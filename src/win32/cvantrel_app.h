#pragma once

// No Windows header here: they define `interface` as a macro, which the
// emulated device's headers (through frontend/backend.h) use as a name.
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/dialog_view.h"
#include "console/console_log.h"
#include "frontend/backend.h"
#include "frontend/exit_code.h"
#include "win32/window_options.h"

namespace vantrel::win32 {

class DialogWindow;

// Takes the two named mutexes that keep a second copy from starting, each
// created owned; they stay held until the process ends. False when either
// was there already: another copy runs.
bool TakeInstanceMutexes();

// Brings the main window of another copy that runs to the front (restored
// when it was minimised); true when it is the foreground window then.
bool BringRunningWindowForward();

// The application: refuses to run beside another copy, prepares the common
// controls and the rich edit control, builds the device side from the
// options, and runs the main window until it closes.
class CVantrelApp {
 public:
  explicit CVantrelApp(WindowOptions options);
  ~CVantrelApp();
  CVantrelApp(const CVantrelApp&) = delete;
  CVantrelApp& operator=(const CVantrelApp&) = delete;

  // Everything up to the window; false when the program must end at once
  // (exitStatus() then says how): another copy runs, the rich edit control
  // is missing, or the device side can not be built.
  bool InitInstance();
  // InitInstance, then the window until it closes. Returns the program's
  // exit status.
  int Run();

 private:
  // A message box with no owner, or standard error when nobody is there.
  void Tell(const std::string& text, app::MessageIcon icon) const;
  // --transcript: keeps every run the console is given, also those that a
  // clear takes off the screen later (a device arriving in application mode
  // clears the console), and writes them when the window has closed.
  void RecordTranscript();
  bool WriteTranscript();

  const WindowOptions options_;
  std::unique_ptr<frontend::Backend> backend_;
  std::unique_ptr<DialogWindow> window_;
  std::mutex transcriptMutex_;
  std::vector<console::TextRun> transcript_;
  int exitStatus_ = frontend::Status(frontend::ExitCode::kCompleted);
};

}  // namespace vantrel::win32
