// vessel-host's outputs: the trace streams to its file as the run goes and
// ends with a final entry; an output that cannot be written fails the run and
// says what was lost; running out of memory ends with a message, not an abort.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "program.h"

namespace fs = std::filesystem;

namespace {

using program_test::Read;

std::vector<std::string> LinesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// A child running vessel-host: standard output to `out`, standard error to a
// file read back at the end, an address-space limit if given.
class Child {
  public:
    Child(const std::vector<std::string>& args, const fs::path& dir, const std::string& out,
          std::optional<rlim_t> limit = std::nullopt)
        : err_(dir / "stderr.txt") {
        pid_ = fork();
        if (pid_ == 0) {
            if (limit) {
                const rlimit r{*limit, *limit};
                setrlimit(RLIMIT_AS, &r);
            }
            const int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            const int e = open(err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (o < 0 || e < 0 || chdir(dir.c_str()) != 0) _exit(127);
            dup2(o, 1);
            dup2(e, 2);
            std::vector<char*> argv{const_cast<char*>(VESSEL_HOST)};
            for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            execv(VESSEL_HOST, argv.data());
            _exit(127);
        }
    }
    // Waits for the end: the exit status, or -signal when killed.
    int Wait() {
        int st = 0;
        waitpid(pid_, &st, 0);
        return WIFEXITED(st) ? WEXITSTATUS(st) : -WTERMSIG(st);
    }
    void Kill() { kill(pid_, SIGKILL); }
    std::string Errors() const { return Read(err_); }

  private:
    pid_t pid_ = -1;
    fs::path err_;
};

// A fresh, unique folder per test.
class Trace : public program_test::FolderTest {
  protected:
    fs::path Scenario() const { return fs::path(EXAMPLES_DIR) / "default.toml"; }
};

TEST_F(Trace, AFinishedTraceEndsWithTheCountOfEntriesBeforeIt) {
    const fs::path trace = dir / "run.jsonl";
    Child run({"run", Scenario().string(), "--trace", trace.string()}, dir,
              (dir / "out.txt").string());
    ASSERT_EQ(run.Wait(), 0) << run.Errors();
    const std::vector<std::string> lines = LinesOf(Read(trace));
    ASSERT_GE(lines.size(), 2u);
    const auto last = nlohmann::json::parse(lines.back());
    EXPECT_EQ(last["op"], "EndOfJournal");
    EXPECT_EQ(last["args"][0], lines.size() - 1);
    EXPECT_NE(Read(dir / "out.txt")
                  .find("journal of " + std::to_string(lines.size()) + " entries written to"),
              std::string::npos);
}

// Killed while it runs: the trace holds what was done so far, not a previous
// run's trace, and lacks the final entry.
TEST_F(Trace, AKilledRunLeavesAPartialTraceThatSaysSo) {
    const fs::path trace = dir / "run.jsonl";
    std::ofstream(trace) << "{\"kind\":\"host\",\"op\":\"EndOfJournal\",\"args\":[0]}\n";
    Child run({"run", Scenario().string(), "--steps", "1000000000", "--trace", trace.string()}, dir,
              "/dev/null");
    std::error_code ec;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (fs::file_size(trace, ec) < (1u << 20) && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    run.Kill();
    EXPECT_EQ(run.Wait(), -SIGKILL);
    const std::vector<std::string> lines = LinesOf(Read(trace));
    ASSERT_GT(lines.size(), 1000u) << "nothing was written as the run went";
    EXPECT_EQ(nlohmann::json::parse(lines.front())["op"], "LoadLibrary");
    for (const std::string& line : lines) {
        ASSERT_EQ(line.find("EndOfJournal"), std::string::npos);
    }
}

// A run that stops on an error midway (a [[create]] that takes the state of
// no vessel) still tears down in its trace: each vessel left destroyed, the
// module vessel's ovcExit, each library freed; only the final entry is
// missing.
TEST_F(Trace, TheTearDownAfterAnErrorIsJournaled) {
    const fs::path scenario = dir / "stop.toml";
    std::ofstream(scenario) << program_test::Read(Scenario())
                            << "\n[[create]]\nname = \"copy\"\nclass = \"tavrin_dov\"\nstep = 2\n"
                               "state = \"nobody\"\n";
    const fs::path trace = dir / "run.jsonl";
    Child run({"run", scenario.string(), "--trace", trace.string()}, dir,
              (dir / "out.txt").string());
    ASSERT_EQ(run.Wait(), 1) << run.Errors();
    EXPECT_NE(run.Errors().find("no vessel named \"nobody\" at step 2"), std::string::npos)
        << run.Errors();
    const std::vector<std::string> lines = LinesOf(Read(trace));
    // The tear-down: what follows the last step's last callback.
    std::size_t from = 0;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (nlohmann::json::parse(lines[i])["op"] == "clbkPostStep") from = i + 1;
    }
    ASSERT_GT(from, 0u);
    std::vector<std::string> destroyed, exited, freed;
    for (std::size_t i = from; i < lines.size(); ++i) {
        const auto j = nlohmann::json::parse(lines[i]);
        EXPECT_NE(j["op"], "EndOfJournal");
        if (j["op"] == "DestroyVessel") destroyed.push_back(j["vessel"]);
        if (j["op"] == "ovcExit") exited.push_back(j["vessel"]);
        if (j["op"] == "FreeLibrary") freed.push_back(j["args"][0]);
    }
    EXPECT_EQ(destroyed, (std::vector<std::string>{"tavrin_qel", "tavrin_dov", "tavrin"}));
    EXPECT_EQ(exited, (std::vector<std::string>{"tavrin_dov"}));
    std::sort(freed.begin(), freed.end());
    EXPECT_EQ(freed, (std::vector<std::string>{"tavrin_dov", "tavrin_tmp"}));
    EXPECT_EQ(nlohmann::json::parse(lines.back())["op"], "FreeLibrary");
}

// An output that cannot be written: the run fails and says what was lost.
TEST_F(Trace, AnOutputThatCannotBeWrittenFailsTheRun) {
    const struct {
        const char* label;
        std::vector<std::string> args;
        std::string out;
        std::string said;
        bool before = false;  // refused before the run: nothing on standard output
    } cases[] = {
        {"trace on a full device",
         {"run", Scenario().string(), "--trace", "/dev/full"},
         (dir / "out.txt").string(),
         "--trace /dev/full: cannot write the file (No space left on device)"},
        {"standard output on a full device",
         {"run", Scenario().string()},
         "/dev/full",
         "standard output: cannot write (No space left on device): the report is lost"},
        {"both",
         {"run", Scenario().string(), "--trace", "/dev/full"},
         "/dev/full",
         "the report is lost"},
        {"trace into a missing folder",
         {"run", Scenario().string(), "--trace", (dir / "missing" / "run.jsonl").string()},
         (dir / "out.txt").string(),
         "--trace " + (dir / "missing" / "run.jsonl").string() +
             ": cannot write the file (No such file or directory)",
         true},
        {"track into a missing folder",
         {"run", Scenario().string(), "--track", (dir / "missing" / "run.csv").string()},
         (dir / "out.txt").string(),
         "--track " + (dir / "missing" / "run.csv").string() +
             ": cannot write the file (No such file or directory)",
         true},
        {"track on a full device",
         {"run", Scenario().string(), "--track", "/dev/full"},
         (dir / "out.txt").string(),
         "--track /dev/full: cannot write the file (No space left on device); the track is "
         "incomplete there"},
        {"plot on a full device",
         {"run", Scenario().string(), "--plot", "/dev/full"},
         (dir / "out.txt").string(),
         "--plot /dev/full: cannot write the file (No space left on device); the plot ("},
        {"page on a full device",
         {"run", Scenario().string(), "--report", "/dev/full"},
         (dir / "out.txt").string(),
         "--report /dev/full: cannot write the file (No space left on device); the page ("},
        {"lift's CSV on a full standard output",
         {"lift", "tavrin_dov"},
         "/dev/full",
         "--csv -: cannot write to standard output; the CSV ("},
        {"lift's plot on a full device",
         {"lift", "tavrin_dov", "--svg", "/dev/full"},
         (dir / "out.txt").string(),
         "--svg /dev/full: cannot write the file (No space left on device); the plot ("},
    };
    for (const auto& c : cases) {
        Child run(c.args, dir, c.out);
        EXPECT_EQ(run.Wait(), 1) << c.label;
        const std::string errors = run.Errors();
        EXPECT_NE(errors.find(c.said), std::string::npos) << c.label << ": " << errors;
        if (c.out != "/dev/full") {
            // Nothing is said to have been written.
            const std::string out = Read(c.out);
            EXPECT_EQ(out.find(" written"), std::string::npos) << c.label << ": " << out;
            EXPECT_EQ(out.find("sampled"), std::string::npos) << c.label << ": " << out;
            if (c.before) {
                EXPECT_EQ(out, "") << c.label;
            }
        }
    }
}

// Under an address-space limit a run of 5,000 stacks either finishes or ends
// with a message and a non-zero exit, wherever the memory ran out (the
// tear-down included), with the trace on and off; never with a signal.
TEST_F(Trace, RunningOutOfMemoryEndsWithAMessage) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer reserves more address space than any limit allows";
#else
    const fs::path scenario = dir / "big.toml";
    {
        std::ofstream sc(scenario);
        sc << "[simulation]\nsteps = 3\n";
        for (int i = 0; i < 5000; ++i) {
            sc << "[[vessel]]\nname = \"s" << i << "\"\nclass = \"tavrin_stack\"\nposition = ["
               << i * 100 << ".0, 6771000.0, 0.0]\n";
        }
    }
    int outOfMemory = 0;
    for (rlim_t kb = 30 << 10; kb <= 40 << 10; kb += 512) {
        {
            const bool trace = kb % 1024 != 0;
            std::vector<std::string> args{"run", scenario.string()};
            if (trace) args.insert(args.end(), {"--trace", (dir / "t.jsonl").string()});
            Child run(args, dir, (dir / "out.txt").string(), kb << 10);
            const int status = run.Wait();
            const std::string errors = run.Errors();
            const std::string label =
                std::to_string(kb) + " KB" + (trace ? ", trace" : "") + ": " + errors;
            EXPECT_GE(status, 0) << label;
            if (status != 0) {
                EXPECT_EQ(status, 3) << label;
                EXPECT_NE(errors.find("vessel-host: error: out of memory"), std::string::npos)
                    << label;
                ++outOfMemory;
            }
        }
    }
    EXPECT_GT(outOfMemory, 0) << "no limit was low enough";
#endif
}

}  // namespace

namespace {

// A module folder whose name is no UTF-8: the run reports as usual and the
// trace names the folder byte for byte, in the journal's escaping.
TEST_F(Trace, AModuleFolderOfAnyBytesReachesTheTraceIntact) {
    const fs::path modules = dir / "mod\xE9";
    fs::create_directories(modules);
    const fs::path built = fs::path(VESSEL_HOST).parent_path();
    for (const char* m : {"tavrin_tmp", "tavrin_dov"}) {
        fs::copy_file(built / (std::string(m) + MODULE_SUFFIX),
                      modules / (std::string(m) + MODULE_SUFFIX));
    }
    const fs::path trace = dir / "run.jsonl";
    Child run(
        {"run", Scenario().string(), "--modules", modules.string(), "--trace", trace.string()}, dir,
        (dir / "out.txt").string());
    ASSERT_EQ(run.Wait(), 0) << run.Errors();
    EXPECT_NE(Read(dir / "out.txt").find("stack split into tavrin_qel, tavrin_dov, tavrin"),
              std::string::npos);
    std::vector<std::string> loaded;
    for (const std::string& line : LinesOf(Read(trace))) {
        const auto j = nlohmann::json::parse(line);
        if (j["op"] == "LoadLibrary") loaded.push_back(j["args"][0]);
    }
    ASSERT_EQ(loaded.size(), 2u);
    for (const std::string& path : loaded) {
        EXPECT_EQ(path.rfind((dir / "mod\\xe9").string(), 0), 0u) << path;
    }
}

}  // namespace

namespace {

// A long run fits in the address space a short one needs: nothing is kept
// per step (measured in bench/journal_bench; here only bounded).
TEST_F(Trace, ALongRunFitsInTheMemoryOfAShortOne) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer reserves more address space than any limit allows";
#else
    const rlim_t limit = 64 << 20;
    Child shortRun({"run", Scenario().string(), "--steps", "10"}, dir, "/dev/null", limit);
    ASSERT_EQ(shortRun.Wait(), 0) << shortRun.Errors();
    Child longRun({"run", Scenario().string(), "--steps", "1000000"}, dir, "/dev/null", limit);
    EXPECT_EQ(longRun.Wait(), 0) << longRun.Errors();
#endif
}

}  // namespace

// A module that misbehaves in clbkPreStep of step 3, one mode per row: what
// the program says and how it ends, and what the trace must still hold. Every
// line of it is a whole entry; a fatal signal or exit() leaves it without its
// final entry (cut short), an exception ends the run with the trace whole.
TEST_F(Trace, AHostileModuleLeavesATraceOfWhatCameBefore) {
    const struct {
        const char* mode;
        int status;           // exit status, or -signal
        const char* message;  // in standard error
        int preSteps;         // clbkPreStep entries in the trace
        int statusCalls;      // GetStatusEx entries in the trace
        bool whole;           // ends with its final entry
        const char* error;    // the error of the third clbkPreStep, if it is there
        const char* checked;  // what check says of the trace
    } rows[] = {
        // Every entry closed before the crash, the host calls within the
        // fatal callback among them, and that callback as it stood: open,
        // without its span.
        {"segfault", -SIGSEGV, "", 3, 3, false, nullptr,
         R"(journal: complete, its end marker counting the entries before it: the journal ends without its end marker)"},
        {"abort", -SIGABRT, "", 3, 3, false, nullptr,
         R"(journal: complete, its end marker counting the entries before it: the journal ends without its end marker)"},
        // Every entry up to the call, the callback's own saying how it ended.
        {"exit", 1,
         R"(clbkPreStep of vessel "h" ended the program: exit\(\) in module code; the run )"
         R"(ends here)",
         3, 3, false, R"(clbkPreStep of vessel "h" ended the program \(exit\(\) in module code\))",
         R"(journal: the run ended as the host ends a clean run: clbkPreStep on h: clbkPreStep of vessel "h" ended the program \(exit\(\) in module code\)[^\n]*\n(.*\n)*trace.jsonl:[0-9]+: journal: complete, its end marker counting the entries before it: the journal ends without its end marker)"},
        // The same for the ways of ending at once, past the exit handlers.
        {"underscore_exit", 1,
         R"(clbkPreStep of vessel "h" ended the program: _exit\(\) in module code; the run )"
         R"(ends here)",
         3, 3, false, R"(clbkPreStep of vessel "h" ended the program \(_exit\(\) in module code\))",
         R"(journal: the run ended as the host ends a clean run: clbkPreStep on h: clbkPreStep of vessel "h" ended the program \(_exit\(\) in module code\))"},
        {"quick_exit", 1,
         R"(clbkPreStep of vessel "h" ended the program: quick_exit\(\) in module code; the )"
         R"(run ends here)",
         3, 3, false,
         R"(clbkPreStep of vessel "h" ended the program \(quick_exit\(\) in module code\))",
         R"(journal: the run ended as the host ends a clean run: clbkPreStep on h: clbkPreStep of vessel "h" ended the program \(quick_exit\(\) in module code\))"},
        // The flight ends at the callback; the trace is whole.
        {"throw_int", 1,
         R"(step 3: clbkPreStep of vessel "h" let an exception out that is no std::exception)", 3,
         3, true, R"(let an exception out that is no std::exception)",
         R"(journal: the run ended as the host ends a clean run: clbkPreStep on h: clbkPreStep of )"
         R"(vessel "h" let an exception out that is no std::exception\n)"},
        {"throw_std", 1,
         R"(step 3: clbkPreStep of vessel "h" let an exception out: the hostile module throws)", 3,
         3, true, R"(let an exception out: the hostile module throws)",
         R"(journal: the run ended as the host ends a clean run: clbkPreStep on h: clbkPreStep of )"
         R"(vessel "h" let an exception out: the hostile module throws\n)"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.mode);
        const fs::path config = dir / row.mode;
        fs::create_directories(config);
        std::ofstream(config / "h.cfg") << "ClassName = h\nModule = hostile_" << row.mode << "\n";
        const fs::path scenario = config / "h.toml", trace = config / "trace.jsonl";
        std::ofstream(scenario) << "[simulation]\nsteps = 5\n\n[[vessel]]\nname = \"h\"\n"
                                   "class = \"h\"\nposition = [6771000.0, 0.0, 0.0]\n"
                                   "velocity = [0.0, 7672.6, 0.0]\n";
        Child run({"run", scenario.string(), "--trace", trace.string(), "--config", config.string(),
                   "--modules", HOSTILE_DIR},
                  dir, (config / "out.txt").string());
        EXPECT_EQ(run.Wait(), row.status) << run.Errors();
        EXPECT_TRUE(std::regex_search(run.Errors(), std::regex(row.message))) << run.Errors();
        int preSteps = 0, statusCalls = 0;
        std::string last, error;
        for (const std::string& line : LinesOf(Read(trace))) {
            nlohmann::json entry;
            ASSERT_NO_THROW(entry = nlohmann::json::parse(line)) << line;
            last = entry["op"];
            if (last == "clbkPreStep" && ++preSteps == 3) {
                error = entry.value("error", "");
                EXPECT_EQ(entry.contains("span"), row.status > 0) << line;
            }
            statusCalls += last == "GetStatusEx";
        }
        EXPECT_EQ(preSteps, row.preSteps);
        EXPECT_EQ(statusCalls, row.statusCalls);
        EXPECT_EQ(last == "EndOfJournal", row.whole) << last;
        if (row.error) {
            EXPECT_TRUE(std::regex_search(error, std::regex(row.error))) << error;
        }
        // check fails what the run failed.
        const program_test::Outcome checked =
            program_test::Run(VESSEL_HOST, {"check", "trace.jsonl"}, config);
        EXPECT_TRUE(checked.exited && checked.status == 1) << checked.output;
        EXPECT_TRUE(std::regex_search(checked.output, std::regex(row.checked))) << checked.output;
        // Without a trace a module's exit() or exception ends the program the
        // same way (a crash is then the sanitizer's, where there is one).
        if (row.status < 0) continue;
        Child bare(
            {"run", scenario.string(), "--config", config.string(), "--modules", HOSTILE_DIR}, dir,
            (config / "out.txt").string());
        EXPECT_EQ(bare.Wait(), row.status) << bare.Errors();
        EXPECT_TRUE(std::regex_search(bare.Errors(), std::regex(row.message))) << bare.Errors();
    }
}
