#pragma once

#include <QColor>
#include <QFont>
#include <QTextBlock>
#include <QTextDocument>

#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "support/transcript.h"

namespace vantrel::testing {

// The console widget's text in the form of Transcript(): one piece per
// stretch of one format, cut after every line end, written "<colour>
// <height>[ bold][ italic][ underline][ face]|<text>", a line end as \r\n.
// An empty line shows in the format of its block.
inline std::string WidgetTranscript(const QTextDocument& document) {
  auto head = [](const QTextCharFormat& format) {
    const QColor colour = format.foreground().color();
    const console::COLORREF colourRef = static_cast<console::COLORREF>(
        colour.red() | (colour.green() << 8) | (colour.blue() << 16));
    std::string text = ColourName(colourRef) + " " +
                       std::to_string(static_cast<int>(std::lround(format.fontPointSize() * 20)));
    if (format.fontWeight() >= QFont::Bold) text += " bold";
    if (format.fontItalic()) text += " italic";
    if (format.fontUnderline()) text += " underline";
    const QStringList families = format.fontFamilies().toStringList();
    if (families.value(0) != QLatin1String(console::kFace))
      text += " face=" + families.value(0).toStdString();
    return text;
  };
  std::string out;
  for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
    const bool lastBlock = !block.next().isValid();
    std::vector<std::pair<QTextCharFormat, QString>> pieces;
    for (auto it = block.begin(); !it.atEnd(); ++it)
      if (it.fragment().isValid()) pieces.emplace_back(it.fragment().charFormat(), it.fragment().text());
    if (pieces.empty()) {
      if (lastBlock) break;
      pieces.emplace_back(block.charFormat(), QString());
    }
    for (std::size_t i = 0; i < pieces.size(); ++i) {
      out += head(pieces[i].first) + "|" + pieces[i].second.toStdString();
      if (i + 1 == pieces.size() && !lastBlock) out += "\\r\\n";
      out += "\n";
    }
  }
  return out;
}

}  // namespace vantrel::testing
