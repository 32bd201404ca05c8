// The scenario reader's bounds: what it counts of a text before parsing it
// is never less than what the TOML parser then makes of it, and a text past
// a bound is refused, before it is parsed, with the line where it was passed.
#include <gtest/gtest.h>

#include <toml++/toml.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <sstream>
#include <string>

#include "error.h"
#include "scenario.h"

namespace fs = std::filesystem;

namespace {

struct Made {
    std::size_t nodes = 0;
    std::size_t depth = 0;
};

// The nodes of a parsed document and how deep they nest (the root at 0).
void Walk(const toml::node& node, std::size_t depth, Made& made) {
    ++made.nodes;
    made.depth = std::max(made.depth, depth);
    if (const auto* t = node.as_table()) {
        for (const auto& [key, child] : *t) Walk(child, depth + 1, made);
    } else if (const auto* a = node.as_array()) {
        for (const auto& child : *a) Walk(child, depth + 1, made);
    }
}

std::string Read(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string Repeat(const std::string& s, std::size_t n) {
    // By doubling: the texts at the bounds are millions of pieces long.
    std::string out;
    out.reserve(s.size() * n);
    for (std::string piece = s; n > 0; n >>= 1, piece += piece) {
        if (n & 1) out += piece;
    }
    return out;
}

}  // namespace

TEST(ScenarioBounds, TheCountIsNeverBelowWhatTheParserMakes) {
    std::vector<std::pair<std::string, std::string>> documents = {
        {"dotted keys", "a.b.c = 1\nx.y = 2\nx.z = 3\n"},
        {"headers and arrays of tables",
         "[a.b]\nc = 1\n[[d.e]]\nf = [1, [2, 3], {g = 4}]\n[[d.e]]\n[[d.e.h]]\n"},
        {"structure inside strings",
         "s = \"[{.,=}]\"\nt = 'a.b,c'\nu = \"\"\"\nx = [1,\n\"\"\"\nv = '''\n[x.y]\n'''\nw = 1\n"},
        {"comments", "a = [1, # ], x.y = {\n 2]\n# [x.y.z]\nb = {c = 1} # d.e = 2\n"},
        {"quoted keys", "\"a.b\".c = 1\n'd'.\"e\" = 2\n[\"f.g\".h]\ni = 3\n[ j . 'k' ]\nl = 4\n"},
        {"numbers and dates",
         "a = 1.5\nb = 1979-05-27T07:32:00.999Z\nc = [1.0, 2.5e3, inf, 07:32:00.5]\n3.14 = "
         "'pi'\n"},
        {"empty arrays and tables", "a = []\nb = {}\nc = [[], [{}], {}]\n[d]\n[e]\n"},
        {"escaped quotes", "a = \"x\\\"y.z\"\nb.c = \"\\\\\"\nd = 'e\\'\nf.g = 1\n"},
        {"quotes closing multi-line strings",
         "a = \"\"\"x\"\"\"\"\"\nb = '''y''''\nc.d = \"\"\"\\\n  z\"\"\"\ne.f = 1\n"},
        {"nesting", "a = [[[[1]]], [[2, [3]]]]\n[b.c.d]\ne.f.g = {h.i = [1, {j.k = 2}]}\n"},
        {"a multi-line array of inline tables",
         "[[v]]\nname = 'a'\nlist = [\n  { x.y = [1, 2], z = 3 },\n  { w = {} },\n]\n"},
        {"line ends of Windows", "a.b = 1\r\n[c]\r\nd = [1,\r\n2]\r\n"},
    };
    for (const char* dir : {EXAMPLES_DIR, FUZZ_CORPUS_DIR}) {
        for (const auto& e : fs::directory_iterator(dir)) {
            if (e.path().extension() == ".toml") {
                documents.emplace_back(e.path().filename().string(), Read(e.path()));
            }
        }
    }
    for (const auto& [what, text] : documents) {
        SCOPED_TRACE(what);
        toml::table root;
        ASSERT_NO_THROW(root = toml::parse(text)) << text;
        Made made;
        Walk(root, 0, made);
        const vtool::ScenarioShape shape = vtool::MeasureScenario(text);
        EXPECT_GE(shape.parts, made.nodes) << text;
        EXPECT_GE(shape.depth, made.depth) << text;
        // An upper bound close enough that a real scenario is far within it.
        EXPECT_LE(shape.parts, 2 * made.nodes + 2) << text;
    }
}

// Each shape at its bound is read on (to what the scenario then holds), and
// one part or one level past it is refused with the line.
TEST(ScenarioBounds, AShapePastABoundIsRefusedBeforeItIsParsed) {
    const std::string vessel = "[[vessel]]\nname = \"v{}\"\nclass = \"c\"\n";
    auto vessels = [&](std::size_t n) {
        std::string text;
        for (std::size_t i = 0; i < n; ++i) {
            text += "[[vessel]]\nname = \"v";
            text += std::to_string(i);
            text += "\"\nclass = \"c\"\n";
        }
        return text;
    };
    const struct {
        const char* what;
        std::string text;
        std::string read;  // what the reader says at the bound: empty, no error
    } shapes[] = {
        {"dotted keys, each line other tables",
         [] {
             std::string t;
             for (int i = 0; i < 50; ++i) {
                 t += 'a';
                 t += std::to_string(i);
                 t += Repeat(".b", 200);
                 t += "=1\n";
             }
             return t;
         }(),
         R"(unknown key "a0" in the scenario)"},
        {"nested arrays", "x = " + Repeat("[", 100) + Repeat("]", 100) + "\n" + vessel,
         R"(unknown key "x" in the scenario)"},
        {"nested inline tables", "x = " + Repeat("{a = ", 100) + "1" + Repeat("}", 100) + "\n",
         R"(unknown key "x" in the scenario)"},
        {"a long array", "x = [" + Repeat("1, ", 10000) + "]\n", R"(unknown key "x")"},
        {"a deep header", "[" + Repeat("a.", 150) + "b]\nc.d = 1\n", R"(unknown key "a")"},
        {"many vessels", vessels(2000), ""},
    };
    for (const auto& s : shapes) {
        SCOPED_TRACE(s.what);
        const vtool::ScenarioShape shape = vtool::MeasureScenario(s.text);
        ASSERT_GT(shape.parts, 1u);
        auto read = [&](const vtool::ScenarioBounds& bounds) -> std::string {
            try {
                vtool::ParseScenario(s.text, "big.toml", bounds);
            } catch (const vtool::InputError& e) {
                return e.what();
            }
            return "";
        };
        const std::string at = read({shape.parts, shape.depth});
        if (s.read.empty()) {
            EXPECT_EQ(at, "");
        } else {
            EXPECT_TRUE(std::regex_search(at, std::regex(s.read))) << at;
        }
        EXPECT_TRUE(std::regex_search(
            read({shape.parts - 1, shape.depth}),
            std::regex("^big\\.toml:\\d+: more than the " + std::to_string(shape.parts - 1) +
                       " keys, tables, values and array elements a scenario may hold$")));
        EXPECT_TRUE(std::regex_search(read({shape.parts, shape.depth - 1}),
                                      std::regex("^big\\.toml:\\d+: tables and arrays nested more "
                                                 "than " +
                                                 std::to_string(shape.depth - 1) + " deep$")));
    }
    // The line given is the one where the bound was passed.
    const std::string text = vessels(10) + "x = [1, 2, 3]\n";
    try {
        vtool::ParseScenario(text, "big.toml", {vtool::MeasureScenario(vessels(10)).parts + 1});
        ADD_FAILURE() << "accepted";
    } catch (const vtool::InputError& e) {
        EXPECT_EQ(std::string(e.what()).rfind("big.toml:31: more than", 0), 0u) << e.what();
    }
}

// The program's own bounds: keys of 2,000 parts are refused at the first,
// many keys of 200 parts where they pass the count, and nesting one past the
// depth is measured as such.
TEST(ScenarioBounds, TheDefaultBoundsHold) {
    const vtool::ScenarioBounds bounds;
    auto refusal = [](const std::string& text) -> std::string {
        try {
            vtool::ParseScenario(text, "big.toml");
        } catch (const vtool::InputError& e) {
            return e.what();
        }
        return "accepted";
    };
    auto dotted = [](int lines, int parts) {
        std::string t;
        for (int i = 0; i < lines; ++i) {
            t += 'a';
            t += std::to_string(i);
            t += Repeat(".b", parts - 1);
            t += " = 1\n";
        }
        return t;
    };
    EXPECT_EQ(refusal(dotted(2000, 2000)), "big.toml:1: tables and arrays nested more than " +
                                               std::to_string(bounds.depth) + " deep");
    // 200 parts a line: the root and the last line's pass the bound.
    const int lines = static_cast<int>(bounds.parts / 200);
    EXPECT_EQ(refusal(dotted(lines, 200)),
              "big.toml:" + std::to_string(lines) + ": more than the " +
                  std::to_string(bounds.parts) +
                  " keys, tables, values and array elements a scenario may hold");
    const std::string deep =
        "x = " + Repeat("[", bounds.depth - 1) + Repeat("]", bounds.depth - 1) + "\n";
    EXPECT_EQ(vtool::MeasureScenario(deep).depth, bounds.depth);
    EXPECT_GT(vtool::MeasureScenario(Repeat("a.", bounds.depth) + "b = 1\n").depth, bounds.depth);
}
