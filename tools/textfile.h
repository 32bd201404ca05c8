// Reading an input file of the program with bounds: only a regular file is
// read, never a FIFO, a socket or a device, which could block the program or
// feed it without end; a file is read only as far as its limits allow, so
// that no input can make the program take more memory than a sound file
// would.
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
// where one is at fault) when it cannot be opened, is not a regular file (a
// folder, a FIFO, a socket or a device, named as such), is larger than the
// limits allow or holds a NUL byte. `what` names the file's kind in messages
// ("scenario", "class configuration").
std::string ReadText(const std::filesystem::path& file, const std::string& what,
                     const TextLimits& limits);

// What kind of file a status describes, for messages: "a FIFO", "a socket",
// "a character device", ...; empty for a regular file.
std::string KindOfFile(unsigned int mode);

}  // namespace vtool
