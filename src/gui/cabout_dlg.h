#pragma once

#include <QDialog>

class QLabel;
class QPlainTextEdit;
class QPushButton;

namespace vantrel::gui {

// The About box: the icon, the program's name and version, a line about what
// it does, and the version history, newest entry first; OK closes it.
class CAboutDlg final : public QDialog {
 public:
  explicit CAboutDlg(QWidget* parent = nullptr);

  QString versionLine() const;
  QString descriptionLine() const;
  QString historyText() const;

 private:
  QLabel* icon_;
  QLabel* version_;
  QLabel* description_;
  QPushButton* ok_;
  QPlainTextEdit* history_;
};

// The program's icon, from the resources built into the program.
QIcon ApplicationIcon();

}  // namespace vantrel::gui
