// The files one command reads and writes, each with the option that names it.
// Before anything is written, every output is compared with every other
// output and every input by device and inode, so that no output overwrites
// another or an input, whatever links or ".." the paths take.
#pragma once

#include <string>
#include <vector>

namespace vtool {

class CommandFiles {
  public:
    // An input: the file `path` that `role` names ("SCENARIO", "--angles",
    // "the class configuration"). One that does not exist is left out: it is
    // an error of its own later.
    void Input(std::string role, const std::string& path);
    // An output of an option ("--track"); none when empty, and "-" is
    // standard output, which is not a file here.
    void Output(std::string option, const std::string& path);
    // Throws InputError naming both sides of the first collision.
    void Check() const;

  private:
    // A file by device and inode; or, for an output not yet there, its
    // folder by device and inode and its name.
    struct Id {
        unsigned long long device, inode;
        std::string name;
        bool operator==(const Id&) const = default;
    };
    struct File {
        std::string role, path;
        Id id;
    };
    std::vector<File> inputs_, outputs_;
};

}  // namespace vtool
