// Reading an input file of the program with bounds: a file, a link to a
// device or a pipe is read only as far as its limits allow, so that no input
// can make the program take more memory than a sound file would.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>

namespace vtool {

struct TextLimits {
    std::size_t maxBytes;  // the whole file
    std::size_t maxLine;   // one line, without its line end
};

// The whole text of `file`. Throws InputError naming the file (and the line
// where one is at fault) when it cannot be opened, is a folder, is larger
// than the limits allow or holds a NUL byte. `what` names the file's kind in
// messages ("scenario", "class configuration").
std::string ReadText(const std::filesystem::path& file, const std::string& what,
                     const TextLimits& limits);

}  // namespace vtool
