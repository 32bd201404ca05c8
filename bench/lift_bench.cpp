// LiftCoeff per call over a sweep of angles, beside a branch-free reference of
// the same profile. The ratio of the two is reported by the "Ratio" counter of
// BM_LiftCoeffVsReference.
#include <benchmark/benchmark.h>

#include <chrono>
#include <vector>

#include "airframe.h"
#include "ratios.h"

namespace {

// The same profile without a data-dependent branch: the segment index is the
// number of breakpoints below the angle, summed from comparisons.
double ReferenceLift(double a) {
    const LiftProfile& p = kLiftProfile;
    int i = 0;
    for (int k = 1; k < LiftProfile::kPoints; ++k) i += p.radians[k] < a;
    return (a - p.radians[i]) * p.slopes[i] + p.coefficients[i];
}

std::vector<double> Sweep() {
    std::vector<double> angles;
    for (int i = 0; i < 4096; ++i) angles.push_back(-3.5 + 7.0 * i / 4095.0);
    // Shuffle deterministically so the branch predictor cannot learn the order.
    for (std::size_t i = angles.size() - 1; i > 0; --i) {
        std::swap(angles[i], angles[(i * 2654435761u) % (i + 1)]);
    }
    return angles;
}

template <double (*F)(double)>
void BM_Lift(benchmark::State& state) {
    const std::vector<double> angles = Sweep();
    for (auto _ : state) {
        for (double a : angles) benchmark::DoNotOptimize(F(a));
    }
    state.SetItemsProcessed(state.iterations() * static_cast<long>(angles.size()));
}
BENCHMARK(BM_Lift<LiftCoeff>)->Name("BM_LiftCoeff");
BENCHMARK(BM_Lift<ReferenceLift>)->Name("BM_BranchFreeReference");

// Both in one run, alternating, and their ratio.
void BM_LiftCoeffVsReference(benchmark::State& state) {
    using Clock = std::chrono::steady_clock;
    const std::vector<double> angles = Sweep();
    Clock::duration ours{}, reference{};
    for (auto _ : state) {
        auto t0 = Clock::now();
        for (double a : angles) benchmark::DoNotOptimize(LiftCoeff(a));
        auto t1 = Clock::now();
        for (double a : angles) benchmark::DoNotOptimize(ReferenceLift(a));
        auto t2 = Clock::now();
        ours += t1 - t0;
        reference += t2 - t1;
    }
    state.counters["Ratio"] = static_cast<double>(ours.count()) / reference.count();
    state.counters["ns_per_call"] =
        benchmark::Counter(std::chrono::duration<double, std::nano>(ours).count() /
                           (static_cast<double>(state.iterations()) * angles.size()));
}
BENCHMARK(BM_LiftCoeffVsReference);

}  // namespace

int main(int argc, char** argv) {
    return benchratio::Main(argc, argv,
                            {{"LiftCoeff / the branch-free reference, alternating",
                              "BM_LiftCoeffVsReference", "", "Ratio"},
                             {"LiftCoeff / the branch-free reference, apart", "BM_LiftCoeff",
                              "BM_BranchFreeReference", ""}});
}
