#pragma once

// The HID class library's declarations. mingw-w64's header declares them
// without C linkage, so it is read inside an extern "C" block here; include
// this header, never hidsdi.h itself.
// clang-format off
#include <windows.h>
extern "C" {
#include <hidsdi.h>
}
// clang-format on
