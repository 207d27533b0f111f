#pragma once

#include <cstdint>
#include <string>

namespace vantrel::base {

// The text Windows gives for an error code (GetLastError), as one line
// without the final full stop, to go inside a sentence of ours.
std::string WindowsErrorText(std::uint32_t code);

}  // namespace vantrel::base
