#include "gui/dialog_window.h"

#include <QAction>
#include <QFile>
#include <QFileInfo>
#include <QFontMetrics>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMetaObject>
#include <QPalette>
#include <QProgressBar>
#include <QPushButton>
#include <QResizeEvent>
#include <QScrollBar>
#include <QSettings>
#include <QStackedWidget>
#include <QStyle>
#include <QThread>
#include <QVBoxLayout>

#include <algorithm>
#include <filesystem>
#include <iterator>
#include <vector>

#include "app/dialog_template.h"
#include "app/station_tiles.h"
#include "console/rtf_writer.h"
#include "gui/cabout_dlg.h"
#include "gui/console_view.h"
#include "gui/dialog_units.h"
#include "gui/history_dialog.h"
#include "gui/hotplug_delivery.h"
#include "gui/station_widget.h"
#include "gui/user_prompts.h"

namespace vantrel::gui {

namespace {

QString FromStd(const std::string& text) { return QString::fromStdString(text); }

const QString kSaveFilter = QStringLiteral("文件(*.rtf)");
const QString kSaveSuffix = QStringLiteral("rtf");

// Where the window's size is kept between runs.
const QString kSettingsOrganization = QStringLiteral("vantrel");
const QString kSettingsApplication = QStringLiteral("vantrel");
const QString kSizeKey = QStringLiteral("window/size");

// The verdict band: the headline's point size, and the summary's lines the
// band keeps room for at least (it grows with a longer text).
constexpr int kHeadlinePointSize = 16;
constexpr int kBandSummaryLines = 3;

QColor QColorOf(console::COLORREF colour) {
  return QColor(console::RedOf(colour), console::GreenOf(colour), console::BlueOf(colour));
}

// A widget keeps its room in the layout while hidden, so that nothing moves
// when it shows.
void KeepRoomWhenHidden(QWidget* widget) {
  QSizePolicy policy = widget->sizePolicy();
  policy.setRetainSizeWhenHidden(true);
  widget->setSizePolicy(policy);
}

// Dialog units from the window's font, widened where a button's label would
// not fit its button with the style's margins around it.
DialogUnits UnitsFittingButtons(const QWidget& window) {
  DialogUnits du(window.font());
  const int margins = window.style()->pixelMetric(QStyle::PM_ButtonMargin) +
                      2 * window.style()->pixelMetric(QStyle::PM_DefaultFrameWidth);
  for (const app::TemplateControl& place : app::kTemplateControls)
    if (place.id != app::kIdConsole)
      du.fitWidth(window.fontMetrics().horizontalAdvance(QString::fromUtf8(place.text)) + margins,
                  place.width);
  return du;
}

}  // namespace

// The client area of the dialog template. At its smallest it is the
// template itself; larger, the console takes all the extra room and each
// button moves with the bottom edge, and with the right edge when it stands
// on the right.
class TemplateArea final : public QWidget {
 public:
  TemplateArea(QSize templateSize, QWidget* parent)
      : QWidget(parent), templateSize_(templateSize) {
    setMinimumSize(templateSize_);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
  }

  QSize sizeHint() const override { return templateSize_; }

  // `at` is the widget's place at the template's size.
  void place(QWidget* widget, QRect at, bool grows, bool right) {
    widget->setGeometry(at);
    places_.push_back({widget, at, grows, right});
  }

 protected:
  void resizeEvent(QResizeEvent* event) override {
    const int dx = std::max(0, event->size().width() - templateSize_.width());
    const int dy = std::max(0, event->size().height() - templateSize_.height());
    for (const Place& place : places_) {
      if (place.grows)
        place.widget->setGeometry(place.at.adjusted(0, 0, dx, dy));
      else
        place.widget->setGeometry(place.at.translated(place.right ? dx : 0, dy));
    }
  }

 private:
  struct Place {
    QWidget* widget;
    QRect at;
    bool grows;
    bool right;
  };
  QSize templateSize_;
  std::vector<Place> places_;
};

DialogWindow::DialogWindow(device::HidBus& bus, base::Clock& clock,
                           device::LinkSettings linkSettings, app::DialogSettings settings,
                           UserPrompts& prompts, QWidget* parent)
    : QDialog(parent), prompts_(prompts), bus_(bus), clock_(clock) {
  stationSettings_.ports.linkSettings = linkSettings;
  stationSettings_.ports.backupRoot = settings.backupDirectory;
  stationSettings_.ports.dialog = settings;
  stationSettings_.ports.describe = [](upgrade::RecoveryAction action, const std::string&,
                                       const std::filesystem::path&) {
    return app::StationWindowWords(action);
  };
  calls_.Attach([this] {
    QMetaObject::invokeMethod(this, [this] { calls_.Drain(); }, Qt::QueuedConnection);
    return true;
  });
  setWindowTitle(QStringLiteral("Vantrel"));
  setWindowIcon(ApplicationIcon());
  setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                 Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
  setFont(DialogFont());
  const DialogUnits du = UnitsFittingButtons(*this);
  addMenus(!settings.sessionLogDirectory.empty(), settings.history != nullptr);

  views_ = new QStackedWidget(this);
  auto* unitView = new QWidget(views_);
  auto* client = new TemplateArea(du.size(app::kTemplateWidth, app::kTemplateHeight), unitView);
  templateArea_ = client;
  auto* unitLayout = new QVBoxLayout(unitView);
  unitLayout->setContentsMargins(0, 0, 0, 0);
  unitLayout->setSpacing(0);
  unitLayout->addWidget(client, 1);
  unitLayout->addWidget(makeStatusStrip(du));
  unitLayout->addWidget(makeVerdictBand(du));
  addControls(du, *client);
  views_->addWidget(unitView);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  layout->setMenuBar(menuBar_);
  layout->addWidget(views_, 1);

  dialog_ = std::make_unique<app::DialogCore>(bus, *this, clock, std::move(linkSettings),
                                               std::move(settings));
  console_->attach(dialog_->Console());
  hotplug_ = new HotplugDelivery(
      bus_, [this](const device::HotplugEvent& event) { onDeviceEvent(event); }, this);
  restoreSize();
}

void DialogWindow::addMenus(bool sessionLog, bool history) {
  menuBar_ = new QMenuBar(this);
  QMenu* file = menuBar_->addMenu(QStringLiteral("&File"));
  saveAction_ = file->addAction(QStringLiteral("&Save"));
  connect(saveAction_, &QAction::triggered, this, [this] { saveLog(); });
  restoreAction_ = file->addAction(QStringLiteral("&Restore Configuration"));
  connect(restoreAction_, &QAction::triggered, this,
          [this] { dialog_->OnRestoreConfiguration(); });
  discardRecordAction_ = file->addAction(QStringLiteral("&Discard Upgrade Record..."));
  connect(discardRecordAction_, &QAction::triggered, this, [this] { dialog_->OnDiscardRecord(); });
  sessionLogsAction_ = file->addAction(QStringLiteral("Open Session &Logs"));
  sessionLogsAction_->setEnabled(sessionLog);
  connect(sessionLogsAction_, &QAction::triggered, this, [this] { openSessionLogs(); });
  historyAction_ = file->addAction(QStringLiteral("&History"));
  historyAction_->setEnabled(history);
  connect(historyAction_, &QAction::triggered, this, [this] { showHistory(); });
  stationAction_ = file->addAction(QStringLiteral("&Station"));
  stationAction_->setCheckable(true);
  connect(stationAction_, &QAction::triggered, this, [this](bool on) {
    if (!showStation(on)) stationAction_->setChecked(!on);
  });
  QMenu* about = menuBar_->addMenu(QStringLiteral("&About"));
  infoAction_ = about->addAction(QStringLiteral("&Info"));
  connect(infoAction_, &QAction::triggered, this, [this] { showAbout(); });
  // The desktop offers no window menu that a program may add to on this
  // platform, so the About box opens from the menu bar only.
}

// The status strip: the stage on the left, the job's time after it, the
// pages on the right, and Stop at the end while a job runs. The progress
// bar and Stop keep their room while hidden, so nothing moves when they
// come.
QWidget* DialogWindow::makeStatusStrip(const DialogUnits& du) {
  auto* strip = new QWidget(this);
  auto* stripLayout = new QHBoxLayout(strip);
  stripLayout->setContentsMargins(du.x(6), 0, du.x(6), du.y(2));
  stage_ = new QLabel(QString::fromUtf8(app::kStatusNoDevice), strip);
  stage_->setTextFormat(Qt::PlainText);
  progress_ = new QProgressBar(strip);
  progress_->setFixedWidth(du.x(140));
  KeepRoomWhenHidden(progress_);
  progress_->hide();
  time_ = new QLabel(strip);
  time_->setTextFormat(Qt::PlainText);
  auto* stop = new QPushButton(QStringLiteral("Stop"), strip);
  stop->setAutoDefault(false);
  KeepRoomWhenHidden(stop);
  stop->hide();
  stop->setEnabled(false);
  connect(stop, &QPushButton::clicked, this, [this] { dialog_->OnStop(); });
  buttons_[app::kIdStop] = stop;
  stripLayout->addWidget(stage_, 1);
  stripLayout->addWidget(time_);
  stripLayout->addWidget(progress_);
  stripLayout->addWidget(stop);
  return strip;
}

// The verdict band: a large headline and the summary beside it, on the
// verdict's colour. Its room is kept while it is hidden too.
QWidget* DialogWindow::makeVerdictBand(const DialogUnits& du) {
  band_ = new QFrame(this);
  band_->setAutoFillBackground(true);
  auto* bandLayout = new QHBoxLayout(band_);
  bandLayout->setContentsMargins(du.x(6), du.y(2), du.x(6), du.y(2));
  bandLayout->setSpacing(du.x(8));
  headline_ = new QLabel(band_);
  headline_->setTextFormat(Qt::PlainText);
  QFont headlineFont = font();
  headlineFont.setPointSize(kHeadlinePointSize);
  headlineFont.setBold(true);
  headline_->setFont(headlineFont);
  summary_ = new QLabel(band_);
  summary_->setTextFormat(Qt::PlainText);
  summary_->setWordWrap(true);
  summary_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  bandLayout->addWidget(headline_);
  bandLayout->addWidget(summary_, 1);
  bandMargins_ = 2 * du.y(2);
  bandHeight_ = std::max(QFontMetrics(headlineFont).height(),
                         kBandSummaryLines * fontMetrics().lineSpacing()) +
                bandMargins_;
  band_->setFixedHeight(bandHeight_);
  KeepRoomWhenHidden(band_);
  band_->hide();
  return band_;
}

// The console and the buttons, in the template's order, which is also the
// tab order.
void DialogWindow::addControls(const DialogUnits& du, TemplateArea& client) {
  for (const app::TemplateControl& place : app::kTemplateControls) {
    const QRect rect = du.rect(place.x, place.y, place.width, place.height);
    if (place.id == app::kIdConsole) {
      console_ = new ConsoleView(&client);
      client.place(console_, rect, true, false);
      continue;
    }
    auto* button = new QPushButton(QString::fromUtf8(place.text), &client);
    client.place(button, rect, false, place.right);
    // No button is the default: Enter presses only the one with the focus
    // (keyPressEvent).
    button->setAutoDefault(false);
    buttons_[place.id] = button;
    const int id = place.id;
    connect(button, &QPushButton::clicked, this, [this, id] {
      if (id == app::kIdOk)
        accept();
      else if (id == app::kIdCancel)
        reject();
      else
        dialog_->OnCommand(id);
    });
  }
  // Sends the boot loader request; hidden and disabled for good.
  buttons_[app::kIdBootloaderRequest]->setVisible(false);
  buttons_[app::kIdBootloaderRequest]->setEnabled(false);
}

DialogWindow::~DialogWindow() {
  hotplug_->stop();
  // The station's workers end first, while its view is whole.
  delete station_;
  station_ = nullptr;
  // Workers end while every widget they report to is still there; what they
  // queue meanwhile goes with the window.
  dialog_->WaitForWorkflows();
  calls_.Detach();
  console_->detach();
  dialog_.reset();
}

void DialogWindow::initDialog() {
  dialog_->OnInitDialog();
  flushConsole();
}

QPushButton* DialogWindow::button(int id) const {
  const auto it = buttons_.find(id);
  return it == buttons_.end() ? nullptr : it->second;
}

void DialogWindow::flushConsole() { console_->flush(); }

void DialogWindow::onEventThread(std::function<void()> action,
                                 app::EventThreadQueue::Kind kind) {
  if (QThread::currentThread() == thread()) {
    flushConsole();
    action();
    return;
  }
  calls_.Post(
      [this, action = std::move(action)] {
        flushConsole();
        action();
      },
      kind);
}

void DialogWindow::SetTitle(const std::string& title) {
  onEventThread([this, title] {
    unitTitle_ = FromStd(title);
    if (station_ == nullptr) setWindowTitle(unitTitle_);
  });
}

void DialogWindow::EnableControl(int id, bool enable) {
  onEventThread([this, id, enable] {
    if (QPushButton* target = button(id)) target->setEnabled(enable);
    // Stop is there only while a job runs.
    if (id == app::kIdStop) button(id)->setVisible(enable);
    for (const app::MenuCommand command : app::CommandsFollowing(id))
      (command == app::MenuCommand::kRestoreConfiguration ? restoreAction_ : discardRecordAction_)
          ->setEnabled(enable);
    if (id == app::kIdUpgrade) stationAction_->setEnabled(enable);
  });
}

void DialogWindow::SetFocus(int id) {
  onEventThread([this, id] {
    if (id == app::kIdConsole)
      console_->setFocus(Qt::OtherFocusReason);
    else if (QPushButton* target = button(id))
      target->setFocus(Qt::OtherFocusReason);
  });
}

void DialogWindow::ScrollConsoleToEnd() {
  onEventThread([this] {
    QScrollBar* bar = console_->verticalScrollBar();
    bar->setValue(bar->maximum());
  });
}

void DialogWindow::ShowMessage(const std::string& text, const std::string& caption,
                               app::MessageIcon icon) {
  onEventThread([this, text, caption, icon] {
    prompts_.message(this, FromStd(text), FromStd(caption), icon);
  });
}

void DialogWindow::clearBand() {
  band_->hide();
  headline_->clear();
  summary_->clear();
  summary_->setToolTip({});
  fitBand();
}

void DialogWindow::showBand(const app::VerdictColours& look, const QString& headline,
                            const QString& summary, const QString& toolTip) {
  QPalette colours = band_->palette();
  colours.setColor(QPalette::Window, QColorOf(look.background));
  colours.setColor(QPalette::WindowText, QColorOf(look.text));
  band_->setPalette(colours);
  headline_->setText(headline);
  summary_->setText(summary);
  summary_->setToolTip(toolTip);
  fitBand();
  band_->show();
}

void DialogWindow::fitBand() {
  // The summary's width once the band is laid out: the window's (the band
  // spans it), less the band's margins, the headline and the space between
  // them.
  const QMargins margins = band_->layout()->contentsMargins();
  const int width = this->width() - margins.left() - margins.right() -
                    headline_->sizeHint().width() - band_->layout()->spacing();
  const int text = summary_->text().isEmpty() ? 0 : summary_->heightForWidth(std::max(width, 1));
  const int height = std::max(bandHeight_, text + bandMargins_);
  // A window too small for the taller band grows: its minimum follows the
  // layout's.
  if (height != band_->height()) band_->setFixedHeight(height);
}

void DialogWindow::resizeEvent(QResizeEvent* event) {
  QDialog::resizeEvent(event);
  if (event->size().width() != event->oldSize().width()) fitBand();
}

void DialogWindow::ShowJobStart() {
  onEventThread([this] {
    clearBand();
    stageText_.JobStarted();
    showStage();
    progress_->hide();
    progress_->reset();
  });
}

void DialogWindow::ShowPhase(upgrade::JobPhase phase) {
  onEventThread([this, phase] {
    stageText_.Phase(phase);
    showStage();
    if (phase == upgrade::JobPhase::kProgramming) progress_->show();
  });
}

void DialogWindow::ShowProgress(int done, int total) {
  onEventThread(
      [this, done, total] {
        // A progress bar repaints the window at once when its text changes;
        // with updates off meanwhile it is painted with the rest of the
        // window, when the event loop next paints.
        progress_->setUpdatesEnabled(false);
        progress_->setRange(0, std::max(total, 1));
        progress_->setValue(std::clamp(done, 0, std::max(total, 1)));
        progress_->setFormat(FromStd(app::PagesText(done, total)));
        progress_->setUpdatesEnabled(true);
        progress_->show();
      },
      app::EventThreadQueue::Kind::kProgress);
}

void DialogWindow::ShowTime(const app::JobTime& time) {
  onEventThread([this, text = app::JobTimeText(time)] { time_->setText(QString::fromStdString(text)); },
                app::EventThreadQueue::Kind::kTime);
}

void DialogWindow::ShowVerdict(const app::JobVerdict& verdict) {
  onEventThread([this, kind = verdict.kind, summary = verdict.summary,
                 cause = verdict.cause.failed() ? verdict.cause.text() : std::string()] {
    // The failure behind the summary is its tool tip, for whoever wants
    // the detail.
    showBand(app::VerdictColoursOf(kind), QString::fromUtf8(app::VerdictWord(kind)),
             FromStd(summary), FromStd(cause));
  });
}

void DialogWindow::ShowStatus(const std::string& line) {
  onEventThread([this, line] {
    stageText_.Status(line);
    showStage();
    progress_->hide();
  });
}

void DialogWindow::ClearVerdict() {
  onEventThread([this] { clearBand(); });
}

void DialogWindow::ShowBandNotice(const std::string& headline, const std::string& text) {
  onEventThread([this, headline, text] {
    showBand(app::VerdictColoursOf(app::JobVerdict::Kind::kEndedEarly), FromStd(headline),
             FromStd(text), {});
  });
}

void DialogWindow::ShowStopping(const std::string& text) {
  onEventThread([this, text] {
    stageText_.Stopping(text);
    showStage();
  });
}

void DialogWindow::showStage() {
  stage_->setText(FromStd(stageText_.Text()));
}

void DialogWindow::keyPressEvent(QKeyEvent* event) {
  switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
      if (auto* focused = qobject_cast<QPushButton*>(focusWidget()); focused && focused->isEnabled())
        focused->click();
      event->accept();
      return;
    case Qt::Key_Escape:
      if (event->modifiers() == Qt::NoModifier && dialog_->WorkflowRunning()) {
        dialog_->OnStop();
        event->accept();
        return;
      }
      break;
    default:
      break;
  }
  QDialog::keyPressEvent(event);
}

bool DialogWindow::AskYesNo(const std::string& text, const std::string& caption) {
  if (QThread::currentThread() != thread()) return false;
  flushConsole();
  return prompts_.question(this, FromStd(text), FromStd(caption));
}

bool DialogWindow::RegisterDeviceNotifications() { return hotplug_->start().ok(); }

void DialogWindow::onDeviceEvent(const device::HotplugEvent& event) {
  app::DeliverDeviceEvent(event, station_ != nullptr ? &station_->core() : nullptr, *dialog_);
}

bool DialogWindow::showStation(bool on) {
  const app::ViewSwitch check =
      app::CheckViewSwitch(on, *dialog_, station_ != nullptr ? &station_->core() : nullptr);
  if (check == app::ViewSwitch::kStationBusy)
    prompts_.message(this, QString::fromUtf8(app::kStationBusyText), {},
                     app::MessageIcon::kWarning);
  if (check != app::ViewSwitch::kGo) return check == app::ViewSwitch::kAlready;
  if (on) {
    station_ = new StationWidget(bus_, clock_, stationSettings_, prompts_, views_);
    views_->addWidget(station_);
    views_->setCurrentWidget(station_);
    setWindowTitle(QString::fromUtf8(app::kStationTitle));
    station_->begin();
  } else {
    views_->setCurrentIndex(0);
    delete station_;
    station_ = nullptr;
    setWindowTitle(unitTitle_);
    app::ReturnToOneUnitView(*dialog_);
  }
  // The one-unit dialog's own jobs from the menu wait while the station's
  // jobs may work on its device.
  restoreAction_->setEnabled(!on);
  discardRecordAction_->setEnabled(!on);
  stationAction_->setChecked(on);
  return true;
}

void DialogWindow::closeWith(int result) {
  if (station_ != nullptr && !station_->core().Idle()) {
    prompts_.message(this, QString::fromUtf8(app::kStationBusyText), {},
                     app::MessageIcon::kWarning);
    return;
  }
  if (!dialog_->RequestClose()) return;
  saveSize();
  QDialog::done(result);
}

void DialogWindow::restoreSize() {
  const QSettings settings(kSettingsOrganization, kSettingsApplication);
  const QSize saved = settings.value(kSizeKey).toSize();
  // Never below the template, whatever the file says.
  if (saved.isValid()) resize(saved.expandedTo(minimumSizeHint()));
}

void DialogWindow::saveSize() const {
  QSettings settings(kSettingsOrganization, kSettingsApplication);
  settings.setValue(kSizeKey, size());
}

void DialogWindow::accept() { closeWith(QDialog::Accepted); }
void DialogWindow::reject() { closeWith(QDialog::Rejected); }

void DialogWindow::saveLog() {
  QString name = prompts_.saveFileName(this, kSaveFilter, kSaveSuffix,
                                      FromStd(dialog_->SuggestedLogName()));
  if (name.isEmpty()) return;
  if (QFileInfo(name).suffix().isEmpty()) name += QLatin1Char('.') + kSaveSuffix;
  const std::filesystem::path path(QFile::encodeName(name).toStdString());
  const base::Result<void> written = console::WriteRtfFile(path, dialog_->Console().Snapshot());
  if (!written)
    prompts_.message(this, FromStd(written.error().detail), {}, app::MessageIcon::kStop);
}

void DialogWindow::openSessionLogs() {
  dialog_->OnOpenSessionLogs([this](const std::filesystem::path& directory) {
    return prompts_.openFolder(QFile::decodeName(QByteArray::fromStdString(directory.string())));
  });
}

HistoryDialog* DialogWindow::historyDialog() const { return history_; }

void DialogWindow::showHistory() {
  history::HistoryStore* store = dialog_->History();
  if (store == nullptr) return;
  if (!history_) {
    history_ = new HistoryDialog(*store, prompts_, this);
    history_->setAttribute(Qt::WA_DeleteOnClose);
  } else {
    history_->refresh();
  }
  history_->show();
  history_->raise();
  history_->activateWindow();
}

void DialogWindow::showAbout() {
  CAboutDlg about(this);
  about.exec();
}

}  // namespace vantrel::gui
