#include "base/result.h"

namespace vantrel::base {

const char* KindName(Error::Kind kind) {
  switch (kind) {
    case Error::Kind::kNone: return "ok";
    case Error::Kind::kNotFound: return "not found";
    case Error::Kind::kPermissionDenied: return "permission denied";
    case Error::Kind::kBusy: return "busy";
    case Error::Kind::kTimeout: return "timeout";
    case Error::Kind::kIo: return "I/O error";
    case Error::Kind::kBadReply: return "bad reply";
    case Error::Kind::kStopped: return "stopped";
    case Error::Kind::kRefused: return "refused";
    case Error::Kind::kSeveralDevices: return "several devices";
    case Error::Kind::kWrongDevice: return "wrong device";
    case Error::Kind::kInvalidInput: return "invalid input";
  }
  return "";
}

const char* KindCode(Error::Kind kind) {
  switch (kind) {
    case Error::Kind::kNone: return "ok";
    case Error::Kind::kNotFound: return "not_found";
    case Error::Kind::kPermissionDenied: return "permission_denied";
    case Error::Kind::kBusy: return "busy";
    case Error::Kind::kTimeout: return "timeout";
    case Error::Kind::kIo: return "io_error";
    case Error::Kind::kBadReply: return "bad_reply";
    case Error::Kind::kStopped: return "stopped";
    case Error::Kind::kRefused: return "refused";
    case Error::Kind::kSeveralDevices: return "several_devices";
    case Error::Kind::kWrongDevice: return "wrong_device";
    case Error::Kind::kInvalidInput: return "invalid_input";
  }
  return "";
}

std::string Error::text() const {
  // The detail follows whatever the kind, so kNone with a detail "x" reads "ok: x".
  std::string out = KindName(kind);
  if (!detail.empty()) out += ": " + detail;
  return out;
}

Error Error::Within(std::string_view context) const {
  if (!failed()) return *this;
  std::string inner = detail.empty() ? std::string(KindName(kind)) : detail;
  return Error{kind, std::string(context) + ": " + inner};
}

}  // namespace vantrel::base
