#pragma once

#include "app/dialog_view.h"

namespace vantrel::app {

// One control of the main dialog's template above its status strip.
struct TemplateControl {
  int id;
  const char* text;  // a button's text; empty for the console
  int x, y, width, height;
  // A control on the right keeps its distance to the right edge when the
  // window grows.
  bool right;
};

// The main dialog's console and buttons in dialog units, in the template's
// order, which is also the tab order: the one layout of both windows. The
// Windows window's template (vantrel.rc, dialog 102) places them so, which
// a test checks; the Qt window lays them out from this table.
inline constexpr int kTemplateWidth = 319;
inline constexpr int kTemplateHeight = 200;  // the client area above the strip
inline constexpr TemplateControl kTemplateControls[] = {
    {kIdOk, "OK", 209, 179, 50, 14, true},
    {kIdCancel, "Cancel", 262, 179, 50, 14, true},
    {kIdConsole, "", 6, 6, 306, 168, false},
    {kIdUpgrade, "Upgrade", 6, 180, 50, 14, false},
    {kIdBootloaderRequest, "BootLoaderMode", 216, 180, 78, 14, true},
    {kIdGetFirmwareVersion, "Get Firmware Version", 60, 180, 72, 14, false},
    {kIdBootloaderMode, "Bootloader Mode", 138, 180, 60, 14, false},
};

}  // namespace vantrel::app
