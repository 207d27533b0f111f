/*
 * Walks the arguments by index: Next settles the name and any inline value of the current one, and
 * Value may move on by one more, so the accessors need a successful Next first.
 */
#include "frontend/option_reader.h"

namespace vantrel::frontend {

bool OptionReader::Next() {
  if (started_) ++index_;
  started_ = true;
  if (index_ >= args_.size()) return false;
  const std::string& arg = args_[index_];
  name_ = arg;
  inlineValue_.reset();
  // Only the first '=' splits: "--set=a=b" gives "--set" and "a=b".
  if (const auto eq = arg.find('='); IsOption() && eq != std::string::npos) {
    name_ = arg.substr(0, eq);
    inlineValue_ = arg.substr(eq + 1);
  }
  return true;
}

bool OptionReader::NoValue(std::string& error) const {
  if (!inlineValue_) return true;
  error = name_ + " takes no value";
  return false;
}

std::optional<std::string> OptionReader::Value(std::string& error) {
  if (inlineValue_) return inlineValue_;
  if (index_ + 1 >= args_.size()) {
    error = name_ + " needs a value";
    return std::nullopt;
  }
  return args_[++index_];
}

}  // namespace vantrel::frontend
