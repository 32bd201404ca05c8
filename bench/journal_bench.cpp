// The memory a run of the headless host needs, against the number of steps:
// each run goes in a child process of its own, and its peak resident size is
// the figure. The journal is off, or on and streamed to a trace file; either
// way the peak must not grow with the run.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "commands.h"
#include "peak.h"
#include "ratios.h"

namespace {

namespace fs = std::filesystem;

// Runs the default scenario for `steps` steps in a child; its peak resident
// size in bytes, or -1 when the child failed.
double PeakOfRun(long steps, bool journal, const fs::path& dir) {
    return PeakInChild([&] {
        vtool::CommonOptions options;
        options.config = EXAMPLES_DIR;
        options.modules = MODULES_DIR;
        if (journal) options.trace = (dir / "trace.jsonl").string();
        vtool::Scenario sc = vtool::LoadScenario(std::string(EXAMPLES_DIR) + "/default.toml");
        sc.steps = static_cast<int>(steps);
        return vtool::RunScenario(sc, options, false).failure.empty();
    });
}

void BM_PeakMemory(benchmark::State& state) {
    const long steps = state.range(0);
    const bool journal = state.range(1) != 0;
    std::string pattern = (fs::temp_directory_path() / "journal_bench_XXXXXX").string();
    if (!mkdtemp(pattern.data())) {
        state.SkipWithError("cannot make a temporary folder");
        return;
    }
    const fs::path dir = pattern;
    double peak = 0;
    for (auto _ : state) {
        peak = PeakOfRun(steps, journal, dir);
        if (peak < 0) {
            state.SkipWithError("the run failed");
            break;
        }
    }
    std::error_code ec;
    const auto bytes = fs::file_size(dir / "trace.jsonl", ec);
    state.counters["peak_MB"] = peak / (1 << 20);
    state.counters["trace_MB"] = ec ? 0.0 : static_cast<double>(bytes) / (1 << 20);
    fs::remove_all(dir, ec);
}

}  // namespace

// range(0): steps; range(1): journal streamed to a trace file (1) or off (0).
BENCHMARK(BM_PeakMemory)
    ->ArgsProduct({{1000, 10000000}, {0, 1}})
    ->ArgNames({"steps", "journal"})
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

int main(int argc, char** argv) {
    const auto run = [](const char* steps, const char* journal) {
        return std::string("BM_PeakMemory/steps:") + steps + "/journal:" + journal +
               "/iterations:1/real_time";
    };
    // The peak of a run is the same from one repetition to the next: one is
    // enough unless asked for more.
    return benchratio::Main(
        argc, argv,
        {{"peak, journal off, 10^7 steps / 10^3", run("10000000", "0"), run("1000", "0"),
          "peak_MB"},
         {"peak, journal streamed, 10^7 steps / 10^3", run("10000000", "1"), run("1000", "1"),
          "peak_MB"},
         {"peak, journal off, 10^3 steps, MB", run("1000", "0"), "", "peak_MB"},
         {"peak, journal streamed, 10^7 steps, MB", run("10000000", "1"), "", "peak_MB"},
         {"trace of 10^7 steps, MB", run("10000000", "1"), "", "trace_MB"}},
        1, false);
}
