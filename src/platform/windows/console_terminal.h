#pragma once

#include <windows.h>

#include <cstdio>
#include <memory>

#include "platform/platform.h"

namespace vantrel::platform::windows {

// The console text attribute nearest to `colour` (0x00BBGGRR) among the
// console's sixteen foreground colours.
WORD ConsoleAttributeOf(std::uint32_t colour);

// Whether the console screen buffer `handle` shows escape sequences as what
// they mean. Virtual terminal processing is asked for and then tried with a
// sequence that changes nothing, as a console may take the mode and still
// show the sequence as text (Wine's does); text shown that way is erased
// again and the mode is left as it was.
bool ShowsEscapeSequences(HANDLE handle);

// The console screen buffer `handle` driven through its text attributes and
// its cursor, for a console that does not show escape sequences. Text goes
// out through WriteConsoleW; `file`, when given, is the C stream on the same
// console, flushed first so that its text keeps its place.
std::unique_ptr<Terminal> AttributeConsoleTerminal(HANDLE handle, std::FILE* file);

// The terminal on the console screen buffer `handle` (written through
// `file`): escape sequences where it shows them, else its attributes.
std::unique_ptr<Terminal> OpenConsoleTerminal(HANDLE handle, std::FILE* file);

}  // namespace vantrel::platform::windows
