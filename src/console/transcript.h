#pragma once

#include <string>
#include <vector>

#include "console/console_log.h"
#include "console/palette.h"

namespace vantrel::console {

// The palette name of a colour ("green", "lightcyan", ...), or 0x00BBGGRR
// in hexadecimal for a colour outside the palette.
std::string ColourName(COLORREF colour);

// The console as the operator sees it, one piece per line: each run is cut
// after every "\r\n". A piece reads "<colour> <height>[ bold][ italic]
// [ underline][ face=<face>]|<text>" with CR and LF written as \r and \n,
// so whole transcripts compare as text and diff readably.
std::string Transcript(const std::vector<TextRun>& runs);

}  // namespace vantrel::console
