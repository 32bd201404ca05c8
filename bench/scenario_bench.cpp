// A whole scenario run of the headless host with many stacks: parsing the
// scenario, creating the stacks, their splits, the steps, a key event, and
// the destruction and unloading at the end. The cost per stack must not grow
// with the number of stacks.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <ctime>
#include <filesystem>
#include <string>

#include "commands.h"
#include "ratios.h"

namespace {

std::string ScenarioText(long stacks) {
    std::string text = "[simulation]\nsteps = 10\nstep_size = 0.1\n";
    for (long i = 0; i < stacks; ++i) {
        const std::string n = std::to_string(i);
        text += "\n[[vessel]]\nname = \"stack" + n + "\"\nclass = \"tavrin_stack\"\nposition = [" +
                std::to_string(i * 100) +
                ".0, 6771000.0, 0.0]\nvelocity = [0.0, 0.0, 7672.6]\norientation = [0.0, " +
                std::to_string(i % 360) + ", 0.0]\n";
    }
    // Every split names its module "tavrin_dov": the key goes to the first.
    text += "\n[[key]]\nvessel = \"tavrin_dov\"\nstep = 5\ncode = 2\n";
    return text;
}

void BM_Scenario(benchmark::State& state) {
    const long stacks = state.range(0);
    vtool::CommonOptions options;
    options.config = EXAMPLES_DIR;
    options.modules = MODULES_DIR;
    // The journal on: streamed to a trace file, as --trace does.
    std::string dir = (std::filesystem::temp_directory_path() / "scenario_bench_XXXXXX").string();
    if (state.range(1) != 0) {
        if (!mkdtemp(dir.data())) {
            state.SkipWithError("cannot make a temporary folder");
            return;
        }
        options.trace = dir + "/trace.jsonl";
    }
    const std::string text = ScenarioText(stacks);
    std::size_t vessels = 0;
    const std::clock_t cpu = std::clock();
    for (auto _ : state) {
        const vtool::Scenario sc = vtool::ParseScenario(text, "bench.toml");
        const vtool::RunResult r = vtool::RunScenario(sc, options, false);
        vessels = r.account.size();
        benchmark::DoNotOptimize(vessels);
    }
    // The CPU time the process spent per stack, which the figures compare:
    // the time that passes on a loaded machine is mostly waiting.
    const double seconds = static_cast<double>(std::clock() - cpu) / CLOCKS_PER_SEC;
    state.counters["per_stack"] = benchmark::Counter(
        static_cast<double>(stacks),
        benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    state.counters["cpu_per_stack"] =
        seconds / (static_cast<double>(state.iterations()) * static_cast<double>(stacks));
    if (!options.trace.empty()) {
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
}

}  // namespace

// range(0): stacks; range(1): journal on, streamed to a trace file (1), or
// off (0). The warm-up keeps the first run's page faults on fresh memory out
// of the per-stack figure.
BENCHMARK(BM_Scenario)
    ->ArgsProduct({{100, 1000, 10000}, {1, 0}})
    ->MinWarmUpTime(1.0)
    ->ArgNames({"stacks", "journal"})
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime();

int main(int argc, char** argv) {
    const auto run = [](const char* stacks, const char* journal) {
        return std::string("BM_Scenario/stacks:") + stacks + "/journal:" + journal +
               "/min_warmup_time:1.000/process_time/real_time";
    };
    return benchratio::Main(
        argc, argv,
        {{"CPU per stack, journal off, at 10,000 stacks / at 100", run("10000", "0"),
          run("100", "0"), "cpu_per_stack"},
         {"CPU per stack, journal streamed, at 10,000 stacks / at 100", run("10000", "1"),
          run("100", "1"), "cpu_per_stack"},
         {"CPU per stack at 100 stacks, journal streamed / off", run("100", "1"), run("100", "0"),
          "cpu_per_stack"},
         {"CPU per stack at 100 stacks, journal off, s", run("100", "0"), "", "cpu_per_stack"}});
}
