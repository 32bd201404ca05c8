// What the plot and the replay page cost beside the run they draw: the time
// of a run of many vessels for a few steps, and the peak memory of a long run
// of the default scenario, each without them, with the plot and with the page.
// The goals: at most twice the run's time, and at most twice its peak memory.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "commands.h"
#include "peak.h"
#include "ratios.h"

namespace {

namespace fs = std::filesystem;

// A folder of the benchmark's own, removed at the end.
struct Folder {
    fs::path path;
    Folder() {
        std::string pattern = (fs::temp_directory_path() / "plot_bench_XXXXXX").string();
        if (mkdtemp(pattern.data())) path = pattern;
    }
    ~Folder() {
        std::error_code ec;
        if (!path.empty()) fs::remove_all(path, ec);
    }
};

vtool::CommonOptions Options() {
    vtool::CommonOptions options;
    options.config = EXAMPLES_DIR;
    options.modules = MODULES_DIR;
    return options;
}

// range(1): 0 neither, 1 the plot, 2 the plot and the page.
vtool::RunOptions Drawing(long kind, const fs::path& dir) {
    vtool::RunOptions run;
    if (kind >= 1) run.flight.plot = (dir / "plot.svg").string();
    if (kind >= 2) run.flight.page = (dir / "page.html").string();
    return run;
}

// Stacks in a row along one orbit, each splitting into three vessels.
std::string Stacks(long stacks, int steps) {
    std::string text = "[simulation]\nsteps = " + std::to_string(steps) + "\nstep_size = 1.0\n";
    for (long i = 0; i < stacks; ++i) {
        text += "\n[[vessel]]\nname = \"stack" + std::to_string(i) +
                "\"\nclass = \"tavrin_stack\"\nposition = [" + std::to_string(i * 100) +
                ".0, 6771000.0, 0.0]\nvelocity = [-7672.6, 0.0, 0.0]\n";
    }
    return text;
}

void BM_ManyVessels(benchmark::State& state) {
    const long vessels = state.range(0);
    Folder dir;
    if (dir.path.empty()) {
        state.SkipWithError("cannot make a temporary folder");
        return;
    }
    const vtool::Scenario sc = vtool::ParseScenario(Stacks(vessels / 3, 5), "bench.toml");
    const vtool::RunOptions run = Drawing(state.range(1), dir.path);
    for (auto _ : state) {
        const vtool::RunResult r = vtool::RunScenario(sc, Options(), false, run);
        benchmark::DoNotOptimize(r.account.size());
    }
    std::error_code ec;
    state.counters["plot_MB"] = static_cast<double>(fs::exists(dir.path / "plot.svg", ec)
                                                        ? fs::file_size(dir.path / "plot.svg", ec)
                                                        : 0) /
                                (1 << 20);
    state.counters["page_MB"] = static_cast<double>(fs::exists(dir.path / "page.html", ec)
                                                        ? fs::file_size(dir.path / "page.html", ec)
                                                        : 0) /
                                (1 << 20);
}

// The peak resident size of the default scenario run for `steps` steps in a
// child of its own, in bytes; -1 when the child failed.
double PeakOfRun(long steps, long kind, const fs::path& dir) {
    return PeakInChild([&] {
        vtool::Scenario sc = vtool::LoadScenario(std::string(EXAMPLES_DIR) + "/default.toml");
        sc.steps = static_cast<int>(steps);
        return vtool::RunScenario(sc, Options(), false, Drawing(kind, dir)).failure.empty();
    });
}

void BM_LongRunPeak(benchmark::State& state) {
    Folder dir;
    double peak = 0;
    for (auto _ : state) {
        peak = PeakOfRun(state.range(0), state.range(1), dir.path);
        if (peak < 0) {
            state.SkipWithError("the run failed");
            break;
        }
    }
    state.counters["peak_MB"] = peak / (1 << 20);
}

}  // namespace

// range(0): steps of the default scenario; range(1): 0 no drawing, 1 the
// plot, 2 the plot and the page. First, while the benchmark's own process is
// still small: the child inherits what it holds.
BENCHMARK(BM_LongRunPeak)
    ->ArgsProduct({{1000000}, {0, 1, 2}})
    ->ArgNames({"steps", "drawing"})
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

// range(0): vessels (a third as many stacks); range(1) as above.
BENCHMARK(BM_ManyVessels)
    ->ArgsProduct({{20000}, {0, 1, 2}})
    ->ArgNames({"vessels", "drawing"})
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime();

int main(int argc, char** argv) {
    const std::string many = "BM_ManyVessels/vessels:20000/drawing:";
    const std::string peak = "BM_LongRunPeak/steps:1000000/drawing:";
    const std::string suffix = "/iterations:1/real_time";
    return benchratio::Main(
        argc, argv,
        {{"20,000 vessels, 5 steps: with the plot / without", many + "1/process_time/real_time",
          many + "0/process_time/real_time", ""},
         {"20,000 vessels, 5 steps: with the plot and the page / without",
          many + "2/process_time/real_time", many + "0/process_time/real_time", ""},
         {"10^6 steps: peak with the plot / without", peak + "1" + suffix, peak + "0" + suffix,
          "peak_MB"},
         {"10^6 steps: peak with the plot and the page / without", peak + "2" + suffix,
          peak + "0" + suffix, "peak_MB"},
         {"10^6 steps: time with the plot and the page / without", peak + "2" + suffix,
          peak + "0" + suffix, benchratio::kRealTime},
         {"10^6 steps: peak without drawing, MB", peak + "0" + suffix, "", "peak_MB"}},
        3, false);
}
