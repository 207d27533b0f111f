// vantrel: the desktop window.

#include <QApplication>
#include <QStringList>

#include <cstdio>
#include <memory>

#include "app/release.h"
#include "gui/cvantrel_app.h"
#include "gui/user_prompts.h"
#include "gui/window_options.h"

int main(int argc, char** argv) {
  using namespace vantrel::gui;
  // Has to come first: it removes the toolkit's arguments from the list read below, and widgets
  // need it to exist. Declared first, it is also destroyed last.
  QApplication qtApplication(argc, argv);
  SetUpApplication();

  // The toolkit has taken its own arguments (-platform, ...) out by now.
  std::vector<std::string> args;
  const QStringList arguments = QApplication::arguments();
  // Starts at 1 to skip the program's name.
  for (qsizetype i = 1; i < arguments.size(); ++i) args.push_back(arguments[i].toStdString());
  const WindowParseResult parsed = ParseWindowOptions(args);
  if (!parsed.options) {
    std::fprintf(stderr, "vantrel: %s\nTry 'vantrel --help'.\n", parsed.error.c_str());
    return vantrel::frontend::Status(vantrel::frontend::ExitCode::kUsage);
  }
  if (parsed.options->help) {
    std::fputs(WindowUsageText().c_str(), stdout);
    return vantrel::frontend::Status(vantrel::frontend::ExitCode::kCompleted);
  }
  if (parsed.options->version) {
    std::puts(vantrel::app::ProgramVersion("vantrel").c_str());
    return vantrel::frontend::Status(vantrel::frontend::ExitCode::kCompleted);
  }

  // Declared before the application, which is given a reference to the prompts, so that they are
  // destroyed after it. The choice is made once here; code using UserPrompts need not know whether
  // anyone is there to answer.
  std::unique_ptr<UserPrompts> prompts;
  if (parsed.options->unattended)
    prompts = std::make_unique<UnattendedPrompts>();
  else
    prompts = std::make_unique<DesktopPrompts>();
  CVantrelApp application(*parsed.options, *prompts);
  return application.Run();
}
