#include "win32/cvantrel_app.h"

#include <windows.h>
#include <commctrl.h>

#include <cstdio>
#include <fstream>

#include "app/single_instance.h"
#include "console/transcript.h"
#include "frontend/dialog_settings.h"
#include "platform/windows/handles.h"
#include "win32/dialog_window.h"

namespace vantrel::win32 {

namespace {

using platform::windows::Widen;

// The libraries that register the console's class "RichEdit20W", in the
// order they are tried.
constexpr const wchar_t* kRichEditLibraries[] = {L"riched20.dll", L"msftedit.dll"};

bool LoadRichEdit() {
  for (const wchar_t* library : kRichEditLibraries)
    if (::LoadLibraryW(library) != nullptr) return true;
  return false;
}

// Creates the mutex `name` owned; false when it was there already. The
// handle is kept open on purpose: the mutex lives as long as the process.
bool CreateOwnedMutex(const char* name) {
  const HANDLE mutex = ::CreateMutexW(nullptr, TRUE, Widen(name).c_str());
  return mutex != nullptr && ::GetLastError() != ERROR_ALREADY_EXISTS;
}

}  // namespace

bool BringRunningWindowForward() {
  HWND running = nullptr;
  ::EnumWindows(
      [](HWND window, LPARAM found) -> BOOL {
        DWORD process = 0;
        ::GetWindowThreadProcessId(window, &process);
        if (process == ::GetCurrentProcessId() || ::GetPropW(window, kMainWindowMark) == nullptr)
          return TRUE;
        *reinterpret_cast<HWND*>(found) = window;
        return FALSE;
      },
      reinterpret_cast<LPARAM>(&running));
  if (running == nullptr) return false;
  if (::IsIconic(running)) ::ShowWindow(running, SW_RESTORE);
  ::SetForegroundWindow(running);
  // The window's own thread takes the activation when it next handles its
  // messages: a message sent after it returns once it has (at most a second
  // for a copy that hangs).
  ::SendMessageTimeoutW(running, WM_NULL, 0, 0, SMTO_ABORTIFHUNG, 1000, nullptr);
  return ::GetForegroundWindow() == running;
}

bool TakeInstanceMutexes() {
  return CreateOwnedMutex(app::kFirstGuard) && CreateOwnedMutex(app::kSecondGuard);
}

CVantrelApp::CVantrelApp(WindowOptions options) : options_(std::move(options)) {}

CVantrelApp::~CVantrelApp() {
  // The window and its workers go before the device side they use.
  window_.reset();
  if (backend_) {
    if (const base::Result<void> saved = backend_->SaveSimulation(); !saved)
      std::fprintf(stderr, "vantrel: %s\n", saved.error().detail.c_str());
  }
}

void CVantrelApp::Tell(const std::string& text, app::MessageIcon icon) const {
  if (options_.unattended) {
    std::fprintf(stderr, "vantrel: %s\n", text.c_str());
    return;
  }
  const UINT style = icon == app::MessageIcon::kInformation ? MB_ICONINFORMATION
                     : icon == app::MessageIcon::kWarning   ? MB_ICONWARNING
                                                            : MB_ICONSTOP;
  ::MessageBoxW(nullptr, Widen(text).c_str(), nullptr, MB_OK | style);
}

bool CVantrelApp::InitInstance() {
  const INITCOMMONCONTROLSEX controls{sizeof(INITCOMMONCONTROLSEX), ICC_WIN95_CLASSES};
  ::InitCommonControlsEx(&controls);
  exitStatus_ = frontend::Status(frontend::ExitCode::kFailed);
  if (!TakeInstanceMutexes()) {
    // The running copy's window first, so that the message stands over it.
    const bool inFront = BringRunningWindowForward();
    Tell(app::AlreadyRunningMessage(), app::MessageIcon::kInformation);
    // What the system says is in front now, for the tests that run the window.
    if (options_.unattended && inFront)
      std::fprintf(stderr, "vantrel: the running copy's window is in front\n");
    return false;
  }
  if (!LoadRichEdit()) {
    Tell("The rich edit control of Windows (riched20.dll) is missing, so the log can not be shown.",
         app::MessageIcon::kStop);
    return false;
  }
  auto backend = frontend::Backend::Create(options_);
  if (!backend) {
    const base::Error error = backend.error();
    Tell(error.detail, app::MessageIcon::kStop);
    if (error.kind == base::Error::Kind::kInvalidInput)
      exitStatus_ = frontend::Status(frontend::ExitCode::kUsage);
    return false;
  }
  backend_ = std::move(backend).value();
  for (const std::string& warning : backend_->warnings()) Tell(warning, app::MessageIcon::kWarning);

  // No history is kept on Windows: its store says so once.
  window_ = std::make_unique<DialogWindow>(backend_->bus(), backend_->clock(),
                                           backend_->linkSettings(),
                                           frontend::DialogSettingsFor(*backend_, "vantrel"),
                                           options_);
  if (!options_.transcriptFile.empty()) RecordTranscript();
  exitStatus_ = frontend::Status(frontend::ExitCode::kCompleted);
  return true;
}

void CVantrelApp::RecordTranscript() {
  // The listener goes with the console, which the window owns.
  window_->Dialog().Console().AddListener([this](const console::ConsoleEvent& event) {
    if (event.kind != console::ConsoleEvent::Kind::kAppend) return;
    std::lock_guard lock(transcriptMutex_);
    transcript_.push_back(event.run);
  });
}

int CVantrelApp::Run() {
  if (!InitInstance()) return exitStatus_;
  window_->DoModal();
  window_->Dialog().WaitForWorkflows();
  if (!options_.transcriptFile.empty() && !WriteTranscript())
    exitStatus_ = frontend::Status(frontend::ExitCode::kFailed);
  return exitStatus_;
}

bool CVantrelApp::WriteTranscript() {
  std::ofstream out(std::filesystem::path(Widen(options_.transcriptFile)), std::ios::binary);
  {
    std::lock_guard lock(transcriptMutex_);
    out << console::Transcript(transcript_);
  }
  out.flush();
  if (out) return true;
  std::fprintf(stderr, "vantrel: can not write %s\n", options_.transcriptFile.c_str());
  return false;
}

}  // namespace vantrel::win32
