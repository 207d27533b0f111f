// Writes the firmware image that the program carries: the application
// firmware of the emulated device, version 0.0.6.0, as image text.
//
//   vantrel-make-firmware OUTPUT      (the build target firmware-image writes
//                                      res/firmware.hex)

#include <fstream>
#include <iostream>

#include "sim/firmware_image_text.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: " << argv[0] << " OUTPUT\n";
    return 2;
  }
  const std::string text = vantrel::sim::FirmwareImageText(vantrel::sim::kImageFirmwareVersion);
  // Binary mode: the CR LF line ends are part of the image.
  std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
  out.close();
  if (!out) {
    std::cerr << "cannot write " << argv[1] << "\n";
    return 1;
  }
  return 0;
}
