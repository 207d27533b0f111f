#pragma once

#include "console/console_log.h"

namespace vantrel::console {

// Appends the operator notice banner: ten lines of instructions framed by
// two rules.
void ShowNotice(ConsoleLog& console);

}  // namespace vantrel::console
