#pragma once

#include <windows.h>
#include <richedit.h>

#include "console/console_log.h"
#include "console/pending_changes.h"
#include "app/event_thread_queue.h"

namespace vantrel::win32 {

// The character format of a run in the rich edit control: colour
// (0x00BBGGRR, never the automatic one), height in twips, bold, italic,
// underline and face all given.
CHARFORMAT2W CharFormatOf(const console::CharFormat& format);

// The log console on the screen: the dialog's rich edit control, black,
// showing a console model (console::ConsoleLog). The model's changes,
// from any thread, are carried to the window's thread through the window's
// app::EventThreadQueue, in order with the window's other work: one task
// for all the changes that wait, which shows them together (texts of one
// format as one run, nothing that a later clear removes).
class RichEditConsole {
 public:
  // `edit`: the rich edit control; its background becomes black.
  RichEditConsole(HWND edit, app::EventThreadQueue& queue);
  ~RichEditConsole();
  RichEditConsole(const RichEditConsole&) = delete;
  RichEditConsole& operator=(const RichEditConsole&) = delete;

  // Follows `model` from now on until Detach; the model must outlive that.
  void Attach(console::ConsoleLog& model);
  void Detach();

  // Adds a run at the end in its own format: the insertion point goes to
  // the end (EM_EXSETSEL), the format is set for it (EM_SETCHARFORMAT,
  // SCF_SELECTION) and the text replaces the empty selection
  // (EM_REPLACESEL). Earlier text keeps its format. "\r\n" split between two
  // runs is one line end. On the window's thread.
  void AppendRun(const console::TextRun& run);
  void Clear();

  HWND Edit() const { return edit_; }

 private:
  // Shows the changes that wait. On the window's thread.
  void ShowPending();

  HWND edit_;
  app::EventThreadQueue& queue_;
  console::ConsoleLog* model_ = nullptr;
  console::ConsoleLog::ListenerId listener_ = 0;
  console::PendingChanges pending_;
  // The last run ended with "\r": a "\n" at the start of the next one ends
  // the same line.
  bool pendingCr_ = false;
};

}  // namespace vantrel::win32
