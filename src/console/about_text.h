#pragma once

#include <array>
#include <string>
#include <string_view>

namespace vantrel::console {

// What the About box shows: its caption, the two lines beside the icon and
// the version history. The history is plain ASCII, newest entry first, each
// entry ending with its own "\r\n".
inline constexpr std::string_view kAboutCaption = "About Vantrel";
// The comma is the full-width U+FF0C.
inline constexpr std::string_view kAboutVersionLine = "Vantrel，Version 0.0.1.5";
inline constexpr std::string_view kAboutDescriptionLine =
    "Firmware upgrade tool for Pelion devices";
inline constexpr std::array<std::string_view, 2> kVersionHistory = {
    "V0.0.6.0 Dec.23.2017 Add 1602 LCD function.\r\n",
    "V0.0.1.5 Dec.02.2013 Modify the repeated restart bug, change the power start mode of GPIO "
    "define.\r\n",
};

// The text of the history box: the entries appended one after the other.
std::string AboutHistoryText();

}  // namespace vantrel::console
