// Draws the program's icon, 128 x 128 pixels with 32 bits each, and writes
// it as a PNG: a chip on a dark rounded square, an arrow bringing new
// firmware into it. Beside it, with the extension .ico, the same picture as
// a Windows icon file whose only image is that PNG (the Windows window's
// icon resource).
//   vantrel-make-icon OUTPUT.png

#include <QBuffer>
#include <QByteArray>
#include <QFile>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRegularExpression>

#include <cstdio>

namespace {

constexpr int kSize = 128;

void DrawIcon(QPainter& painter) {
  painter.setRenderHint(QPainter::Antialiasing);

  // The tile.
  QLinearGradient tile(0, 0, 0, kSize);
  tile.setColorAt(0, QColor(0x24, 0x3b, 0x55));
  tile.setColorAt(1, QColor(0x0b, 0x14, 0x1e));
  painter.setPen(Qt::NoPen);
  painter.setBrush(tile);
  painter.drawRoundedRect(QRectF(4, 4, kSize - 8, kSize - 8), 22, 22);

  // The chip with its pins.
  const QRectF chip(34, 44, 60, 60);
  painter.setBrush(QColor(0xc8, 0xd2, 0xdc));
  for (int i = 0; i < 4; ++i) {
    const double offset = chip.left() + 9 + i * 14;
    painter.drawRect(QRectF(offset, chip.top() - 8, 6, 8));
    painter.drawRect(QRectF(offset, chip.bottom(), 6, 8));
    painter.drawRect(QRectF(chip.left() - 8, chip.top() + 9 + i * 14, 8, 6));
    painter.drawRect(QRectF(chip.right(), chip.top() + 9 + i * 14, 8, 6));
  }
  painter.setBrush(QColor(0x15, 0x1c, 0x24));
  painter.setPen(QPen(QColor(0xc8, 0xd2, 0xdc), 3));
  painter.drawRoundedRect(chip, 6, 6);

  // The arrow: green, as the console's success lines.
  QPainterPath arrow;
  arrow.moveTo(56, 14);
  arrow.lineTo(72, 14);
  arrow.lineTo(72, 62);
  arrow.lineTo(86, 62);
  arrow.lineTo(64, 90);
  arrow.lineTo(42, 62);
  arrow.lineTo(56, 62);
  arrow.closeSubpath();
  painter.setPen(QPen(QColor(0x0b, 0x14, 0x1e), 4, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  painter.setBrush(QColor(0x00, 0xff, 0x00));
  painter.drawPath(arrow);
}

// An icon file holding one image, stored as PNG: the six-byte header, one
// sixteen-byte directory entry, the PNG. Numbers are little-endian.
QByteArray IconFileOf(const QByteArray& png) {
  QByteArray out;
  auto put = [&out](unsigned value, int bytes) {
    for (int i = 0; i < bytes; ++i) out.append(static_cast<char>((value >> (8 * i)) & 0xFF));
  };
  put(0, 2);  // reserved
  put(1, 2);  // an icon, not a cursor
  put(1, 2);  // one image
  put(kSize, 1);
  put(kSize, 1);
  put(0, 1);   // no palette
  put(0, 1);   // reserved
  put(1, 2);   // colour planes
  put(32, 2);  // bits per pixel
  put(static_cast<unsigned>(png.size()), 4);
  put(6 + 16, 4);  // where the image starts
  out.append(png);
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: vantrel-make-icon OUTPUT.png\n");
    return 2;
  }
  QImage image(kSize, kSize, QImage::Format_ARGB32);
  image.fill(Qt::transparent);
  {
    QPainter painter(&image);
    DrawIcon(painter);
  }
  if (!image.save(QString::fromLocal8Bit(argv[1]), "PNG")) {
    std::fprintf(stderr, "vantrel-make-icon: can not write %s\n", argv[1]);
    return 1;
  }
  QByteArray png;
  QBuffer buffer(&png);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  QString iconPath = QString::fromLocal8Bit(argv[1]);
  iconPath.replace(QRegularExpression(QStringLiteral("\\.png$")), QString());
  QFile icon(iconPath + QStringLiteral(".ico"));
  if (!icon.open(QIODevice::WriteOnly) || icon.write(IconFileOf(png)) < 0) {
    std::fprintf(stderr, "vantrel-make-icon: can not write %s\n", qPrintable(icon.fileName()));
    return 1;
  }
  return 0;
}
