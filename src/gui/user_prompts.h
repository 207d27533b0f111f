#pragma once

#include <QString>

#include "app/dialog_view.h"

class QWidget;

namespace vantrel::gui {

// What the window asks of the person at the screen: message boxes, yes/no
// questions and the file dialog of the log export. Tests put in their own
// answers.
class UserPrompts {
 public:
  virtual ~UserPrompts() = default;

  // A message box with an OK button, modal, owned by `parent` (none: no
  // owner). An empty caption gives the default one.
  virtual void message(QWidget* parent, const QString& text, const QString& caption,
                       app::MessageIcon icon) = 0;
  // A modal question with Yes and No buttons, No the default; true for Yes.
  virtual bool question(QWidget* parent, const QString& text, const QString& caption) = 0;
  // The platform's save dialog with one filter, `suggestedName` filled in
  // (none when empty); it asks before an existing file is replaced, and a
  // name typed without an extension gets `defaultSuffix`. An empty result
  // means cancelled.
  virtual QString saveFileName(QWidget* parent, const QString& filter,
                               const QString& defaultSuffix, const QString& suggestedName) = 0;
  // Shows the folder `path` with the desktop's file manager; false when the
  // desktop could not.
  virtual bool openFolder(const QString& path) = 0;
};

// The real boxes and dialogs.
class DesktopPrompts final : public UserPrompts {
 public:
  void message(QWidget* parent, const QString& text, const QString& caption,
               app::MessageIcon icon) override;
  bool question(QWidget* parent, const QString& text, const QString& caption) override;
  QString saveFileName(QWidget* parent, const QString& filter, const QString& defaultSuffix,
                       const QString& suggestedName) override;
  bool openFolder(const QString& path) override;
};

// Nobody at the screen: each message and question goes to standard error as
// "vantrel: TEXT" and is closed at once, a question answered No; the file
// dialog is cancelled; a folder to open is named there and not opened.
class UnattendedPrompts final : public UserPrompts {
 public:
  void message(QWidget* parent, const QString& text, const QString& caption,
               app::MessageIcon icon) override;
  bool question(QWidget* parent, const QString& text, const QString& caption) override;
  QString saveFileName(QWidget* parent, const QString& filter, const QString& defaultSuffix,
                       const QString& suggestedName) override;
  bool openFolder(const QString& path) override;
};

}  // namespace vantrel::gui
