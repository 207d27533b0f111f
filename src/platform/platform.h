#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "device/hid_bus.h"

namespace vantrel::platform {

// What the programs need from the system they run on, with one
// implementation per system (platform/linux, platform/windows). Nothing here
// names a system header, so every layer above may include it.

// This computer's HID interfaces.
std::unique_ptr<device::HidBus> CreateHidBus();

// What the operator can do about a device that is there but may not be
// opened by this user (the bus's open says permission denied), one or more
// sentences.
std::string UnopenableAdvice();

// Follows the arrival and removal of HID interfaces on this computer.
class HotplugMonitor {
 public:
  // Starts following, or says why that is not possible.
  static base::Result<std::unique_ptr<HotplugMonitor>> Create();
  virtual ~HotplugMonitor() = default;

  // Waits at most `wait` for events and returns the ones pending, oldest
  // first (empty when none came).
  virtual std::vector<device::HotplugEvent> WaitForEvents(std::chrono::milliseconds wait) = 0;

  // A descriptor that becomes readable when events are pending, for an event
  // loop to watch before it calls WaitForEvents with no wait; -1 where the
  // events come as window messages (Windows).
  virtual int PollDescriptor() const { return -1; }
};

// Interrupts from the terminal (Ctrl-C; on Linux also SIGTERM and SIGHUP)
// are taken only when the main thread asks for them, so that a job is never
// cut off in the middle of an exchange. A reader of the output that has gone
// never stops a job either. Call once, first thing in main.
void TakeOverInterrupts();
// Waits up to `wait` for an interrupt; true when one came.
bool WaitForInterrupt(std::chrono::milliseconds wait);
// Says that the job is over, stopped or not, and its outputs are written.
// On Windows an interrupt that comes as the console closes (or the user
// logs off) holds the process until then, for a few seconds at most, as the
// system ends the process once the interrupt is handled; nothing on Linux,
// where the signals wait for the main thread.
void JobEnded();

// A terminal (on Windows a console) that a stream shows on: coloured text,
// and the rows at its end rewritten, for status lines under a log.
class Terminal {
 public:
  virtual ~Terminal() = default;

  // Writes UTF-8 text as it is ('\n' ends a line).
  virtual void Write(std::string_view text) = 0;
  // Writes text of one line (no '\n') in `colour` (0x00BBGGRR), bold when
  // asked, and goes back to the terminal's own colours after it.
  virtual void WriteColoured(std::string_view text, std::uint32_t colour, bool bold) = 0;
  // Moves the cursor to the first column of the row `rowsUp` rows above
  // its own (0: its own row) and erases that row and every row below it.
  virtual void EraseBelow(int rowsUp) = 0;
  // The width and height of the screen, in characters.
  virtual int Columns() = 0;
  virtual int Rows() = 0;
  // How many rows a line of `width` columns, written from the first column
  // and ended with '\n', moves the cursor down: the rows it fills, and on
  // a console that moves to the next row as soon as a row is full, one
  // more when it fills its last row exactly.
  virtual int LineRows(int width) = 0;
  virtual void Flush() = 0;
};

// The terminal that `file` shows on, or null when it goes elsewhere (a pipe,
// a file). On Windows the console takes escape sequences where it shows
// them (virtual terminal processing) and is driven through its text
// attributes and cursor where it does not; its output is UTF-8 either way.
std::unique_ptr<Terminal> OpenTerminal(std::FILE* file);

}  // namespace vantrel::platform
