#include "textfile.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <system_error>

#include "error.h"

namespace vtool {

namespace fs = std::filesystem;

std::string ReadText(const fs::path& file, const std::string& what, const TextLimits& limits) {
    const std::string name = file.string();
    std::error_code ec;
    const fs::file_status st = fs::status(file, ec);
    if (fs::is_directory(st))
        throw InputError(name + ": is a folder; the " + what + " must be a file");
    if (fs::is_regular_file(st)) {
        const auto size = fs::file_size(file, ec);
        if (!ec && size > limits.maxBytes) {
            throw InputError(name + ": " + std::to_string(size) + " bytes, more than the " +
                             std::to_string(limits.maxBytes) + " allowed for a " + what);
        }
    }
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        const int err = errno;
        throw InputError(name + ": cannot open the " + what +
                         (err ? std::string(": ") + std::strerror(err) : std::string()));
    }
    // Read in pieces, checking as we go: a device or a pipe has no size to
    // look at first, and a line without end is stopped at the limit.
    std::string text;
    long line = 1;
    std::size_t lineLength = 0;
    char buffer[1 << 16];
    while (in) {
        in.read(buffer, sizeof buffer);
        const std::size_t n = static_cast<std::size_t>(in.gcount());
        for (std::size_t i = 0; i < n; ++i) {
            const char c = buffer[i];
            if (c == '\n') {
                ++line;
                lineLength = 0;
                continue;
            }
            if (c == '\0') {
                throw InputError(At(name, line,
                                    "a NUL byte at column " + std::to_string(lineLength + 1) +
                                        "; a " + what + " is text"));
            }
            if (++lineLength > limits.maxLine) {
                throw InputError(
                    At(name, line,
                       "line longer than " + std::to_string(limits.maxLine) + " characters"));
            }
        }
        if (text.size() + n > limits.maxBytes) {
            throw InputError(name + ": more than the " + std::to_string(limits.maxBytes) +
                             " bytes allowed for a " + what);
        }
        text.append(buffer, n);
    }
    if (in.bad()) throw InputError(name + ": cannot read the " + what);
    return text;
}

}  // namespace vtool
