/*
 * Fills the About box in its constructor from the console's texts and the program's icon; the
 * accessors read the texts back from the widgets. Places and sizes are in dialog units, which
 * DialogUnits converts by the dialog's font, so the font has to be set before it is made. The
 * dialog is the parent of its widgets and deletes them.
 */
#include "gui/cabout_dlg.h"

#include <QIcon>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>

#include "console/about_text.h"
#include "gui/dialog_units.h"

namespace vantrel::gui {

namespace {

// The length goes along because a string_view need not end in a zero.
QString FromView(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

}  // namespace

QIcon ApplicationIcon() { return QIcon(QStringLiteral(":/vantrel.png")); }

CAboutDlg::CAboutDlg(QWidget* parent) : QDialog(parent) {
  setWindowTitle(FromView(console::kAboutCaption));
  setFont(DialogFont());
  const DialogUnits du(font());
  setFixedSize(du.size(155, 197));

  // Children in the order of the box's tab order.
  icon_ = new QLabel(this);
  icon_->setGeometry(du.rect(6, 12, 20, 20));
  // Has to follow setGeometry, as the pixmap is requested in the label's size.
  icon_->setPixmap(ApplicationIcon().pixmap(icon_->size()));

  version_ = new QLabel(FromView(console::kAboutVersionLine), this);
  version_->setTextFormat(Qt::PlainText);
  version_->setGeometry(du.rect(34, 12, 114, 8));

  description_ = new QLabel(FromView(console::kAboutDescriptionLine), this);
  description_->setTextFormat(Qt::PlainText);
  description_->setGeometry(du.rect(34, 24, 114, 8));

  ok_ = new QPushButton(QStringLiteral("OK"), this);
  ok_->setGeometry(du.rect(48, 174, 50, 14));
  ok_->setDefault(true);
  connect(ok_, &QPushButton::clicked, this, &QDialog::accept);

  history_ = new QPlainTextEdit(this);
  history_->setGeometry(du.rect(6, 42, 144, 126));
  history_->setReadOnly(true);
  history_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  // The entries carry their own "\r\n"; the edit breaks lines on "\n".
  history_->setPlainText(
      QString::fromStdString(console::AboutHistoryText()).remove(QLatin1Char('\r')));
  ok_->setFocus();
}

QString CAboutDlg::versionLine() const { return version_->text(); }
QString CAboutDlg::descriptionLine() const { return description_->text(); }
// Lines end in "\n" here, since each "\r" was removed on the way in.
QString CAboutDlg::historyText() const { return history_->toPlainText(); }

}  // namespace vantrel::gui
