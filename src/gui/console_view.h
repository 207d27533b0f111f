#pragma once

#include <QPlainTextEdit>

#include "console/console_log.h"
#include "console/pending_changes.h"

namespace vantrel::gui {

// The log console on the screen: black, read-only, with a vertical scroll
// bar, each run of text in its own colour, height and weight. It shows a
// console model (console::ConsoleLog) and follows its changes, which
// may come from any thread: they are handed to the widget's thread, one
// posted flush for all that wait, where they are applied together at the
// end of the text (texts of one format as one run, nothing that a later
// clear removes).
class ConsoleView final : public QPlainTextEdit {
 public:
  explicit ConsoleView(QWidget* parent = nullptr);
  ~ConsoleView() override;

  // Follows `model` from now on (its text must still be empty) until
  // detach() or the destruction of the view; the model must outlive that.
  void attach(console::ConsoleLog& model);
  void detach();

  // Applies every change of the model handed over so far. On the widget's
  // thread; also run by itself through the event loop.
  void flush();

  // Adds one run at the end. "\r\n", a lone "\r" and a lone "\n" each end
  // a line, also a "\r\n" split between two runs; a text without a line end
  // leaves the next run on the same line.
  void appendRun(const console::TextRun& run);
  void clearText();

 private:
  void onModelEvent(const console::ConsoleEvent& event);

  console::ConsoleLog* model_ = nullptr;
  console::ConsoleLog::ListenerId listener_ = 0;

  console::PendingChanges pending_;

  // The last run ended with "\r": a "\n" at the start of the next one
  // belongs to the same line end.
  bool pendingCr_ = false;
};

// The character format of a run on the screen: heights are in twips.
QTextCharFormat CharFormatOf(const console::CharFormat& format);

}  // namespace vantrel::gui
