#include "gui/cvantrel_app.h"

#include <QApplication>
#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>
#include <QSocketNotifier>
#include <QTimer>
#include <QWindow>

#include <cstdio>

#include "frontend/dialog_settings.h"
#include "gui/cabout_dlg.h"
#include "gui/dialog_units.h"
#include "gui/dialog_window.h"
#include "gui/user_prompts.h"

namespace vantrel::gui {

namespace {

// How often the screenshot run looks whether the window is on the screen.
constexpr int kExposureCheckMs = 20;

}  // namespace

void SetUpApplication() {
  QApplication::setApplicationName(QStringLiteral("vantrel"));
  QGuiApplication::setDesktopFileName(QStringLiteral("vantrel"));
  QApplication::setFont(WithChineseFallback(QApplication::font()));
}

std::string GuardProblemText(const std::string& problem) {
  return "Vantrel can not make sure that only one copy of it runs, so it does not start: " +
         problem + ".";
}

CVantrelApp::CVantrelApp(WindowOptions options, UserPrompts& prompts)
    : options_(std::move(options)), prompts_(prompts) {}

CVantrelApp::~CVantrelApp() {
  // The window and its workers go before the device side they use.
  window_.reset();
  if (backend_) {
    if (const base::Result<void> saved = backend_->SaveSimulation(); !saved)
      std::fprintf(stderr, "vantrel: %s\n", saved.error().detail.c_str());
  }
}

bool CVantrelApp::InitInstance() {
  for (const char* identifier : {kFirstGuard, kSecondGuard}) {
    base::Result<InstanceGuard> guard = InstanceGuard::Acquire(identifier);
    if (!guard) {
      // A guard that can not be set up safely is not taken as held: the
      // program would run unguarded, or another user could stop it.
      if (guard.error().kind == base::Error::Kind::kBusy)
        // Asking whose the guard is has asked its holder to come forward.
        prompts_.message(nullptr, QString::fromStdString(AlreadyRunningMessage()), {},
                         app::MessageIcon::kInformation);
      else
        prompts_.message(nullptr, QString::fromStdString(GuardProblemText(guard.error().detail)),
                         {}, app::MessageIcon::kStop);
      guards_.clear();
      exitStatus_ = frontend::Status(frontend::ExitCode::kFailed);
      return false;
    }
    guards_.push_back(std::move(guard).value());
  }

  QGuiApplication::setWindowIcon(ApplicationIcon());
  auto backend = frontend::Backend::Create(options_);
  if (!backend) {
    const base::Error error = backend.error();
    prompts_.message(nullptr, QString::fromStdString(error.detail), {}, app::MessageIcon::kStop);
    exitStatus_ =
        error.kind == base::Error::Kind::kInvalidInput ? frontend::Status(frontend::ExitCode::kUsage) : frontend::Status(frontend::ExitCode::kFailed);
    return false;
  }
  backend_ = std::move(backend).value();

  for (const std::string& warning : backend_->warnings())
    prompts_.message(nullptr, QString::fromStdString(warning), {}, app::MessageIcon::kWarning);

  window_ = std::make_unique<DialogWindow>(backend_->bus(), backend_->clock(),
                                           backend_->linkSettings(),
                                           frontend::DialogSettingsFor(*backend_, "vantrel"),
                                           prompts_);
  window_->initDialog();
  if (options_.station) window_->showStation(true);
  listenForOtherCopies();
  return true;
}

void CVantrelApp::listenForOtherCopies() {
  // Each handler below keeps a reference to its element of guards_, so the vector must be complete
  // here and must not grow or shrink while the window lives.
  for (InstanceGuard& guard : guards_) {
    if (guard.requestSocket() < 0) continue;
    // The window is both parent and context of the notifier: destroying it deletes the notifier
    // and drops the connection, so no request can reach a window that is gone.
    auto* notifier =
        new QSocketNotifier(guard.requestSocket(), QSocketNotifier::Read, window_.get());
    QObject::connect(notifier, &QSocketNotifier::activated, window_.get(), [this, &guard] {
      if (guard.TakeRaiseRequests()) bringForward();
    });
  }
}

void CVantrelApp::bringForward() {
  // Clears only the minimized bit, so a window that was maximized comes back maximized.
  window_->setWindowState((window_->windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
  window_->show();
  window_->raise();
  window_->activateWindow();
}

int CVantrelApp::Run() {
  if (!InitInstance()) return exitStatus_;
  window_->show();
  if (options_.unattended) {
    std::printf("%s\n", window_->windowTitle().toUtf8().constData());
    // Output to a pipe is buffered, so without the flush a reader waiting for the title might see
    // nothing until the program ends.
    std::fflush(stdout);
  }
  if (!options_.screenshotFile.empty()) takeScreenshotWhenShown();
  QApplication::exec();
  // The result of exec is not used: a screenshot that could not be written sets exitStatus_ while
  // the loop runs.
  return exitStatus_;
}

void CVantrelApp::takeScreenshotWhenShown() {
  auto* poll = new QTimer(window_.get());
  poll->setInterval(kExposureCheckMs);
  QObject::connect(poll, &QTimer::timeout, window_.get(), [this, poll] {
    QWindow* handle = window_->windowHandle();
    // The native window may not exist yet or may not be on the screen; the next tick, 20 ms later,
    // looks again, with no limit on the number of tries.
    if (handle == nullptr || !handle->isExposed()) return;
    // Stopped first, so that no later tick takes a second picture.
    poll->stop();
    // Console changes otherwise wait for a posted flush. Applying them now and repainting at once,
    // rather than through the event loop, gets them into the picture.
    window_->flushConsole();
    window_->repaint();
    // What the display shows where the window is; a platform without a
    // display gives nothing, and then the window paints itself.
    QPixmap picture;
    if (QScreen* screen = handle->screen())
      picture = screen->grabWindow(window_->winId());
    if (picture.isNull()) picture = window_->grab();
    if (!picture.save(QString::fromStdString(options_.screenshotFile), "PNG")) {
      std::fprintf(stderr, "vantrel: can not write %s\n", options_.screenshotFile.c_str());
      exitStatus_ = frontend::Status(frontend::ExitCode::kFailed);
    }
    // Reached after a failed write too, so that an unattended run ends with a failure status
    // instead of staying open.
    window_->hide();
    QApplication::quit();
  });
  poll->start();
}

}  // namespace vantrel::gui
