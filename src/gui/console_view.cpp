#include "gui/console_view.h"

#include <QMetaObject>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QThread>

#include "console/palette.h"

namespace vantrel::gui {

namespace {

constexpr double kTwipsPerPoint = 20.0;

QColor ColourOf(console::COLORREF colour) {
  return QColor(console::RedOf(colour), console::GreenOf(colour), console::BlueOf(colour));
}

}  // namespace

QTextCharFormat CharFormatOf(const console::CharFormat& format) {
  QTextCharFormat out;
  out.setForeground(ColourOf(format.colour));
  out.setFontFamilies({QString::fromStdString(format.face)});
  out.setFontPointSize(format.height / kTwipsPerPoint);
  out.setFontWeight(format.bold ? QFont::Bold : QFont::Normal);
  out.setFontItalic(format.italic);
  out.setFontUnderline(format.underline);
  return out;
}

ConsoleView::ConsoleView(QWidget* parent) : QPlainTextEdit(parent) {
  setReadOnly(true);
  setUndoRedoEnabled(false);
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  setFrameShape(QFrame::StyledPanel);
  // The background is black for the console's whole life; text without a
  // format of its own would be white.
  QPalette colours = palette();
  colours.setColor(QPalette::Base, ColourOf(console::kBackground));
  colours.setColor(QPalette::Text, ColourOf(console::kWhite));
  setPalette(colours);
  viewport()->setAutoFillBackground(true);
  // Selected text stays readable on the black background.
  setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
}

ConsoleView::~ConsoleView() { detach(); }

void ConsoleView::attach(console::ConsoleLog& model) {
  detach();
  model_ = &model;
  listener_ = model.AddListener([this](const console::ConsoleEvent& event) { onModelEvent(event); });
}

void ConsoleView::detach() {
  // Once RemoveListener returns no call of the listener is under way: the
  // model calls listeners with its lock held.
  if (model_ != nullptr) model_->RemoveListener(listener_);
  model_ = nullptr;
  pending_.Take();
}

void ConsoleView::onModelEvent(const console::ConsoleEvent& event) {
  // Called with the model's lock held, on the thread that changed it: only
  // keep the change, and post one flush for all that wait meanwhile.
  if (pending_.Add(event))
    QMetaObject::invokeMethod(this, [this] { flush(); }, Qt::QueuedConnection);
}

void ConsoleView::flush() {
  const console::PendingChanges::Batch batch = pending_.Take();
  if (batch.clear) clearText();
  if (batch.runs.empty()) return;
  // One edit block: the layout is brought up to date once for them all.
  QTextCursor edit(document());
  edit.beginEditBlock();
  for (const console::TextRun& run : batch.runs) appendRun(run);
  edit.endEditBlock();
}

void ConsoleView::clearText() {
  clear();
  pendingCr_ = false;
}

void ConsoleView::appendRun(const console::TextRun& run) {
  if (run.text.empty()) return;
  const QTextCharFormat format = CharFormatOf(run.format);
  QTextCursor cursor(document());
  cursor.movePosition(QTextCursor::End);
  cursor.beginEditBlock();

  const QString text = QString::fromStdString(run.text);
  qsizetype start = 0;
  if (pendingCr_ && text.startsWith(QLatin1Char('\n'))) start = 1;
  pendingCr_ = false;
  auto insert = [&](qsizetype from, qsizetype to) {
    if (to <= from) return;
    // A line takes its height from the format of its first text.
    if (cursor.block().length() == 1) cursor.setBlockCharFormat(format);
    cursor.insertText(text.mid(from, to - from), format);
  };
  for (qsizetype i = start; i < text.size(); ++i) {
    const QChar c = text[i];
    if (c != QLatin1Char('\r') && c != QLatin1Char('\n')) continue;
    insert(start, i);
    // An empty line shows in the format of the run that ends it.
    if (cursor.block().length() == 1) cursor.setBlockCharFormat(format);
    cursor.insertBlock(QTextBlockFormat(), format);
    if (c == QLatin1Char('\r')) {
      if (i + 1 < text.size() && text[i + 1] == QLatin1Char('\n'))
        ++i;
      else if (i + 1 == text.size())
        pendingCr_ = true;
    }
    start = i + 1;
  }
  insert(start, text.size());
  cursor.endEditBlock();
}

}  // namespace vantrel::gui
