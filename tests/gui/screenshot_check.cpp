// Checks a screenshot of the main window after start-up with the device in
// application mode: a black console showing green and yellow text, and below
// it the five buttons where the dialog template puts them, each a light face
// with a dark label, apart from each other.
//   gui_screenshot_check PICTURE.png
// Prints what it found; exits 0 when everything is there, 1 otherwise.

#include <QColor>
#include <QImage>
#include <QRect>

#include <cstdio>

namespace {

int failures = 0;

void Expect(bool ok, const char* what) {
  std::printf("%s: %s\n", ok ? "ok" : "FAIL", what);
  if (!ok) ++failures;
}

bool IsBlack(QRgb p) { return qRed(p) < 8 && qGreen(p) < 8 && qBlue(p) < 8; }
bool IsGreen(QRgb p) { return qGreen(p) > 180 && qRed(p) < 90 && qBlue(p) < 90; }
bool IsYellow(QRgb p) { return qRed(p) > 180 && qGreen(p) > 180 && qBlue(p) < 90; }
bool IsDark(QRgb p) { return qGray(p) < 110; }

// The largest rectangle of black rows: the console's inside, found as the
// bounding box of the rows and columns that are mostly black.
QRect ConsoleArea(const QImage& image) {
  int top = -1, bottom = -1, left = image.width(), right = -1;
  for (int y = 0; y < image.height(); ++y) {
    int black = 0, first = -1, last = -1;
    for (int x = 0; x < image.width(); ++x) {
      if (!IsBlack(image.pixel(x, y))) continue;
      ++black;
      if (first < 0) first = x;
      last = x;
    }
    if (black < image.width() / 2) continue;
    if (top < 0) top = y;
    bottom = y;
    left = std::min(left, first);
    right = std::max(right, last);
  }
  if (top < 0) return {};
  return QRect(QPoint(left, top), QPoint(right, bottom));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: gui_screenshot_check PICTURE.png\n");
    return 2;
  }
  const QImage image = QImage(QString::fromLocal8Bit(argv[1])).convertToFormat(QImage::Format_RGB32);
  Expect(!image.isNull(), "the picture can be read");
  if (image.isNull()) return 1;
  std::printf("picture: %d x %d\n", image.width(), image.height());

  const QRect console = ConsoleArea(image);
  std::printf("console: %d,%d %d x %d\n", console.x(), console.y(), console.width(),
              console.height());
  Expect(console.width() > image.width() * 8 / 10 && console.height() > image.height() / 2,
         "a black console over most of the window");
  if (console.isEmpty()) return 1;

  int green = 0, yellow = 0;
  for (int y = console.top(); y <= console.bottom(); ++y)
    for (int x = console.left(); x <= console.right(); ++x) {
      green += IsGreen(image.pixel(x, y));
      yellow += IsYellow(image.pixel(x, y));
    }
  std::printf("text pixels: %d green, %d yellow\n", green, yellow);
  Expect(green > 100, "green text in the console");
  Expect(yellow > 100, "yellow text in the console");

  // Dialog units from the window: 319 across; the console's inside spans
  // its 168 units of height less its frame.
  const double unitX = image.width() / 319.0;
  const double unitY = (console.height() + 4) / 168.0;
  const double clientTop = console.top() - 2 - 6 * unitY;
  auto area = [&](int x, int y, int w, int h) {
    return QRect(int(x * unitX), int(clientTop + y * unitY), int(w * unitX), int(h * unitY));
  };
  const struct {
    const char* name;
    int x, y, w, h;
  } buttons[] = {
      {"Upgrade", 6, 180, 50, 14},          {"Get Firmware Version", 60, 180, 72, 14},
      {"Bootloader Mode", 138, 180, 60, 14}, {"OK", 209, 179, 50, 14},
      {"Cancel", 262, 179, 50, 14},
  };
  for (const auto& b : buttons) {
    // The middle of the button: a light face with a dark label on it.
    const QRect inner = area(b.x, b.y, b.w, b.h).adjusted(4, 4, -4, -4);
    int light = 0, dark = 0;
    for (int y = inner.top(); y <= inner.bottom(); ++y)
      for (int x = inner.left(); x <= inner.right(); ++x) {
        const QRgb p = image.pixel(std::clamp(x, 0, image.width() - 1),
                                   std::clamp(y, 0, image.height() - 1));
        light += qGray(p) > 180;
        dark += IsDark(p);
      }
    const int all = inner.width() * inner.height();
    std::printf("button %s: %d of %d light, %d dark\n", b.name, light, all, dark);
    Expect(light > all / 2 && dark > 10, b.name);
  }
  // Between Upgrade and Get Firmware Version, and between Get Firmware
  // Version and Bootloader Mode: the plain window, one colour.
  for (const QRect gap : {area(56, 183, 4, 8), area(132, 183, 6, 8)}) {
    const QRgb first = image.pixel(gap.center());
    bool plain = true;
    for (int y = gap.top() + 1; y < gap.bottom(); ++y)
      for (int x = gap.left() + 1; x < gap.right(); ++x)
        plain = plain && std::abs(qGray(image.pixel(x, y)) - qGray(first)) < 12;
    Expect(plain, "the buttons stand apart");
  }
  std::printf("%s\n", failures == 0 ? "screenshot ok" : "screenshot not as expected");
  return failures == 0 ? 0 : 1;
}
