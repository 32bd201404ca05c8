// A session's tear-down when memory runs out midway: one allocation made to
// fail, at points along a run of the default scenario.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <new>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "alloc_hook.h"
#include "commands.h"
#include "program.h"
#include "scenario.h"

namespace {

class Session : public program_test::FolderTest {
  protected:
    // The example's classes and the built modules, traced into the folder.
    vtool::CommonOptions Traced() const {
        vtool::CommonOptions common;
        common.config = EXAMPLES_DIR;
        common.modules = MODULE_DIR;
        common.trace = (dir / "run.jsonl").string();
        return common;
    }
};

// A run of `sc` as FailAlong takes it.
std::function<int()> Running(const vtool::Scenario& sc, const vtool::CommonOptions& common) {
    return [&sc, &common] {
        vtool::RunScenario(sc, common, false);
        return 0;
    };
}

// How many libraries `trace` says were freed.
long FreedLibraries(const std::string& trace) {
    long n = 0;
    std::istringstream lines(program_test::Read(trace));
    for (std::string line; std::getline(lines, line);) {
        n += nlohmann::json::parse(line)["op"] == "FreeLibrary";
    }
    return n;
}

struct Failures {
    int statusWhole = -1;  // what the whole run returned
    long freedWhole = 0;   // libraries the whole run's trace freed
    int outOfMemory = 0;   // failing runs that ended out of memory
};

// Runs `run` once whole, then again with one allocation made to fail at
// every `step` per cent from 30 to 75 of the whole run's allocations. A run
// that ends out of memory must leave a trace (`trace`) that frees no library;
// one that does without the allocation goes on (most here: a line of the
// trace that could not be made stops the trace, and the run says so at its
// end).
Failures FailAlong(const std::function<int()>& run, const std::string& trace, int step) {
    Failures f;
    const long before = alloc_hook::g_count;
    f.statusWhole = run();
    const long total = alloc_hook::g_count - before;
    f.freedWhole = FreedLibraries(trace);
    for (int k = 30; k <= 75; k += step) {
        SCOPED_TRACE(k);
        alloc_hook::g_failAt = alloc_hook::g_count + total * k / 100;
        bool threw = false;
        try {
            run();
        } catch (const std::bad_alloc&) {
            threw = true;
        }
        alloc_hook::g_failAt = -1;
        if (!threw) continue;
        ++f.outOfMemory;
        EXPECT_EQ(FreedLibraries(trace), 0);
    }
    return f;
}

// The run ends with std::bad_alloc, and its tear-down journals nothing, since
// journaling needs memory and must not fail halfway through a destruction:
// the trace holds no FreeLibrary, although memory is there again and every
// vessel is destroyed and every module unloaded, unjournaled. The failure
// lands among the steps: after the loading (an allocation that fails while
// the standard library lists a folder ends the program, which no caller can
// help) and before the run's own end.
TEST_F(Session, AfterMemoryRanOutTheTearDownJournalsNothing) {
    // Long enough for its steps to make most of its allocations.
    vtool::Scenario sc = vtool::LoadScenario(EXAMPLES_DIR "/default.toml");
    sc.steps = 100;
    const vtool::CommonOptions common = Traced();
    const Failures f = FailAlong(Running(sc, common), common.trace, 1);
    EXPECT_EQ(f.freedWhole, 2);
    EXPECT_GE(f.outOfMemory, 3);
}

// The same where memory runs out while the run is set up, before its first
// step: here while the key events are put in order, twenty thousand of them
// for steps the run never reaches.
TEST_F(Session, AfterMemoryRanOutInTheSetUpTheTearDownJournalsNothing) {
    vtool::Scenario sc = vtool::LoadScenario(EXAMPLES_DIR "/default.toml");
    sc.steps = 1;
    for (int i = 0; i < 20000; ++i) {
        vtool::KeyEvent k;
        k.vessel = "tavrin_dov";
        k.step = 1000 + i;
        k.code = 2;
        sc.keys.push_back(k);
    }
    const vtool::CommonOptions common = Traced();
    const Failures f = FailAlong(Running(sc, common), common.trace, 5);
    EXPECT_EQ(f.freedWhole, 2);
    EXPECT_GE(f.outOfMemory, 3);
}

// lift likewise: a sampling that runs out of memory midway tears down
// without journaling, its trace without a FreeLibrary.
TEST_F(Session, AfterMemoryRanOutLiftsTearDownJournalsNothing) {
    const std::string trace = (dir / "lift.jsonl").string();
    auto lift = [&] {
        CLI::App app;
        app.fallthrough();
        vtool::CommonOptions common;
        vtool::AddCommonOptions(app, common);
        const vtool::Command command = vtool::AddLiftCommand(app, common);
        // CLI11 takes a vector of arguments last first.
        app.parse(std::vector<std::string>{(dir / "lift.csv").string(), "--csv", trace, "--trace",
                                           MODULE_DIR, "--modules", EXAMPLES_DIR, "--config", "0.1",
                                           "--step", "tavrin_dov", "lift"});
        return command.run();
    };
    const Failures f = FailAlong(lift, trace, 3);
    EXPECT_EQ(f.statusWhole, 0);
    EXPECT_GT(f.freedWhole, 0);
    EXPECT_GE(f.outOfMemory, 3);
}

}  // namespace
