#include "files.h"

#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <utility>

#include "error.h"

namespace vtool {

namespace fs = std::filesystem;

namespace {

// What an output path will write to: the file it reaches, links followed;
// where none is there yet, the folder it would be made in and its name (a
// link to nothing makes its target). None when no file can be made there.
std::optional<std::pair<struct stat, std::string>> Target(const std::string& path) {
    fs::path p = path;
    for (int hop = 0; hop < 40; ++hop) {
        struct stat st;
        if (stat(p.c_str(), &st) == 0) return std::make_pair(st, std::string());
        struct stat link;
        if (lstat(p.c_str(), &link) != 0 || !S_ISLNK(link.st_mode)) break;
        std::error_code ec;
        const fs::path to = fs::read_symlink(p, ec);
        if (ec) break;
        p = to.is_absolute() ? to : p.parent_path() / to;
    }
    const std::string name = p.filename().string();
    if (name.empty() || name == "." || name == "..") return std::nullopt;
    struct stat dir;
    if (stat((p.has_parent_path() ? p.parent_path() : fs::path(".")).c_str(), &dir) != 0) {
        return std::nullopt;
    }
    return std::make_pair(dir, name);
}

}  // namespace

void CommandFiles::Input(std::string role, const std::string& path) {
    struct stat st;
    if (path.empty() || stat(path.c_str(), &st) != 0) return;
    inputs_.push_back({std::move(role), path, {st.st_dev, st.st_ino, {}}});
}

void CommandFiles::Output(std::string option, const std::string& path) {
    if (path.empty() || path == "-") return;
    const auto target = Target(path);
    if (!target) return;  // cannot be written: the writing says so
    const struct stat& st = target->first;
    outputs_.push_back({std::move(option), path, {st.st_dev, st.st_ino, target->second}});
}

void CommandFiles::Check() const {
    for (std::size_t i = 0; i < outputs_.size(); ++i) {
        const File& out = outputs_[i];
        for (std::size_t j = 0; j < i; ++j) {
            if (outputs_[j].id == out.id) {
                throw InputError(outputs_[j].role + " " + outputs_[j].path + " and " + out.role +
                                 " " + out.path +
                                 " are the same file: each output needs a file of its own");
            }
        }
        for (const File& in : inputs_) {
            if (in.id == out.id) {
                throw InputError(out.role + " " + out.path + " and " + in.role + " " + in.path +
                                 " are the same file: an output may not overwrite an input");
            }
        }
    }
}

}  // namespace vtool
