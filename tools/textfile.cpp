#include "textfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "error.h"

namespace vtool {

namespace {

// Closes the descriptor however the reading ends.
struct Descriptor {
    int fd;
    ~Descriptor() {
        if (fd >= 0) close(fd);
    }
};

std::string Why(int err) {
    return err ? std::string(": ") + std::strerror(err) : std::string();
}

}  // namespace

std::string KindOfFile(unsigned int mode) {
    if (S_ISREG(mode)) return "";
    if (S_ISDIR(mode)) return "a folder";
    if (S_ISFIFO(mode)) return "a FIFO";
    if (S_ISSOCK(mode)) return "a socket";
    if (S_ISCHR(mode)) return "a character device";
    if (S_ISBLK(mode)) return "a block device";
    return "not a regular file";
}

std::string ReadText(const std::filesystem::path& file, const std::string& what,
                     const TextLimits& limits) {
    const std::string name = file.string();
    // The kind is looked at before the file is opened: opening a FIFO waits
    // for a writer, and a socket cannot be opened at all.
    struct stat st;
    if (stat(name.c_str(), &st) != 0) {
        throw InputError(name + ": cannot open the " + what + Why(errno));
    }
    auto refuseKind = [&](const struct stat& s) {
        const std::string kind = KindOfFile(s.st_mode);
        if (kind.empty()) return;
        throw InputError(name + ": is " + kind + "; the " + what + " must be a regular file");
    };
    refuseKind(st);
    if (static_cast<std::size_t>(st.st_size) > limits.maxBytes) {
        throw InputError(name + ": " + std::to_string(st.st_size) + " bytes, more than the " +
                         std::to_string(limits.maxBytes) + " allowed for a " + what);
    }
    // Opened without waiting, in case the name was given to a FIFO since.
    const Descriptor in{open(name.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC)};
    if (in.fd < 0) throw InputError(name + ": cannot open the " + what + Why(errno));
    struct stat opened;
    if (fstat(in.fd, &opened) != 0)
        throw InputError(name + ": cannot read the " + what + Why(errno));
    refuseKind(opened);
    // Read in pieces, checking as we go: a file may still grow while it is
    // read, and a line without end is stopped at the limit.
    std::string text;
    long line = 1;
    std::size_t lineLength = 0;
    char buffer[1 << 16];
    for (;;) {
        const ssize_t got = read(in.fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) throw InputError(name + ": cannot read the " + what + Why(errno));
        if (got == 0) break;
        const std::size_t n = static_cast<std::size_t>(got);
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
    return text;
}

}  // namespace vtool
