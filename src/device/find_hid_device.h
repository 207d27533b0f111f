#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "device/hid_bus.h"

namespace vantrel::device {

// An interface a search found: open, and the port it is listed at (empty
// when the bus does not know).
struct FoundInterface {
  std::unique_ptr<HidDevice> device;
  std::string port;
};

// Searches the interfaces present on `bus`, in enumeration order, for the
// first one with the given ids and strings. Candidates are opened one at a
// time and closed as soon as they are rejected. Strings are narrowed to
// single bytes (units above 255 become '?') and compared whole and
// case-sensitively; a null expected string skips the string test.
// Gives the open interface, or why nothing was found: the failure to open
// an interface that the enumeration lists with the given ids (the last one;
// kPermissionDenied, kBusy, ... with its path as the detail) wins over a
// string that could not be read (kIo), which wins over kNotFound. Only the
// interfaces that the enumeration lists with the given ids are opened (and
// their ids checked again once open). A non-empty `port` restricts the
// search to the interfaces listed at that port path; the others are not
// opened.
base::Result<FoundInterface> FindHidDevice(HidBus& bus, std::uint16_t vendorId,
                                           const char* manufacturer, std::uint16_t productId,
                                           const char* product, std::string_view port = {});

// Finds the device with the program's identity and the given product
// string (at `port` when it is not empty), or says why not (as
// FindHidDevice).
base::Result<FoundInterface> OpenDevice(HidBus& bus, const char* product,
                                        std::string_view port = {});

// One interface with the program's identity, in either personality.
struct FoundDevice {
  HidInterfaceInfo info;
  bool bootloader = false;  // its product string is the boot loader's
};

// What a search for the device in either personality found.
enum class Found { kNothing, kApplication, kBootloader };

// Which personality of the device is attached to `bus` (at `port` when it
// is not empty): the application when OpenDevice finds it, else the boot
// loader when it finds that, else kNothing. What it finds is closed again;
// why nothing was found is not kept (DeviceLink::ConnectAny keeps both).
Found FindPersonality(HidBus& bus, std::string_view port = {});

// Every interface present (at `port` when it is not empty) that has the
// program's identity in either personality, in enumeration order: those
// listed with the device's ids are opened one at a time, checked as
// FindHidDevice checks them and closed again. One that can not be opened
// or whose strings can not be read is left out.
std::vector<FoundDevice> FindDevices(HidBus& bus, std::string_view port = {});

}  // namespace vantrel::device
