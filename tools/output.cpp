/*
 * Sends finished text to a file or to standard output, and turns a failed open, write or flush
 * into an InputError that carries the option and, where errno was set, the system's reason.
 * WriteOutputs calls WriteOutput for each entry and gathers the messages before it throws.
 * OutputStream opens its file in the constructor, and writes through out() are not checked there,
 * so the caller has to end with Close() to learn whether they arrived.
 */
#include "output.h"

#include <cerrno>
#include <cstring>
#include <iostream>

#include "error.h"

namespace vtool {

namespace {

// " (the system's reason)", or nothing when it gave none.
std::string Reason(int err) {
    return err ? std::string(" (") + std::strerror(err) + ")" : std::string();
}

}  // namespace

void WriteOutput(const std::string& path, const std::string& option, const std::string& what,
                 const std::string& text) {
    const std::string lost = "; " + what + " (" + std::to_string(text.size()) + " bytes) is lost";
    if (path == "-") {
        std::cout.write(text.data(), static_cast<std::streamsize>(text.size()));
        std::cout.flush();
        if (!std::cout) throw InputError(option + " -: cannot write to standard output" + lost);
        return;
    }
    errno = 0;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out)
        throw InputError(option + " " + path + ": cannot open the file" + Reason(errno) + lost);
    errno = 0;
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    out.flush();
    // Saved before close(), which may change errno. The stream's failure state stays set once
    // raised, so the single test after close() covers the write, the flush and the close.
    const int err = errno;
    out.close();
    if (!out)
        throw InputError(option + " " + path + ": cannot write the file" + Reason(err) + lost);
}

void WriteOutputs(const std::vector<Output>& outputs) {
    std::string lost;
    for (const Output& o : outputs) {
        try {
            WriteOutput(o.path, o.option, o.what, o.text);
        } catch (const InputError& e) {
            lost += std::string(lost.empty() ? "" : "\n") + e.what();
        }
    }
    if (!lost.empty()) throw InputError(lost);
}

OutputStream::OutputStream(std::string path, std::string option, std::string what)
    : path_(std::move(path)), option_(std::move(option)), what_(std::move(what)) {
    errno = 0;
    file_.open(path_, std::ios::binary | std::ios::trunc);
    if (!file_) throw InputError(option_ + " " + path_ + ": cannot write the file" + Reason(errno));
}

void OutputStream::Close() {
    errno = 0;
    file_.flush();
    const int err = errno;
    file_.close();
    if (!file_) {
        throw InputError(option_ + " " + path_ + ": cannot write the file" + Reason(err) + "; " +
                         what_ + " is incomplete there");
    }
}

}  // namespace vtool
