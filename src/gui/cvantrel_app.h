#pragma once

#include "frontend/exit_code.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/single_instance.h"
#include "frontend/backend.h"
#include "gui/instance_guard.h"
#include "gui/window_options.h"

namespace vantrel::gui {

class DialogWindow;
class UserPrompts;

// The two identifiers of the single-instance guards, and the message of a
// second copy.
using app::AlreadyRunningMessage;
using app::kAlreadyRunning;
using app::kFirstGuard;
using app::kSecondGuard;

// The message when a guard can not be set up safely; `problem` says why.
std::string GuardProblemText(const std::string& problem);

// Names the program to the system (its settings, its desktop entry) and
// gives every window, box and dialog the Chinese fallback faces. It sets no
// display name: the toolkit would append one to every window's title, and
// the title is the device's state alone. The program's name is in the
// desktop entry and the About box. A QApplication must exist.
void SetUpApplication();


// The application: refuses to run beside another copy of the same user
// (whose window it brings to the front),
// builds the device side from the options, opens the main window and runs
// the event loop until the window closes. A QApplication must exist.
class CVantrelApp {
 public:
  CVantrelApp(WindowOptions options, UserPrompts& prompts);
  ~CVantrelApp();
  CVantrelApp(const CVantrelApp&) = delete;
  CVantrelApp& operator=(const CVantrelApp&) = delete;

  // Takes both guards, then builds the device side and the window and runs
  // the start-up detection. False when the program must end at once: another
  // copy runs (an information box says so; no window is made), the guards
  // can not be set up safely, or the device side can not be built (a wrong
  // option value or key gives ExitCode::kUsage); exitStatus() then says how.
  bool InitInstance();
  // InitInstance, then shows the window and runs until it closes. Returns
  // the program's exit status.
  int Run();

  DialogWindow* window() { return window_.get(); }
  frontend::Backend* backend() { return backend_.get(); }
  int exitStatus() const { return exitStatus_; }

 private:
  void takeScreenshotWhenShown();
  // Brings the window to the front whenever another copy of this user's
  // asks through a guard's socket.
  void listenForOtherCopies();
  void bringForward();

  const WindowOptions options_;
  UserPrompts& prompts_;
  std::vector<InstanceGuard> guards_;
  std::unique_ptr<frontend::Backend> backend_;
  std::unique_ptr<DialogWindow> window_;
  int exitStatus_ = frontend::Status(frontend::ExitCode::kCompleted);
};

}  // namespace vantrel::gui
