#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "console/ccx_rich_edit_ctrl.h"
#include "console/palette.h"

namespace vantrel::testing {

inline std::string ColourName(console::COLORREF colour) {
  using namespace console;
  switch (colour) {
    case kGreen: return "green";
    case kYellow: return "yellow";
    case kRed: return "red";
    case kCyan: return "cyan";
    case kLightCyan: return "lightcyan";
    case kWhite: return "white";
    case kYellowGreen: return "yellowgreen";
    default: {
      char text[16];
      std::snprintf(text, sizeof text, "0x%08X", colour);
      return text;
    }
  }
}

// The console as the operator sees it, one piece per line: each run is cut
// after every "\r\n". A piece reads "<colour> <height>[ bold][ italic]
// [ underline][ face]|<text>" with CR and LF written as \r and \n, so whole
// transcripts compare as text and diff readably.
inline std::string Transcript(const std::vector<console::TextRun>& runs) {
  std::string out;
  for (const auto& run : runs) {
    std::string head = ColourName(run.format.colour) + " " + std::to_string(run.format.height);
    if (run.format.bold) head += " bold";
    if (run.format.italic) head += " italic";
    if (run.format.underline) head += " underline";
    if (run.format.face != console::kFace) head += " face=" + run.format.face;
    std::size_t start = 0;
    while (start < run.text.size()) {
      std::size_t end = run.text.find("\r\n", start);
      end = end == std::string::npos ? run.text.size() : end + 2;
      std::string piece;
      for (std::size_t i = start; i < end; ++i) {
        if (run.text[i] == '\r')
          piece += "\\r";
        else if (run.text[i] == '\n')
          piece += "\\n";
        else
          piece += run.text[i];
      }
      out += head + "|" + piece + "\n";
      start = end;
    }
  }
  return out;
}

inline std::string Transcript(const console::CCXRichEditCtrl& console) {
  return Transcript(console.Snapshot());
}

}  // namespace vantrel::testing
