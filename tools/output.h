// Writing the program's outputs: every byte is flushed and checked before the
// output is reported written; a full disk or a closed pipe is an error that
// says what was lost, never a success.
#pragma once

#include <fstream>
#include <string>
#include <vector>

namespace vtool {

// Writes one output whole: `path` ("-": standard output) given by `option`,
// holding `what` ("the CSV"). Throws InputError naming the option, the file,
// the system's reason and how many bytes are lost.
void WriteOutput(const std::string& path, const std::string& option, const std::string& what,
                 const std::string& text);

// One output of several: where it goes, the option that named it, what it
// holds, and its text.
struct Output {
    std::string path, option, what, text;
};

// Writes every output, each tried even when one before it failed; throws one
// InputError that names each that failed, a line each.
void WriteOutputs(const std::vector<Output>& outputs);

// An output written as a run goes (a track). Opened at once, so that a file
// that cannot be written fails before a long run rather than after it.
class OutputStream {
  public:
    // Throws InputError when the file cannot be opened.
    OutputStream(std::string path, std::string option, std::string what);
    std::ostream& out() { return file_; }
    // Flushes and closes the file; throws InputError unless all of it arrived.
    void Close();

  private:
    std::string path_, option_, what_;
    std::ofstream file_;
};

}  // namespace vtool
