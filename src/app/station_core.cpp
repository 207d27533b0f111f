#include "app/station_core.h"

namespace vantrel::app {
}  // namespace vantrel::app
