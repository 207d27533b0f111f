#pragma once

#include <windows.h>

#include <vector>

namespace vantrel::win32 {

// Lays out the main dialog's controls for its client area now: at the
// template's size every control stands where the template puts it; a larger
// window gives the console the extra room, the buttons keep their distance
// to the bottom edge (OK, Cancel and the hidden boot loader button to the
// right edge too), and the status strip and the verdict band stay at the
// bottom, as wide as the window. A verdict band taller than the template's,
// for a long text, takes its extra height from the console: everything
// above the band moves up by it.
//
// On the window's thread only.
class DialogLayout {
 public:
  // `dialog`: the main dialog as the template made it, before any resize;
  // its client area is the template's.
  explicit DialogLayout(HWND dialog);

  // Places every control for the client area now, the band `bandExtra`
  // pixels taller than the template's. `stageAlone`: the strip's stage text
  // is all it shows (a job's line, "Ready"), and takes the room of the
  // hidden pages and bar too.
  void Apply(int bandExtra, bool stageAlone) const;
  // The width of the band's summary at the client area's width now.
  int SummaryWidth() const;
  // The summary's height as the template makes it.
  int SummaryHeight() const;

 private:
  struct Place {
    HWND control;
    int id;
    RECT at;  // in the template's client area
  };
  int ExtraWidth() const;

  HWND dialog_;
  SIZE client_{};
  std::vector<Place> places_;
};

}  // namespace vantrel::win32
