// The one error the headless host reports for bad input: a message that
// already names where the fault is (file and line, or the option).
#pragma once

#include <stdexcept>
#include <string>

namespace vtool {

class InputError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// "file:line: message"
inline std::string At(const std::string& file, long line, const std::string& message) {
    return file + ":" + std::to_string(line) + ": " + message;
}

}  // namespace vtool
