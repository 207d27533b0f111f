#pragma once

#include <QFont>
#include <QRect>
#include <QSize>

namespace vantrel::gui {

// Dialog units, the measure the window's layout is given in: a horizontal
// unit is a quarter of the dialog font's average character width and a
// vertical unit an eighth of its height, so the layout keeps its
// proportions with the font it is shown in.
class DialogUnits {
 public:
  explicit DialogUnits(const QFont& font);

  int x(int units) const;
  int y(int units) const;
  QRect rect(int x, int y, int width, int height) const;
  QSize size(int width, int height) const;

  // Widens the horizontal unit, when needed, so that `units` dialog units
  // hold at least `pixels`: a text then fits its control in any font.
  void fitWidth(int pixels, int units);

  // The base units in pixels: the average character width and the height.
  int baseWidth() const { return baseWidth_; }
  int baseHeight() const { return baseHeight_; }

 private:
  int baseWidth_;
  int baseHeight_;
};

// The faces asked for after the desktop's own, in this order, for the
// characters it lacks: the window's Chinese texts (the second-copy message,
// the save dialog's filter, the About box) stay readable on a desktop whose
// face has no Chinese.
inline constexpr const char* kChineseFallbackFamilies[] = {"WenQuanYi Micro Hei",
                                                           "Noto Sans CJK SC"};

// `font` asking for its own family first, then the Chinese fallbacks.
QFont WithChineseFallback(QFont font);

// The dialog font: the desktop's own face at 9 points, with the Chinese
// fallbacks.
QFont DialogFont();

}  // namespace vantrel::gui
