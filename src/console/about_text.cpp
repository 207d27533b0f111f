/*
 * Joins the version history's entries in table order, adding no separators.
 */
#include "console/about_text.h"

namespace vantrel::console {

std::string AboutHistoryText() {
  std::string text;
  for (const std::string_view entry : kVersionHistory) text += entry;
  return text;
}

}  // namespace vantrel::console
