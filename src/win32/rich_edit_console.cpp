#include "win32/rich_edit_console.h"

#include <algorithm>
#include <string>

#include "console/palette.h"
#include "platform/windows/handles.h"

namespace vantrel::win32 {

CHARFORMAT2W CharFormatOf(const console::CharFormat& format) {
  CHARFORMAT2W out{};
  out.cbSize = sizeof out;
  out.dwMask = CFM_BOLD | CFM_ITALIC | CFM_UNDERLINE | CFM_COLOR | CFM_SIZE | CFM_FACE;
  out.dwEffects = (format.bold ? CFE_BOLD : 0) | (format.italic ? CFE_ITALIC : 0) |
                  (format.underline ? CFE_UNDERLINE : 0);
  out.yHeight = format.height;
  out.crTextColor = format.colour;
  const std::wstring face = platform::windows::Widen(format.face);
  // The face field holds 31 characters and the terminating zero.
  const std::size_t length = std::min<std::size_t>(face.size(), LF_FACESIZE - 1);
  std::copy_n(face.begin(), length, out.szFaceName);
  out.szFaceName[length] = L'\0';
  return out;
}

RichEditConsole::RichEditConsole(HWND edit, app::EventThreadQueue& queue)
    : edit_(edit), queue_(queue) {
  ::SendMessageW(edit_, EM_SETBKGNDCOLOR, 0, static_cast<LPARAM>(console::kBackground));
  // The text is limited only by memory, not by the control's default 32K.
  ::SendMessageW(edit_, EM_EXLIMITTEXT, 0, static_cast<LPARAM>(-1));
}

RichEditConsole::~RichEditConsole() { Detach(); }

void RichEditConsole::Attach(console::ConsoleLog& model) {
  Detach();
  model_ = &model;
  // Called with the model's lock held, on the thread that changed it: only
  // keep the change, and queue one task for all that wait meanwhile.
  listener_ = model.AddListener([this](const console::ConsoleEvent& event) {
    if (pending_.Add(event)) queue_.Post([this] { ShowPending(); });
  });
}

void RichEditConsole::Detach() {
  // Once RemoveListener returns no call of the listener is under way.
  if (model_ != nullptr) model_->RemoveListener(listener_);
  model_ = nullptr;
  pending_.Take();
}

void RichEditConsole::ShowPending() {
  const console::PendingChanges::Batch batch = pending_.Take();
  if (batch.clear) Clear();
  for (const console::TextRun& run : batch.runs) AppendRun(run);
}

void RichEditConsole::AppendRun(const console::TextRun& run) {
  std::wstring text = platform::windows::Widen(run.text);
  if (pendingCr_ && !text.empty() && text.front() == L'\n') text.erase(0, 1);
  if (!run.text.empty()) pendingCr_ = run.text.back() == '\r';
  if (text.empty()) return;
  CHARRANGE end{-1, -1};
  ::SendMessageW(edit_, EM_EXSETSEL, 0, reinterpret_cast<LPARAM>(&end));
  CHARFORMAT2W format = CharFormatOf(run.format);
  ::SendMessageW(edit_, EM_SETCHARFORMAT, SCF_SELECTION, reinterpret_cast<LPARAM>(&format));
  ::SendMessageW(edit_, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(text.c_str()));
}

void RichEditConsole::Clear() {
  ::SetWindowTextW(edit_, L"");
  pendingCr_ = false;
}

}  // namespace vantrel::win32
