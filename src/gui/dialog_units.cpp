#include "gui/dialog_units.h"

#include <QApplication>
#include <QFontInfo>
#include <QFontMetrics>
#include <QStringList>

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

QFont WithChineseFallback(QFont font) {
  // The face the font really resolves to comes first: a list of families is
  // matched name by name, so a generic name there ("Sans Serif") would be
  // passed over and the first fallback would draw the Latin text too.
  QStringList families{QFontInfo(font).family()};
  for (const QString& family : font.families())
    if (!families.contains(family)) families.append(family);
  for (const char* fallback : kChineseFallbackFamilies)
    if (!families.contains(QLatin1String(fallback))) families.append(QLatin1String(fallback));
  font.setFamilies(families);
  return font;
}

QFont DialogFont() {
  QFont font = WithChineseFallback(QApplication::font());
  font.setPointSize(kDialogPointSize);
  return font;
}

}  // namespace vantrel::gui
