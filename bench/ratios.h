// The figures a benchmark program gives: ratios of two of its runs (or one
// run's own counter), taken repetition by repetition in one invocation, so
// that a shared machine's load, which moves every absolute time, moves both
// sides of each ratio alike. At the end the program prints each figure as
// the median and the range over the repetitions; these are the figures the
// README quotes.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace benchratio {

// One figure: the numerator run's value over the denominator run's, where a
// value is the named counter, or without one the CPU time per iteration
// (which a loaded machine moves less than the time that passes), or with
// kRealTime the time that passes per iteration; a figure without a
// denominator is the numerator's value itself.
struct Figure {
    std::string label;
    std::string numerator;
    std::string denominator;  // empty: the numerator's value alone
    std::string counter;      // empty: the CPU time per iteration
};
inline const std::string kRealTime = "real time";

class Reporter : public benchmark::ConsoleReporter {
  public:
    explicit Reporter(std::vector<Figure> figures) : figures_(std::move(figures)) {}

    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& r : runs) {
            if (r.run_type != Run::RT_Iteration || r.error_occurred) continue;
            const std::string name = r.run_name.str();
            // Each value a figure takes from this run, once however many
            // figures take it.
            std::set<std::string> taken;
            for (const Figure& f : figures_) {
                if (name != f.numerator && name != f.denominator) continue;
                if (!taken.insert(f.counter).second) continue;
                const double n = static_cast<double>(r.iterations);
                double value = 0;
                if (f.counter.empty()) {
                    value = r.cpu_accumulated_time / n;
                } else if (f.counter == kRealTime) {
                    value = r.real_accumulated_time / n;
                } else if (auto c = r.counters.find(f.counter); c != r.counters.end()) {
                    value = c->second.value;
                } else {
                    continue;
                }
                values_[{name, f.counter}].push_back(value);
            }
        }
    }

    void Finalize() override {
        ConsoleReporter::Finalize();
        std::printf("\nThe figures: median (min-max) over the repetitions, paired in order\n");
        for (const Figure& f : figures_) {
            const std::vector<double>* top = Values(f.numerator, f.counter);
            const std::vector<double>* bottom =
                f.denominator.empty() ? nullptr : Values(f.denominator, f.counter);
            std::vector<double> ratios;
            if (top && (f.denominator.empty() || bottom)) {
                const std::size_t n = bottom ? std::min(top->size(), bottom->size()) : top->size();
                for (std::size_t i = 0; i < n; ++i) {
                    ratios.push_back(bottom ? (*top)[i] / (*bottom)[i] : (*top)[i]);
                }
            }
            std::printf("  %-58s %s\n", f.label.c_str(), Spread(ratios).c_str());
        }
    }

  private:
    std::vector<Figure> figures_;
    std::map<std::pair<std::string, std::string>, std::vector<double>> values_;

    const std::vector<double>* Values(const std::string& run, const std::string& counter) const {
        const auto it = values_.find({run, counter});
        return it == values_.end() ? nullptr : &it->second;
    }

    static std::string Spread(std::vector<double> v) {
        if (v.empty()) return "(not run)";
        std::sort(v.begin(), v.end());
        const std::size_t n = v.size();
        const double median = n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
        char b[128];
        std::snprintf(b, sizeof b, "%.3g (%.3g-%.3g), %zu", median, v.front(), v.back(), n);
        return b;
    }
};

// Runs the benchmarks as BENCHMARK_MAIN does, with `repetitions`
// repetitions (interleaved at random, unless `interleave` is false: a peak
// measured in a child depends on what the parent holds, so such runs keep
// their order) unless the command line sets the repetitions itself, and
// prints the figures at the end.
inline int Main(int argc, char** argv, std::vector<Figure> figures, int repetitions = 5,
                bool interleave = true) {
    std::string count = "--benchmark_repetitions=" + std::to_string(repetitions);
    std::string shuffle = "--benchmark_enable_random_interleaving=true";
    bool asked = false;
    for (int i = 1; i < argc; ++i) {
        asked = asked || std::strncmp(argv[i], "--benchmark_repetitions", 23) == 0;
    }
    std::vector<char*> args{argv[0]};
    if (!asked) {
        args.push_back(count.data());
        if (interleave) args.push_back(shuffle.data());
    }
    for (int i = 1; i < argc; ++i) args.push_back(argv[i]);
    int n = static_cast<int>(args.size());
    benchmark::Initialize(&n, args.data());
    if (benchmark::ReportUnrecognizedArguments(n, args.data())) return 1;
    Reporter reporter(std::move(figures));
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}

}  // namespace benchratio
