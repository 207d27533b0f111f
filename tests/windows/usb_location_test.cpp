// The port name the Windows bus makes of a USB device's location path.

#include <gtest/gtest.h>

#include <string>

#include "platform/windows/usb_location.h"

using vantrel::platform::windows::UsbPortOfLocationPath;

namespace {

TEST(UsbPortOfLocationPath, NamesTheControllerAndTheHubPorts) {
  const struct {
    const char* path;
    const char* port;
  } cases[] = {
      // A device in a socket of the computer, and behind two hubs.
      {"PCIROOT(0)#PCI(1400)#USBROOT(0)#USB(3)", "PCI1400-3"},
      {"PCIROOT(0)#PCI(1400)#USBROOT(0)#USB(1)#USB(3)", "PCI1400-1.3"},
      {"PCIROOT(0)#PCI(1400)#USBROOT(0)#USB(1)#USB(4)#USB(12)", "PCI1400-1.4.12"},
      // A controller behind a bridge, and on a second root: both stay
      // apart from the one on the first root.
      {"PCIROOT(0)#PCI(1C00)#PCI(0000)#USBROOT(0)#USB(2)", "PCI1C00-PCI0000-2"},
      {"PCIROOT(1)#PCI(1400)#USBROOT(0)#USB(1)#USB(3)", "PCIROOT1-PCI1400-1.3"},
      {"PCIROOT(0)#PCI(1400)#USBROOT(1)#USB(3)", "PCI1400-USBROOT1-3"},
      {"ACPI(_SB_)#ACPI(PCI0)#ACPI(XHC_)#USBROOT(0)#USB(5)", "ACPI_SB_-ACPIPCI0-ACPIXHC_-5"},
      {"USBROOT(0)#USB(2)", "2"},
      // A composite device's function is not the device; the walk goes on
      // to its parent, whose path is the device's.
      {"PCIROOT(0)#PCI(1400)#USBROOT(0)#USB(1)#USB(3)#USBMI(0)", ""},
      // The controller and its root hub are no device in a socket.
      {"PCIROOT(0)#PCI(1400)#USBROOT(0)", ""},
      {"PCIROOT(0)#PCI(1400)", ""},
      // No USB element at all, or USB in the wrong place.
      {"ACPI(_SB_)#ACPI(PCI0)#ACPI(I2C1)", ""},
      {"PCIROOT(0)#PCI(1400)#USB(3)", ""},
      {"PCIROOT(0)#PCI(1400)#USBROOT(0)#ACPI(X)#USB(3)", ""},
      // Garbage: nothing of it may reach a directory name.
      {"", ""},
      {"#", ""},
      {"PCIROOT(0)#PCI(1400)#USBROOT(0)#USB(3)#", ""},
      {"PCIROOT(0)##USBROOT(0)#USB(3)", ""},
      {"PCIROOT(0)#PCI(14/00)#USBROOT(0)#USB(3)", ""},
      {"PCIROOT(0)#PCI(..)#USBROOT(0)#USB(3)", ""},
      {"PCIROOT(0)#PCI(1400)#USBROOT(0)#USB(3", ""},
      {"PCIROOT(0)#PCI(1400)#USBROOT(0)#USB()", ""},
      {"PCIROOT(0)#PCI(1400)#USBROOT(0)#USB(3)x", ""},
      {"PCIROOT(0)#PCI(1400)#USBROOT(0)#(3)", ""},
      {"USB(1)", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(UsbPortOfLocationPath(c.path), c.port) << c.path;
}

}  // namespace
