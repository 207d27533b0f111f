#pragma once

#include <windows.h>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/event_thread_queue.h"
#include "app/station_core.h"

namespace vantrel::win32 {

// The tiles of `count` sockets in `area`: a grid of about as many columns
// as rows, in port order, row by row, with `gap` pixels between them.
std::vector<RECT> TileRects(const RECT& area, int count, int gap);

// The station view of the main dialog: a child window over its whole client
// area with the counts, the Auto box, Start All and Stop All at the top and a
// tile per socket in use under them, each painted on the colour of its state
// (app/station_tiles.h) with its Start and Stop. It owns the station
// (app::StationCore) while it is shown and is its StationView: the core's
// calls, from its workers or the device events, go through the dialog's
// queue to the window's thread, where the panel draws the core's Snapshot()
// again, once for all the calls that waited.
class StationPanel final : public app::StationView {
 public:
  // How the panel asks a yes/no question, on the window's thread (the
  // dialog's own box, which knows --unattended).
  using Ask = std::function<bool(const std::string& text, const std::string& caption)>;

  // `dialog`: the main dialog, over whose client area the panel lies.
  // With `unattended`, each tile's word is written to standard output as
  // "PORT: WORD" when it changes.
  StationPanel(HWND dialog, device::HidBus& bus, base::Clock& clock,
               app::StationSettings settings, app::EventThreadQueue& queue, Ask ask,
               bool unattended);
  // Ends the station (its running jobs waited for: the dialog lets the
  // panel go only while none runs) and destroys the window.
  ~StationPanel() override;
  StationPanel(const StationPanel&) = delete;
  StationPanel& operator=(const StationPanel&) = delete;

  HWND Window() const { return window_; }
  app::StationCore& Core() { return *core_; }
  // Takes the units present now (StationCore::Begin).
  void Begin();
  // A device arrived or left.
  void OnDeviceEvent(const device::HotplugEvent& event);
  // Fills `client`, the dialog's client area.
  void Place(const RECT& client);
  // The station's controls, pressed or sent by the dialog (--press); false
  // for an id that is not one of them.
  bool OnCommand(int id);

  // StationView: from any thread.
  void SlotChanged(const app::StationSlot& slot) override;
  void CountsChanged(const app::StationCounts& counts) override;

 private:
  static LRESULT CALLBACK Procedure(HWND window, UINT message, WPARAM w, LPARAM l);
  void Paint(HDC dc);
  // Draws the snapshot again: the controls now, the tiles at the next paint.
  void Redraw();
  void LayOut();
  void ToggleAuto();
  void Stop(const std::string& port);
  HWND MakeButton(const wchar_t* text, int id, DWORD style);

  HWND dialog_;
  HWND window_ = nullptr;
  app::EventThreadQueue& queue_;
  const Ask ask_;
  const bool unattended_;
  HFONT dialogFont_ = nullptr;
  HFONT countsFont_ = nullptr;
  HFONT titleFont_ = nullptr;
  HFONT headlineFont_ = nullptr;
  HFONT detailsFont_ = nullptr;
  HWND auto_ = nullptr;
  HWND startAll_ = nullptr;
  HWND stopAll_ = nullptr;
  // Each tile's Start and Stop, in port order.
  std::vector<std::pair<HWND, HWND>> tileButtons_;
  app::StationSnapshot shown_;
  // What a stop asked for at each port did, until its job ends.
  std::map<std::string, std::string> stopNotes_;
  // Each tile's word as last written (--unattended).
  std::map<std::string, std::string> printed_;
  // Whether a redraw waits in the queue; the tasks queued hold this token
  // and do nothing once the panel has gone.
  std::atomic<bool> redrawQueued_{false};
  std::shared_ptr<StationPanel*> self_;
  // Last: destroyed first, joining its workers while the panel is whole.
  std::unique_ptr<app::StationCore> core_;
};

}  // namespace vantrel::win32
