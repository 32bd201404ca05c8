// The errors the headless host reports for bad input: a message that
// already names where the fault is (file and line, or the option).
#pragma once

#include <stdexcept>
#include <string>

namespace vtool {

class InputError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// A command line that cannot be carried out as it stands, found after the
// option parser has accepted it: the program exits with its usage status.
class UsageError : public InputError {
  public:
    using InputError::InputError;
};

// "file:line: message"
inline std::string At(const std::string& file, long line, const std::string& message) {
    return file + ":" + std::to_string(line) + ": " + message;
}

}  // namespace vtool
