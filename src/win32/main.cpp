// vantrel.exe: the Windows window.

// First, before any Windows header defines `interface` as a macro.
#include "win32/cvantrel_app.h"

#include <windows.h>
#include <shellapi.h>

#include <cstdio>
#include <string>
#include <vector>

#include "app/release.h"
#include "frontend/exit_code.h"
#include "platform/windows/handles.h"
#include "win32/window_options.h"

namespace {

// The arguments after the program's name, in UTF-8.
std::vector<std::string> Arguments() {
  int count = 0;
  wchar_t** words = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  std::vector<std::string> args;
  for (int i = 1; i < count; ++i) args.push_back(vantrel::platform::windows::Narrow(words[i]));
  ::LocalFree(words);
  return args;
}

// A window program started from a console has no standard output of its
// own; --help and the usage errors go to that console.
void UseParentConsole() {
  if (::GetStdHandle(STD_OUTPUT_HANDLE) != nullptr) return;
  if (!::AttachConsole(ATTACH_PARENT_PROCESS)) return;
  std::freopen("CONOUT$", "w", stdout);
  std::freopen("CONOUT$", "w", stderr);
}

}  // namespace

int main() {
  using namespace vantrel;
  UseParentConsole();
  const win32::WindowParseResult parsed = win32::ParseWindowOptions(Arguments());
  if (!parsed) {
    std::fprintf(stderr, "vantrel: %s\nTry 'vantrel --help'.\n", parsed.error().detail.c_str());
    return frontend::Status(frontend::ExitCode::kUsage);
  }
  if (parsed->help) {
    std::fputs(win32::WindowUsageText().c_str(), stdout);
    return frontend::Status(frontend::ExitCode::kCompleted);
  }
  if (parsed->version) {
    std::puts(app::ProgramVersion("vantrel").c_str());
    return frontend::Status(frontend::ExitCode::kCompleted);
  }
  win32::CVantrelApp application(parsed.value());
  return application.Run();
}
