#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/clock.h"
#include "device/hid_bus.h"
#include "fuzz_input.h"

namespace vantrel::fuzz {

// A bus whose one device does whatever the fuzzer input says. Each
// enumeration reads one byte that decides whether the device is there, in
// which personality or with which lookalike strings, whether it came back
// under a new path, whether an unrelated interface is listed before it,
// whether it can be opened and whether its strings can be read. Each read
// takes one byte that decides between a reply (its bytes read from the
// input), a boot loader status reply, a timeout (which costs the read's
// timeout on the clock), a late reply that only the next read gets, and the
// device dropping off the bus. Handles on an interface that has gone fail
// their writes and reads, as on a real bus. Used up, the input gives a
// device that is present in application mode and answers zeros.
//
// Single-threaded: for a workflow run on the fuzzer's own thread.
class FuzzedBus final : public device::HidBus {
 public:
  FuzzedBus(FuzzInput& input, base::Clock& clock);
  ~FuzzedBus() override;

  std::vector<device::HidInterfaceInfo> enumerate() override;
  OpenResult open(const std::string& path) override;

  // Sees every report written to a present interface, before it is taken.
  void SetWriteObserver(std::function<void(const device::Report&)> observer);

 private:
  struct State;
  class Handle;

  std::shared_ptr<State> state_;
};

}  // namespace vantrel::fuzz
