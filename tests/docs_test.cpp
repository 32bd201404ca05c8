// Every relative link of the repository's Markdown files resolves: each
// `](target)` that is no web address names a file or folder that exists, and
// each `#anchor` into a Markdown file names one of its headings. Build and
// npm folders are skipped, and so are code (fenced blocks and `spans`).
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct Broken {
    std::string file;  // relative to the root, with '/'
    long line;
    std::string what;
    bool operator==(const Broken&) const = default;
};

std::ostream& operator<<(std::ostream& o, const Broken& b) {
    return o << b.file << ":" << b.line << ": " << b.what;
}

bool IsFence(const std::string& line) {
    const std::size_t at = line.find_first_not_of(' ');
    return at != std::string::npos &&
           (line.compare(at, 3, "```") == 0 || line.compare(at, 3, "~~~") == 0);
}

// The lines of a Markdown file outside its fenced code blocks, by number
// (from 1).
std::vector<std::pair<long, std::string>> ProseLines(const fs::path& file) {
    std::vector<std::pair<long, std::string>> lines;
    std::ifstream in(file);
    std::string line;
    bool code = false;
    for (long n = 1; std::getline(in, line); ++n) {
        if (IsFence(line)) {
            code = !code;
        } else if (!code) {
            lines.emplace_back(n, line);
        }
    }
    return lines;
}

// The anchor that GitHub gives a heading: lower case, a hyphen for each
// space, and only letters, digits, hyphens and underscores kept. Bytes past
// ASCII are kept as the letters of other scripts are; punctuation past ASCII
// would be dropped there, so a heading that is linked to avoids it.
std::string AnchorOf(const std::string& heading) {
    std::string anchor;
    for (const char c : heading) {
        const auto u = static_cast<unsigned char>(c);
        if (u >= 0x80 || std::isalnum(u) || c == '-' || c == '_') {
            anchor += static_cast<char>(u < 0x80 ? std::tolower(u) : u);
        } else if (c == ' ') {
            anchor += '-';
        }
    }
    return anchor;
}

// The anchors of a Markdown file's headings; a repeated one takes -1, -2, ...
std::set<std::string> AnchorsOf(const fs::path& file) {
    std::set<std::string> anchors;
    std::map<std::string, int> seen;
    for (const auto& [n, line] : ProseLines(file)) {
        const std::size_t hashes = line.find_first_not_of('#');
        if (hashes == 0 || hashes > 6 || hashes == std::string::npos || line[hashes] != ' ')
            continue;
        std::string text = line.substr(hashes + 1);
        text.erase(text.find_last_not_of(' ') + 1);
        const std::string anchor = AnchorOf(text);
        const int repeat = seen[anchor]++;
        anchors.insert(repeat == 0 ? anchor : anchor + "-" + std::to_string(repeat));
    }
    return anchors;
}

// The line with its code spans left out.
std::string WithoutCode(const std::string& line) {
    std::string out;
    bool code = false;
    for (const char c : line) {
        if (c == '`') {
            code = !code;
        } else if (!code) {
            out += c;
        }
    }
    return out;
}

// A web address, or any other with a scheme (https:, mailto:).
bool HasScheme(const std::string& target) {
    const std::size_t colon = target.find(':');
    if (colon == std::string::npos || colon == 0 ||
        !std::isalpha(static_cast<unsigned char>(target[0])))
        return false;
    return std::all_of(target.begin(), target.begin() + static_cast<long>(colon), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '.' || c == '-';
    });
}

bool Skipped(const fs::path& name) {
    const std::string n = name.filename().string();
    return n == "build" || n == "node_modules" || (n.size() > 1 && n[0] == '.');
}

// Every Markdown file below the root, build and npm folders and hidden ones
// left out, in order.
std::vector<fs::path> MarkdownFiles(const fs::path& root) {
    std::vector<fs::path> files;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
         ++it) {
        if (it->is_directory() && Skipped(it->path())) {
            it.disable_recursion_pending();
        } else if (it->is_regular_file() && it->path().extension() == ".md") {
            files.push_back(it->path());
        }
    }
    std::sort(files.begin(), files.end());
    return files;
}

struct Scan {
    std::vector<std::string> files;  // relative to the root
    long links = 0;                  // relative links checked
    std::vector<Broken> broken;
};

Scan ScanLinks(const fs::path& root) {
    Scan scan;
    std::map<fs::path, std::set<std::string>> anchors;
    auto anchorsOf = [&anchors](const fs::path& file) -> const std::set<std::string>& {
        auto it = anchors.find(file);
        if (it == anchors.end()) it = anchors.emplace(file, AnchorsOf(file)).first;
        return it->second;
    };
    for (const fs::path& file : MarkdownFiles(root)) {
        const std::string name = file.lexically_relative(root).generic_string();
        scan.files.push_back(name);
        for (const auto& [n, line] : ProseLines(file)) {
            const std::string text = WithoutCode(line);
            for (std::size_t at = text.find("]("); at != std::string::npos;
                 at = text.find("](", at + 2)) {
                const std::size_t end = text.find(')', at + 2);
                std::string target =
                    text.substr(at + 2, end == std::string::npos ? end : end - at - 2);
                target = target.substr(0, target.find(' '));  // a title after it
                if (target.size() > 1 && target.front() == '<' && target.back() == '>') {
                    target = target.substr(1, target.size() - 2);
                }
                if (HasScheme(target)) continue;
                ++scan.links;
                const std::size_t hash = target.find('#');
                const std::string path = target.substr(0, hash);
                const std::string anchor = hash == std::string::npos ? "" : target.substr(hash + 1);
                if (path.empty() && anchor.empty()) {
                    scan.broken.push_back({name, n, "an empty link"});
                    continue;
                }
                const fs::path to = path.empty()     ? file
                                    : path[0] == '/' ? root / path.substr(1)
                                                     : file.parent_path() / path;
                if (!fs::exists(to)) {
                    scan.broken.push_back({name, n, "no such file: " + path});
                } else if (!anchor.empty() && to.extension() == ".md" &&
                           anchorsOf(fs::canonical(to)).count(anchor) == 0) {
                    scan.broken.push_back(
                        {name, n,
                         "no heading for #" + anchor + " in " + (path.empty() ? name : path)});
                }
            }
        }
    }
    return scan;
}

TEST(Docs, EveryRelativeLinkOfTheRepositoryResolves) {
    const Scan scan = ScanLinks(SOURCE_DIR);
    for (const Broken& b : scan.broken) ADD_FAILURE() << b;
    // It read the landing page and the manual behind it, and found links there.
    EXPECT_NE(std::find(scan.files.begin(), scan.files.end(), "README.md"), scan.files.end());
    EXPECT_TRUE(std::any_of(scan.files.begin(), scan.files.end(),
                            [](const std::string& f) { return f.rfind("docs/", 0) == 0; }));
    EXPECT_GT(scan.links, 0);
}

class DocsFolder : public ::testing::Test {
  protected:
    fs::path dir;
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "docs_test_XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr) << pattern << ": " << std::strerror(errno);
        dir = pattern;
    }
    void TearDown() override {
        std::error_code ec;
        if (!dir.empty()) fs::remove_all(dir, ec);
    }
    void Write(const fs::path& file, const std::string& text) {
        fs::create_directories((dir / file).parent_path());
        std::ofstream(dir / file) << text;
    }
};

// Each link that does not resolve is named with its file and line, and
// nothing else is: not web addresses, code, or what build and npm folders
// hold.
TEST_F(DocsFolder, NamesEachBrokenLinkByFileAndLine) {
    Write("README.md",
          "# The project\n"
          "See [the guide](docs/guide.md), [its start](docs/guide.md#getting-started)\n"
          "and [what is gone](docs/gone.md).\n"
          "[A heading that is not there](docs/guide.md#no-such-heading), [here](#the-project),\n"
          "[the second](docs/guide.md#notes-1), [a folder](docs), [a picture](docs/a.svg),\n"
          "[the web](https://example.org/missing.md), [mail](mailto:a@example.org),\n"
          "`[code](nowhere.md)` and [a title](docs/guide.md \"The guide\").\n"
          "```\n"
          "[in a block](nowhere.md)\n"
          "```\n"
          "[not here](#nowhere)\n");
    Write("docs/guide.md",
          "# Getting started\n"
          "## Notes\n"
          "## Notes\n"
          "## `vessel-host run`: one's own\n"
          "Back to [the start](../README.md#the-project), [run](#vessel-host-run-ones-own),\n"
          "[up](../nothing/README.md).\n");
    Write("docs/a.svg", "<svg/>\n");
    Write("build/notes.md", "[broken](nowhere.md)\n");
    Write("tools/node_modules/pkg/README.md", "[broken](nowhere.md)\n");

    const Scan scan = ScanLinks(dir);
    EXPECT_EQ(scan.files, (std::vector<std::string>{"README.md", "docs/guide.md"}));
    EXPECT_EQ(scan.broken, (std::vector<Broken>{
                               {"README.md", 3, "no such file: docs/gone.md"},
                               {"README.md", 4, "no heading for #no-such-heading in docs/guide.md"},
                               {"README.md", 11, "no heading for #nowhere in README.md"},
                               {"docs/guide.md", 6, "no such file: ../nothing/README.md"},
                           }));
    EXPECT_EQ(scan.links, 13);
}

}  // namespace
