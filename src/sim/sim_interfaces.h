#pragma once

#include <string>

#include "sim/sim_bus.h"

namespace vantrel::sim {

// Interfaces that share a bus with the device in discovery tests. None of
// them answers; reports written to them are dropped.

// An ordinary mouse: other vendor and product ids.
SimInterface MouseInterface();

// The device's vendor and product ids with the given strings, e.g. another
// maker's product, a product string one letter too long, or a string with
// a character beyond single bytes.
SimInterface LookalikeInterface(std::u16string manufacturer, std::u16string product);

// The device's ids and strings, but reading its manufacturer string (or,
// with `productFails`, its product string) fails.
SimInterface StringFailingInterface(bool productFails = false);

// The device's ids and strings, listed by the enumeration but impossible to
// open, for the reason `why`.
SimInterface UnopenableInterface(base::Error::Kind why = base::Error::Kind::kPermissionDenied);

}  // namespace vantrel::sim
