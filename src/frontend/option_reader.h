#pragma once

#include <optional>
#include <string>
#include <vector>

namespace vantrel::frontend {

// Walks the arguments of a command line. An option is "--name",
// "--name=value" or "--name value"; any other argument is a word (such as
// the name of a job).
class OptionReader {
 public:
  explicit OptionReader(const std::vector<std::string>& args) : args_(args) {}

  // Moves to the next argument; false when there is none.
  bool Next();
  bool IsOption() const { return args_[index_].starts_with("--"); }
  // The whole argument.
  const std::string& Word() const { return args_[index_]; }
  // The option's name, without a value given after '='.
  const std::string& Name() const { return name_; }

  // For an option without a value: false, with `error` set, when one was
  // given after '='.
  bool NoValue(std::string& error) const;
  // The value after '=', or else the next argument (which is then used up);
  // nullopt, with `error` set, when there is none.
  std::optional<std::string> Value(std::string& error);

 private:
  const std::vector<std::string>& args_;
  std::size_t index_ = 0;
  bool started_ = false;
  std::string name_;
  std::optional<std::string> inlineValue_;
};

}  // namespace vantrel::frontend
