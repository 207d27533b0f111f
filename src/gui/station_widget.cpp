#include "gui/station_widget.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMetaObject>
#include <QPalette>
#include <QPushButton>
#include <QSignalBlocker>
#include <QStringList>
#include <QThread>
#include <QTimer>
#include <QVBoxLayout>

#include <cmath>

#include "app/dialog_core.h"
#include "app/station_tiles.h"
#include "gui/user_prompts.h"

namespace vantrel::gui {

namespace {

// The tile's large word and its title, to be read across a room.
constexpr int kHeadlinePointSize = 28;
constexpr int kTitlePointSize = 14;
constexpr int kDetailsPointSize = 12;
constexpr int kCountsPointSize = 14;
// The counts' units per hour move with the time, not only with the jobs.
constexpr int kCountsRefreshMs = 1000;

QString FromStd(const std::string& text) { return QString::fromStdString(text); }

QColor QColorOf(console::COLORREF colour) {
  return QColor(console::RedOf(colour), console::GreenOf(colour), console::BlueOf(colour));
}

QFont Sized(QFont font, int points, bool bold) {
  font.setPointSize(points);
  font.setBold(bold);
  return font;
}

void KeepRoomWhenHidden(QWidget* widget) {
  QSizePolicy policy = widget->sizePolicy();
  policy.setRetainSizeWhenHidden(true);
  widget->setSizePolicy(policy);
}

}  // namespace

StationTile::StationTile(QWidget* parent) : QFrame(parent) {
  setAutoFillBackground(true);
  setFrameShape(QFrame::Box);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
  auto* layout = new QVBoxLayout(this);
  title_ = new QLabel(this);
  title_->setTextFormat(Qt::PlainText);
  title_->setFont(Sized(font(), kTitlePointSize, true));
  headline_ = new QLabel(this);
  headline_->setTextFormat(Qt::PlainText);
  headline_->setFont(Sized(font(), kHeadlinePointSize, true));
  details_ = new QLabel(this);
  details_->setTextFormat(Qt::PlainText);
  details_->setFont(Sized(font(), kDetailsPointSize, false));
  details_->setWordWrap(true);
  details_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  // A long summary wraps within the tile rather than widening it.
  details_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Expanding);
  start_ = new QPushButton(QStringLiteral("Start"), this);
  stop_ = new QPushButton(QStringLiteral("Stop"), this);
  for (QPushButton* button : {start_, stop_}) {
    button->setAutoDefault(false);
    KeepRoomWhenHidden(button);
  }
  auto* buttons = new QHBoxLayout;
  buttons->addWidget(start_);
  buttons->addWidget(stop_);
  buttons->addStretch(1);
  layout->addWidget(title_);
  layout->addWidget(headline_);
  layout->addWidget(details_, 1);
  layout->addLayout(buttons);
}

void StationTile::draw(const app::StationSlot& slot, const std::string& stopNote,
                       bool takingUnits) {
  const app::VerdictColours look = app::SlotColoursOf(slot.state);
  if (look.background != background_ || palette().color(QPalette::Window) != QColorOf(look.background)) {
    background_ = look.background;
    QPalette colours = palette();
    colours.setColor(QPalette::Window, QColorOf(look.background));
    colours.setColor(QPalette::WindowText, QColorOf(look.text));
    setPalette(colours);
  }
  title_->setText(FromStd(app::SlotTitle(slot)));
  headline_->setText(FromStd(app::SlotHeadline(slot)));
  QStringList lines;
  for (const std::string& line : app::SlotDetailLines(slot, stopNote)) lines << FromStd(line);
  details_->setText(lines.join(QLatin1Char('\n')));
  start_->setEnabled(app::CanStart(slot, takingUnits));
  stop_->setEnabled(slot.state == app::SlotState::kRunning);
}

StationWidget::StationWidget(device::HidBus& bus, base::Clock& clock,
                             app::StationSettings settings, UserPrompts& prompts,
                             QWidget* parent)
    : QWidget(parent), prompts_(prompts) {
  calls_.Attach([this] {
    QMetaObject::invokeMethod(this, [this] { calls_.Drain(); }, Qt::QueuedConnection);
    return true;
  });
  auto* layout = new QVBoxLayout(this);
  auto* top = new QHBoxLayout;
  counts_ = new QLabel(this);
  counts_->setTextFormat(Qt::PlainText);
  counts_->setFont(Sized(font(), kCountsPointSize, true));
  auto_ = new QCheckBox(QStringLiteral("Auto"), this);
  auto_->setChecked(false);
  startAll_ = new QPushButton(QStringLiteral("Start All"), this);
  stopAll_ = new QPushButton(QStringLiteral("Stop All"), this);
  for (QPushButton* button : {startAll_, stopAll_}) {
    button->setAutoDefault(false);
    KeepRoomWhenHidden(button);
  }
  top->addWidget(counts_, 1);
  top->addWidget(auto_);
  top->addWidget(startAll_);
  top->addWidget(stopAll_);
  layout->addLayout(top);
  grid_ = new QGridLayout;
  layout->addLayout(grid_, 1);

  connect(auto_, &QCheckBox::toggled, this, [this](bool on) { autoToggled(on); });
  connect(startAll_, &QPushButton::clicked, this, [this] { core_->StartAll(); });
  connect(stopAll_, &QPushButton::clicked, this, [this] { stopAll(); });
  auto* refresh = new QTimer(this);
  refresh->setInterval(kCountsRefreshMs);
  connect(refresh, &QTimer::timeout, this, [this] { redraw(); });
  refresh->start();

  // The window's Auto starts off, whatever the settings say.
  settings.autoStart = false;
  core_ = std::make_unique<app::StationCore>(bus, clock, std::move(settings), *this);
  redraw();
}

StationWidget::~StationWidget() {
  core_.reset();
  calls_.Detach();
}

void StationWidget::begin() {
  core_->Begin();
  redraw();
}

StationTile* StationWidget::tile(const std::string& port) const {
  const auto it = tiles_.find(port);
  return it == tiles_.end() ? nullptr : it->second;
}

void StationWidget::SlotChanged(const app::StationSlot&) { changed(); }
void StationWidget::CountsChanged(const app::StationCounts&) { changed(); }

void StationWidget::changed() {
  if (redrawQueued_.exchange(true)) return;
  calls_.Post([this] { redraw(); });
}

void StationWidget::redraw() {
  redrawQueued_ = false;
  // The core is made in the constructor; its first calls may come before.
  if (!core_) return;
  const app::StationSnapshot snapshot = core_->Snapshot();
  counts_->setText(FromStd(app::StationCountsText(snapshot.counts)));
  {
    const QSignalBlocker quiet(auto_);
    auto_->setChecked(snapshot.autoStart);
  }
  startAll_->setVisible(!snapshot.autoStart);
  bool anyToStart = false;
  bool added = false;
  for (const app::StationSlot& slot : snapshot.slots) {
    StationTile*& shown = tiles_[slot.port];
    if (shown == nullptr) {
      shown = new StationTile(this);
      const std::string port = slot.port;
      connect(shown->startButton(), &QPushButton::clicked, this, [this, port] {
        core_->Start(port);
        redraw();
      });
      connect(shown->stopButton(), &QPushButton::clicked, this, [this, port] { stop(port); });
      added = true;
    }
    if (slot.state != app::SlotState::kRunning) stopNotes_.erase(slot.port);
    const auto note = stopNotes_.find(slot.port);
    shown->draw(slot, note == stopNotes_.end() ? std::string() : note->second,
                snapshot.takingUnits);
    anyToStart = anyToStart || app::CanStart(slot, snapshot.takingUnits);
  }
  startAll_->setEnabled(anyToStart);
  stopAll_->setEnabled(snapshot.counts.running > 0);
  if (added) arrangeTiles();
}

void StationWidget::arrangeTiles() {
  const int count = static_cast<int>(tiles_.size());
  const int columns = std::max(1, static_cast<int>(std::ceil(std::sqrt(count))));
  for (int column = 0; column < columns; ++column) grid_->setColumnStretch(column, 1);
  for (int row = 0; row < (count + columns - 1) / columns; ++row) grid_->setRowStretch(row, 1);
  int index = 0;
  // The map keeps the ports in name order; the grid follows the core's
  // port order, which is how the snapshot lists them.
  for (const app::StationSlot& slot : core_->Snapshot().slots) {
    StationTile* shown = tile(slot.port);
    if (shown == nullptr) continue;
    grid_->removeWidget(shown);
    grid_->addWidget(shown, index / columns, index % columns);
    shown->QWidget::show();
    ++index;
  }
}

void StationWidget::autoToggled(bool on) {
  if (on && !prompts_.question(this, FromStd(app::AutoQuestion(app::ImageVersionText())),
                               QStringLiteral("Station"))) {
    const QSignalBlocker quiet(auto_);
    auto_->setChecked(false);
    return;
  }
  core_->SetAuto(on);
  redraw();
}

void StationWidget::stop(const std::string& port) {
  const app::StopAnswer answer = core_->Stop(port);
  if (answer != app::StopAnswer::kNothingRunning) stopNotes_[port] = app::StoppingNote(answer);
  redraw();
}

void StationWidget::stopAll() {
  // Each running job as its own Stop would: the two-stage rule per job, and
  // each tile says what its stop did.
  for (const app::StationSlot& slot : core_->Snapshot().slots)
    if (slot.state == app::SlotState::kRunning) {
      const app::StopAnswer answer = core_->Stop(slot.port);
      if (answer != app::StopAnswer::kNothingRunning)
        stopNotes_[slot.port] = app::StoppingNote(answer);
    }
  redraw();
}

}  // namespace vantrel::gui
