// The flight model inside the host: one host step of N vessels of the class
// "tavrin_dov" (module-served, with its lift function), each in its own
// circular orbit 150 km up, where the 1976 atmosphere is thin but not
// vacuum, so that every substep computes gravity, lift, drag and rotational
// drag. The journal is off. Reported per vessel-step.
#include <benchmark/benchmark.h>

#include <cmath>

#include "host.h"

namespace {

constexpr double kPi = 3.14159265358979323846;

void BM_FlyVessels(benchmark::State& state) {
    vhost::Host& host = vhost::Host::Get();
    host.Reset();
    host.journal.enabled = false;
    host.BindClass("tavrin_dov", host.LoadModule(TAVRIN_DOV_PATH));
    const long n = state.range(0);
    const double mu = host.settings.body.mu, a = host.settings.body.radius + 150000;
    const double v = std::sqrt(mu / a);
    for (long i = 0; i < n; ++i) {
        // Spread round the equator and tilted a little, each its own orbit.
        const double lng = 2 * kPi * static_cast<double>(i) / static_cast<double>(n);
        const double tilt = 0.3 * std::sin(static_cast<double>(i));
        const StatusRecord s =
            vhost::MakeStatus({a * std::cos(lng), a * std::sin(lng), 0},
                              {-v * std::sin(lng) * std::cos(tilt),
                               v * std::cos(lng) * std::cos(tilt), v * std::sin(tilt)},
                              {0.1, 0.2, 0.3});
        host.CreateVessel("dov" + std::to_string(i), "tavrin_dov", &s);
    }
    double t = 0;
    for (auto _ : state) {
        host.Step(t, 0.1, 51544.5);
        t += 0.1;
    }
    const double steps = static_cast<double>(state.iterations()) * static_cast<double>(n);
    state.counters["vessel_steps_per_s"] = benchmark::Counter(steps, benchmark::Counter::kIsRate);
    state.counters["per_vessel_step"] =
        benchmark::Counter(steps, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    host.Reset();
}
BENCHMARK(BM_FlyVessels)->Arg(1)->Arg(100)->Arg(10000)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
