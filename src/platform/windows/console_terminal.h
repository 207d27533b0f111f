#pragma once

#include <windows.h>

#include <cstdio>
#include <memory>

#include "platform/platform.h"

namespace vantrel::platform::windows {

// The console text attribute nearest to `colour` (0x00BBGGRR) among the
// console's sixteen foreground colours.
WORD ConsoleAttributeOf(std::uint32_t colour);

// Whether the console of the screen buffer `handle` shows escape sequences
// as what they mean, and if so switches `handle` to them. A console may take
// virtual terminal mode and still show the sequences as text (Wine's does),
// so one that changes nothing is tried first on a screen buffer of the
// console's own that is never shown: it must leave the cursor where it was.
bool ShowsEscapeSequences(HANDLE handle);

// The console screen buffer `handle` driven through its text attributes and
// its cursor, for a console that does not show escape sequences. Text goes
// out through WriteConsoleW; `file`, when given, is the C stream on the same
// console, flushed first so that its text keeps its place. Where a full row
// leaves the cursor is tried once on a screen buffer that is never shown, as
// consoles differ in it (the Windows console moves on to the next row at
// once, Wine's waits for the next character, as a terminal does).
std::unique_ptr<Terminal> AttributeConsoleTerminal(HANDLE handle, std::FILE* file);

// The terminal on the console screen buffer `handle` (written through
// `file`): escape sequences where it shows them, else its attributes.
std::unique_ptr<Terminal> OpenConsoleTerminal(HANDLE handle, std::FILE* file);

}  // namespace vantrel::platform::windows
