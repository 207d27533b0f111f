/*
 * Gives two ways to put messages and questions to the user. The desktop one opens modal dialogs
 * and returns once they are closed; the unattended one never waits: it writes texts to stderr and
 * gives the answer that declines, false for a question and an empty name for a file to save.
 */
#include "gui/user_prompts.h"

#include <QDesktopServices>
#include <QFileDialog>
#include <QMessageBox>
#include <QUrl>

#include <cstdio>

namespace vantrel::gui {

namespace {

QMessageBox::Icon IconOf(app::MessageIcon icon) {
  switch (icon) {
    case app::MessageIcon::kInformation: return QMessageBox::Information;
    case app::MessageIcon::kWarning: return QMessageBox::Warning;
    case app::MessageIcon::kStop: return QMessageBox::Critical;
    case app::MessageIcon::kNone: break;
  }
  // Reached for kNone, and for a value outside the enumeration.
  return QMessageBox::NoIcon;
}

}  // namespace

void DesktopPrompts::message(QWidget* parent, const QString& text, const QString& caption,
                             app::MessageIcon icon) {
  QMessageBox box(IconOf(icon), caption, text, QMessageBox::Ok, parent);
  box.exec();
}

bool DesktopPrompts::question(QWidget* parent, const QString& text, const QString& caption) {
  // No is the default button, so pressing Enter at once declines; only an explicit Yes gives true.
  return QMessageBox::question(parent, caption, text, QMessageBox::Yes | QMessageBox::No,
                               QMessageBox::No) == QMessageBox::Yes;
}

QString DesktopPrompts::saveFileName(QWidget* parent, const QString& filter,
                                     const QString& defaultSuffix, const QString& suggestedName) {
  QFileDialog dialog(parent);
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  dialog.setFileMode(QFileDialog::AnyFile);
  dialog.setNameFilter(filter);
  // The suffix is added before the dialog checks for an existing file, so
  // the question about replacing it is asked for the name really written.
  dialog.setDefaultSuffix(defaultSuffix);
  if (!suggestedName.isEmpty()) dialog.selectFile(suggestedName);
  // A cancelled dialog gives an empty name, which callers take as "do nothing".
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return {};
  return dialog.selectedFiles().constFirst();
}

bool DesktopPrompts::openFolder(const QString& path) {
  // fromLocalFile keeps characters such as '#' part of the path, where parsing it as a URL would
  // cut it there.
  return QDesktopServices::openUrl(QUrl::fromLocalFile(path));
}

void UnattendedPrompts::message(QWidget*, const QString& text, const QString&, app::MessageIcon) {
  std::fprintf(stderr, "vantrel: %s\n", text.toUtf8().constData());
  std::fflush(stderr);
}

bool UnattendedPrompts::question(QWidget*, const QString& text, const QString&) {
  std::fprintf(stderr, "vantrel: %s\n", text.toUtf8().constData());
  std::fflush(stderr);
  return false;
}

QString UnattendedPrompts::saveFileName(QWidget*, const QString&, const QString&, const QString&) {
  return {};
}

// Printing the path stands in for opening it, and counts as success.
bool UnattendedPrompts::openFolder(const QString& path) {
  std::fprintf(stderr, "vantrel: %s\n", path.toUtf8().constData());
  std::fflush(stderr);
  return true;
}

}  // namespace vantrel::gui
