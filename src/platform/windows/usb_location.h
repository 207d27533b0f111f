#pragma once

#include <string>
#include <string_view>

namespace vantrel::platform::windows {

// The port name of a USB device from its location path as the system gives
// it (the first of the node's location paths), such as
// "PCIROOT(0)#PCI(1400)#USBROOT(0)#USB(1)#USB(3)": the controller's elements
// before "USBROOT", each written as its name and argument ("PCI1400"),
// joined by '-', then the hub port numbers joined by '.': "PCI1400-1.3".
// The usual first element "PCIROOT(0)" and a "USBROOT(0)" are left out; any
// other root is kept ("PCIROOT1-PCI0800-2"). The name stays the same while
// the device stays in the socket, whatever mode it enumerates in, and
// holds only letters, digits, '_', '-' and '.', so it is a directory name
// and one word of any shell as it is.
// Empty unless the path ends in a USB device: its last element is "USB(n)"
// (a composite device's function, "USBMI(n)", is not one), after a USBROOT
// element, with only "USB(n)" elements between.
std::string UsbPortOfLocationPath(std::string_view locationPath);

}  // namespace vantrel::platform::windows
