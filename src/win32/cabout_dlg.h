#pragma once

#include <windows.h>

namespace vantrel::win32 {

// The About box (template 100): the icon, the program's name and version, a
// line about what it does, and the version history, newest entry first; OK,
// Escape or the close button end it.
class CAboutDlg {
 public:
  // Runs the box modally, owned by `owner`.
  static void DoModal(HWND owner);

 private:
  static INT_PTR CALLBACK DialogProcedure(HWND window, UINT message, WPARAM w, LPARAM l);
};

}  // namespace vantrel::win32
