/*
 * Gathers trace text in a buffer and writes it to a file descriptor in order. Text stays in the
 * buffer until more arrives than fits, or until a sync or Close; Drain then empties it through
 * Write. The first failure is kept in error_ and stops later drains, so nothing is written after a
 * gap.
 */
#include "trace_file.h"

#include <cerrno>
#include <cstring>

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#define write _write
#define close _close
#else
#include <fcntl.h>
#include <unistd.h>
#endif

namespace vhost {

TraceFile::TraceFile(const std::string& path) {
#if defined(_WIN32)
    fd_ = _open(path.c_str(), _O_WRONLY | _O_CREAT | _O_TRUNC | _O_BINARY, 0666);
#else
    fd_ = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
#endif
    if (fd_ < 0) error_ = errno;
    setp(buffer_, buffer_ + sizeof buffer_);
}

TraceFile::~TraceFile() {
    Close();
}

bool TraceFile::Write(const char* data, std::size_t size) noexcept {
    while (size > 0) {
        const auto n = write(fd_, data, static_cast<unsigned>(size));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (!error_) error_ = n < 0 ? errno : EIO;
            return false;
        }
        // One write may take only part of the data; the loop goes on with the rest.
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

bool TraceFile::Drain() noexcept {
    const std::size_t n = static_cast<std::size_t>(pptr() - pbase());
    // Resetting the pointers leaves the bytes in place for Write, and the buffer counts as empty
    // even when writing fails.
    setp(buffer_, buffer_ + sizeof buffer_);
    if (fd_ < 0 || error_) return false;
    return Write(buffer_, n);
}

TraceFile::int_type TraceFile::overflow(int_type c) {
    if (!Drain()) return traits_type::eof();
    if (!traits_type::eq_int_type(c, traits_type::eof())) {
        *pptr() = traits_type::to_char_type(c);
        pbump(1);
    }
    // An eof argument asks only for a flush; not_eof keeps that success from looking like a
    // failure.
    return traits_type::not_eof(c);
}

std::streamsize TraceFile::xsputn(const char* s, std::streamsize n) {
    const std::size_t size = static_cast<std::size_t>(n);
    if (size <= static_cast<std::size_t>(epptr() - pptr())) {
        std::memcpy(pptr(), s, size);
        pbump(static_cast<int>(size));
        return n;
    }
    // A text longer than the room left: the buffer first, then the text.
    if (!Drain()) return 0;
    // With 65,500 of 65,536 bytes used, a 100-byte text drains the buffer and then starts it
    // afresh.
    if (size < sizeof buffer_) {
        std::memcpy(pptr(), s, size);
        pbump(static_cast<int>(size));
        return n;
    }
    return Write(s, size) ? n : 0;
}

int TraceFile::sync() {
    return Drain() ? 0 : -1;
}

bool TraceFile::Close() {
    if (fd_ < 0) return error_ == 0;
    Drain();
    if (close(fd_) != 0 && !error_) error_ = errno;
    // Makes a second Close, such as the destructor's, merely repeat the result.
    fd_ = -1;
    return error_ == 0;
}

void TraceFile::Rescue() noexcept {
    if (fd_ < 0 || error_) return;
    const std::size_t n = static_cast<std::size_t>(pptr() - pbase());
    // Emptied only after success, so a later Drain does not write the same bytes twice.
    if (n > 0 && Write(buffer_, n)) setp(buffer_, buffer_ + sizeof buffer_);
}

void TraceFile::RescueAlso(const char* data, std::size_t size) noexcept {
    if (fd_ < 0 || error_ || !data) return;
    Write(data, size);
}

}  // namespace vhost
