// vessel-host validate run as a user runs it, on the validator's fault
// modules: which file it loads, what a seed replays, what it says of checks
// that did not run and of options that do not apply to it.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "program.h"

namespace fs = std::filesystem;

namespace {

using program_test::Outcome;

// Runs vessel-host validate in `cwd` with `env` ("NAME=value" words) added.
Outcome Validate(const std::vector<std::string>& args, const fs::path& cwd,
                 const std::vector<std::string>& env = {}) {
    std::vector<std::string> all = {"validate"};
    all.insert(all.end(), args.begin(), args.end());
    return program_test::Run(VESSEL_HOST, all, cwd, env);
}

fs::path Fault(const std::string& name) {
    return fs::path(FAULT_DIR) / ("fault_" + name + MODULE_SUFFIX);
}

// A short validation, enough for the point each test makes.
const std::vector<std::string> kShort = {
    "--seed", "1", "--runs", "8", "--load-cycles", "10", "--max-alloc-failures", "2"};

std::vector<std::string> With(std::vector<std::string> args, const std::vector<std::string>& more) {
    args.insert(args.end(), more.begin(), more.end());
    return args;
}

// A fresh folder per test, unique to this run.
class Validator : public program_test::FolderTest {};

}  // namespace

// A module named by a relative path is the file there, made absolute, and never
// one of that name on the loader's search path.
TEST_F(Validator, LoadsTheFileNamedNotOneOnTheSearchPath) {
    fs::create_directories(dir / "work" / "sub");
    fs::create_directories(dir / "elsewhere");
    fs::copy_file(Fault("none"), dir / "work" / "advx.so");
    fs::copy_file(Fault("none"), dir / "work" / "sub" / "advx.so");
    fs::copy_file(Fault("nan"), dir / "elsewhere" / "advx.so");
    const std::string elsewhere = "LD_LIBRARY_PATH=" + (dir / "elsewhere").string();
    struct Case {
        const char* name;
        fs::path cwd;
        std::string module;
        std::vector<std::string> env;
        fs::path loaded;
    } cases[] = {
        {"in the current folder", dir / "work", "advx.so", {}, dir / "work" / "advx.so"},
        {"another on LD_LIBRARY_PATH",
         dir / "work",
         "advx.so",
         {elsewhere},
         dir / "work" / "advx.so"},
        {"in a subfolder",
         dir / "work",
         "sub/advx.so",
         {elsewhere},
         dir / "work" / "sub" / "advx.so"},
        {"by ./", dir / "work" / "sub", "./advx.so", {elsewhere}, dir / "work" / "sub" / "advx.so"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Outcome o = Validate(With(kShort, {c.module}), c.cwd, c.env);
        EXPECT_TRUE(o.exited && o.status == 0) << o.output;
        EXPECT_NE(o.output.find("  loaded " + c.loaded.string() + "\n"), std::string::npos)
            << o.output;
        EXPECT_EQ(o.output.find("FAIL"), std::string::npos) << o.output;
    }
}

// Every part of a validation follows the printed seed, the load cycles too: a
// run with a fresh seed is replayed by that seed, first failure and all, and
// other seeds fail at other cycles.
TEST_F(Validator, LoadCyclesFollowThePrintedSeed) {
    // The seed printed and the first failure of the load cycles.
    auto validate = [this](std::vector<std::string> seed) {
        const Outcome o = Validate(
            With(seed, {"--runs", "0", "--load-cycles", "60", Fault("zero_version").string()}),
            dir);
        EXPECT_TRUE(o.exited && o.status == 1) << o.output;
        std::smatch m;
        static const std::regex failure(
            "FAIL  version kept[^\n]*load cycles, seed ([0-9]+): (cycle [0-9]+[^\n]*)");
        EXPECT_TRUE(std::regex_search(o.output, m, failure)) << o.output;
        // The replay it suggests has the seed that failed, and keeps the
        // options that shape a run.
        std::smatch seed;
        EXPECT_TRUE(std::regex_search(o.output, seed, std::regex(R"(\(seed ([0-9]+)\)\n)")))
            << o.output;
        EXPECT_NE(o.output.find("replay it with: vessel-host validate --seed " + seed[1].str() +
                                " --runs 0 --load-cycles 60 /"),
                  std::string::npos)
            << o.output;
        return m.size() > 2 ? std::pair(m[1].str(), m[2].str())
                            : std::pair<std::string, std::string>();
    };
    for (int i = 0; i < 3; ++i) {
        const auto [seed, failure] = validate({});
        EXPECT_EQ(validate({"--seed", seed}).second, failure) << "seed " << seed;
    }
    std::set<std::string> failures;
    for (const char* seed : {"1", "2", "3", "4", "5"})
        failures.insert(validate({"--seed", seed}).second);
    EXPECT_GT(failures.size(), 1u) << "the load cycles ignore the seed";
}

// A check that did not run is printed as skipped and counted in the summary,
// which then does not say that all checks passed.
TEST_F(Validator, ChecksThatDidNotRunAreSaidAndCounted) {
    struct Case {
        std::vector<std::string> args;
        std::vector<std::string> skipped;  // titles, as printed
    } cases[] = {
        {{"--seed", "1", "--load-cycles", "150", "--runs", "8", "--max-alloc-failures", "1"},
         {"heap in use steady"}},
        {{"--load-cycles", "300", "--runs", "0"},
         {"every one of the 28 callbacks driven", "each allocation of the module made to fail"}},
        // The conventions are checked by the load cycles alone.
        {{"--seed", "1", "--load-cycles", "0", "--runs", "8", "--max-alloc-failures", "1"},
         {"heap in use steady", "each load starts afresh", "version kept once non-zero"}},
    };
    for (const Case& c : cases) {
        const Outcome o = Validate(With(c.args, {Fault("none").string()}), dir);
        EXPECT_TRUE(o.exited && o.status == 0) << o.output;
        for (const std::string& title : c.skipped) {
            EXPECT_NE(o.output.find("  skip  " + title), std::string::npos) << o.output;
        }
        EXPECT_NE(o.output.find("no check failed, " + std::to_string(c.skipped.size()) +
                                " skipped (not run)"),
                  std::string::npos)
            << o.output;
        EXPECT_EQ(o.output.find("all checks passed"), std::string::npos) << o.output;
    }
}

// The module's class comes from a class configuration that binds it;
// otherwise it is named as the module.
TEST_F(Validator, TheModulesClassFromTheConfigurations) {
    fs::copy_file(Fault("none"), dir / "probe.so");
    fs::create_directories(dir / "byname");
    fs::create_directories(dir / "other");
    std::ofstream(dir / "byname" / "lander.cfg") << "ClassName = lander\nModule = probe\n";
    std::ofstream(dir / "other" / "lander.cfg") << "ClassName = lander\nModule = lander\n";
    std::ofstream(dir / "other" / "crate.cfg") << "ClassName = crate\nSize = 1\n";
    struct Case {
        std::vector<std::string> options;
        const char* cls;
    } cases[] = {
        {{}, "probe"},
        {{"--config", (dir / "byname").string()}, "lander"},
        {{"--config", (dir / "other").string(), "--plain-class", "barrel"}, "probe"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cls);
        const Outcome o = Validate(With(With(kShort, c.options), {"probe.so"}), dir);
        EXPECT_TRUE(o.exited && o.status == 0) << o.output;
        EXPECT_NE(o.output.find(std::string("  class ") + c.cls + "\n"), std::string::npos)
            << o.output;
    }
}

// Options of the other subcommands are refused with a message that names
// them, not accepted and ignored.
TEST_F(Validator, RefusesSeedsOutsideItsRange) {
    for (const char* seed : {"-1", "18446744073709551616", "1e3", "12x", "", " 5"}) {
        const Outcome o = Validate(With({"--seed", seed}, {Fault("none").string()}), dir);
        EXPECT_TRUE(o.exited && o.status == 2) << seed << ": " << o.output;
        EXPECT_NE(o.output.find("not a whole number"), std::string::npos) << seed << o.output;
    }
    const Outcome top =
        Validate(With({"--seed", "18446744073709551615", "--runs", "0", "--load-cycles", "1"},
                      {Fault("none").string()}),
                 dir);
    EXPECT_NE(top.output.find("(seed 18446744073709551615)"), std::string::npos) << top.output;
}

TEST_F(Validator, RefusesTheOptionsThatDoNotApply) {
    const std::vector<std::string> cases[] = {
        {"--trace", (dir / "trace.jsonl").string()},
        {"--flight-model", "2"},
        {"--delete", "end-of-step"},
    };
    for (const auto& options : cases) {
        const Outcome o = Validate(With(options, {Fault("none").string()}), dir);
        // A usage error: the command line itself is at fault.
        EXPECT_TRUE(o.exited && o.status == 2) << o.output;
        EXPECT_NE(o.output.find("usage error: " + options[0] + " does not apply to validate"),
                  std::string::npos)
            << o.output;
        EXPECT_FALSE(fs::exists(dir / "trace.jsonl"));
    }
}

// A module is named as lift names it: a path, or a name looked up in the
// module folder; one found nowhere names the folders searched.
TEST_F(Validator, NamesAModuleAsLiftDoes) {
    fs::create_directories(dir / "mods");
    fs::copy_file(Fault("none"), dir / "mods" / "probe.so");
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string said;
    } cases[] = {
        {{"--modules", (dir / "mods").string(), "probe"},
         0,
         "  loaded " + (dir / "mods" / "probe.so").string() + "\n"},
        {{"mods/probe.so"}, 0, "  loaded " + (dir / "mods" / "probe.so").string() + "\n"},
        {{"--modules", (dir / "mods").string(), "nosuch"},
         1,
         "MODULE nosuch: no module library nosuch.so in " + (dir / "mods").string()},
        {{"mods/nosuch.so"}, 1, "MODULE mods/nosuch.so: No such file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.back());
        const Outcome o = Validate(With(kShort, c.args), dir);
        EXPECT_TRUE(o.exited && o.status == c.status) << o.output;
        EXPECT_NE(o.output.find(c.said), std::string::npos) << o.output;
    }
}

// Each FAIL line ends with a hint of what to change; the checks of this
// project's own conventions stand apart, after the host's contract.
TEST_F(Validator, FailuresSayWhatToChange) {
    const Outcome o = Validate(With(kShort, {Fault("zero_version").string()}), dir);
    EXPECT_TRUE(o.exited && o.status == 1) << o.output;
    std::istringstream lines(o.output);
    int fails = 0;
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("  FAIL  ", 0) != 0) continue;
        ++fails;
        EXPECT_TRUE(std::regex_search(line, std::regex("\\); hint: [a-z][^;]+$"))) << line;
    }
    EXPECT_GT(fails, 0) << o.output;
    const std::size_t heading = o.output.find("  conventions of this project's modules");
    const std::size_t version = o.output.find("FAIL  version kept once non-zero");
    const std::size_t crash = o.output.find("no crash and no hang");
    EXPECT_NE(heading, std::string::npos) << o.output;
    EXPECT_LT(crash, heading) << o.output;
    EXPECT_LT(heading, version) << o.output;
    EXPECT_NE(version, std::string::npos) << o.output;
}

// The smallest failing run of a module that calls its vessel after deleting
// it is a scenario that run flies and check fails, naming the line; the file
// is written only once the validator has flown it so itself.
TEST_F(Validator, TheSmallestFailingRunIsAScenarioThatCheckFails) {
    fs::create_directories(dir / "config");
    fs::copy_file(Fault("delete_on_key"), dir / ("keyed" MODULE_SUFFIX));
    std::ofstream(dir / "config" / "keyed.cfg") << "ClassName = keyed\nModule = keyed\n";
    const Outcome o = Validate(
        With(kShort, {"--config", "config", "--reproduce", "repro.toml", "keyed" MODULE_SUFFIX}),
        dir);
    EXPECT_TRUE(o.exited && o.status == 1) << o.output;
    EXPECT_TRUE(std::regex_search(
        o.output, std::regex("smallest failing run, of systematic pass, keys: 2 of its [0-9]+ "
                             "actions still fail \"journal: no call after a deletion request "
                             "within the same callback\"[^\n]*\n    1\\. create k0_31\n    2\\. "
                             "key 31 pressed on k0_31, with the keyboard state a run hands\n")))
        << o.output;
    EXPECT_NE(o.output.find("  written to repro.toml as a scenario; fly it with: vessel-host run "
                            "repro.toml --trace repro.jsonl --config config --modules " +
                            dir.string() + "; vessel-host check repro.jsonl\n"),
              std::string::npos)
        << o.output;
    EXPECT_NE(o.output.find("  check fails its trace with \"journal: no call after a deletion "
                            "request within the same callback\"\n"),
              std::string::npos)
        << o.output;
    const Outcome run = program_test::Run(VESSEL_HOST,
                                          {"run", "repro.toml", "--trace", "repro.jsonl",
                                           "--config", "config", "--modules", dir.string()},
                                          dir);
    EXPECT_TRUE(run.exited && run.status == 0) << run.output;
    EXPECT_NE(run.output.find("step 1: k0_31 consumed key 31 (press)"), std::string::npos)
        << run.output;
    const Outcome check = program_test::Run(VESSEL_HOST, {"check", "repro.jsonl"}, dir);
    EXPECT_TRUE(check.exited && check.status == 1) << check.output;
    EXPECT_TRUE(std::regex_search(
        check.output, std::regex("repro\\.jsonl:[0-9]+: journal: no call after a deletion "
                                 "request within the same callback: SetSize on [^\n]* after "
                                 "the deletion request at [0-9]+ within clbkConsumeBufferedKey "
                                 "on k0_31")))
        << check.output;
}

// --reproduce writes its file whole or not at all: where there is no failing
// run, or none a scenario can hold, or it is not written for another reason,
// a file of that name stays as it was. It takes one module, and refuses a
// file in no folder or one that is an input.
TEST_F(Validator, AScenarioNotWrittenLeavesTheFileAsItWas) {
    struct Case {
        const char* name;
        std::vector<std::string> args;
        int status;
        std::string said;
    } cases[] = {
        {"no failure", {"--reproduce", "old.toml", Fault("none").string()}, 0, ""},
        {"a run no scenario holds",
         {"--reproduce", "old.toml", Fault("nan_lift_band").string()},
         1,
         "  --reproduce old.toml: not written: a scenario cannot hold the run: the lift function "
         "of l at 0.30211649352021841 rad (17.31 degrees): the flight asks the lift function only "
         "of the air it flies in; vessel-host lift samples it at any angle\n"},
        {"a failure of the load cycles alone",
         {"--reproduce", "old.toml", Fault("zero_version").string()},
         1,
         "  no run of actions failed: the failures above replay with their seed\n"},
        {"two modules",
         {"--reproduce", "old.toml", Fault("none").string(), Fault("nan").string()},
         2,
         "usage error: --reproduce takes one module, not 2"},
        {"no folder", {"--reproduce", "no/such/old.toml", Fault("nan").string()}, 1, "no folder"},
        {"an input", {"--reproduce", Fault("nan").string(), Fault("nan").string()}, 1, "MODULE"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::ofstream(dir / "old.toml") << "# as it was\n";
        const Outcome o = Validate(With(kShort, c.args), dir);
        EXPECT_TRUE(o.exited && o.status == c.status) << o.output;
        EXPECT_NE(o.output.find(c.said), std::string::npos) << o.output;
        EXPECT_EQ(program_test::Read(dir / "old.toml"), "# as it was\n");
        // Nothing of it left beside the file either.
        for (const auto& entry : fs::directory_iterator(dir)) {
            EXPECT_EQ(entry.path().filename().string().rfind("old.toml.", 0), std::string::npos)
                << entry.path();
        }
    }
}

// What follows from an earlier failure of the same run is said as its
// consequence, the cause named, with no hint of its own; a run that an
// exception ended neither "crashed" nor "ended its process".
TEST_F(Validator, AConsequenceNamesItsCauseAndHasNoHint) {
    const Outcome o = Validate(With(kShort, {Fault("throw_on_release").string()}), dir);
    EXPECT_TRUE(o.exited && o.status == 1) << o.output;
    EXPECT_NE(o.output.find("  pass  no crash and no hang\n"), std::string::npos) << o.output;
    EXPECT_NE(o.output.find("  pass  every child's report its own"), std::string::npos) << o.output;
    const Outcome leak = Validate(With(kShort, {Fault("leak").string()}), dir);
    EXPECT_TRUE(std::regex_search(
        leak.output,
        std::regex("\n  also  every allocation of the module freed, and by the module: [^\n]*, "
                   "among them the objects left \\([0-9]+ of [0-9]+\\); a consequence of "
                   "\"journal: every object that ovcInit returned freed by ovcExit\" failing in "
                   "the same run\n")))
        << leak.output;
    EXPECT_TRUE(std::regex_search(
        leak.output, std::regex("\n  FAIL  journal: every object that ovcInit returned freed by "
                                "ovcExit: [^\n]*the object of vessel \"[^\"]+\" still allocated "
                                "after its ovcExit")))
        << leak.output;
    EXPECT_NE(leak.output.find(" checks failed, 2 more as a consequence"), std::string::npos)
        << leak.output;
    for (const Outcome* out : {&o, &leak}) {
        std::istringstream lines(out->output);
        for (std::string line; std::getline(lines, line);) {
            if (line.rfind("  also  ", 0) == 0) {
                EXPECT_EQ(line.find("hint:"), std::string::npos) << line;
            }
        }
    }
}
