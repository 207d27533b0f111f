/*
 * Runs the About box modally: DoModal returns only once the box has ended, and meanwhile the
 * system calls DialogProcedure, which fills in the texts at the start and ends the box on OK or
 * Cancel.
 */
#include "win32/cabout_dlg.h"

#include <string>

#include "console/about_text.h"
#include "platform/windows/handles.h"
#include "win32/resource_ids.h"

namespace vantrel::win32 {

namespace {

void SetText(HWND window, int id, std::string_view text) {
  ::SetDlgItemTextW(window, id, platform::windows::Widen(text).c_str());
}

}  // namespace

void CAboutDlg::DoModal(HWND owner) {
  ::DialogBoxParamW(::GetModuleHandleW(nullptr), MAKEINTRESOURCEW(VANTREL_IDD_ABOUT), owner,
                    &CAboutDlg::DialogProcedure, 0);
}

INT_PTR CALLBACK CAboutDlg::DialogProcedure(HWND window, UINT message, WPARAM w, LPARAM) {
  switch (message) {
    case WM_INITDIALOG:
      SetText(window, VANTREL_IDC_ABOUT_VERSION, console::kAboutVersionLine);
      SetText(window, VANTREL_IDC_ABOUT_DESCRIPTION, console::kAboutDescriptionLine);
      // The entries carry their own "\r\n", the edit control's line end.
      SetText(window, VANTREL_IDC_HISTORY, console::AboutHistoryText());
      // TRUE lets the dialog manager give the focus to the first control that can take it.
      return TRUE;
    case WM_COMMAND:
      // Escape and the close button arrive as IDCANCEL, so they need no case of their own.
      if (LOWORD(w) == IDOK || LOWORD(w) == IDCANCEL) {
        ::EndDialog(window, LOWORD(w));
        return TRUE;
      }
      return FALSE;
    default: return FALSE;
  }
}

}  // namespace vantrel::win32
