#include "console/rtf_writer.h"

#include <charconv>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/files.h"
#include "base/text.h"

namespace vantrel::console {

namespace {

// Colour table index of the background. Index 0 is the reader's automatic
// colour, which nothing here uses.
constexpr int kBackgroundIndex = 1;
constexpr std::string_view kLineBreak = "\\par\r\n";

void appendNumber(std::string& out, long long value) {
  char digits[24];
  const auto end = std::to_chars(std::begin(digits), std::end(digits), value).ptr;
  out.append(digits, end);
}

// One UTF-16 code unit as a Unicode escape: a signed 16-bit number followed
// by the one-character fallback that older readers show instead.
void appendUnicodeUnit(std::string& out, std::uint16_t unit) {
  out += "\\u";
  appendNumber(out, static_cast<std::int16_t>(unit));
  out += '?';
}

// Any character that is not a line end or a tab.
void appendCodePoint(std::string& out, char32_t cp) {
  if (cp == '\\' || cp == '{' || cp == '}') {
    out += '\\';
    out += static_cast<char>(cp);
  } else if (cp < 0x20 || cp == 0x7F) {
    // Other control characters have no place in a log; dropping them keeps
    // every reader's view of the document intact.
  } else if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x10000) {
    appendUnicodeUnit(out, static_cast<std::uint16_t>(cp));
  } else {
    appendUnicodeUnit(out, static_cast<std::uint16_t>(0xD800 + ((cp - 0x10000) >> 10)));
    appendUnicodeUnit(out, static_cast<std::uint16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF)));
  }
}

bool isPlain(char c) { return c >= 0x20 && c < 0x7F && c != '\\' && c != '{' && c != '}'; }

// `pendingCr` carries a "\r" at the end of one run over to the next, so that
// a "\r\n" split between two runs is still one break.
void appendText(std::string& out, std::string_view text, bool& pendingCr) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t plainEnd = pos;
    while (plainEnd < text.size() && isPlain(text[plainEnd])) ++plainEnd;
    if (plainEnd != pos) {
      out.append(text.substr(pos, plainEnd - pos));
      pendingCr = false;
      pos = plainEnd;
      continue;
    }
    const char c = text[pos];
    if (c == '\r') {
      out += kLineBreak;
      pendingCr = true;
      ++pos;
      continue;
    }
    if (c == '\n') {
      if (!pendingCr) out += kLineBreak;
      pendingCr = false;
      ++pos;
      continue;
    }
    pendingCr = false;
    if (c == '\t') {
      out += "\\tab ";
      ++pos;
    } else {
      appendCodePoint(out, base::NextCodePoint(text, pos));
    }
  }
}

// A face name ends at ';' in the font table, so a ';' inside it is written
// as a hexadecimal character.
void appendFaceName(std::string& out, std::string_view face) {
  for (std::size_t pos = 0; pos < face.size();) {
    if (face[pos] == ';') {
      out += "\\'3b";
      ++pos;
    } else {
      appendCodePoint(out, base::NextCodePoint(face, pos));
    }
  }
}

void appendColour(std::string& out, COLORREF colour) {
  out += "\\red";
  appendNumber(out, RedOf(colour));
  out += "\\green";
  appendNumber(out, GreenOf(colour));
  out += "\\blue";
  appendNumber(out, BlueOf(colour));
  out += ';';
}

// Heights are in twips and font sizes in half points: 10 twips each,
// rounded to the nearest, at least 1.
long long halfPoints(int heightTwips) {
  const long long half = (static_cast<long long>(heightTwips) + 5) / 10;
  return half < 1 ? 1 : half;
}

std::string_view faceOf(const CharFormat& format) {
  return format.face.empty() ? std::string_view(kFace) : std::string_view(format.face);
}

// The fonts and colours of a document, each numbered in order of first use.
class Tables {
 public:
  Tables() {
    faceIndex(kFace);
    colourIndex(kBackground);
  }

  int faceIndex(std::string_view face) {
    const auto [it, added] = faceIndices_.try_emplace(face, static_cast<int>(faces_.size()));
    if (added) faces_.push_back(face);
    return it->second;
  }

  int colourIndex(COLORREF colour) {
    const auto [it, added] =
        colourIndices_.try_emplace(colour, static_cast<int>(colours_.size()) + 1);
    if (added) colours_.push_back(colour);
    return it->second;
  }

  void appendFontTable(std::string& out) const {
    out += "{\\fonttbl";
    for (std::size_t i = 0; i < faces_.size(); ++i) {
      out += "{\\f";
      appendNumber(out, static_cast<long long>(i));
      out += "\\fnil\\fcharset0 ";
      appendFaceName(out, faces_[i]);
      out += ";}";
    }
    out += "}\r\n";
  }

  void appendColourTable(std::string& out) const {
    out += "{\\colortbl ;";
    for (const COLORREF colour : colours_) appendColour(out, colour);
    out += "}\r\n";
  }

 private:
  std::vector<std::string_view> faces_;
  std::unordered_map<std::string_view, int> faceIndices_;
  std::vector<COLORREF> colours_;
  std::unordered_map<COLORREF, int> colourIndices_;
};

struct RunIndices {
  int face;
  int colour;
};

}  // namespace

std::string WriteRtf(std::span<const TextRun> runs) {
  Tables tables;
  std::vector<RunIndices> indices;
  indices.reserve(runs.size());
  std::size_t textBytes = 0;
  for (const auto& run : runs) {
    // An empty run shows nothing, so its face and colour are not in use.
    if (run.text.empty()) {
      indices.push_back({});
      continue;
    }
    indices.push_back(
        {tables.faceIndex(faceOf(run.format)), tables.colourIndex(run.format.colour)});
    textBytes += run.text.size();
  }

  std::string out;
  // Room for the tables, a group of format words per run and paragraph
  // breaks about every forty characters; escapes beyond that are rare.
  out.reserve(1024 + runs.size() * 24 + textBytes + textBytes / 4);

  out += "{\\rtf1\\ansi\\ansicpg1252\\deff0\\uc1\r\n";
  tables.appendFontTable(out);
  tables.appendColourTable(out);
  // The console's black background, as the page colour for readers that
  // show one and as the paragraph shading for those that show only that.
  out += "{\\*\\background{\\shp{\\*\\shpinst{\\sp{\\sn fillColor}{\\sv ";
  appendNumber(out, kBackground);
  out += "}}{\\sp{\\sn fFilled}{\\sv 1}}}}}\r\n\\viewbksp1\\pard\\cbpat";
  appendNumber(out, kBackgroundIndex);
  out += "\r\n";

  bool pendingCr = false;
  for (std::size_t i = 0; i < runs.size(); ++i) {
    const TextRun& run = runs[i];
    if (run.text.empty()) continue;
    out += "{\\f";
    appendNumber(out, indices[i].face);
    out += "\\fs";
    appendNumber(out, halfPoints(run.format.height));
    out += "\\cf";
    appendNumber(out, indices[i].colour);
    out += run.format.bold ? "\\b" : "\\b0";
    if (run.format.italic) out += "\\i";
    if (run.format.underline) out += "\\ul";
    out += ' ';
    appendText(out, run.text, pendingCr);
    out += '}';
  }
  out += '}';
  return out;
}

base::Result<void> WriteRtfFile(const std::filesystem::path& path, std::span<const TextRun> runs) {
  return base::WriteWholeFile(path, WriteRtf(runs)).Within("Can not write " + base::ShownPath(path));
}

}  // namespace vantrel::console
