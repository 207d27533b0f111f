// Any arguments for vantrel-cli's option parser, split from the input at
// zero bytes (empty arguments included). The parser either gives options or
// an error text, never both and never neither, and every option it gives
// is within its stated range.

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "cli/options.h"
#include "fuzz_check.h"

// Builds an argument list from the input, parses it once and puts the outcome through Require,
// which aborts the process at the first property that does not hold. A refusal ends the run after
// its error text is checked. Accepted options have their ranges checked, then each simulated fault
// is held against the table from SimFaultKinds.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vantrel;
  using fuzz::Require;
  std::vector<std::string> args;
  if (size > 0) {
    // The first argument exists before any byte is read, so args.back() is valid and n zero bytes
    // give n + 1 arguments: 'a', 0, 0, 'b' becomes "a", "", "b". An empty input gives no
    // arguments.
    args.emplace_back();
    for (std::size_t i = 0; i < size; ++i) {
      if (data[i] == 0)
        args.emplace_back();
      else
        args.back() += static_cast<char>(data[i]);
    }
  }

  const cli::ParseResult result = cli::ParseOptions(args);
  Require(result.ok() || !result.error().detail.empty(), "a refusal says why");
  if (!result) return 0;
  const cli::Options& options = result.value();
  Require(options.readTimeout.count() >= 1 && options.readTimeout.count() <= 60000,
          "the read timeout is 1 to 60000 ms");
  Require(!options.simType || options.simType->size() <= 16, "the device type fits its field");
  Require(!options.simReenumMs || (*options.simReenumMs >= 0 && *options.simReenumMs <= 600000),
          "the re-enumeration delay is 0 to 600000 ms");
  Require(!options.durationSeconds ||
              (std::isfinite(*options.durationSeconds) && *options.durationSeconds >= 0 &&
               *options.durationSeconds <= 1e9),
          "the monitor's duration is a number of seconds");
  for (const cli::SimFault& fault : options.simFaults) {
    const cli::FaultKind* kind = nullptr;
    for (const cli::FaultKind& k : cli::SimFaultKinds())
      if (fault.kind == k.name) kind = &k;
    // Must come before the next check, which dereferences kind.
    Require(kind != nullptr, "a fault is one of the known kinds");
    Require(fault.value.has_value() == kind->takesValue, "a fault has a value when it takes one");
    // The value is read here without a test, which relies on exit-at being a kind with takesValue
    // set.
    if (fault.kind == "exit-at")
      Require(*fault.value >= 1 && *fault.value <= frontend::kMaxExitAt,
              "a transfer number is 1 to 10,000,000");
    else
      Require(!fault.value || (*fault.value >= 0 && *fault.value <= 0xFFFF),
              "a fault's page number is 0 to 65535");
    Require(!fault.milliseconds || (*fault.milliseconds >= 1 && *fault.milliseconds <= 600000),
            "a late reply comes 1 to 600000 ms late");
  }
  return 0;
}
