#include "gui/dialog_units.h"

#include <QApplication>
#include <QFontMetrics>

#include <algorithm>

namespace vantrel::gui {

namespace {

constexpr int kDialogPointSize = 9;

// units * base / divisor, rounded to the nearest pixel.
int Scale(int units, int base, int divisor) {
  return (units * base + (units >= 0 ? divisor / 2 : -divisor / 2)) / divisor;
}

}  // namespace

DialogUnits::DialogUnits(const QFont& font) {
  const QFontMetrics metrics(font);
  // The average width of the 52 Latin letters, rounded to whole pixels.
  const int letters =
      metrics.horizontalAdvance(QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
  baseWidth_ = std::max(1, (letters / 26 + 1) / 2);
  baseHeight_ = std::max(1, metrics.height());
}

int DialogUnits::x(int units) const { return Scale(units, baseWidth_, 4); }
int DialogUnits::y(int units) const { return Scale(units, baseHeight_, 8); }

void DialogUnits::fitWidth(int pixels, int units) {
  while (units > 0 && x(units) < pixels) ++baseWidth_;
}

QRect DialogUnits::rect(int left, int top, int width, int height) const {
  return QRect(x(left), y(top), x(width), y(height));
}

QSize DialogUnits::size(int width, int height) const { return QSize(x(width), y(height)); }

QFont DialogFont() {
  QFont font = QApplication::font();
  font.setPointSize(kDialogPointSize);
  return font;
}

}  // namespace vantrel::gui
