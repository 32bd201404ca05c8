// The file a journal streams its trace to, written with write(2) from a
// buffer of its own: what the buffer holds can still be written out by a
// fatal signal's handler, which may call nothing but write(2).
#pragma once

#include <cstddef>
#include <streambuf>
#include <string>

namespace vhost {

class TraceFile : public std::streambuf {
  public:
    // Opens (creates or truncates) the file; see Error() for a failure.
    explicit TraceFile(const std::string& path);
    ~TraceFile() override;
    TraceFile(const TraceFile&) = delete;
    TraceFile& operator=(const TraceFile&) = delete;

    bool IsOpen() const { return fd_ >= 0; }
    // The errno of the first failure to open or to write; 0 while all is well.
    int Error() const { return error_; }
    // Writes what the buffer holds and closes the file; false when any of
    // the trace did not arrive.
    bool Close();
    // Writes what the buffer holds with write(2) alone, and nothing else:
    // for a fatal signal's handler, or a program that ends in module code.
    void Rescue() noexcept;
    // Then writes these bytes too, likewise.
    void RescueAlso(const char* data, std::size_t size) noexcept;

  protected:
    int_type overflow(int_type c) override;
    std::streamsize xsputn(const char* s, std::streamsize n) override;
    int sync() override;

  private:
    bool Write(const char* data, std::size_t size) noexcept;
    bool Drain() noexcept;  // writes the buffer and empties it
    int fd_ = -1;
    int error_ = 0;
    char buffer_[1 << 16];
};

}  // namespace vhost
