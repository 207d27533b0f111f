#pragma once

#include <cassert>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace vantrel::base {

// Why an operation failed: a kind that code can act on and a detail in
// words for people (the trace, the session log, a summary).
struct Error {
  enum class Kind {
    kNone,              // no failure
    kNotFound,          // nothing there: no device, no such interface
    kPermissionDenied,  // there, but this user may not open it
    kBusy,              // held by someone else: another program or job
    kTimeout,           // no answer in time
    kIo,                // a transfer or a file operation failed
    kBadReply,          // an answer came but says no, or makes no sense
    kStopped,           // stopped on request before it was done
    kRefused,           // not started, as it would be unsafe now
    kSeveralDevices,    // more than one device where a job works on one
    kWrongDevice,       // the device attached is not the one the data belongs to
    kInvalidInput,      // what the operator gave (an option, a key) is wrong
  };

  Kind kind = Kind::kNone;
  std::string detail;

  bool failed() const { return kind != Kind::kNone; }
  // "permission denied: /dev/hidraw3", or the kind's name alone.
  std::string text() const;
  // The same failure seen from the operation that called the one that
  // failed: `context` before the detail (or before the kind's name when
  // there is no detail), the kind kept, so "writing block 252" makes
  // "writing block 252: read failed: no reply within 1000 ms" of a timeout.
  // No failure stays no failure.
  Error Within(std::string_view context) const;
  friend bool operator==(const Error&, const Error&) = default;
};

// "not found", "permission denied", ...: the kind in words; "ok" for kNone.
const char* KindName(Error::Kind kind);
// "not_found", "permission_denied", ...: the kind as a machine reads it.
const char* KindCode(Error::Kind kind);

// A value, or the error that kept it from being made.
template <typename T>
class Result {
 public:
  Result(T value) : state_(std::move(value)) {}  // NOLINT: implicit on purpose
  Result(Error error) : state_(std::move(error)) {  // NOLINT: implicit on purpose
    assert(std::get<Error>(state_).failed());
  }

  bool ok() const { return std::holds_alternative<T>(state_); }
  explicit operator bool() const { return ok(); }

  // The value; only when ok().
  T& value() & { return std::get<T>(state_); }
  const T& value() const& { return std::get<T>(state_); }
  T&& value() && { return std::get<T>(std::move(state_)); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  // The error; kind kNone when ok().
  Error error() const { return ok() ? Error{} : std::get<Error>(state_); }
  // The value, or the error with `context` added (Error::Within).
  Result Within(std::string_view context) && {
    if (ok()) return std::move(*this);
    return std::get<Error>(state_).Within(context);
  }

 private:
  std::variant<T, Error> state_;
};

// Success with nothing to give back, or the error.
template <>
class Result<void> {
 public:
  Result() = default;
  Result(Error error) : error_(std::move(error)) {}  // NOLINT: implicit on purpose

  bool ok() const { return !error_.failed(); }
  explicit operator bool() const { return ok(); }
  const Error& error() const { return error_; }
  // Ok, or the error with `context` added (Error::Within).
  Result Within(std::string_view context) const { return error_.Within(context); }

 private:
  Error error_;
};

}  // namespace vantrel::base
