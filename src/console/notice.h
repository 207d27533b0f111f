#pragma once

#include "console/ccx_rich_edit_ctrl.h"

namespace vantrel::console {

// Appends the operator notice banner: ten lines of instructions framed by
// two rules.
void ShowNotice(CCXRichEditCtrl& console);

}  // namespace vantrel::console
