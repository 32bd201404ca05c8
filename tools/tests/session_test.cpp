// A session's tear-down when memory runs out midway: one allocation made to
// fail, at points along a run of the default scenario.
#include <gtest/gtest.h>

#include <fstream>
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

class Session : public program_test::FolderTest {};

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
    vtool::CommonOptions common;
    common.config = EXAMPLES_DIR;
    common.modules = MODULE_DIR;
    common.trace = (dir / "run.jsonl").string();
    auto freed = [&] {
        long n = 0;
        std::istringstream lines(program_test::Read(common.trace));
        for (std::string line; std::getline(lines, line);) {
            n += nlohmann::json::parse(line)["op"] == "FreeLibrary";
        }
        return n;
    };
    // The allocations of a whole run, which frees both libraries.
    const long before = alloc_hook::g_count;
    vtool::RunScenario(sc, common, false);
    const long total = alloc_hook::g_count - before;
    ASSERT_EQ(freed(), 2);
    int outOfMemory = 0;
    for (int k = 30; k <= 75; ++k) {
        SCOPED_TRACE(k);
        alloc_hook::g_failAt = alloc_hook::g_count + total * k / 100;
        bool threw = false;
        try {
            vtool::RunScenario(sc, common, false);
        } catch (const std::bad_alloc&) {
            threw = true;
        }
        alloc_hook::g_failAt = -1;
        // A failure the host or a module can do without lets the run go on
        // (most here: a line of the trace that could not be made stops the
        // trace, and the run says so at its end).
        if (!threw) continue;
        ++outOfMemory;
        EXPECT_EQ(freed(), 0);
    }
    EXPECT_GE(outOfMemory, 3);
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
    vtool::CommonOptions common;
    common.config = EXAMPLES_DIR;
    common.modules = MODULE_DIR;
    common.trace = (dir / "run.jsonl").string();
    auto freed = [&] {
        long n = 0;
        std::istringstream lines(program_test::Read(common.trace));
        for (std::string line; std::getline(lines, line);) {
            n += nlohmann::json::parse(line)["op"] == "FreeLibrary";
        }
        return n;
    };
    const long before = alloc_hook::g_count;
    vtool::RunScenario(sc, common, false);
    const long total = alloc_hook::g_count - before;
    ASSERT_EQ(freed(), 2);
    int outOfMemory = 0;
    for (int k = 30; k <= 75; k += 5) {
        SCOPED_TRACE(k);
        alloc_hook::g_failAt = alloc_hook::g_count + total * k / 100;
        bool threw = false;
        try {
            vtool::RunScenario(sc, common, false);
        } catch (const std::bad_alloc&) {
            threw = true;
        }
        alloc_hook::g_failAt = -1;
        if (!threw) continue;
        ++outOfMemory;
        EXPECT_EQ(freed(), 0);
    }
    EXPECT_GE(outOfMemory, 3);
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
    auto freed = [&] {
        long n = 0;
        std::istringstream lines(program_test::Read(trace));
        for (std::string line; std::getline(lines, line);) {
            n += nlohmann::json::parse(line)["op"] == "FreeLibrary";
        }
        return n;
    };
    const long before = alloc_hook::g_count;
    ASSERT_EQ(lift(), 0);
    const long total = alloc_hook::g_count - before;
    ASSERT_GT(freed(), 0);
    int outOfMemory = 0;
    for (int k = 30; k <= 75; k += 3) {
        SCOPED_TRACE(k);
        alloc_hook::g_failAt = alloc_hook::g_count + total * k / 100;
        bool threw = false;
        try {
            lift();
        } catch (const std::bad_alloc&) {
            threw = true;
        }
        alloc_hook::g_failAt = -1;
        if (!threw) continue;
        ++outOfMemory;
        EXPECT_EQ(freed(), 0);
    }
    EXPECT_GE(outOfMemory, 3);
}

}  // namespace
