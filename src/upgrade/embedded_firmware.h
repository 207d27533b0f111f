#pragma once

#include "upgrade/firmware_source.h"

namespace vantrel::upgrade {

// The image built into the program from res/firmware.hex.
class EmbeddedFirmware final : public FirmwareSource {
 public:
  std::optional<std::string_view> Image() const override;
};

}  // namespace vantrel::upgrade
