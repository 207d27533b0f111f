#pragma once

#include <optional>
#include <string_view>

namespace vantrel::upgrade {

// Where the programming pass gets the firmware image text from.
class FirmwareSource {
 public:
  virtual ~FirmwareSource() = default;

  // The whole image text, or nullopt when it cannot be obtained. The text
  // stays valid for the life of the source and is never altered.
  virtual std::optional<std::string_view> Image() const = 0;
};

}  // namespace vantrel::upgrade
