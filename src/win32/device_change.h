#pragma once

#include <windows.h>

#include "app/presence_watcher.h"

namespace vantrel::win32 {

// The change that one WM_DEVICECHANGE message stands for: `type` is its
// wParam (the event), `record` its lParam (a device broadcast record, or
// null). Arrivals and removals of device interfaces and of the
// vendor-defined (OEM) type are told apart; every other event, and a record
// that is missing or too short for its header, is kOther.
app::DeviceChange DeviceChangeOfMessage(WPARAM type, LPARAM record);

}  // namespace vantrel::win32
