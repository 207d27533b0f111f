#include "upgrade/embedded_firmware.h"

#include <cstddef>

namespace vantrel::upgrade {

// Defined in the source file that the build generates from res/firmware.hex.
extern const unsigned char kEmbeddedImage[];
extern const std::size_t kEmbeddedImageSize;

std::optional<std::string_view> EmbeddedFirmware::Image() const {
  return std::string_view(reinterpret_cast<const char*>(kEmbeddedImage), kEmbeddedImageSize);
}

}  // namespace vantrel::upgrade
