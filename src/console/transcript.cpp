/*
 * Turns formatted console runs into plain text, one line per piece, with the format of the run
 * spelled out in front of it.
 */
#include "console/transcript.h"

#include <cstdio>

namespace vantrel::console {

std::string ColourName(COLORREF colour) {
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
      // Ten characters and the terminating zero, so the 16 bytes suffice.
      std::snprintf(text, sizeof text, "0x%08X", colour);
      return text;
    }
  }
}

std::string Transcript(const std::vector<TextRun>& runs) {
  std::string out;
  for (const TextRun& run : runs) {
    std::string head = ColourName(run.format.colour) + " " + std::to_string(run.format.height);
    if (run.format.bold) head += " bold";
    if (run.format.italic) head += " italic";
    if (run.format.underline) head += " underline";
    if (run.format.face != kFace) head += " face=" + run.format.face;
    std::size_t start = 0;
    // For green text of height 200, "a\r\nb" gives the lines "green 200|a\r\n" and "green 200|b".
    // An empty run gives no line, and a lone "\n" does not cut.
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

}  // namespace vantrel::console
