#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>

namespace vantrel::fuzz {

// Reads a fuzzer's input front to back as a stream of decisions. Once the
// input is used up every read gives zeros, so any input, the empty one
// included, drives a whole run to its end.
class FuzzInput {
 public:
  FuzzInput(const std::uint8_t* data, std::size_t size) : data_(data, size) {}

  std::uint8_t Byte() {
    if (data_.empty()) return 0;
    const std::uint8_t value = data_.front();
    data_ = data_.subspan(1);
    return value;
  }

  // Two bytes, the first one the low byte.
  std::uint16_t Word() {
    const std::uint8_t low = Byte();
    return static_cast<std::uint16_t>(low | Byte() << 8);
  }

  // Up to `count` bytes; fewer when the input ends first.
  std::span<const std::uint8_t> Bytes(std::size_t count) {
    const std::span<const std::uint8_t> taken = data_.first(std::min(count, data_.size()));
    data_ = data_.subspan(taken.size());
    return taken;
  }

  bool Empty() const { return data_.empty(); }

 private:
  std::span<const std::uint8_t> data_;
};

}  // namespace vantrel::fuzz
