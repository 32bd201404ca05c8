// What the tests of vessel-host share: the program run as a user runs it, in
// a folder of the test's own, and what it wrote read back.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace program_test {

namespace fs = std::filesystem;

struct Outcome {
    bool exited = false;  // false: killed by a signal
    int status = -1;
    std::string output;  // standard output, and standard error unless kept apart
    std::string errors;  // standard error, when kept apart
};

// A word for the shell, quoted so that it stays one word as it is.
inline std::string Quote(const std::string& s) {
    std::string q = "'";
    for (char c : s) {
        if (c == '\'') {
            q.append("'\\''");
        } else {
            q.push_back(c);
        }
    }
    q.push_back('\'');
    return q;
}

inline std::string Read(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Runs `program` with `args` in the folder `cwd`, with `env` ("NAME=value"
// words) added to its environment; `apart` keeps standard error out of the
// output, in `errors`.
inline Outcome Run(const std::string& program, const std::vector<std::string>& args,
                   const fs::path& cwd, const std::vector<std::string>& env = {},
                   bool apart = false) {
    // Appended piece by piece: GCC 12 warns falsely of "text" + string here.
    std::string cmd = "cd ";
    cmd += Quote(cwd.string());
    cmd += " && ";
    if (!env.empty()) {
        cmd += "env";
        for (const auto& word : env) {
            cmd += ' ';
            cmd += Quote(word);
        }
        cmd += ' ';
    }
    cmd += Quote(program);
    for (const auto& a : args) {
        cmd += ' ';
        cmd += Quote(a);
    }
    const fs::path errors = cwd / "stderr.txt";
    if (apart) {
        cmd += " 2>";
        cmd += Quote(errors.string());
    } else {
        cmd += " 2>&1";
    }
    Outcome o;
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return o;
    char buf[4096];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) o.output.append(buf, n);
    const int st = pclose(p);
    o.exited = WIFEXITED(st);
    o.status = o.exited ? WEXITSTATUS(st) : -1;
    if (apart) {
        o.errors = Read(errors);
        fs::remove(errors);
    }
    return o;
}

// A test with a fresh folder of its own, unique to this run, so that two
// runs of the suite on one machine never meet.
class FolderTest : public ::testing::Test {
  protected:
    fs::path dir;
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "vessel_host_test_XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr) << pattern << ": " << std::strerror(errno);
        dir = pattern;
    }
    void TearDown() override {
        std::error_code ec;
        if (!dir.empty()) fs::remove_all(dir, ec);
    }
};

}  // namespace program_test
