// vantrel: the desktop window.

#include <QApplication>
#include <QStringList>

#include <cstdio>
#include <memory>

#include "app/release.h"
#include "base/files.h"
#include "gui/cvantrel_app.h"
#include "gui/user_prompts.h"
#include "gui/window_options.h"

int main(int argc, char** argv) {
  using namespace vantrel::gui;
  vantrel::base::OpenStandardDescriptors();
  QApplication qtApplication(argc, argv);
  SetUpApplication();

  // The toolkit has taken its own arguments (-platform, ...) out by now.
  std::vector<std::string> args;
  const QStringList arguments = QApplication::arguments();
  for (qsizetype i = 1; i < arguments.size(); ++i) args.push_back(arguments[i].toStdString());
  const WindowParseResult parsed = ParseWindowOptions(args);
  if (!parsed) {
    std::fprintf(stderr, "vantrel: %s\nTry 'vantrel --help'.\n", parsed.error().detail.c_str());
    return vantrel::frontend::Status(vantrel::frontend::ExitCode::kUsage);
  }
  if (parsed->help) {
    std::fputs(WindowUsageText().c_str(), stdout);
    return vantrel::frontend::Status(vantrel::frontend::ExitCode::kCompleted);
  }
  if (parsed->version) {
    std::puts(vantrel::app::ProgramVersion("vantrel").c_str());
    return vantrel::frontend::Status(vantrel::frontend::ExitCode::kCompleted);
  }

  std::unique_ptr<UserPrompts> prompts;
  if (parsed->unattended)
    prompts = std::make_unique<UnattendedPrompts>();
  else
    prompts = std::make_unique<DesktopPrompts>();
  CVantrelApp application(parsed.value(), *prompts);
  return application.Run();
}
