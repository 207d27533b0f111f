#pragma once

#include <QFrame>
#include <QWidget>

#include <atomic>
#include <map>
#include <memory>
#include <string>

#include "app/event_thread_queue.h"
#include "app/station_core.h"

class QCheckBox;
class QGridLayout;
class QLabel;
class QPushButton;

namespace vantrel::gui {

class UserPrompts;

// One socket's tile: its port, a large word on the colour of its state,
// the unit's lines under it, and Start and Stop.
class StationTile final : public QFrame {
 public:
  explicit StationTile(QWidget* parent);

  QLabel* title() const { return title_; }
  QLabel* headline() const { return headline_; }
  QLabel* details() const { return details_; }
  QPushButton* startButton() const { return start_; }
  QPushButton* stopButton() const { return stop_; }
  // The colour behind the tile, 0x00BBGGRR.
  console::COLORREF background() const { return background_; }

  // Start stays on the tile with Auto on too: it starts again a unit whose
  // job did not pass, which Auto leaves until it is plugged in again.
  void draw(const app::StationSlot& slot, const std::string& stopNote, bool takingUnits);

 private:
  QLabel* title_ = nullptr;
  QLabel* headline_ = nullptr;
  QLabel* details_ = nullptr;
  QPushButton* start_ = nullptr;
  QPushButton* stop_ = nullptr;
  console::COLORREF background_ = 0;
};

// The station view: the counts, the Auto switch, Start All and Stop All
// above a tile per socket in use. It owns the station (app::StationCore)
// for as long as it is shown, and is its StationView: the core's calls,
// from its workers or the thread of the device events, are carried to the
// event thread (app::EventThreadQueue), where the view draws the core's
// Snapshot() again, once for all the calls that waited.
class StationWidget final : public QWidget, public app::StationView {
 public:
  StationWidget(device::HidBus& bus, base::Clock& clock, app::StationSettings settings,
                UserPrompts& prompts, QWidget* parent = nullptr);
  // Ends the station: no unit is taken any more and the running jobs are
  // waited for (the window lets the view go only while none runs).
  ~StationWidget() override;

  app::StationCore& core() { return *core_; }
  // Takes the units present now (see StationCore::Begin).
  void begin();

  QLabel* countsLabel() const { return counts_; }
  QCheckBox* autoBox() const { return auto_; }
  QPushButton* startAllButton() const { return startAll_; }
  QPushButton* stopAllButton() const { return stopAll_; }
  // The tile of `port`, or null.
  StationTile* tile(const std::string& port) const;
  std::size_t tileCount() const { return tiles_.size(); }

  // Draws the core's snapshot now: what the event loop would do next.
  void redraw();

  // StationView: from any thread.
  void SlotChanged(const app::StationSlot& slot) override;
  void CountsChanged(const app::StationCounts& counts) override;

 private:
  // Auto ticked: asked first, and left off at No.
  void autoToggled(bool on);
  void stop(const std::string& port);
  void stopAll();
  // Queues one redraw for the event thread, unless one waits already.
  void changed();
  // Puts the tiles in a grid of about as many columns as rows.
  void arrangeTiles();

  UserPrompts& prompts_;
  QLabel* counts_ = nullptr;
  QCheckBox* auto_ = nullptr;
  QPushButton* startAll_ = nullptr;
  QPushButton* stopAll_ = nullptr;
  QGridLayout* grid_ = nullptr;
  std::map<std::string, StationTile*> tiles_;
  // What a stop asked for at each port did, until its job ends.
  std::map<std::string, std::string> stopNotes_;
  std::atomic<bool> redrawQueued_{false};
  app::EventThreadQueue calls_;
  // Last: destroyed first, joining its workers while the view is whole.
  std::unique_ptr<app::StationCore> core_;
};

}  // namespace vantrel::gui
