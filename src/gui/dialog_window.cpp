#include "gui/dialog_window.h"

#include <QAction>
#include <QFile>
#include <QFileInfo>
#include <QMenu>
#include <QMenuBar>
#include <QMetaObject>
#include <QPushButton>
#include <QScrollBar>
#include <QStyle>
#include <QThread>
#include <QVBoxLayout>

#include <filesystem>
#include <iterator>

#include "console/rtf_writer.h"
#include "gui/cabout_dlg.h"
#include "gui/console_view.h"
#include "gui/dialog_units.h"
#include "gui/hotplug_delivery.h"
#include "gui/user_prompts.h"

namespace vantrel::gui {

namespace {

QString FromStd(const std::string& text) { return QString::fromStdString(text); }

// The control of the template that a push button stands for.
struct ButtonPlace {
  int id;
  const char* text;
  int x, y, width, height;
};

// The dialog's layout in dialog units: the client area, then the controls in
// the template's order, which is also the tab order.
constexpr int kClientWidth = 319;
constexpr int kClientHeight = 200;
constexpr int kConsole[4] = {6, 6, 306, 168};
constexpr int kButtonsBeforeConsole = 2;
constexpr ButtonPlace kButtons[] = {
    {app::kIdOk, "OK", 209, 179, 50, 14},
    {app::kIdCancel, "Cancel", 262, 179, 50, 14},
    {app::kIdUpgrade, "Upgrade", 6, 180, 50, 14},
    {app::kIdBootLoaderMode, "BootLoaderMode", 216, 180, 78, 14},
    {app::kIdGetFirmwareVersion, "Get Firmware Version", 60, 180, 72, 14},
    {app::kIdBootloaderMode, "Bootloader Mode", 138, 180, 60, 14},
};

const QString kSaveFilter = QStringLiteral("文件(*.rtf)");
const QString kSaveSuffix = QStringLiteral("rtf");

}  // namespace

DialogWindow::DialogWindow(device::HidBus& bus, base::Clock& clock,
                           device::LinkSettings linkSettings, app::DialogSettings settings,
                           UserPrompts& prompts, QWidget* parent)
    : QDialog(parent), prompts_(prompts), bus_(bus) {
  setWindowTitle(QStringLiteral("Vantrel"));
  setWindowIcon(ApplicationIcon());
  setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                 Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
  setFont(DialogFont());
  DialogUnits du(font());
  // Every label fits its button with the style's margins around it.
  const int margins = style()->pixelMetric(QStyle::PM_ButtonMargin) +
                      2 * style()->pixelMetric(QStyle::PM_DefaultFrameWidth);
  for (const ButtonPlace& place : kButtons)
    du.fitWidth(fontMetrics().horizontalAdvance(QString::fromUtf8(place.text)) + margins,
                place.width);

  menuBar_ = new QMenuBar(this);
  QMenu* file = menuBar_->addMenu(QStringLiteral("&File"));
  saveAction_ = file->addAction(QStringLiteral("&Save"));
  connect(saveAction_, &QAction::triggered, this, [this] { saveLog(); });
  restoreAction_ = file->addAction(QStringLiteral("&Restore Configuration"));
  connect(restoreAction_, &QAction::triggered, this,
          [this] { dialog_->OnRestoreConfiguration(); });
  sessionLogsAction_ = file->addAction(QStringLiteral("Open Session &Logs"));
  sessionLogsAction_->setEnabled(!settings.sessionLogDirectory.empty());
  connect(sessionLogsAction_, &QAction::triggered, this, [this] { openSessionLogs(); });
  QMenu* about = menuBar_->addMenu(QStringLiteral("&About"));
  infoAction_ = about->addAction(QStringLiteral("&Info"));
  connect(infoAction_, &QAction::triggered, this, [this] { showAbout(); });
  // The desktop offers no window menu that a program may add to on this
  // platform, so the About box opens from the menu bar only.

  auto* client = new QWidget(this);
  client->setFixedSize(du.size(kClientWidth, kClientHeight));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  layout->setMenuBar(menuBar_);
  layout->addWidget(client);
  layout->setSizeConstraint(QLayout::SetFixedSize);

  auto addButton = [&](const ButtonPlace& place) {
    auto* button = new QPushButton(QString::fromUtf8(place.text), client);
    button->setGeometry(du.rect(place.x, place.y, place.width, place.height));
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
    return button;
  };
  for (int i = 0; i < kButtonsBeforeConsole; ++i) addButton(kButtons[i]);
  console_ = new ConsoleView(client);
  console_->setGeometry(du.rect(kConsole[0], kConsole[1], kConsole[2], kConsole[3]));
  for (std::size_t i = kButtonsBeforeConsole; i < std::size(kButtons); ++i) addButton(kButtons[i]);
  buttons_[app::kIdUpgrade]->setDefault(true);
  // Sends the boot loader request; hidden and disabled for good.
  buttons_[app::kIdBootLoaderMode]->setVisible(false);
  buttons_[app::kIdBootLoaderMode]->setEnabled(false);

  dialog_ = std::make_unique<app::CVantrelDlg>(bus, *this, clock, std::move(linkSettings),
                                               std::move(settings));
  console_->attach(dialog_->Console());
  hotplug_ = new HotplugDelivery(
      bus_, [this](const device::HotplugEvent& event) { onDeviceEvent(event); }, this);
}

DialogWindow::~DialogWindow() {
  hotplug_->stop();
  // Workers end while every widget they report to is still there; what they
  // queue meanwhile goes with the window.
  dialog_->WaitForWorkflows();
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

template <typename F>
void DialogWindow::onEventThread(F action) {
  if (QThread::currentThread() == thread()) {
    flushConsole();
    action();
    return;
  }
  QMetaObject::invokeMethod(
      this,
      [this, action = std::move(action)]() mutable {
        flushConsole();
        action();
      },
      Qt::QueuedConnection);
}

void DialogWindow::SetTitle(const std::string& title) {
  onEventThread([this, title] { setWindowTitle(FromStd(title)); });
}

void DialogWindow::EnableControl(int id, bool enable) {
  onEventThread([this, id, enable] {
    if (QPushButton* target = button(id)) target->setEnabled(enable);
    // The frame controls go off and on together while a workflow runs; the
    // restore command follows them.
    if (id == app::kIdUpgrade) restoreAction_->setEnabled(enable);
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

bool DialogWindow::AskYesNo(const std::string& text, const std::string& caption) {
  if (QThread::currentThread() != thread()) return false;
  flushConsole();
  return prompts_.question(this, FromStd(text), FromStd(caption));
}

bool DialogWindow::RegisterDeviceNotifications() { return hotplug_->start(); }

void DialogWindow::onDeviceEvent(const device::HotplugEvent& event) {
  dialog_->OnDeviceChange(event.kind == device::HotplugEvent::Kind::kArrival
                              ? app::kDeviceArrival
                              : app::kDeviceRemoveComplete,
                          app::kDeviceTypeInterface);
}

void DialogWindow::closeWith(int result) {
  if (dialog_->RequestClose()) QDialog::done(result);
}

void DialogWindow::accept() { closeWith(QDialog::Accepted); }
void DialogWindow::reject() { closeWith(QDialog::Rejected); }

void DialogWindow::saveLog() {
  QString name = prompts_.saveFileName(this, kSaveFilter, kSaveSuffix);
  if (name.isEmpty()) return;
  if (QFileInfo(name).suffix().isEmpty()) name += QLatin1Char('.') + kSaveSuffix;
  const std::filesystem::path path(QFile::encodeName(name).toStdString());
  const console::FileWriteResult written =
      console::WriteRtfFile(path, dialog_->Console().Snapshot());
  if (!written.ok) prompts_.message(this, FromStd(written.error), {}, app::MessageIcon::kStop);
}

void DialogWindow::openSessionLogs() {
  const std::filesystem::path& directory = dialog_->SessionLogDirectory();
  std::string error;
  if (!app::SessionLog::MakeDirectory(directory, error)) {
    prompts_.message(this, FromStd("The session log folder can not be opened: " + error + "."),
                     {}, app::MessageIcon::kStop);
    return;
  }
  const QString path = QFile::decodeName(QByteArray::fromStdString(directory.string()));
  if (!prompts_.openFolder(path))
    prompts_.message(this, QStringLiteral("The desktop could not open %1.").arg(path), {},
                     app::MessageIcon::kWarning);
}

void DialogWindow::showAbout() {
  CAboutDlg about(this);
  about.exec();
}

}  // namespace vantrel::gui
