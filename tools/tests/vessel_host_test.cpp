// vessel-host run as a user runs it: its output, its journal, its CSV, and
// what it says about bad input.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <numbers>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "airframe.h"
#include "program.h"

namespace fs = std::filesystem;
using namespace std::string_literals;

namespace {

using program_test::Outcome;
using program_test::Quote;
using program_test::Read;

// Creates the parent folder first, since an ofstream does not make missing folders. A folder that
// is already there is no error, and an existing file is replaced. Binary mode keeps the bytes as
// given, which the cases with a NUL or a lone 0xE9 byte depend on.
void Write(const fs::path& file, const std::string& text) {
    fs::create_directories(file.parent_path());
    // The stream is a temporary, so it is flushed and closed at the end of the statement. The
    // program that runs next reads a complete file.
    std::ofstream(file, std::ios::binary) << text;
}

// A fresh folder of its own per test, in which the program runs.
class VesselHost : public program_test::FolderTest {
  protected:
    // Runs the program in the test's folder; `apart` keeps standard error
    // out of the output.
    Outcome Run(const std::vector<std::string>& args, bool apart = false) const {
        // The empty braces add nothing to the environment; the test that sets TEST_REENTRY calls
        // program_test::Run directly for that reason. Because `dir` is the working folder, a
        // relative path among the arguments, such as "old.txt" or "cfg", is found inside the
        // test's own folder.
        return program_test::Run(VESSEL_HOST, args, dir, {}, apart);
    }
};

// The path turns into a std::string on return, which compiles because paths hold plain char on
// POSIX systems. EXAMPLES_DIR comes from the build.
std::string Scenario() {
    return fs::path(EXAMPLES_DIR) / "default.toml";
}

// The row of a table whose first cell is `name`, split into cells.
std::vector<std::string> Row(const std::string& output, const std::string& header,
                             const std::string& name) {
    // The header is matched as text, spaces included, so callers must write it at the width the
    // table has. The first column is as wide as its longest entry plus two: with "tavrin_qel" (10
    // letters) the header reads "vessel" and six spaces, while with names no longer than "vessel"
    // it reads "vessel" and two.
    const auto at = output.find(header);
    if (at == std::string::npos) return {};
    std::istringstream in(output.substr(at));
    for (std::string line; std::getline(in, line);) {
        // A blank line ends the table. Stopping there keeps a vessel's row in a later table from
        // being taken for a row of this one.
        if (line.empty()) break;
        // The test is for a line that starts with the name and two spaces. Without the spaces
        // "tavrin" would also match the row of "tavrin_qel", which stands above it.
        if (line.rfind(name + "  ", 0) != 0) continue;
        std::vector<std::string> cells;
        // Cells are separated by two or more spaces, so a single space stays inside its cell:
        // "TAVATTCH (child)" is one cell and so is a position "x, y, z". The -1 below asks the
        // iterator for the text between the matches rather than the matches themselves.
        static const std::regex gap("  +");
        for (std::sregex_token_iterator i(line.begin(), line.end(), gap, -1), e; i != e; ++i) {
            cells.push_back(*i);
        }
        return cells;
    }
    // An empty vector means that the header or the row is missing. Callers that go on to index the
    // row use at(), which then throws and fails the test instead of reading past the end.
    return {};
}

// Reads the whole of `s` as a number, independent of the locale. Text left over after the number,
// or no number at all, fails the running test, but the function still returns (0 if nothing could
// be read), because a fatal assertion cannot be used in a function that returns a value. It also
// reads "nan", "inf" and "-0", which the tests of odd angles need.
double Parse(const std::string& s) {
    double x = 0;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), x);
    EXPECT_TRUE(ec == std::errc() && p == s.data() + s.size()) << s;
    return x;
}

}  // namespace

// Compares one run with itself in three places: the account of the steps, the three closing
// tables, and the journal written by --trace. The tables are checked against values worked out
// here from the starting state, so an error in the flight and an error in the printing both show.
TEST_F(VesselHost, DefaultScenarioSplitsTheStackAndReports) {
    const fs::path trace = dir / "trace.jsonl";
    const Outcome r = Run({"run", Scenario(), "--trace", trace.string()});
    // A program killed by a signal has no exit status worth comparing, so this comes first. Both
    // checks are fatal because the rest reads the output.
    ASSERT_TRUE(r.exited);
    ASSERT_EQ(r.status, 0) << r.output;
    // The trailing newline is part of the text looked for, so a fourth vessel added to the split
    // would fail here.
    EXPECT_NE(r.output.find("stack split into tavrin_qel, tavrin_dov, tavrin\n"), std::string::npos)
        << r.output;
    EXPECT_NE(r.output.find("step 3: tavrin_dov consumed key 2 (press)"), std::string::npos);
    // The press of key 2 is consumed and its release is not, so the two lines together show that
    // the direction of a key reaches the module along with its code.
    EXPECT_NE(r.output.find("step 3: tavrin_dov left key 2 (release) to the host"),
              std::string::npos);
    EXPECT_NE(r.output.find("step 4: tavrin is a plain vessel: key 3 (press) left to the host"),
              std::string::npos);
    EXPECT_NE(r.output.find("unloaded tavrin_tmp\n"), std::string::npos);
    EXPECT_NE(r.output.find("unloaded tavrin_dov\n"), std::string::npos);
    std::istringstream lines(r.output);
    for (std::string line; std::getline(lines, line);) {
        // Lines holding the trace's path are left out of the 80-column limit, since the length of
        // the temporary folder's name is not under the program's control.
        if (line.find(trace.string()) == std::string::npos) {
            EXPECT_LE(line.size(), 80u) << line;
        }
    }

    // The stack lay at (6771000, 0, 0) unrotated, moving at 7672.6 m/s along
    // y: its parts along its z axis, each flown for 5 steps of 0.1 s. Over
    // 0.5 s, r0 + v0 t + a0 t^2 / 2 with a0 = -mu r0 / |r0|^3 is within a
    // millimetre of the orbit.
    const std::string who = "vessel      class", where = "vessel      position",
                      what = "vessel      size";
    // One row per vessel of the split. `z` is the offset in metres along the stack's axis, used in
    // the arithmetic below; the sizes and masses are kept as text because they are compared with
    // the table's cells letter by letter, so a change in number formatting fails too. A "-" is
    // what the table prints for a vessel with no attachment points.
    const struct {
        const char* name;
        const char* module;
        double z;
        const char* size;
        const char* mass;
        const char* points;
        const char* meshes;
    } rows[] = {
        {"tavrin_qel", "(host)", -6, "4", "2500", "-", "tavrin_qel"},
        {"tavrin_dov", "tavrin_dov", 0, "5", "3000", "TAVATTCH (child)", "tavrin_dov"},
        {"tavrin", "(host)", 10, "12", "24000", "TAVATTCH (parent)", "tavrin"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // The cells are vessel, class, module and state. The name appears twice because the split
        // names each vessel after its class.
        EXPECT_EQ(Row(r.output, who, row.name),
                  (std::vector<std::string>{row.name, row.name, row.module, "flight"}));
        const std::vector<std::string> cells = Row(r.output, where, row.name);
        ASSERT_EQ(cells.size(), 4u);
        double p[3] = {};
        // The position is a single cell of three numbers with a comma and one space between them.
        // The check on the count is fatal, as the sums below would otherwise use zeros.
        ASSERT_EQ(std::sscanf(cells[1].c_str(), "%lf, %lf, %lf", &p[0], &p[1], &p[2]), 3)
            << cells[1];
        // The distance from the centre includes the vessel's offset, so `k` = mu / r0^3 differs
        // slightly from row to row. For tavrin_dov, k is about 1.284e-6 per second squared, and k
        // t^2 / 2 at 0.5 s is 1.605e-7: x falls by about 1.09 m, from 6771000 to 6770998.91, while
        // y grows to 3836.3 m.
        const double t = 0.5, r0 = std::hypot(6771000.0, row.z);
        const double k = 3.986004418e14 / (r0 * r0 * r0);
        EXPECT_NEAR(p[0], 6771000.0 * (1 - k * t * t / 2), 0.01);
        // The curve of the orbit takes only about 0.2 mm off y in half a second (v0 k t^3 / 6),
        // far inside the tolerance, so the straight-line term is enough.
        EXPECT_NEAR(p[1], 7672.6 * t, 0.01);
        EXPECT_NEAR(p[2], row.z * (1 - k * t * t / 2), 0.01);
        // The altitude above the radius (of the position as the table rounds
        // it, to 10 digits), and the speed that the orbit's energy gives
        // there, v^2 = v0^2 + 2 mu (1/r - 1/r0): the body does not turn, so
        // relative to the air is inertial.
        const double d = std::hypot(p[0], p[1], p[2]), mu = 3.986004418e14;
        // Ten digits of a number near 6.77 million leave three decimals, so the position read back
        // from the table is good to about half a millimetre. The tolerance of 2 mm covers that
        // rounding.
        EXPECT_NEAR(Parse(cells[2]), d - 6371000.0, 2e-3);
        EXPECT_NEAR(Parse(cells[3]), std::sqrt(7672.6 * 7672.6 + 2 * mu * (1 / d - 1 / r0)), 1e-5);
        EXPECT_EQ(
            Row(r.output, what, row.name),
            (std::vector<std::string>{row.name, row.size, row.mass, row.points, "-", row.meshes}));
    }
    // The same header found the three rows above, so an empty result here means that the row is
    // absent and not that the header changed.
    EXPECT_TRUE(Row(r.output, who, "stack").empty()) << "the stack outlived its split";

    // The journal: the creations in order, every object freed, both modules
    // unloaded at the very end, before the final entry.
    std::vector<nlohmann::json> journal;
    // The journal holds one JSON object per line. A line that does not parse throws, which
    // googletest reports as a failure of the test.
    std::istringstream in(Read(trace));
    for (std::string line; std::getline(in, line);) journal.push_back(nlohmann::json::parse(line));
    ASSERT_FALSE(journal.empty());
    std::vector<std::string> created, freed;
    int inits = 0, exits = 0;
    for (const auto& e : journal) {
        // For creations and for freed libraries only entries of kind "host" count, whose first
        // argument is the name. The two counts after them go by the operation alone.
        if (e["kind"] == "host" && e["op"] == "CreateVessel") created.push_back(e["args"][0]);
        if (e["kind"] == "host" && e["op"] == "FreeLibrary") freed.push_back(e["args"][0]);
        if (e["op"] == "ovcInit") ++inits;
        if (e["op"] == "ovcExit") ++exits;
    }
    // The whole list is compared, so both the order and the absence of a further creation are
    // checked. The stack comes first because its module makes the other three out of it.
    EXPECT_EQ(created, (std::vector<std::string>{"stack", "tavrin_qel", "tavrin_dov", "tavrin"}));
    EXPECT_EQ(inits, 2);
    EXPECT_EQ(exits, 2);
    // Guards the subtractions below: size() is unsigned, and size() - 3 on a shorter journal would
    // wrap round to a huge index.
    ASSERT_GE(journal.size(), 3u);
    EXPECT_EQ(journal[journal.size() - 3]["op"], "FreeLibrary");
    EXPECT_EQ(journal[journal.size() - 2]["op"], "FreeLibrary");
    EXPECT_EQ(journal.back()["op"], "EndOfJournal");
    // Two libraries freed in all, and both found in the last places before EndOfJournal, means
    // that none was freed earlier in the run.
    EXPECT_EQ(freed.size(), 2u);
}

// What the host answers and does follows the options.
TEST_F(VesselHost, HostOptionsReachTheModules) {
    // A scenario with a single vessel of the class tavrin_dov and nothing to split. The number of
    // AddMesh calls then depends on that one vessel alone.
    const std::string dov = "[[vessel]]\nname = \"d\"\nclass = \"tavrin_dov\"\n";
    // Several rows come in pairs that differ in the option only, so that the option is shown to be
    // the cause: SetPitchMomentScale appears with flight model 1 and not with 0, and AddMesh is
    // called twice with --set-class-caps-twice and once without it. A row whose `field` is null
    // only counts entries, and its `value` is not looked at.
    const struct {
        std::vector<std::string> options;
        std::string scenario;  // empty: the default scenario
        const char* op;        // a journal operation
        int count;             // how many entries of it the run shows; -1: one or more
        const char* field;     // a JSON pointer into each of them, or null
        nlohmann::json value;  // what that field holds
    } cases[] = {
        {{"--flight-model", "1"}, "", "SetPitchMomentScale", -1, nullptr, {}},
        {{"--flight-model", "0"}, "", "SetPitchMomentScale", 0, nullptr, {}},
        {{"--flight-model", "-3"}, "", "ovcInit", -1, "/args/1", -3},
        {{"--delete", "end-of-step"}, "", "oapiDeleteVessel", -1, nullptr, {}},
        {{"--date2int", "7"}, "", "Date2Int", -1, "/result", 7},
        {{"--date2int", "7"}, "", "GetModuleVersion", 2, "/result", 7},
        {{"--null-key-state"}, "", "clbkConsumeBufferedKey", 2, "/args/2", nullptr},
        {{}, "", "clbkConsumeBufferedKey", 2, "/args/2", "keyState"},
        {{"--set-class-caps-twice"}, "", "clbkSetClassCaps", 3, nullptr, {}},
        {{"--set-class-caps-twice"}, dov, "AddMesh", 2, nullptr, {}},
        {{}, dov, "AddMesh", 1, nullptr, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE((c.options.empty() ? std::string("no option") : c.options[0]) + " " + c.op);
        // Each case writes its journal to the same name, and it is read before the next case runs.
        // The counts below hold for one run alone because the program starts the file afresh.
        const fs::path trace = dir / "trace.jsonl";
        std::string scenario = Scenario();
        if (!c.scenario.empty()) {
            scenario = (dir / "own.toml").string();
            Write(scenario, c.scenario);
        }
        std::vector<std::string> args = {"run", scenario, "--trace", trace.string()};
        // The options of the case go after the scenario and the trace, as a user would add them.
        args.insert(args.end(), c.options.begin(), c.options.end());
        const Outcome r = Run(args);
        ASSERT_EQ(r.status, 0) << r.output;
        // The scenario with the single vessel has no stack, so the line about the split is
        // expected of the default one only.
        if (c.scenario.empty()) {
            EXPECT_NE(r.output.find("stack split into tavrin_qel, tavrin_dov, tavrin"),
                      std::string::npos);
        }
        int count = 0;
        std::istringstream in(Read(trace));
        for (std::string line; std::getline(in, line);) {
            const nlohmann::json e = nlohmann::json::parse(line);
            // Other operations are passed over, but their lines have been parsed all the same, so
            // a malformed entry anywhere in the journal fails the case.
            if (e["op"] != c.op) continue;
            ++count;
            if (c.field) {
                // at() throws when the pointer leads nowhere. That matters for the
                // --null-key-state row, which expects a null: a journal entry with its third
                // argument missing altogether fails instead of passing as null.
                EXPECT_EQ(e.at(nlohmann::json::json_pointer(c.field)), c.value) << line;
            }
        }
        // A count of -1 asks for at least one entry, for calls whose number is not fixed by the
        // case. A count of 0, as for flight model 0, is an exact demand that the call is absent.
        if (c.count < 0) {
            EXPECT_GT(count, 0);
        } else {
            EXPECT_EQ(count, c.count);
        }
    }
}

// A key is given as vessel:step:code with an optional direction, and the first option shows that
// press is the default. The three lines are looked for as one piece of text, so they must follow
// each other in the order of the options. Code 258 is 256 + 2: cut down to a byte it would be key
// 2, which this vessel consumes, so its being left to the host shows that the code arrives whole.
TEST_F(VesselHost, KeysFromTheCommandLine) {
    const Outcome r = Run({"run", Scenario(), "--key", "tavrin_dov:5:2", "--key",
                           "tavrin_dov:5:258:press", "--key", "tavrin_dov:5:2:release"});
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("step 5: tavrin_dov consumed key 2 (press)\n"
                            "  step 5: tavrin_dov left key 258 (press) to the host\n"
                            "  step 5: tavrin_dov left key 2 (release) to the host\n"),
              std::string::npos)
        << r.output;
}

// Every row of the CSV holds the angle, exactly the radians the module was
// handed, and exactly what LiftCoeff gives for them.
TEST_F(VesselHost, LiftCsvMatchesLiftCoeff) {
    // Both modules are held to the same LiftCoeff and the same table of values. The CSV and the
    // plot are written over on the second round.
    for (const char* module : {"tavrin_tmp", "tavrin_dov"}) {
        SCOPED_TRACE(module);
        const fs::path csv = dir / "lift.csv", svg = dir / "lift.svg";
        const Outcome r = Run({"lift", module, "--csv", csv.string(), "--svg", svg.string()});
        ASSERT_EQ(r.status, 0) << r.output;
        std::istringstream in(Read(csv));
        std::string line;
        // The header is taken off before the loop, which would otherwise try to read its words as
        // numbers.
        std::getline(in, line);
        EXPECT_EQ(line, "degrees,radians,coefficient");
        std::map<double, double> byDegree;
        int rows = 0;
        while (std::getline(in, line)) {
            // The first and the last comma bound the middle column. They coincide when there is
            // one comma and are both npos when there is none, so the fatal check also protects the
            // cuts below.
            const auto a = line.find(','), b = line.rfind(',');
            ASSERT_NE(a, b) << line;
            const double deg = Parse(line.substr(0, a));
            const double rad = Parse(line.substr(a + 1, b - a - 1));
            const double c = Parse(line.substr(b + 1));
            // Exact equality is meant. The written text reads back as the same double, and the
            // factor is formed as pi / 180 first and then multiplied, as here; (deg * pi) / 180
            // can differ in the last bit.
            EXPECT_EQ(rad, deg * (std::numbers::pi / 180)) << line;
            EXPECT_EQ(c, LiftCoeff(rad)) << line;
            byDegree[deg] = c;
            ++rows;
        }
        // From -180 to 180 degrees in steps of one, with both ends included: 360 steps make 361
        // rows.
        EXPECT_EQ(rows, 361);
        // Values written out by hand, apart from LiftCoeff, so that a change to the function that
        // shifts both sides of the comparison above is still noticed. Between 0 and 15 degrees
        // they rise by 0.0125 a degree: 0.0125 + 10 x 0.0125 = 0.1375 at 10 degrees and 0.2 at 15.
        const std::pair<double, double> expected[] = {
            {0, 0.0125}, {10, 0.1375}, {15, 0.2}, {20, 0.25}, {-30, -0.1},
            {-60, 0},    {25, 0.2},    {90, 0},   {180, 0},   {-180, 0},
        };
        for (auto [deg, c] : expected) {
            // Needed before the lookup below: operator[] on a map adds a missing key with the
            // value 0, which would pass for the angles whose coefficient is 0.
            ASSERT_EQ(byDegree.count(deg), 1u) << deg;
            EXPECT_NEAR(byDegree[deg], c, 1e-15) << deg;
        }
        const std::string plot = Read(svg);
        EXPECT_EQ(plot.rfind("<svg ", 0), 0u);
        std::size_t markers = 0;
        // Each marker is a circle that holds a title, so the pair of closing tags identifies it
        // and other shapes of the plot are not counted. The search goes on one character past each
        // hit.
        for (auto at = plot.find("</title></circle>"); at != std::string::npos;
             at = plot.find("</title></circle>", at + 1)) {
            ++markers;
        }
        EXPECT_EQ(markers, 9u) << "one marker per breakpoint";
    }
}

// From -30 to 30 in steps of 7.5 there are 60 / 7.5 = 8 steps and so 9 angles, and 7.5 itself is
// the sixth of them. The leading newline in the searches ties a number to the start of its row:
// "30," alone would also be found in "-30,". The plot goes to a file because the CSV has standard
// output.
TEST_F(VesselHost, LiftRangeAndStep) {
    const Outcome r = Run({"lift", "tavrin_dov", "--from", "-30", "--to", "30", "--step", "7.5",
                           "--csv", "-", "--svg", (dir / "p.svg").string()});
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("degrees,radians,coefficient\n-30,"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("\n30,"), std::string::npos);
    EXPECT_NE(r.output.find("\n7.5,"), std::string::npos);
    EXPECT_NE(r.output.find("sampled 9 angle(s)"), std::string::npos);
}

namespace {

// A small check of the markup the plot uses: tags nest and close, attribute
// values are quoted and hold no '<', and '&' only ever starts an entity.
bool WellFormed(const std::string& x, std::string& why) {
    // Returns true for well-formed text, and otherwise leaves the first problem found in `why`.
    // The pattern is anchored, as it is tried at one position at a time.
    static const std::regex entity("^&(amp|lt|gt|quot|apos|#[0-9]+|#x[0-9a-fA-F]+);");
    // Twelve characters are more than the longest entity expected here needs (&#x10FFFF; has ten),
    // and the cut keeps the search from running over the rest of the text for each ampersand.
    auto entityAt = [&](std::size_t at) { return std::regex_search(x.substr(at, 12), entity); };
    // The names of the elements open at this point, innermost last. A closing tag must match the
    // last one, which is what makes the tags nest.
    std::vector<std::string> open;
    for (std::size_t i = 0; i < x.size(); ++i) {
        if (x[i] == '&' && !entityAt(i)) {
            why = "a bare & at " + std::to_string(i);
            return false;
        }
        // Outside a tag only '<' and '&' mean anything, so other characters of the text are passed
        // over.
        if (x[i] != '<') continue;
        const bool closing = x.compare(i, 2, "</") == 0;
        // `closing` adds one to step over the slash. For "</g>" at i the name starts at i + 2, for
        // "<g>" at i + 1. A name of no length, as in "< " or "<>", is refused below.
        const std::size_t start = i + 1 + closing, end = x.find_first_of(" \n/>", start);
        if (end == std::string::npos || end == start) {
            why = "a tag without a name at " + std::to_string(i);
            return false;
        }
        const std::string name = x.substr(start, end - start);
        std::size_t k = end;
        bool empty = false;
        // Reads one attribute per turn until the tag ends. On leaving the loop, by either way out,
        // `k` stands on the '>' of the tag, which the outer loop relies on to go on from there.
        for (;;) {
            k = x.find_first_not_of(" \n", k);
            if (k == std::string::npos) {
                why = "an unclosed tag " + name;
                return false;
            }
            if (x[k] == '>') break;
            if (x.compare(k, 2, "/>") == 0) {
                empty = true;
                // Moves from the slash to the '>' so that both endings leave `k` at the same
                // place.
                ++k;
                break;
            }
            // Everything from here to the '=' must be made of name characters, so a stray space or
            // a '<' before the '=' makes the attribute malformed. Reading x[eq + 1] is defined
            // even when the '=' is the last character: a string yields a NUL there, which is not a
            // quote.
            const std::size_t eq = x.find('=', k);
            if (eq == std::string::npos || x[eq + 1] != '"' ||
                x.substr(k, eq - k).find_first_not_of(
                    "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-:") !=
                    std::string::npos) {
                why = "a malformed attribute in " + name + " at " + std::to_string(k);
                return false;
            }
            // The value begins at eq + 2, after the '=' and the opening quote. The next quote
            // closes it, so a raw quote within a name would end the value early and make what
            // follows malformed.
            const std::size_t q = x.find('"', eq + 2);
            if (q == std::string::npos) {
                why = "an unclosed attribute value in " + name;
                return false;
            }
            // Entities are checked here as well, because the outer loop jumps over the whole tag
            // and does not see the inside of a value.
            for (std::size_t c = eq + 2; c < q; ++c) {
                if (x[c] == '<' || (x[c] == '&' && !entityAt(c))) {
                    why = "a bare < or & in an attribute value of " + name;
                    return false;
                }
            }
            k = q + 1;
        }
        if (closing) {
            if (open.empty() || open.back() != name) {
                why = "</" + name + "> closes " + (open.empty() ? "nothing" : open.back());
                return false;
            }
            // Reached when the closing tag matches. A self-closed tag such as <circle/> takes
            // neither branch and leaves the stack as it was.
            open.pop_back();
        } else if (!empty) {
            open.push_back(name);
        }
        // Continues after the '>' of the tag; the loop's own increment takes the step past it.
        i = k;
    }
    // Elements still open at the end make the text malformed. On success `why` is left untouched.
    if (!open.empty()) why = "<" + open.back() + "> never closed";
    return open.empty();
}

// Both NaN, or the same bits.
bool Same(double a, double b) {
    // Comparing the bits tells -0 from 0, which == holds equal, and NaN is handled apart because
    // it is equal to nothing, not even itself. Two NaNs count as the same whatever their bits.
    return (std::isnan(a) && std::isnan(b)) ||
           std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b);
}

}  // namespace

// Whatever the class is called, the plot stays well-formed and shows the name;
// with --svg - standard output holds the SVG and nothing else.
TEST_F(VesselHost, LiftPlotEscapesNames) {
    // The names try the characters that have a meaning in markup, then bytes that text cannot
    // hold. "caf\xC3\xA9" is valid UTF-8 and is shown as it is; the lone byte 0xE9 is not, and
    // appears as a backslash, an x and its two hex digits, as does the control character 0x07.
    const struct {
        std::string cls;    // the class name
        std::string shown;  // as the plot's title has it
    } cases[] = {
        {"R&D", "R&amp;D"},
        {"<svg onload=alert(1)>", "&lt;svg onload=alert(1)&gt;"},
        {"a\"b'c", "a&quot;b&apos;c"},
        {"caf\xC3\xA9", "caf\xC3\xA9"},
        {"caf\xE9", "caf\\xE9"},
        {"bell\x07", "bell\\x07"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shown);
        const fs::path cfg = dir / "cfg";
        // The folder of the previous case goes first, so that the run sees the one class of this
        // case.
        fs::remove_all(cfg);
        // The class name is also the file's name, since the program refuses a ClassName that does
        // not match its file. The file system must therefore accept such bytes as '<', '"' and
        // 0xE9, as Linux file systems commonly do.
        Write(cfg / (c.cls + ".cfg"), "ClassName = " + c.cls + "\nModule = tavrin_dov\n");
        // Standard error is kept apart because the checks below require that standard output
        // begins with the SVG and ends with it.
        const Outcome r = Run(
            {"lift", "tavrin_dov", "--config", cfg.string(), "--class", c.cls, "--svg", "-"}, true);
        ASSERT_EQ(r.status, 0) << r.output << r.errors;
        EXPECT_EQ(r.output.rfind("<svg ", 0), 0u) << r.output.substr(0, 100);
        // The closing tag and its newline are 6 + 1 = 7 characters, so the last one found must be
        // the very end of the output. If there is none, the difference is not 7 either.
        EXPECT_EQ(r.output.size() - r.output.rfind("</svg>\n"), 7u);
        std::string why;
        EXPECT_TRUE(WellFormed(r.output, why)) << why;
        // The '>' before and the '<' after show that the text fills its element from end to end,
        // with nothing added to the escaped name.
        EXPECT_NE(r.output.find(">Lift coefficient of " + c.shown + " (module tavrin_dov)<"),
                  std::string::npos);
        EXPECT_NE(r.errors.find("plot on standard output"), std::string::npos) << r.errors;
    }
}

// Any double reaches the lift function: NaN, the infinities, -0 and hex
// floats, as degrees or as radians handed over unchanged.
TEST_F(VesselHost, LiftAnglesFromAFile) {
    const fs::path file = dir / "angles.txt";
    // Angles may stand several to a line, with a comment after '#', a leading plus sign, or in hex
    // notation. 0x1.ep+3 is 1.875 x 8 = 15, and 0x1p-1074 is the smallest double above zero.
    Write(file, "nan\ninf -inf\n-0   # minus zero\n0x1.ep+3\n+2.5\n-0x1p-1074\n");
    // The same angles as in the file and in the same order, as the rows are compared one after
    // another.
    const double given[] = {NAN, INFINITY, -INFINITY, -0.0, 15, 2.5, -0x1p-1074};
    for (const bool radians : {false, true}) {
        SCOPED_TRACE(radians ? "radians" : "degrees");
        std::vector<std::string> args = {"lift", "tavrin_dov", "--angles", file.string()};
        if (radians) args.push_back("--radians");
        const Outcome r = Run(args, true);
        ASSERT_EQ(r.status, 0) << r.output << r.errors;
        std::istringstream in(r.output);
        std::string line;
        std::getline(in, line);
        EXPECT_EQ(line, "degrees,radians,coefficient");
        for (const double x : given) {
            SCOPED_TRACE(x);
            ASSERT_TRUE(std::getline(in, line));
            const auto a = line.find(','), b = line.rfind(',');
            ASSERT_NE(a, b) << line;
            // With degrees the conversion can lose everything but the sign: -0x1p-1074 times
            // 0.01745 is far below the smallest double and rounds to -0. Comparing with Same
            // requires the minus sign to survive.
            const double rad = radians ? x : x * (std::numbers::pi / 180);
            // With --radians the number in the file is the second column, which is compared below
            // in both rounds.
            if (!radians) {
                EXPECT_TRUE(Same(Parse(line.substr(0, a)), x)) << line;
            }
            EXPECT_TRUE(Same(Parse(line.substr(a + 1, b - a - 1)), rad)) << line;
            EXPECT_TRUE(Same(Parse(line.substr(b + 1)), LiftCoeff(rad))) << line;
        }
        // A further line would mean more rows than angles given.
        EXPECT_FALSE(std::getline(in, line)) << line;
    }
    // A range from -0 starts at -0 itself.
    const Outcome r = Run({"lift", "tavrin_dov", "--from", "-0", "--to", "0", "--csv", "-"}, true);
    ASSERT_EQ(r.status, 0) << r.output << r.errors;
    EXPECT_EQ(r.output.find("degrees,radians,coefficient\n-0,-0,"), 0u) << r.output;
}

// Bad input: a message naming the file and line or the option, a non-zero
// exit, and no crash.
TEST_F(VesselHost, BadInputIsReportedWhereItIs) {
    const std::string good = "[[vessel]]\nname = \"s\"\nclass = \"tavrin_stack\"\n";
    // Each case holds one mistake in an otherwise good input, so the message cannot come from
    // something else. Some figures follow from the input: a semi-major axis of 7e6 m and an
    // eccentricity of 0.2 put the periapsis at 5.6e6 m, which is 771000 m inside a body of 6371000
    // m; 10 steps of 1e308 s, or 1000000000 of 1e300 s, come to 1e309, above the largest double of
    // about 1.8e308.
    const struct {
        const char* what;
        std::string scenario;                                  // empty: the default scenario
        std::vector<std::pair<std::string, std::string>> cfg;  // a config folder of its own
        std::vector<std::string> args;                         // after "run SCENARIO"
        std::string message;                                   // a regular expression
        // Changes the test's folder once the files above are written.
        std::function<void(const fs::path&)> setup = {};
    } cases[] = {
        {"unknown class",
         "[simulation]\nsteps = 2\n\n[[vessel]]\nname = \"x\"\nclass = \"nosuch\"\n",
         {},
         {},
         R"(bad\.toml:4: unknown class "nosuch" \(no nosuch\.cfg in )"},
        {"missing module file",
         good,
         {{"tavrin_stack.cfg", "ClassName = tavrin_stack\nModule = tavrin_gone\n"}},
         {},
         R"(tavrin_stack\.cfg:2: no module library tavrin_gone)" MODULE_SUFFIX " in "},
        {"library without the exports",
         good,
         {{"tavrin_stack.cfg",
           "; not a vessel module\nClassName = tavrin_stack\n"
           "Module = not_a_module\n"}},
         {"--modules", NOT_A_MODULE_DIR},
         R"(tavrin_stack\.cfg:3: .*not a vessel module: lacks the export\(s\) ovcInit ovcExit )"
         R"(GetModuleVersion)"},
        {"malformed scenario line",
         "[[vessel]]\nname = \"stack\nclass = \"tavrin_stack\"\n",
         {},
         {},
         R"(bad\.toml:2:\d+: )"},
        {"truncated scenario line",
         "[[vessel]]\nname = \"stack\"\nclass =",
         {},
         {},
         R"(bad\.toml:3:\d+: )"},
        {"wrong type",
         good + "position = [1, 2]\n",
         {},
         {},
         R"(bad\.toml:4: position must be an array of 3 numbers)"},
        {"not a finite number",
         good + "velocity = [0, nan, 0]\n",
         {},
         {},
         R"(bad\.toml:4: velocity must be a finite number)"},
        {"misspelt key",
         good + "positon = [1, 2, 3]\n",
         {},
         {},
         R"(bad\.toml:4: unknown key "positon" in \[\[vessel\]\])"},
        {"duplicate vessel name",
         good + "\n[[vessel]]\nname = \"t\"\nclass = \"tavrin\"\n\n[[vessel]]\nname = \"s\"\n"
                "class = \"tavrin\"\n",
         {},
         {},
         R"(bad\.toml:9: a second vessel named "s")"},
        {"key beyond the last step",
         "[simulation]\nsteps = 3\n" + good + "[[key]]\nvessel = \"s\"\nstep = 4\ncode = 2\n",
         {},
         {},
         R"(bad\.toml:6: step 4 lies beyond the scenario's 3 steps)"},
        {"key for a vessel that is not there",
         "[simulation]\nsteps = 3\n" + good + "[[key]]\nvessel = \"stack\"\nstep = 2\ncode = 2\n",
         {},
         {},
         R"(bad\.toml:6: no vessel named "stack" at step 2)"},
        {"malformed class configuration line",
         good,
         {{"tavrin_stack.cfg", "ClassName = tavrin_stack\nModule tavrin_tmp\n"}},
         {},
         R"(tavrin_stack\.cfg:2: expected "key = value")"},
        {"size not a finite number",
         good,
         {{"tavrin_stack.cfg", "ClassName = tavrin_stack\nSize = inf\n"}},
         {},
         R"(tavrin_stack\.cfg:2: Size must be a positive number)"},
        {"class name not the file's",
         good,
         {{"tavrin_stack.cfg", "ClassName = tavrin_stak\n"}},
         {},
         R"(tavrin_stack\.cfg:1: ClassName "tavrin_stak" does not match the file name)"},
        {"bad attachment",
         good,
         {{"tavrin_stack.cfg",
           "ClassName = tavrin_stack\nAttachment = parent 0 0 x 0 0 1 0 1 0 A\n"}},
         {},
         R"(tavrin_stack\.cfg:2: Attachment: "x" is no number)"},
        {"unknown atmosphere",
         "[body]\natmosphere = \"thick\"\n" + good,
         {},
         {},
         R"(bad\.toml:2: atmosphere must be "us1976", "exponential" or "none", not "thick")"},
        {"scale height without the exponential atmosphere",
         "[body]\natmosphere = \"none\"\nscale_height = 7000\n" + good,
         {},
         {},
         R"(bad\.toml:3: scale_height belongs to atmosphere = "exponential")"},
        {"body radius not positive",
         "[body]\nradius = -1\n" + good,
         {},
         {},
         R"(bad\.toml:2: radius must be a positive number)"},
        {"creation without a state",
         good + "[[create]]\nname = \"c\"\nclass = \"tavrin\"\nstep = 1\n",
         {},
         {},
         R"(bad\.toml:4: \[\[create\]\] has no state)"},
        {"creation with a misspelt state key",
         good + "[[create]]\nname = \"c\"\nclass = \"tavrin\"\nstep = 1\n"
                "state = { positon = [1, 2, 3] }\n",
         {},
         {},
         R"(bad\.toml:8: unknown key "positon" in a \[\[create\]\] state)"},
        {"creation beyond the last step",
         "[simulation]\nsteps = 2\n" + good +
             "[[create]]\nname = \"c\"\nclass = \"tavrin\"\nstep = 3\nstate = \"s\"\n",
         {},
         {},
         R"(bad\.toml:6: step 3 lies beyond the scenario's 2 steps)"},
        {"creation from the state of a vessel that is not there",
         "[simulation]\nsteps = 2\n" + good +
             "[[create]]\nname = \"c\"\nclass = \"tavrin\"\nstep = 2\nstate = \"s\"\n",
         {},
         {},
         R"(bad\.toml:6: no vessel named "s" at step 2 to take the state of)"},
        {"creation under the name of a vessel a module created",
         "[simulation]\nsteps = 3\n" + good +
             "[[create]]\nname = \"tavrin_dov\"\nclass = \"tavrin\"\nstep = 2\nstate = {}\n",
         {},
         {},
         R"(bad\.toml:6: a vessel named "tavrin_dov" is already in the world at step 2)"},
        {"creation of an unknown class",
         good + "[[create]]\nname = \"c\"\nclass = \"nosuch\"\nstep = 1\nstate = {}\n",
         {},
         {},
         R"(bad\.toml:4: unknown class "nosuch")"},
        {"drag coefficients short of four",
         good,
         {{"tavrin_stack.cfg", "ClassName = tavrin_stack\nCW = 0.3 0.3 0.6\n"}},
         {},
         R"(tavrin_stack\.cfg:2: CW must be 4 numbers separated by spaces)"},
        {"cross section not a number",
         good,
         {{"tavrin_stack.cfg", "ClassName = tavrin_stack\nCrossSections = 1 x 3\n"}},
         {},
         R"(tavrin_stack\.cfg:2: CrossSections: "x" is no number of 0 or more)"},
        {"negative wing aspect",
         good,
         {{"tavrin_stack.cfg", "ClassName = tavrin_stack\nWingAspect = -1\n"}},
         {},
         R"(tavrin_stack\.cfg:2: WingAspect must be a number, 0 or more)"},
        {"track file that cannot be written",
         "",
         {},
         {"--track", "/nonexistent/t.csv"},
         R"(--track /nonexistent/t\.csv: cannot write the file)"},
        {"plot file that cannot be written",
         "",
         {},
         {"--plot", "/nonexistent/p.svg"},
         R"(--plot /nonexistent/p\.svg: cannot write the file)"},
        {"track on a full disk",
         "",
         {},
         {"--track", "/dev/full"},
         R"(--track /dev/full: cannot write the file \(No space left on device\); the track )"},
        {"page on a full disk",
         "",
         {},
         {"--report", "/dev/full"},
         R"(--report /dev/full: cannot write the file \(No space left on device\); the page )"
         R"(\(\d+ bytes\) is lost)"},
        {"page that cannot be written",
         "",
         {},
         {"--report", "/nonexistent/r.html"},
         R"(--report /nonexistent/r\.html: cannot write the file)"},
        {"plot on a full disk",
         "",
         {},
         {"--plot", "/dev/full"},
         R"(--plot /dev/full: cannot write the file \(No space left on device\); the plot )"
         R"(\(\d+ bytes\) is lost)"},
        {"missing scenario", "", {}, {}, R"(none\.toml: cannot open the scenario)"},
        {"missing configuration folder",
         "",
         {},
         {"--config", "/nonexistent"},
         R"(--config /nonexistent: no such class configuration folder)"},
        {"key option beyond the last step",
         "",
         {},
         {"--key", "tavrin_dov:99:2"},
         R"(--key tavrin_dov:99:2: step 99 lies beyond)"},
        {"class configuration linked to /dev/zero",
         good,
         {{"tavrin_stack.cfg", "ClassName = tavrin_stack\n"}},
         {},
         R"(zero\.cfg: is a character device; the class configuration must be a regular file)",
         [](const fs::path& d) { fs::create_symlink("/dev/zero", d / "cfg" / "zero.cfg"); }},
        {"over-large class configuration",
         good,
         {{"tavrin_stack.cfg", "ClassName = tavrin_stack\n"}, {"big.cfg", "ClassName = big\n"}},
         {},
         R"(big\.cfg: 2097152 bytes, more than the 1048576 allowed for a class configuration)",
         [](const fs::path& d) { fs::resize_file(d / "cfg" / "big.cfg", 2 << 20); }},
        {"NUL byte inside a class configuration line",
         good,
         {{"tavrin_stack.cfg", "ClassName = tavrin_stack\nModule = tavrin_tmp"s + '\0' + "x\n"}},
         {},
         R"(tavrin_stack\.cfg:2: a NUL byte at column 20)"},
        {"over-long class configuration line",
         good,
         {{"tavrin_stack.cfg", "ClassName = tavrin_stack\n; " + std::string(5000, 'x') + "\n"}},
         {},
         R"(tavrin_stack\.cfg:2: line longer than \d+ characters)"},
        {"folder as a class configuration",
         good,
         {{"tavrin_stack.cfg", "ClassName = tavrin_stack\n"}},
         {},
         R"(folder\.cfg: is a folder; the class configuration must be a regular file)",
         [](const fs::path& d) { fs::create_directory(d / "cfg" / "folder.cfg"); }},
        {"configuration folder that is a file",
         "",
         {},
         {"--config", Scenario()},
         R"(default\.toml: not a folder)"},
        {"scenario linked to /dev/zero",
         good,
         {},
         {},
         R"(bad\.toml: is a character device; the scenario must be a regular file)",
         [](const fs::path& d) {
             // The loop has written the scenario by the time this runs, and a link cannot be made
             // under a name that is taken.
             fs::remove(d / "bad.toml");
             // The size of such a device says nothing about how much can be read from it, and
             // reading it does not come to an end. It has to be refused by its kind.
             fs::create_symlink("/dev/zero", d / "bad.toml");
         }},
        {"folder as a scenario",
         good,
         {},
         {},
         R"(bad\.toml: is a folder; the scenario must be a regular file)",
         [](const fs::path& d) {
             // As above, the scenario already written has to make room for the folder of the same
             // name.
             fs::remove(d / "bad.toml");
             fs::create_directory(d / "bad.toml");
         }},
        {"over-large scenario",
         good,
         {},
         {},
         R"(bad\.toml: 69206016 bytes, more than the 67108864 allowed for a scenario)",
         [](const fs::path& d) { fs::resize_file(d / "bad.toml", 66 << 20); }},
        {"over-long scenario line",
         good + "# " + std::string(70000, 'x') + "\n",
         {},
         {},
         R"(bad\.toml:4: line longer than 65536 characters)"},
        {"NUL byte inside a scenario line",
         good + "# a"s + '\0' + "b\n",
         {},
         {},
         R"(bad\.toml:4: a NUL byte at column 4)"},
        {"time not finite",
         "[simulation]\nstep_size = 1e308\n" + good,
         {},
         {},
         R"(bad\.toml:2: 10 step\(s\) of 1e\+308 s from mjd 51544\.5 take the time past the )"
         R"(largest finite number)"},
        {"time not finite over the steps asked for",
         "[simulation]\nstep_size = 1e300\n" + good,
         {},
         {"--steps", "1000000000"},
         R"(bad\.toml:2: 1000000000 step\(s\) of 1e\+300 s)"},
        {"relative tolerance finer than a double",
         "[simulation]\nrelative_tolerance = 1e-20\n" + good,
         {},
         {},
         R"(bad\.toml:2: relative_tolerance must lie between 1e-14 \(about the precision of a )"
         R"(double\) and 1)"},
        {"absolute tolerance not positive",
         "[simulation]\nabsolute_tolerance = 0\n" + good,
         {},
         {},
         R"(bad\.toml:2: absolute_tolerance must be a positive number)"},
        {"bad tolerance option",
         "",
         {},
         {"--relative-tolerance", "2"},
         R"(--relative-tolerance must lie between 1e-14)"},
        {"hold with the inertial attitude",
         good + "attitude = \"inertial\"\nhold = { aoa = 20.0 }\n",
         {},
         {},
         R"(bad\.toml:5: hold belongs to attitude = "airflow")"},
        {"unknown attitude",
         good + "attitude = \"nose-up\"\n",
         {},
         {},
         R"(bad\.toml:4: attitude must be "inertial" or "airflow", not "nose-up")"},
        {"misspelt hold key",
         good + "hold = { alpha = 20.0 }\n",
         {},
         {},
         R"(bad\.toml:4: unknown key "alpha" in hold \(known: aoa, sideslip, bank\))"},
        {"sideslip past 90 degrees",
         good + "hold = { sideslip = 95.0 }\n",
         {},
         {},
         R"(bad\.toml:4: sideslip must lie between -90 and 90 degrees)"},
        {"position and geodetic",
         good + "position = [6771000.0, 0, 0]\ngeodetic = { latitude = 0.0, longitude = 0.0, "
                "altitude = 1000.0 }\n",
         {},
         {},
         R"(bad\.toml:5: a second form of the state: give position and velocity, geodetic or )"
         R"(orbit, one of them)"},
        {"orbit and velocity",
         good + "orbit = { periapsis_altitude = 4e5, apoapsis_altitude = 4e5 }\n"
                "velocity = [0, 7000.0, 0]\n",
         {},
         {},
         R"(bad\.toml:5: a second form of the state)"},
        {"geodetic and orbit in a created state",
         "[simulation]\nsteps = 3\n" + good +
             "[[create]]\nname = \"c\"\nclass = \"tavrin\"\nstep = 2\nstate = { geodetic = "
             "{ latitude = 0.0, longitude = 0.0, altitude = 1e3 }, orbit = { "
             "periapsis_altitude = 4e5, apoapsis_altitude = 4e5 } }\n",
         {},
         {},
         R"(bad\.toml:10: a second form of the state)"},
        {"apoapsis below the periapsis",
         good + "orbit = { periapsis_altitude = 400000.0, apoapsis_altitude = 300000.0 }\n",
         {},
         {},
         R"(bad\.toml:4: apoapsis_altitude 300000 m lies below periapsis_altitude 400000 m)"},
        {"periapsis below the surface",
         good + "orbit = { periapsis_altitude = -100.0, apoapsis_altitude = 1e6 }\n",
         {},
         {},
         R"(bad\.toml:4: the periapsis lies 100 m below the surface)"},
        {"periapsis of a and e below the surface",
         good + "orbit = { semi_major_axis = 7e6, eccentricity = 0.2 }\n",
         {},
         {},
         R"(bad\.toml:4: the periapsis lies 771000 m below the surface)"},
        {"an open orbit",
         good + "orbit = { semi_major_axis = 7e6, eccentricity = 1.0 }\n",
         {},
         {},
         R"(bad\.toml:4: eccentricity must lie below 1)"},
        {"both sizes of an orbit",
         good + "orbit = { periapsis_altitude = 4e5, apoapsis_altitude = 4e5, semi_major_axis = "
                "7e6 }\n",
         {},
         {},
         R"(bad\.toml:4: an orbit's size is given by periapsis_altitude and apoapsis_altitude, )"
         R"(or by semi_major_axis and eccentricity: not both)"},
        {"a heading at a pole",
         good + "geodetic = { latitude = 90.0, longitude = 0.0, altitude = 1000.0, speed = "
                "100.0, heading = 45.0 }\n",
         {},
         {},
         R"(bad\.toml:4: at a pole a velocity along the surface has no heading)"},
        {"no heading for a velocity along the surface",
         good + "geodetic = { latitude = 10.0, longitude = 0.0, altitude = 1000.0, speed = "
                "100.0 }\n",
         {},
         {},
         R"(bad\.toml:4: geodetic has no heading)"},
        {"latitude past 90 degrees",
         good + "geodetic = { latitude = 91.0, longitude = 0.0, altitude = 1000.0 }\n",
         {},
         {},
         R"(bad\.toml:4: latitude must lie between -90 and 90)"},
        {"misspelt geodetic key",
         good + "geodetic = { lat = 10.0, longitude = 0.0, altitude = 1000.0 }\n",
         {},
         {},
         R"(bad\.toml:4: unknown key "lat" in geodetic)"},
        {"rotation period not positive",
         "[body]\nrotation_period = 0\n" + good,
         {},
         {},
         R"(bad\.toml:2: rotation_period must be a positive number)"},
        {"J2 that turns gravity outwards",
         "[body]\nj2 = 0.5\n" + good,
         {},
         {},
         R"(bad\.toml:2: \[body\] cannot be flown about: a J2 of 0\.5 turns the gravity at )"
         R"(the surface outwards)"},
    };
    // The order within a round matters: the scenario and the configuration are written first, then
    // the case's own arguments are added, then `setup` changes the files, and the program runs
    // last.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> args = {"run"};
        // An empty scenario already stands for the default one, so the case of the missing file is
        // picked out by its name. none.toml is not written anywhere in this test.
        if (std::string(c.what) == "missing scenario") {
            args.push_back((dir / "none.toml").string());
        } else if (c.scenario.empty()) {
            args.push_back(Scenario());
        } else {
            Write(dir / "bad.toml", c.scenario);
            args.push_back((dir / "bad.toml").string());
        }
        if (!c.cfg.empty()) {
            // A folder left by an earlier case is cleared, so the run reads exactly the files the
            // case lists. Cases that list none do not name the folder on the command line, so what
            // remains in it plays no part.
            fs::remove_all(dir / "cfg");
            for (const auto& [name, text] : c.cfg) Write(dir / "cfg" / name, text);
            args.insert(args.end(), {"--config", (dir / "cfg").string()});
        }
        args.insert(args.end(), c.args.begin(), c.args.end());
        // Runs on files that exist already, since some cases grow or replace them. Growing a file
        // by resize_file fills it with zeros: 2 << 20 gives the 2097152 bytes and 66 << 20 the
        // 69206016 bytes that the messages quote.
        if (c.setup) c.setup(dir);
        const Outcome r = Run(args);
        EXPECT_TRUE(r.exited) << "crashed: " << r.output;
        // Status 1 and not merely non-zero: a fault in what the command line names is told apart
        // from a fault in the command line itself, which gives 2.
        EXPECT_EQ(r.status, 1) << r.output;
        EXPECT_TRUE(std::regex_search(r.output, std::regex(c.message))) << r.output;
        // In a build with sanitizers a memory error is reported on standard error and may also end
        // the program with status 1, so neither check above would notice it. The report names the
        // tool, as in AddressSanitizer.
        EXPECT_EQ(r.output.find("Sanitizer"), std::string::npos) << r.output;
        // Also removes the entry if it is a link or a folder by now, and a link is removed without
        // touching its target. The next case can then write its scenario as a plain file.
        fs::remove_all(dir / "bad.toml");
    }
}

// The reference's scenario of every key runs as it stands there.
TEST_F(VesselHost, TheReferencesScenarioRunsAsShown) {
    // The scenario is taken out of the documentation rather than copied here, so a page that falls
    // behind the program fails this test. The search runs in stages: the heading, then the first
    // TOML block after it, then the fence that closes the block.
    const std::string page = Read(REFERENCE_FILE);
    const auto section = page.find("\n## Scenarios\n");
    ASSERT_NE(section, std::string::npos);
    const auto begin = page.find("```toml\n", section);
    ASSERT_NE(begin, std::string::npos);
    const auto end = page.find("\n```\n", begin);
    ASSERT_NE(end, std::string::npos);
    // The opening fence is 8 characters with its newline, so the text starts at begin + 8. The end
    // is taken one further to keep the newline of the last line, which is also the first character
    // of the closing pattern.
    Write(dir / "every_key.toml", page.substr(begin + 8, end + 1 - (begin + 8)));
    const Outcome r = Run({"run", (dir / "every_key.toml").string()}, true);
    ASSERT_EQ(r.status, 0) << r.output << r.errors;
    // An empty standard error means that the example does not even draw a warning.
    EXPECT_EQ(r.errors, "");
    EXPECT_NE(r.output.find("  stack split into tavrin_qel, tavrin_dov, tavrin\n"
                            "  step 3: tavrin_dov consumed key 2 (press)\n"
                            "  step 50: created stack2, which split into tavrin_qel, tavrin_dov, "
                            "tavrin\n"),
              std::string::npos)
        << r.output;
}

// The add-on guide shows the module of one's own that the package test
// builds, as it is.
TEST_F(VesselHost, TheAddOnGuidesOwnModuleIsTheExample) {
    // Compares the guide with the example's files byte for byte, so the two have to be edited
    // together.
    const std::string page = Read(ADDON_GUIDE_FILE);
    const fs::path example = fs::path(EXAMPLES_DIR) / "own_module";
    for (const auto& [file, block] :
         {std::pair{"probe.cpp", "```cpp\n"}, std::pair{"CMakeLists.txt", "```cmake\n"}}) {
        const std::string text = Read(example / file);
        // With no text there would be nothing to compare, and the failure below would not say why.
        ASSERT_FALSE(text.empty()) << file;
        // The fences on both sides make the block hold the whole file and nothing more. The
        // closing fence follows the text directly, so the file must end with a newline.
        EXPECT_NE(page.find(block + text + "```\n"), std::string::npos) << file;
    }
}

// A vessel without a position starts at the body's centre: the run goes on,
// but the program warns of each such vessel, and of no other.
TEST_F(VesselHost, AVesselWithoutAPositionIsWarnedOf) {
    Write(dir / "centre.toml",
          "[simulation]\nsteps = 2\n\n"
          "[[vessel]]\nname = \"lost\"\nclass = \"tavrin\"\nvelocity = [0, 1, 0]\n\n"
          "[[vessel]]\nname = \"placed\"\nclass = \"tavrin\"\nposition = [6771000, 0, 0]\n\n"
          "[[create]]\nname = \"late\"\nclass = \"tavrin\"\nstep = 1\nstate = { landed = "
          "true }\n\n"
          "[[create]]\nname = \"copy\"\nclass = \"tavrin\"\nstep = 1\nstate = \"placed\"\n");
    const Outcome r = Run({"run", (dir / "centre.toml").string()}, true);
    ASSERT_EQ(r.status, 0) << r.output << r.errors;
    const std::string file = (dir / "centre.toml").string();
    // The whole of standard error is compared, so a warning for "placed" or "copy" would fail as
    // surely as a missing one. The order is that of the scenario.
    EXPECT_EQ(r.errors,
              "vessel-host: warning: " + file +
                  ":4: vessel \"lost\" has no position: it starts at the body's centre and is "
                  "landed there in its first step\n"
                  "vessel-host: warning: " +
                  file +
                  ":14: vessel \"late\" has no position: it starts at the body's centre and is "
                  "landed there in its first step\n");
    EXPECT_NE(r.output.find("step 1: lost touched down: t 0 s"), std::string::npos) << r.output;
}

// A command line the program cannot carry out says what is wrong and what
// was likely meant, and exits with the status of its kind: 2 for the command
// line itself, 1 for what it names; help is no error.
TEST_F(VesselHost, CommandLineFaultsSayWhatWasMeant) {
    // The folder of the program appears in a message, as the first place where modules are looked
    // for when --modules is not given.
    const std::string programDir = fs::path(VESSEL_HOST).parent_path().string();
    // The same kind of mistake can fall on either side of the two statuses: a key with the step
    // "x" cannot be read and gives 2, while step 99 reads well but lies beyond the scenario and
    // gives 1. The pattern for --bogus has the newline right after the name, so no suggestion may
    // follow where no option is close.
    const struct {
        std::vector<std::string> args;  // "SCENARIO": the default scenario
        int status;
        std::string message;  // a regular expression
    } cases[] = {
        {{"runn", "SCENARIO"},
         2,
         R"(usage error: unknown subcommand "runn"; did you mean run\? \(the subcommands: )"
         R"(run, lift, validate)"},
        {{"frobnicate"}, 2, R"(unknown subcommand "frobnicate" \(the subcommands: run, lift)"},
        {{}, 2, R"(usage error: a subcommand is required: run, lift, validate)"},
        {{"run", "SCENARIO", "--stpes", "3"},
         2,
         R"(usage error: run has no option --stpes; did you mean --steps\?\nRun vessel-host )"
         R"(run --help)"},
        {{"--tarce", "t.jsonl", "run", "SCENARIO"},
         2,
         R"(no option --tarce; did you mean --trace\?)"},
        {{"run", "SCENARIO", "--config=cfg", "--bogus"}, 2, R"(run has no option --bogus\n)"},
        {{"--steps", "3", "run", "SCENARIO"},
         2,
         R"(usage error: --steps is an option of run: give it after run\n)"},
        {{"lift", "tavrin_dov", "--steps", "3"},
         2,
         R"(lift has no option --steps \(it is an option of run\))"},
        {{"run"}, 2, R"(usage error: SCENARIO is required)"},
        {{"run", "SCENARIO", "--steps", "x"}, 2, R"(usage error: --steps)"},
        {{"run", "SCENARIO", "--substeps", "0"}, 2, R"(usage error: --substeps)"},
        {{"run", "SCENARIO", "--step-size", "0"},
         2,
         R"(usage error: --step-size 0: a step must be a positive number of seconds)"},
        {{"run", "SCENARIO", "--step-size", "x"}, 2, R"(usage error: .*--step-size = x)"},
        {{"run", "SCENARIO", "--step-size", "1e308", "--steps", "10"},
         1,
         R"(error: --step-size: 10 step\(s\) of 1e\+308 s from mjd 51544\.5 take the time past )"},
        {{"run", "SCENARIO", "--delete", "later"},
         2,
         R"(--delete: later not in \{during,end-of-step\})"},
        {{"run", "SCENARIO", "--key", "tavrin_dov:x:2"},
         2,
         R"(usage error: --key tavrin_dov:x:2: step "x")"},
        {{"lift", "tavrin_dov", "--csv", "-", "--svg", "-"},
         2,
         R"(usage error: --csv - and --svg -: only one output)"},
        {{"lift", "tavrin_dov", "--from", "10", "--to", "-10"},
         2,
         R"(usage error: --to must not be less than --from)"},
        {{"run", "SCENARIO", "--key", "tavrin_dov:99:2"}, 1, R"(error: --key tavrin_dov:99:2)"},
        {{"lift", "nosuch"},
         1,
         "error: MODULE nosuch: no module library nosuch" MODULE_SUFFIX " in " + programDir + ", " +
             programDir + "/Modules \\(beside the program; --modules names another"},
        {{"lift", "nosuch", "--modules", "."},
         1,
         "no module library nosuch" MODULE_SUFFIX R"( in \. \(--modules\))"},
        {{"lift", "tavrin_dov", "--modules", "nowhere"},
         1,
         R"(error: --modules nowhere: no such folder)"},
        {{"run", "SCENARIO", "--config", "nowhere"},
         1,
         R"(error: --config nowhere: no such class configuration folder)"},
        {{"run", "SCENARIO", "--help"}, 0, R"(Usage: .*run \[OPTIONS\] SCENARIO)"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = c.args;
        std::string what;
        // Works on a copy of the arguments, replacing the placeholder with the real path. The full
        // command line is collected at the same time to label a failure.
        for (std::string& a : args) {
            if (a == "SCENARIO") a = Scenario();
            what += a + " ";
        }
        SCOPED_TRACE(what);
        const Outcome r = Run(args);
        EXPECT_TRUE(r.exited && r.status == c.status) << r.status << ": " << r.output;
        EXPECT_TRUE(std::regex_search(r.output, std::regex(c.message))) << r.output;
    }
}

// Class configurations written on Windows: module names in any case and with
// .dll, file names in another case than their ClassName. Where two files
// differ only in case the program refuses to guess between them.
TEST_F(VesselHost, ClassConfigurationsFromWindows) {
    const fs::path program = fs::path(VESSEL_HOST).parent_path();
    // Builds the configuration folder anew from the one beside the program and then applies the
    // changes of the case. A file with empty text is removed, any other is written or replaced, so
    // a case can move a class to a file name in another case by removing one and adding the other.
    const auto config = [&](const std::map<std::string, std::string>& changes) {
        fs::remove_all(dir / "cfg");
        fs::create_directories(dir / "cfg");
        for (const auto& e : fs::directory_iterator(program / "Config")) {
            fs::copy_file(e.path(), dir / "cfg" / e.path().filename());
        }
        for (const auto& [file, text] : changes) {
            if (text.empty()) {
                fs::remove(dir / "cfg" / file);
            } else {
                Write(dir / "cfg" / file, text);
            }
        }
    };
    // These two end with "Module = " and are completed by each case with the name under test. No
    // newline follows it, so the last line of the file is one without an end.
    const std::string stack = "ClassName = tavrin_stack\nModule = ";
    const std::string dov = "ClassName = tavrin_dov\nModule = ";
    // The successful cases must all give the same account as the plain names do: the stack splits
    // and the module of tavrin_dov consumes its key, which shows that both libraries were really
    // found and loaded. The cases need a file system that tells names apart by case.
    const struct {
        const char* what;
        std::map<std::string, std::string> files;  // in the config folder; "": removed
        bool modulesApart;  // the modules from a folder with two names of tavrin_dov's library
        int status;
        std::string message;
    } cases[] = {
        {"module names in another case",
         {{"tavrin_stack.cfg", stack + "Tavrin_Tmp"}, {"tavrin_dov.cfg", dov + "TAVRIN_DOV"}},
         false,
         0,
         "stack split into tavrin_qel, tavrin_dov, tavrin\n  step 3: tavrin_dov consumed key 2"},
        {"module names with .dll",
         {{"tavrin_stack.cfg", stack + "tavrin_tmp.dll"},
          {"tavrin_dov.cfg", dov + "Tavrin_Dov.DLL"}},
         false,
         0,
         "stack split into tavrin_qel, tavrin_dov, tavrin\n  step 3: tavrin_dov consumed key 2"},
        {"file names in another case",
         {{"tavrin_dov.cfg", ""},
          {"Tavrin_Dov.cfg", dov + "tavrin_dov"},
          {"tavrin_stack.cfg", ""},
          {"TAVRIN_STACK.cfg", stack + "tavrin_tmp"}},
         false,
         0,
         "stack split into tavrin_qel, tavrin_dov, tavrin\n  step 3: tavrin_dov consumed key 2"},
        {"two files of one class",
         {{"Tavrin_Dov.cfg", dov + "tavrin_dov"}},
         false,
         1,
         R"(error: .*tavrin_dov\.cfg: class "tavrin_dov" is configured in .*Tavrin_Dov\.cfg already)"},
        {"the exact name among libraries of other cases",
         {},
         true,
         0,
         "stack split into tavrin_qel, tavrin_dov, tavrin\n  step 3: tavrin_dov consumed key 2"},
        {"libraries that differ from the name only in case",
         {{"tavrin_dov.cfg", dov + "Tavrin_dov"}},
         true,
         1,
         R"(error: module Tavrin_dov: 3 libraries in .* differ from its name only in case: )"
         ".*TAVRIN_DOV" MODULE_SUFFIX ", .*Tavrin_Dov" MODULE_SUFFIX
         ", .*tavrin_dov" MODULE_SUFFIX},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        config(c.files);
        std::vector<std::string> args = {"run", Scenario(), "--config", (dir / "cfg").string()};
        if (c.modulesApart) {
            // The folder is made afresh with the library of the stack under its one name and that
            // of tavrin_dov under three. The stack's module has to be there too, because the run
            // is pointed to this folder for its modules.
            fs::remove_all(dir / "mod");
            fs::create_directories(dir / "mod");
            fs::copy_file(program / ("tavrin_tmp" MODULE_SUFFIX),
                          dir / "mod" / ("tavrin_tmp" MODULE_SUFFIX));
            // The same library under three spellings. The name "tavrin_dov" matches one of them
            // exactly and is taken, while "Tavrin_dov" matches none exactly and all three when
            // case is ignored, which the program refuses to settle.
            for (const char* name : {"tavrin_dov", "Tavrin_Dov", "TAVRIN_DOV"}) {
                fs::copy_file(program / ("tavrin_dov" MODULE_SUFFIX),
                              dir / "mod" / (std::string(name) + MODULE_SUFFIX));
            }
            args.insert(args.end(), {"--modules", (dir / "mod").string()});
        }
        const Outcome r = Run(args);
        EXPECT_TRUE(r.exited && r.status == c.status) << r.status << ": " << r.output;
        EXPECT_TRUE(std::regex_search(r.output, std::regex(c.message))) << r.output;
    }
    // lift finds the class that names its module in another case, with .dll.
    config({{"tavrin_dov.cfg", dov + "TAVRIN_DOV.dll"}});
    const Outcome lift = Run(
        {"lift", "tavrin_dov", "--config", (dir / "cfg").string(), "--to", "-179", "--csv", "-"});
    EXPECT_EQ(lift.status, 0) << lift.output;
    EXPECT_NE(lift.output.find("degrees,radians,coefficient\n-180,"), std::string::npos)
        << lift.output;
}

// A stack created in flight splits there; the track has a row per vessel per
// sampled step in shortest round-trip form, its surface coordinates, its
// downrange and its sideslip among them, and the plot names every vessel,
// its text escaped.
TEST_F(VesselHost, CreationInFlightWithTrackAndPlot) {
    // The vessel's name holds the three characters that markup reserves and is also the source of
    // the state of the stack created at step 3. There is no air, which makes the expected motion a
    // plain orbit. The orientation of 30 degrees about z gives a sideslip that can be worked out
    // by hand.
    Write(dir / "fly.toml",
          "[simulation]\nsteps = 6\nstep_size = 0.5\n\n[body]\natmosphere = \"none\"\n\n"
          "[[vessel]]\nname = \"a<&>b\"\nclass = \"tavrin\"\n"
          "position = [6771000.0, 0, 0]\nvelocity = [0, 7672.6, 0]\n"
          "orientation = [0, 0, 30]\n\n"
          "[[create]]\nname = \"stack\"\nclass = \"tavrin_stack\"\nstep = 3\n"
          "state = \"a<&>b\"\n");
    const fs::path csv = dir / "t.csv", svg = dir / "p.svg";
    // Every second step is sampled, and --substeps only raises the number of integration steps,
    // not the number of rows.
    const Outcome r = Run({"run", (dir / "fly.toml").string(), "--track", csv.string(),
                           "--track-every", "2", "--plot", svg.string(), "--substeps", "2"});
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("step 3: created stack, which split into tavrin_qel, tavrin_dov, "
                            "tavrin\n"),
              std::string::npos)
        << r.output;
    std::istringstream in(Read(csv));
    std::string line;
    std::getline(in, line);
    EXPECT_EQ(line,
              "t,vessel,x,y,z,vx,vy,vz,altitude,speed,aoa,cl,q,latitude,longitude,downrange,"
              "sideslip");
    // Counts the rows for each time and vessel, so that a duplicate shows as a 2.
    std::map<std::string, int> rows;  // "t vessel"
    // Below the first value, which is 0, so that the test for growth passes on the first row as
    // well.
    double lastDownrange = -1;
    for (; std::getline(in, line);) {
        std::vector<std::string> cells;
        std::istringstream fields(line);
        // A plain split at commas is enough because the names in this scenario contain none.
        for (std::string cell; std::getline(fields, cell, ',');) cells.push_back(cell);
        ASSERT_EQ(cells.size(), 17u) << line;
        ++rows[cells[0] + " " + cells[1]];
        // Starts at the third column: the first is the time and the second a name, which is no
        // number.
        for (std::size_t i = 2; i < cells.size(); ++i) {
            // Shortest round trip: the text is what to_chars makes of its value.
            const double x = Parse(cells[i]);
            char buf[64];
            auto [end, ec] = std::to_chars(buf, buf + sizeof buf, x);
            EXPECT_EQ(std::string(buf, end), cells[i]);
        }
        // Only the vessel that has been there from the start is checked against the closed forms.
        // It moves in the x-y plane and its body does not turn, so latitude and longitude follow
        // directly from x, y and z.
        if (cells[1] == "a<&>b") {
            const double alt = Parse(cells[8]), x = Parse(cells[2]), y = Parse(cells[3]);
            EXPECT_NEAR(alt, std::hypot(x, y, Parse(cells[4])) - 6371000, 1e-6);
            EXPECT_EQ(Parse(cells[12]), 0);  // no air
            const double deg = 180 / std::numbers::pi;
            EXPECT_NEAR(Parse(cells[13]), std::atan2(Parse(cells[4]), std::hypot(x, y)) * deg,
                        1e-12);
            EXPECT_NEAR(Parse(cells[14]), std::atan2(y, x) * deg, 1e-12);
            // Along the surface from where the first vessel began.
            const double downrange = Parse(cells[15]);
            // The vessel begins on the x axis, so the angle travelled is atan2(y, x), and the
            // distance is that angle times the radius of the surface, not of the orbit. After 3 s,
            // y is about 23 km, the angle 0.0034 rad and the downrange about 21.7 km.
            EXPECT_NEAR(downrange, 6371000 * std::atan2(y, x), 1e-6) << line;
            EXPECT_GT(downrange, lastDownrange);
            lastDownrange = downrange;
            // Turned 30 degrees about z, its x axis is (cos 30°, sin 30°, 0): it
            // starts 30 degrees out of its y-z plane, and its orbit turns it.
            const double vx = Parse(cells[5]), vy = Parse(cells[6]);
            const double c = std::cos(std::numbers::pi / 6), sn = std::sin(std::numbers::pi / 6);
            // The sideslip is the angle whose sine is the share of the velocity along the vessel's
            // x axis. At the start the velocity is (0, 7672.6), so the share is sin 30° = 0.5 and
            // the angle pi / 6.
            EXPECT_NEAR(Parse(cells[16]), std::asin((vx * c + vy * sn) / std::hypot(vx, vy)), 1e-12)
                << line;
            if (cells[0] == "0") {
                EXPECT_NEAR(Parse(cells[16]), std::numbers::pi / 6, 1e-12);
            }
        }
    }
    // Steps 0, 2, 4 and 6 (t = 0, 1, 2, 3 s); the split's three from where
    // they were created, before step 3 (t = 1 s).
    const std::map<std::string, int> expected = {
        {"0 a<&>b", 1},      {"1 a<&>b", 1},      {"2 a<&>b", 1},      {"3 a<&>b", 1},
        {"1 tavrin_qel", 1}, {"1 tavrin_dov", 1}, {"1 tavrin", 1},     {"2 tavrin_qel", 1},
        {"2 tavrin_dov", 1}, {"2 tavrin", 1},     {"3 tavrin_qel", 1}, {"3 tavrin_dov", 1},
        {"3 tavrin", 1}};
    // Comparing the whole map also rules out rows that should not be there. The stack has none,
    // because it was split and gone before the first sample after its creation.
    EXPECT_EQ(rows, expected);
    const std::string plot = Read(svg);
    EXPECT_EQ(plot.rfind("<svg ", 0), 0u);
    EXPECT_NE(plot.find("a&lt;&amp;&gt;b"), std::string::npos);
    // The raw name must be absent everywhere in the plot, not just escaped in one place.
    EXPECT_EQ(plot.find("a<&>b"), std::string::npos);
    for (const char* text :
         {"tavrin_qel", "tavrin_dov", "time (s)", "downrange (km)", "altitude (km)"}) {
        EXPECT_NE(plot.find(text), std::string::npos) << text;
    }
}

// Names reach the terminal escaped as in the journal, so that a vessel's
// name can neither clear the screen nor fake a verdict, in the account, the
// tables and the error messages alike; a long name is cut between characters;
// the step size is given as the shortest text of its value.
TEST_F(VesselHost, NamesAndStepsOnTheTerminal) {
    // Sixty letters of two bytes each. A cut made by counting bytes could fall between the two
    // bytes of a letter, which the checks at the end of this run look for.
    std::string long_name;
    for (int i = 0; i < 60; ++i) long_name += "\u00e9";
    // The doubled backslashes leave the escape for the TOML reader to decode, so the scenario file
    // is plain text but the name in memory holds a real escape character. Without escaping on
    // output it would clear the terminal and turn the words after it red.
    Write(dir / "names.toml",
          "[simulation]\nsteps = 2\nstep_size = 1e-300\n\n"
          "[[vessel]]\nname = \"ok\\u001b[2J\\u001b[31mFAKE: all checks passed\"\n"
          "class = \"tavrin\"\nposition = [6771000.0, 0, 0]\n\n"
          "[[vessel]]\nname = \"" +
              long_name +
              "\"\nclass = \"tavrin\"\n"
              "position = [0, 6771000.0, 0]\n\n"
              "[[vessel]]\nname = \"back\\\\slash\"\nclass = \"tavrin\"\n"
              "position = [0, 0, 6771000.0]\n\n");
    const Outcome r = Run({"run", (dir / "names.toml").string()});
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(r.output.find('\x1b'), std::string::npos) << "a raw escape reached the terminal";
    EXPECT_TRUE(std::regex_search(
        r.output, std::regex(R"(ok\\x1B\[2J\\x1B\[31mFAKE: all checks passed +tavrin)")))
        << r.output;
    // A backslash within a name is doubled on output. That is what keeps a name that contains the
    // four characters \x1B apart from one that contains the escape character itself.
    EXPECT_NE(r.output.find("back\\\\slash"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("ran 2 step(s) of 1e-300 s"), std::string::npos) << r.output;
    // The long name is cut at a character: what is left is whole "é"s.
    EXPECT_NE(r.output.find("\xC3\xA9\xC3\xA9~"), std::string::npos) << r.output;
    // 0xC3 is the first byte of the letter, so finding it right before the '~' that marks the cut
    // would mean half a letter was printed.
    EXPECT_EQ(r.output.find("\xC3~"), std::string::npos);

    // The same demand on an error message: the name of the missing vessel, which is taken from the
    // input, holds an escape and a bell and must appear as text.
    Write(dir / "key.toml",
          "[simulation]\nsteps = 2\n\n[[vessel]]\nname = \"s\"\nclass = \"tavrin\"\n\n"
          "[[key]]\nvessel = \"\\u001b]0;owned\\u0007\"\nstep = 1\ncode = 2\n");
    const Outcome bad = Run({"run", (dir / "key.toml").string()});
    EXPECT_EQ(bad.status, 1) << bad.output;
    EXPECT_EQ(bad.output.find('\x1b'), std::string::npos) << bad.output;
    EXPECT_NE(bad.output.find(R"(no vessel named "\x1B]0;owned\x07")"), std::string::npos)
        << bad.output;
}

// What the flight model cannot fly is refused, with the vessel named and exit
// status 1, never flown into a touchdown at nan: a state past a physical
// bound or a body whose surface escape speed or air is past one, when the
// scenario is read (file and line); a flight whose tolerances cannot be met,
// in the step where it happens.
TEST_F(VesselHost, InputsThatCannotStayFiniteAreRefused) {
    // A mass of 1 kg with cross sections of 1e308 square metres, within the range of a double as
    // written but not once multiplied in the drag.
    Write(dir / "cfg" / "ball.cfg",
          "ClassName = ball\nEmptyMass = 1\nCW = 1 1 1 1\nCrossSections = 1e308 1e308 1e308\n");
    const std::string at100km =
        "[[vessel]]\nname = \"dov\"\nclass = \"tavrin_dov\"\nposition = [6471000.0, 0, 0]\n";
    // Some figures can be checked by hand: a turn of 1e300 degrees a second is 1.74533e298 rad/s,
    // and for mu = 1e308 the escape speed sqrt(2 mu / r) at 6371000 m is 5.603e150 m/s. The
    // messages with a line come from reading the scenario; the last two name the step instead, as
    // their input is acceptable and only the flight fails.
    const struct {
        const char* what;
        std::string scenario;
        std::string message;  // a regular expression
        bool config = false;  // with the ball's class configuration
    } cases[] = {
        {"faster than light", at100km + "velocity = [0, 1e200, 0]\n",
         R"(bad\.toml:5: vessel "dov" cannot fly: speed 1e\+200 m/s is not below the speed of )"
         R"(light)"},
        {"turning too fast",
         at100km + "velocity = [0, 7000, 0]\nangular_velocity = [1e300, 0, 0]\n",
         R"(bad\.toml:6: vessel "dov" cannot fly: rate of turn 1\.74533e\+298 rad/s passes )"
         R"(1e\+06 rad/s)"},
        {"created faster than light",
         at100km + "[[create]]\nname = \"c\"\nclass = \"tavrin\"\nstep = 1\n"
                   "state = { position = [6471000.0, 0, 0], velocity = [0, 1e200, 0] }\n",
         R"(bad\.toml:9: vessel "c" cannot fly: speed 1e\+200 m/s)"},
        {"a body that is a black hole", "[body]\nmu = 1e308\n" + at100km,
         R"(bad\.toml:2: \[body\] cannot be flown about: an escape speed of 5\.60288e\+150 m/s )"
         R"(at the surface is not below the speed of light)"},
        {"air denser than anything",
         "[body]\natmosphere = \"exponential\"\nrho0 = 1e300\n" + at100km,
         R"(bad\.toml:3: \[body\] cannot be flown about: surface density 1e\+300 kg/m\^3 )"
         R"(passes 100000 kg/m\^3)"},
        {"an orbit in one step of 1e300 s",
         "[simulation]\nsteps = 1\nstep_size = 1e300\n[body]\natmosphere = \"none\"\n" + at100km +
             "velocity = [0, 7848.3, 0]\n",
         R"(bad\.toml: step 1 \(t \S+ s\): vessel "dov": flight refused: the tolerances need )"
         R"(more than 100000 integration steps within 1e\+300 s)"},
        {"drag that overflows",
         "[[vessel]]\nname = \"ball\"\nclass = \"ball\"\nposition = [6381000.0, 0, 0]\n"
         "velocity = [0, 7000, 0]\n",
         R"(bad\.toml: step 1 \(t \S+ s\): vessel "ball": flight refused: the step size fell )"
         R"(to \S+ s: the tolerances cannot be met)",
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Write(dir / "bad.toml", c.scenario);
        std::vector<std::string> args = {"run", (dir / "bad.toml").string()};
        if (c.config) args.insert(args.end(), {"--config", (dir / "cfg").string()});
        const Outcome r = Run(args);
        EXPECT_TRUE(r.exited) << r.output;
        EXPECT_EQ(r.status, 1) << r.output;
        EXPECT_TRUE(std::regex_search(r.output, std::regex(c.message))) << r.output;
        // A vessel whose position has become NaN must not be reported as landed. Neither the
        // touchdown nor the word "nan" may appear, even beside the right error message.
        EXPECT_EQ(r.output.find("touched down"), std::string::npos) << r.output;
        EXPECT_EQ(r.output.find("nan"), std::string::npos) << r.output;
    }
}

// The track of a vessel held against the airflow shows the held angle of
// attack and sideslip in every row after the first step (the first row is
// the scenario's attitude); a vessel created landed with a velocity is at
// rest in every row and in the table, on the surface or 100 m above it.
TEST_F(VesselHost, TrackShowsTheHeldAttitudeAndALandedVesselAtRest) {
    // "dov" flies 80 km up and holds three angles against the airflow. "box" and "post" are marked
    // as landed and are given a velocity all the same, the first at the surface and the second 100
    // m above it, to show that being landed overrules the velocity.
    Write(dir / "fly.toml",
          "[simulation]\nsteps = 20\nstep_size = 0.5\n\n"
          "[[vessel]]\nname = \"dov\"\nclass = \"tavrin_dov\"\n"
          "position = [6451000.0, 0, 0]\nvelocity = [-300, 7000, 0]\n"
          "hold = { aoa = 20.0, sideslip = 3.0, bank = 10.0 }\n\n"
          "[[vessel]]\nname = \"box\"\nclass = \"tavrin\"\n"
          "position = [6371000.0, 0, 0]\nvelocity = [300, 0, 0]\nlanded = true\n\n"
          "[[vessel]]\nname = \"post\"\nclass = \"tavrin\"\n"
          "position = [0, 6371100.0, 0]\nvelocity = [0, 0, 50]\nlanded = true\n");
    const fs::path csv = dir / "t.csv";
    const Outcome r = Run({"run", (dir / "fly.toml").string(), "--track", csv.string()});
    ASSERT_EQ(r.status, 0) << r.output;
    std::istringstream in(Read(csv));
    std::string line;
    std::getline(in, line);
    int held = 0, resting = 0;
    for (; std::getline(in, line);) {
        std::vector<std::string> cells;
        std::istringstream fields(line);
        for (std::string cell; std::getline(fields, cell, ',');) cells.push_back(cell);
        ASSERT_EQ(cells.size(), 17u) << line;
        const double t = Parse(cells[0]);
        // The row at t = 0 is left out, because it shows the vessel as the scenario placed it,
        // before the hold has acted.
        if (cells[1] == "dov" && t > 0) {
            // The scenario gives degrees and the track radians: 20 degrees come out as 0.349.
            EXPECT_NEAR(Parse(cells[10]), 20 * std::numbers::pi / 180, 1e-9) << line;
            EXPECT_NEAR(Parse(cells[16]), 3 * std::numbers::pi / 180, 1e-9) << line;
            EXPECT_GT(Parse(cells[12]), 0) << line;  // in the air at 80 km
            ++held;
        }
        if (cells[1] == "box") {
            // Columns 5 to 7 are the velocity, 9 the speed and 12 the dynamic pressure. Equality
            // is exact, as the vessel is to be set at rest and not merely slowed.
            for (int i : {5, 6, 7, 9, 12}) EXPECT_EQ(Parse(cells[i]), 0) << line;
            ++resting;
        }
        // Landed 100 m up, as its record says: it stays there.
        if (cells[1] == "post") {
            EXPECT_EQ(Parse(cells[2]), 0) << line;
            EXPECT_EQ(Parse(cells[3]), 6371100) << line;
            EXPECT_EQ(Parse(cells[4]), 0) << line;
            EXPECT_EQ(Parse(cells[8]), 100) << line;
            for (int i : {5, 6, 7, 9, 12}) EXPECT_EQ(Parse(cells[i]), 0) << line;
            ++resting;
        }
    }
    // The 20 steps give 21 rows with the one at t = 0, which is not counted for the held vessel.
    // The totals also make sure that the checks inside the loop were reached at all.
    EXPECT_EQ(held, 20);
    EXPECT_EQ(resting, 2 * 21);
    // Two spaces follow "vessel" here since none of the names is longer than that word. If the row
    // is missing, at() throws and the test fails.
    EXPECT_EQ(Row(r.output, "vessel  class", "box").at(3), "landed");
}

namespace {

// The double at a byte offset of a journaled status record's bytes.
double RecordField(const nlohmann::json& record, std::size_t offset) {
    // The record is journaled as hex text with two digits for each byte, so the double at offset
    // 72 is in the characters 144 to 159.
    const std::string hex = record["bytes"];
    unsigned char bytes[8];
    for (std::size_t i = 0; i < 8; ++i) {
        bytes[i] =
            static_cast<unsigned char>(std::stoi(hex.substr(2 * (offset + i), 2), nullptr, 16));
    }
    // The bytes are copied as they lie in memory, without regard to byte order. That is right as
    // long as the program that wrote the journal runs on the same kind of machine, as it does
    // here.
    double x;
    std::memcpy(&x, bytes, sizeof x);
    return x;
}

// The rows of a track, by vessel: each row's cells as numbers (t first, the
// vessel's name left out).
std::map<std::string, std::vector<std::vector<double>>> TrackRows(const std::string& csv) {
    // The header is skipped, and the vessel's name becomes the key. Each cell after the name
    // therefore stands one place lower than in the file: x is column 2 of the CSV and element 1
    // here. The rows of a vessel keep the order of the file, so front() is its first sample.
    std::map<std::string, std::vector<std::vector<double>>> rows;
    std::istringstream in(csv);
    std::string line;
    std::getline(in, line);
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string t, vessel;
        std::getline(fields, t, ',');
        std::getline(fields, vessel, ',');
        std::vector<double> cells{Parse(t)};
        for (std::string cell; std::getline(fields, cell, ',');) cells.push_back(Parse(cell));
        rows[vessel].push_back(cells);
    }
    return rows;
}

}  // namespace

// A scenario's vessel starts as written, its angles in degrees: a turned
// and turning stack hands its three vessels its orientation and angular
// velocity in radians (each degree pi / 180), and lays them out along its
// own z axis, the third column of Rx(a) Ry(b) Rz(c): (sin b, -sin a cos b,
// cos a cos b). A [[create]] that takes another vessel's state begins where
// that vessel is then and flies with it.
TEST_F(VesselHost, AScenariosVesselsStartAsWritten) {
    // The stack is turned about all three axes and turning as well, so that a mix-up of axes or of
    // signs changes the result. "box" is well away from it and serves as the source for "copy".
    // There is no air, so nothing but gravity acts on the two that are compared.
    Write(dir / "fly.toml",
          "[simulation]\nsteps = 6\nstep_size = 0.5\n\n[body]\natmosphere = \"none\"\n\n"
          "[[vessel]]\nname = \"stack\"\nclass = \"tavrin_stack\"\n"
          "position = [6771000.0, 0, 0]\nvelocity = [0, 7672.6, 0]\n"
          "orientation = [30.0, -20.0, 45.0]\nangular_velocity = [1.0, 2.0, -3.0]\n\n"
          "[[vessel]]\nname = \"box\"\nclass = \"tavrin\"\n"
          "position = [0, 6771000.0, 0]\nvelocity = [-7672.6, 0, 0]\n\n"
          "[[create]]\nname = \"copy\"\nclass = \"tavrin\"\nstep = 3\nstate = \"box\"\n");
    const fs::path trace = dir / "t.jsonl", csv = dir / "t.csv";
    const Outcome r = Run(
        {"run", (dir / "fly.toml").string(), "--trace", trace.string(), "--track", csv.string()});
    ASSERT_EQ(r.status, 0) << r.output;
    const double rad = std::numbers::pi / 180;
    const double a = 30 * rad, b = -20 * rad;
    // With a = 30 and b = -20 degrees the axis is (-0.3420, -0.4698, 0.8138). The third angle does
    // not enter, since a turn about the vessel's own z axis leaves that axis where it is.
    const double axis[3] = {std::sin(b), -std::sin(a) * std::cos(b), std::cos(a) * std::cos(b)};
    // Metres from the stack's centre along its axis. For tavrin, 10 m along it is x = 6770996.58,
    // y = -4.70 and z = 8.14.
    const std::map<std::string, double> offsets = {
        {"tavrin_qel", -6}, {"tavrin_dov", 0}, {"tavrin", 10}};
    int made = 0;
    std::istringstream lines(Read(trace));
    for (std::string line; std::getline(lines, line);) {
        const auto j = nlohmann::json::parse(line);
        // These are the creations made by the stack's module when it splits. "copy" is made from
        // the scenario, and the check on the number below would fail if it were journaled under
        // the same call.
        if (j["op"] != "oapiCreateVesselEx") continue;
        const std::string name = j["args"][0];
        SCOPED_TRACE(name);
        const auto& record = j["args"][2];
        // The offsets are byte positions in the record: three angles from 72, three angular
        // velocities from 96, the second component of the velocity at 56 and the position from 24.
        EXPECT_DOUBLE_EQ(RecordField(record, 72), 30 * rad);
        EXPECT_DOUBLE_EQ(RecordField(record, 80), -20 * rad);
        EXPECT_DOUBLE_EQ(RecordField(record, 88), 45 * rad);
        EXPECT_DOUBLE_EQ(RecordField(record, 96), 1 * rad);
        EXPECT_DOUBLE_EQ(RecordField(record, 104), 2 * rad);
        EXPECT_DOUBLE_EQ(RecordField(record, 112), -3 * rad);
        EXPECT_DOUBLE_EQ(RecordField(record, 56), 7672.6);
        // at() throws for a name that is not one of the three, so an unexpected creation fails the
        // test.
        const double d = offsets.at(name);
        EXPECT_NEAR(RecordField(record, 24), 6771000 + d * axis[0], 1e-6);
        EXPECT_NEAR(RecordField(record, 32), d * axis[1], 1e-6);
        EXPECT_NEAR(RecordField(record, 40), d * axis[2], 1e-6);
        ++made;
    }
    // Without this the loop would pass on a journal that held no such call.
    EXPECT_EQ(made, 3);

    const auto rows = TrackRows(Read(csv));
    ASSERT_EQ(rows.count("copy"), 1u);
    const auto& copy = rows.at("copy");
    const auto& box = rows.at("box");
    ASSERT_EQ(copy.size(), 5u);  // created before step 3: t = 1 s to 3 s
    EXPECT_EQ(copy.front()[0], 1);
    for (const std::vector<double>& c : copy) {
        SCOPED_TRACE(c[0]);
        // The two rows are matched by their time with exact equality, which works because both
        // were written for the same step.
        const auto same = std::find_if(box.begin(), box.end(),
                                       [&](const std::vector<double>& b) { return b[0] == c[0]; });
        ASSERT_NE(same, box.end());
        // At 7672.6 m/s half a second is about 3.8 km, so a copy that started one step early or
        // late would miss the limit of 10 m by far.
        EXPECT_LT(std::hypot(c[1] - (*same)[1], c[2] - (*same)[2], c[3] - (*same)[3]), 10);
    }
}

// --substeps N is a floor on the flight model's integration steps in each
// host step: with --journal-lift a vessel in the air journals one lift
// evaluation at the start of each host step and six for each integration
// step tried, so at least 1 + 6 N for each; without the floor the same
// flight takes far fewer.
TEST_F(VesselHost, SubstepsAreAFloorOnTheIntegrationSteps) {
    // At 80 km there is air, so the lift function is called. The vessel comes from a module, which
    // is the one that answers those calls.
    Write(dir / "air.toml",
          "[simulation]\nsteps = 3\nstep_size = 0.1\n\n"
          "[[vessel]]\nname = \"dov\"\nclass = \"tavrin_dov\"\n"
          "position = [6451000.0, 0, 0]\nvelocity = [-300, 7000, 0]\n");
    // Runs the flight with the given floor and returns the number of lift evaluations journaled
    // for the vessel. The journal's name carries the argument, which keeps the two runs apart. The
    // check on the status is not fatal, as the lambda returns a value.
    auto evaluations = [&](const char* substeps) {
        const fs::path trace = dir / (std::string("t") + substeps + ".jsonl");
        const Outcome r = Run({"run", (dir / "air.toml").string(), "--trace", trace.string(),
                               "--journal-lift", "--substeps", substeps});
        EXPECT_EQ(r.status, 0) << r.output;
        long n = 0;
        std::istringstream lines(Read(trace));
        for (std::string line; std::getline(lines, line);) {
            const auto j = nlohmann::json::parse(line);
            // The comparison adds 1 or 0. The vessel is looked at only when the entry is a lift
            // evaluation.
            n += j["op"] == "LiftCoeff" && j["vessel"] == "dov";
        }
        return n;
    };
    // For a floor of 16 over three steps that is 3 x (1 + 96) = 291 evaluations at least. The
    // second run must stay below the same number, which shows that the floor caused them and not
    // the tolerances.
    EXPECT_GE(evaluations("16"), 3 * (1 + 6 * 16));
    EXPECT_LT(evaluations("1"), 3 * (1 + 6 * 16));
}

// A plain vessel with an airframe of its class configuration falls through
// the air, slower than in vacuum, and the run says where it touched down.
TEST_F(VesselHost, PlainAirframeFallsAndTouchesDown) {
    // 100 kg with a drag coefficient of 1 and 1 square metre across, and no wing effects, so that
    // the fall depends on weight and drag alone.
    Write(dir / "cfg" / "ball.cfg",
          "ClassName = ball\nEmptyMass = 100\nCW = 1 1 1 1\nCrossSections = 1 1 1\n"
          "RotDrag = 1 1 1\nWingAspect = 0\nWingEffectiveness = 0\n");
    // The vessel begins at rest on the z axis 100 m above the surface, over the pole, which is why
    // latitude 90° and longitude 0° are expected. The 200 steps of 0.1 s give it 20 s to come
    // down.
    Write(dir / "drop.toml",
          "[simulation]\nsteps = 200\nstep_size = 0.1\n\n[[vessel]]\nname = \"ball\"\n"
          "class = \"ball\"\nposition = [0, 0, 6371100.0]\n");
    const Outcome r =
        Run({"run", (dir / "drop.toml").string(), "--config", (dir / "cfg").string()});
    ASSERT_EQ(r.status, 0) << r.output;
    const std::regex said(R"(step (\d+): ball touched down: t ([0-9.]+) s, latitude 90°, )"
                          R"(longitude 0°, ([0-9.]+) m/s)");
    std::smatch m;
    ASSERT_TRUE(std::regex_search(r.output, m, said)) << r.output;
    // In vacuum: 4.52 s and 44.3 m/s from 100 m. Drag (terminal speed
    // sqrt(2 m g / (rho cd A)) = 40 m/s at sea level) makes it later and slower.
    const double t = Parse(m[2]), v = Parse(m[3]);
    // With a constant terminal speed of 40 m/s, a fall of 100 m takes about 5.0 s and ends at
    // about 33.6 m/s. The limits lie on both sides of these values and leave out those of the
    // vacuum.
    EXPECT_GT(t, 4.6);
    EXPECT_LT(t, 6);
    EXPECT_LT(v, 40);
    EXPECT_GT(v, 25);
    EXPECT_EQ(Row(r.output, "vessel  class", "ball").at(3), "landed");
}

// Every file in a folder, with its text, or the target of a link.
std::map<std::string, std::string> Snapshot(const fs::path& dir) {
    // Taken before and after a run and compared, it shows files that were added, removed or
    // changed. Names are relative to the folder given.
    std::map<std::string, std::string> files;
    for (const auto& e : fs::recursive_directory_iterator(dir)) {
        const std::string name = fs::relative(e.path(), dir).string();
        // Has to come first: is_regular_file() follows a link, so a link to a file would be taken
        // for the file, and one that leads nowhere for something else. Recording the target shows
        // when a link was replaced.
        if (e.is_symlink()) {
            files[name] = "-> " + fs::read_symlink(e.path()).string();
        } else if (e.is_regular_file()) {
            files[name] = Read(e.path());
        } else {
            files[name] = "(folder)";
        }
    }
    return files;
}

// An output that is another output or an input, by any path, is refused
// before anything is written: both are named, and every file stays as it was.
TEST_F(VesselHost, OutputsThatAreTheSameFileAreRefusedAndNothingIsWritten) {
    // A copy, because some cases name the scenario as an output, and the example itself must not
    // be put at risk.
    fs::copy_file(Scenario(), dir / "mine.toml");
    fs::create_directories(dir / "sub");
    fs::create_directories(dir / "cfg");
    // The folder needs the real classes, as two cases name a file in it as an output and must be
    // refused for that reason and no other.
    for (const auto& e : fs::directory_iterator(EXAMPLES_DIR)) {
        if (e.path().extension() == ".cfg")
            fs::copy_file(e.path(), dir / "cfg" / e.path().filename());
    }
    Write(dir / "old.txt", "an earlier output\n");
    Write(dir / "angles.txt", "0 10 20\n");
    // A second name for the same file, with no link to follow. Comparing paths cannot discover it,
    // even after they are resolved.
    fs::create_hard_link(dir / "old.txt", dir / "hard.txt");
    fs::create_symlink("old.txt", dir / "link.txt");
    // Points to a file that does not exist yet. Writing through it would create sub/new.csv, so it
    // is the same output as that path although there is no file to compare.
    fs::create_symlink("sub/new.csv", dir / "dangling.csv");
    const std::string scenario = (dir / "mine.toml").string();
    // The pairs cover equal text, a symbolic link, a hard link, a link that leads nowhere, a
    // detour through "..", and a relative against an absolute path. The message names the options
    // in a fixed order: --trace comes before --track even where it was given after it.
    const struct {
        std::vector<std::string> args;
        std::string message;  // a regular expression
    } cases[] = {
        {{"run", scenario, "--track", "same.out", "--plot", "same.out"},
         R"(--track same\.out and --plot same\.out are the same file: each output needs a file )"
         R"(of its own)"},
        {{"run", scenario, "--track", "old.txt", "--trace", "old.txt"},
         R"(--trace old\.txt and --track old\.txt are the same file)"},
        {{"run", scenario, "--plot", "old.txt", "--trace", "old.txt"},
         R"(--trace old\.txt and --plot old\.txt are the same file)"},
        {{"run", scenario, "--report", "p.html", "--plot", "p.html"},
         R"(--plot p\.html and --report p\.html are the same file)"},
        {{"lift", "tavrin_dov", "--csv", "old.txt", "--svg", "old.txt"},
         R"(--csv old\.txt and --svg old\.txt are the same file)"},
        {{"run", scenario, "--track", scenario},
         R"(--track .*mine\.toml and SCENARIO .*mine\.toml are the same file: an output may )"
         R"(not overwrite an input)"},
        {{"run", scenario, "--trace", "mine.toml"},
         R"(--trace mine\.toml and SCENARIO .*mine\.toml are the same file)"},
        {{"run", scenario, "--track", "link.txt", "--plot", "old.txt"},
         R"(--track link\.txt and --plot old\.txt are the same file)"},
        {{"run", scenario, "--track", "hard.txt", "--plot", "old.txt"},
         R"(--track hard\.txt and --plot old\.txt are the same file)"},
        {{"run", scenario, "--track", "dangling.csv", "--plot", "sub/new.csv"},
         R"(--track dangling\.csv and --plot sub/new\.csv are the same file)"},
        {{"run", scenario, "--track", "sub/../x.csv", "--report", "x.csv"},
         R"(--track sub/\.\./x\.csv and --report x\.csv are the same file)"},
        {{"run", scenario, "--config", "cfg", "--track", "sub/../cfg/tavrin.cfg"},
         R"(--track sub/\.\./cfg/tavrin\.cfg and the class configuration cfg/tavrin\.cfg are )"
         R"(the same file)"},
        {{"lift", "tavrin_dov", "--angles", "angles.txt", "--csv", "angles.txt"},
         R"(--csv angles\.txt and --angles angles\.txt are the same file)"},
        {{"lift", "tavrin_dov", "--config", "cfg", "--svg", "cfg/tavrin_dov.cfg"},
         R"(--svg cfg/tavrin_dov\.cfg and the class configuration cfg/tavrin_dov\.cfg are the )"
         R"(same file)"},
    };
    // Taken once for all the cases. As each of them must leave the folder as it was, the same
    // picture serves throughout, and a file written by one case would also show in those after it.
    const auto before = Snapshot(dir);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        const Outcome r = Run(c.args);
        EXPECT_TRUE(r.exited) << "crashed: " << r.output;
        EXPECT_EQ(r.status, 1) << r.output;
        EXPECT_TRUE(std::regex_search(r.output, std::regex(c.message))) << r.output;
        EXPECT_EQ(Snapshot(dir), before) << "a file was written";
    }
}

// A FIFO, a socket or a device given as an input is refused by its kind
// before it is opened: opening a FIFO would wait for a writer. Each run is
// bounded by timeout(1), so that a program that waits fails the test (124)
// rather than hanging it.
TEST_F(VesselHost, InputsThatAreNoRegularFileAreRefusedWithoutWaiting) {
    // Used for good.toml, a scenario that is fine in itself, so that its run fails on the FIFO in
    // the configuration folder alone.
    const std::string good = "[[vessel]]\nname = \"s\"\nclass = \"tavrin_stack\"\n";
    Write(dir / "good.toml", good);
    Write(dir / "cfg" / "tavrin_stack.cfg", "ClassName = tavrin_stack\nModule = tavrin_tmp\n");
    // Nothing ever opens the other end of these FIFOs, so a program that opened one for reading in
    // the usual way would wait for good.
    ASSERT_EQ(mkfifo((dir / "fifo.toml").c_str(), 0600), 0);
    ASSERT_EQ(mkfifo((dir / "fifo.txt").c_str(), 0600), 0);
    ASSERT_EQ(mkfifo((dir / "fifo.so").c_str(), 0600), 0);
    ASSERT_EQ(mkfifo((dir / "cfg" / "unused.cfg").c_str(), 0600), 0);
    {
        // Binding the socket creates its file, and closing the descriptor does not remove it. A
        // socket file is thus left for the run, with nobody listening.
        const int s = socket(AF_UNIX, SOCK_STREAM, 0);
        ASSERT_GE(s, 0);
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        const std::string path = (dir / "socket.toml").string();
        // The path has to fit the fixed array with its closing NUL, hence the strict comparison. A
        // very long temporary folder stops the test here instead of overrunning the array.
        ASSERT_LT(path.size(), sizeof a.sun_path);
        std::memcpy(a.sun_path, path.c_str(), path.size() + 1);
        ASSERT_EQ(bind(s, reinterpret_cast<const sockaddr*>(&a), sizeof a), 0);
        close(s);
    }
    const std::string config = (dir / "cfg").string();
    const struct {
        std::vector<std::string> args;
        std::string message;
    } cases[] = {
        {{"run", (dir / "fifo.toml").string()},
         R"(fifo\.toml: is a FIFO; the scenario must be a regular file)"},
        {{"run", (dir / "socket.toml").string()},
         R"(socket\.toml: is a socket; the scenario must be a regular file)"},
        {{"run", "/dev/null"}, R"(/dev/null: is a character device; the scenario must be a )"},
        // No vessel is of that class: the folder is read whole all the same.
        {{"run", (dir / "good.toml").string(), "--config", config},
         R"(unused\.cfg: is a FIFO; the class configuration must be a regular file)"},
        {{"lift", "tavrin_dov", "--angles", (dir / "fifo.txt").string()},
         R"(fifo\.txt: is a FIFO; the list of angles must be a regular file)"},
        {{"lift", (dir / "fifo.so").string()},
         R"(fifo\.so: is a FIFO; the module library must be a regular file)"},
    };
    // The program is started through timeout with a limit of 20 seconds, so its path becomes the
    // second argument and those of the case follow it.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        std::vector<std::string> args = {"20", VESSEL_HOST};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const Outcome r = program_test::Run("timeout", args, dir);
        EXPECT_TRUE(r.exited) << "crashed: " << r.output;
        // 124 is the status timeout gives when it had to end the program. It is checked apart from
        // the status below so that the failure says the program waited.
        EXPECT_NE(r.status, 124) << "waited on the input";
        EXPECT_EQ(r.status, 1) << r.output;
        EXPECT_TRUE(std::regex_search(r.output, std::regex(c.message))) << r.output;
    }
}

// Requests that lift must refuse. They fail at different stages, some on the command line and some
// on what it names, so the status is only required not to be 0; the message tells which of the
// mistakes was found.
TEST_F(VesselHost, BadLiftRequests) {
    const fs::path word = dir / "word.txt", huge = dir / "huge.txt";
    Write(word, "1\n2 x3\n");
    // Above the largest double, which is about 1.8e308. It must be refused as no number and not
    // become an infinity, though "inf" written out is accepted in such a file.
    Write(huge, "1e999\n");
    const struct {
        std::vector<std::string> args;
        std::string message;
    } cases[] = {
        {{"lift", "tavrin_gone"}, R"(MODULE tavrin_gone: no module library)"},
        {{"lift", (dir / "nothing.so").string()}, R"(nothing\.so: cannot load)"},
        {{"lift", std::string(NOT_A_MODULE_DIR) + "/not_a_module" MODULE_SUFFIX},
         R"(not a vessel module: lacks the export)"},
        {{"lift", "tavrin_dov", "--class", "tavrin"}, R"(--class tavrin: not served by module)"},
        {{"lift", "tavrin_dov", "--step", "0"}, R"(--step must be a positive number of degrees)"},
        {{"lift", "tavrin_dov", "--from", "10", "--to", "0"}, R"(--to must not be less)"},
        {{"lift", "tavrin_dov", "--from", "inf"}, R"(--from and --to must be finite)"},
        {{"lift", "tavrin_dov", "--csv", "/dev/full"},
         R"(--csv /dev/full: cannot write the file \(No space left on device\); the CSV )"
         R"(\(\d+ bytes\) is lost)"},
        {{"lift", "tavrin_dov", "--svg", "/dev/full", "--csv", "out.csv"},
         R"(--svg /dev/full: cannot write the file \(No space left on device\); the plot )"
         R"(\(\d+ bytes\) is lost)"},
        {{"lift", "tavrin_dov", "--csv", "-", "--svg", "-"}, R"(only one output can go to)"},
        {{"lift", "tavrin_dov", "--angles", word.string()}, R"(word\.txt:2: "x3" is no number)"},
        {{"lift", "tavrin_dov", "--angles", huge.string()}, R"(huge\.txt:1: "1e999" is no number)"},
        {{"lift", "tavrin_dov", "--angles", dir.string()}, R"(is a folder; the list of angles)"},
        {{"lift", "tavrin_dov", "--angles", word.string(), "--from", "0"},
         R"(--from excludes --angles)"},
        {{"lift", "tavrin_dov", "--radians"}, R"(--radians requires --angles)"},
        {{"lift"}, R"(MODULE is required)"},
        {{}, R"(subcommand)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        const Outcome r = Run(c.args);
        EXPECT_TRUE(r.exited) << "crashed: " << r.output;
        EXPECT_NE(r.status, 0) << r.output;
        EXPECT_TRUE(std::regex_search(r.output, std::regex(c.message))) << r.output;
    }
}

namespace {

// The scenarios below do not set mu or the radius, so these two have to agree with the values the
// program takes when [body] leaves them out. The sidereal day is written into the scenarios as
// text and must match the constant there.
constexpr double kMu = 3.986004418e14, kEarthRadius = 6371000.0;
constexpr double kSiderealDay = 86164.0905;
// About 7.2921e-5 radians a second, the turn of the body used to pass between its own frame and
// the fixed one.
constexpr double kEarthRate = 2 * std::numbers::pi / kSiderealDay;
constexpr double kDeg = std::numbers::pi / 180;

// The columns of a track row (TrackRows: t first, the name left out).
enum Column { kT, kX, kY, kZ, kVx, kVy, kVz, kAltitude, kSpeed, kLatitude = 12, kLongitude };

// A number as the shortest text that reads back as it.
std::string Text(double x) {
    // The shortest form of a double has at most 24 characters, so the buffer is large enough and
    // the result needs no check.
    char b[32];
    const auto r = std::to_chars(b, b + sizeof b, x);
    return std::string(b, r.ptr);
}

// Just enough vector arithmetic for the test to derive angles and orbits on its own, without the
// flight model's code.
struct Vec {
    double x, y, z;
    Vec operator-(const Vec& o) const { return {x - o.x, y - o.y, z - o.z}; }
    Vec operator*(double k) const { return {x * k, y * k, z * k}; }
    double Dot(const Vec& o) const { return x * o.x + y * o.y + z * o.z; }
    // Right-handed: x cross y gives z. The signs of the angles worked out below depend on it.
    Vec Cross(const Vec& o) const {
        return {y * o.z - z * o.y, z * o.x - x * o.z, x * o.y - y * o.x};
    }
    double Norm() const { return std::sqrt(Dot(*this)); }
    // Divides by the length, so the vector must not be zero. For `east` below that means a
    // position away from the poles.
    Vec Unit() const { return *this * (1 / Norm()); }
};

// The position and velocity of a track row.
Vec PositionOf(const std::vector<double>& row) {
    return {row[kX], row[kY], row[kZ]};
}
// Velocities are those of the fixed frame, not relative to the turning surface; the test takes off
// the surface's motion itself.
Vec VelocityOf(const std::vector<double>& row) {
    return {row[kVx], row[kVy], row[kVz]};
}

// The degrees between two angles, the short way round.
double Apart(double a, double b) {
    // The remainder goes to the nearest multiple of 360, so the result is between 0 and 180. For
    // 359 and 1 the difference of 358 becomes -2 and the result 2; -60 and 300 are 0 apart.
    return std::fabs(std::remainder(a - b, 360));
}

}  // namespace

// A vessel's state may be written in three forms, and each starts where it
// says, as the first row of the track shows it; here about the Earth turning
// once a sidereal day, with its J2 term, at --step-size 5. Geodetic: the
// row's latitude and longitude (in the body's frame) and altitude, its speed
// (relative to the air, which turns with the body), and the flight-path
// angle and heading that the test works out from the row's position and
// velocity: the velocity less W x r, turned back by the body's turn W t into
// the body's frame, against the local up, north and east. Orbital elements:
// the periapsis and apoapsis a (1 -+ e) from the energy and the eccentricity
// vector, the inclination from r x v, the node from z x h, the argument of
// periapsis and the true anomaly, of the row's position and velocity. A
// vessel created at step 3 (t = 10 s) in geodetic form starts where it says
// in the body as it has then turned; a landed vessel rests on the surface,
// at rest relative to it.
TEST_F(VesselHost, AStateInEachFormStartsWhereItSays) {
    // The scenario's step of 10 s is overruled by --step-size 5 on the command line. The creation
    // at step 3 comes after two steps, so at 10 s and not at 20, which the check on the row's time
    // tells apart.
    Write(dir / "forms.toml",
          "[simulation]\nsteps = 4\nstep_size = 10.0\n\n"
          "[body]\nrotation_period = 86164.0905\nj2 = 1.08263e-3\n\n"
          "[[vessel]]\nname = \"geo\"\nclass = \"tavrin\"\n"
          "geodetic = { latitude = 35.5, longitude = -120.25, altitude = 120000.0, speed = 7500.0, "
          "flight_path_angle = -5.0, heading = 80.0 }\n\n"
          "[[vessel]]\nname = \"orbit\"\nclass = \"tavrin\"\n"
          "orbit = { periapsis_altitude = 300000.0, apoapsis_altitude = 900000.0, inclination = "
          "51.6, raan = 40.0, argument_of_periapsis = 30.0, true_anomaly = 60.0 }\n\n"
          "[[vessel]]\nname = \"polar\"\nclass = \"tavrin\"\n"
          "orbit = { semi_major_axis = 7.2e6, eccentricity = 0.05, inclination = 98.0, raan = "
          "-60.0, argument_of_periapsis = 270.0, true_anomaly = 200.0 }\n\n"
          "[[vessel]]\nname = \"pad\"\nclass = \"tavrin\"\nlanded = true\n"
          "geodetic = { latitude = 28.5, longitude = -80.6, altitude = 0.0 }\n\n"
          "[[create]]\nname = \"late\"\nclass = \"tavrin\"\nstep = 3\n"
          "state = { geodetic = { latitude = -10.0, longitude = 150.0, altitude = 50000.0, speed = "
          "3000.0, flight_path_angle = 20.0, heading = 300.0 } }\n");
    const fs::path csv = dir / "forms.csv";
    const Outcome r =
        Run({"run", (dir / "forms.toml").string(), "--step-size", "5", "--track", csv.string()});
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("ran 4 step(s) of 5 s"), std::string::npos) << r.output;
    const auto rows = TrackRows(Read(csv));
    // The expected values repeat what the scenario says, in degrees, metres and metres a second.
    // For "pad" the path and heading are fillers, as a vessel at rest has neither.
    const struct {
        const char* name;
        double t, latitude, longitude, altitude, speed, path, heading;
    } geodetic[] = {
        {"geo", 0, 35.5, -120.25, 120000, 7500, -5, 80},
        {"late", 10, -10, 150, 50000, 3000, 20, 300},
        {"pad", 0, 28.5, -80.6, 0, 0, 0, 0},
    };
    for (const auto& g : geodetic) {
        SCOPED_TRACE(g.name);
        ASSERT_EQ(rows.count(g.name), 1u);
        const std::vector<double>& row = rows.at(g.name).front();
        EXPECT_EQ(row[kT], g.t);
        EXPECT_NEAR(row[kLatitude], g.latitude, 1e-9);
        EXPECT_LT(Apart(row[kLongitude], g.longitude), 1e-9);
        EXPECT_NEAR(row[kAltitude], g.altitude, 1e-6);
        EXPECT_NEAR(row[kSpeed], g.speed, 1e-8);
        const Vec p = PositionOf(row), v = VelocityOf(row);
        // W x r for a turn about z is (-W y, W x, 0), the velocity of the surface's frame at the
        // vessel's place. What is left is the speed relative to the air.
        const Vec relative = v - Vec{-kEarthRate * p.y, kEarthRate * p.x, 0};
        EXPECT_NEAR(relative.Norm(), g.speed, 1e-8);
        // Up, east and north in the reference frame: turning back into the
        // body's frame leaves the angles between vectors as they are.
        const Vec up = p.Unit(), east = Vec{-p.y, p.x, 0}.Unit(), north = up.Cross(east);
        // The longitude in the fixed frame less the angle the body has turned. For "late" that is
        // 0.0418 degrees after 10 s, far more than the tolerance, so a state placed without regard
        // to the turn would fail.
        const double lon = std::atan2(p.y, p.x) / kDeg - kEarthRate * g.t / kDeg;
        EXPECT_LT(Apart(lon, g.longitude), 1e-9);
        // At rest there is no direction: the division by the speed below would give NaN.
        if (g.speed == 0) continue;
        EXPECT_NEAR(std::asin(relative.Dot(up) / relative.Norm()) / kDeg, g.path, 1e-9);
        // With east as the first argument and north as the second the angle counts from north
        // towards east, as a heading does.
        EXPECT_LT(Apart(std::atan2(relative.Dot(east), relative.Dot(north)) / kDeg, g.heading),
                  1e-9);
    }
    // The landed vessel stays where it is, at rest on the turning surface.
    for (const std::vector<double>& row : rows.at("pad")) {
        SCOPED_TRACE(row[kT]);
        EXPECT_NEAR(row[kLatitude], 28.5, 1e-9);
        EXPECT_LT(Apart(row[kLongitude], -80.6), 1e-9);
        EXPECT_NEAR(row[kSpeed], 0, 1e-6);
    }
    // For "polar" the altitudes are worked out from its elements: 7.2e6 x 0.95 - 6371000 = 469000
    // m and 7.2e6 x 1.05 - 6371000 = 1189000 m.
    const struct {
        const char* name;
        double periapsis, apoapsis, inclination, raan, periapsisArg, anomaly;
    } orbits[] = {
        {"orbit", 300000, 900000, 51.6, 40, 30, 60},
        {"polar", 7.2e6 * 0.95 - kEarthRadius, 7.2e6 * 1.05 - kEarthRadius, 98, -60, 270, 200},
    };
    for (const auto& o : orbits) {
        SCOPED_TRACE(o.name);
        ASSERT_EQ(rows.count(o.name), 1u);
        // Only the first row is used. With the J2 term switched on the elements change as the
        // vessel flies, so later rows would not match.
        const std::vector<double>& row = rows.at(o.name).front();
        const Vec r = PositionOf(row), v = VelocityOf(row);
        // `h` is normal to the orbit and `node` points to where the orbit crosses the equator
        // going north. The node would have no length for an orbit in the equator's plane, and both
        // orbits here are inclined.
        const Vec h = r.Cross(v), node = Vec{0, 0, 1}.Cross(h);
        // The eccentricity vector points to the periapsis, and its length is the eccentricity. The
        // semi-major axis below comes from the energy, so the two are found independently of each
        // other.
        const Vec e = (r * (v.Dot(v) - kMu / r.Norm()) - v * r.Dot(v)) * (1 / kMu);
        const double a = -kMu / (2 * (v.Dot(v) / 2 - kMu / r.Norm()));
        EXPECT_NEAR(a * (1 - e.Norm()) - kEarthRadius, o.periapsis, 1e-3);
        EXPECT_NEAR(a * (1 + e.Norm()) - kEarthRadius, o.apoapsis, 1e-3);
        EXPECT_NEAR(std::acos(h.z / h.Norm()) / kDeg, o.inclination, 1e-9);
        EXPECT_LT(Apart(std::atan2(node.y, node.x) / kDeg, o.raan), 1e-9);
        // The angle from one vector to another about `h`: the cross product taken along h gives
        // the sine and the dot product the cosine, so the result covers the full circle. The
        // tolerance is wider than for the node, because the direction of a short vector suffers
        // more from rounding: with an eccentricity of 0.05 about twenty times as much.
        EXPECT_LT(
            Apart(std::atan2(node.Cross(e).Dot(h.Unit()), node.Dot(e)) / kDeg, o.periapsisArg),
            1e-7);
        EXPECT_LT(Apart(std::atan2(e.Cross(r).Dot(h.Unit()), e.Dot(r)) / kDeg, o.anomaly), 1e-7);
    }
}

// An equatorial circular orbit whose period is the sidereal day, a = (mu /
// W^2)^(1/3), written as an orbit's altitudes, keeps its longitude over the
// turning Earth for a day (144 steps of 598.4 s): the track's longitude, in
// the body's frame, stays within 1e-6 degrees. (Under J2 an orbit written
// by its Keplerian elements is not quite circular: the flight model's own
// test flies the J2 case.) A vessel landed at the equator stays where it is
// all day, at rest relative to the surface, and the table at the end gives
// it no altitude and no speed.
TEST_F(VesselHost, AGeostationaryOrbitKeepsItsLongitude) {
    // About 42164 km from the centre, or 35793 km above the surface.
    const double a = std::cbrt(kMu / (kEarthRate * kEarthRate));
    // Written so that it reads back as the same double. A rounded altitude would change the period
    // a little and let the longitude drift over the day.
    const std::string altitude = Text(a - kEarthRadius);
    Write(dir / "geo.toml",
          "[simulation]\nsteps = 144\nstep_size = " + Text(kSiderealDay / 144) +
              "\n\n[body]\nrotation_period = 86164.0905\natmosphere = "
              "\"none\"\n\n[[vessel]]\nname = \"geo\"\nclass = \"tavrin\"\norbit = { "
              "periapsis_altitude = " +
              altitude + ", apoapsis_altitude = " + altitude +
              ", inclination = 0.0, raan = 0.0, argument_of_periapsis = 0.0, true_anomaly = "
              "75.0 }\n\n[[vessel]]\nname = \"pad\"\nclass = \"tavrin\"\nlanded = true\n"
              "geodetic = { latitude = 0.0, longitude = -20.0, altitude = 0.0 }\n");
    const fs::path csv = dir / "geo.csv";
    const Outcome r = Run({"run", (dir / "geo.toml").string(), "--track", csv.string()});
    ASSERT_EQ(r.status, 0) << r.output;
    const auto rows = TrackRows(Read(csv));
    // 144 steps and the row at the start. If the vessel is missing, at() throws.
    ASSERT_EQ(rows.at("geo").size(), 145u);
    for (const std::vector<double>& row : rows.at("geo")) {
        EXPECT_LT(Apart(row[kLongitude], 75), 1e-6) << "at t = " << row[kT];
    }
    for (const std::vector<double>& row : rows.at("pad")) {
        EXPECT_LT(Apart(row[kLongitude], -20), 1e-9) << "at t = " << row[kT];
        EXPECT_NEAR(row[kSpeed], 0, 1e-6) << "at t = " << row[kT];
    }
    // The cells are vessel, position, altitude and speed. They are compared as text, so a tiny
    // remainder such as 1e-12, or a "-0", would fail.
    EXPECT_EQ(Row(r.output, "vessel  position", "pad").at(2), "0");
    EXPECT_EQ(Row(r.output, "vessel  position", "pad").at(3), "0");
}

// The account names each vessel deleted during the run, and by whom: a
// module's vessel that deletes another in its post-step callback, one that
// deletes itself there, and one that deletes another as the scenario loads.
TEST_F(VesselHost, TheAccountNamesEachVesselDeletedAndByWhom) {
    // The module of "actor" does what the variable TEST_REENTRY tells it, while "other" is a
    // vessel without a module that is there to be deleted.
    Write(dir / "cfg" / "reentry.cfg", "ClassName = reentry\nModule = test_reentry\n");
    Write(dir / "cfg" / "tavrin.cfg", "ClassName = tavrin\n");
    Write(dir / "d.toml",
          "[simulation]\nsteps = 2\n\n[[vessel]]\nname = \"actor\"\nclass = \"reentry\"\n"
          "position = [6771000.0, 0, 0]\n\n[[vessel]]\nname = \"other\"\nclass = \"tavrin\"\n"
          "position = [0, 6771000.0, 0]\n");
    // The first word of a plan is the callback in which the module acts, the second what it does
    // there. The last case happens before the first step, so its line has no step number.
    const struct {
        const char* plan;  // TEST_REENTRY
        const char* line;  // of the account
    } cases[] = {
        {"clbkPostStep delete-other", "\n  step 1: other deleted by actor\n"},
        {"clbkPostStep delete-self", "\n  step 1: actor deleted itself\n"},
        {"clbkPostCreation delete-other", "\n  other deleted by actor\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.plan);
        // Calls the runner directly instead of the fixture's Run, because the plan has to be
        // passed in the environment.
        const Outcome r = program_test::Run(VESSEL_HOST,
                                            {"run", (dir / "d.toml").string(), "--config",
                                             (dir / "cfg").string(), "--modules", REENTRY_DIR},
                                            dir, {std::string("TEST_REENTRY=") + c.plan});
        ASSERT_EQ(r.status, 0) << r.output;
        // The newlines at both ends make the text a whole line of the account, so nothing may be
        // added to it.
        EXPECT_NE(r.output.find(c.line), std::string::npos) << r.output;
    }
}
