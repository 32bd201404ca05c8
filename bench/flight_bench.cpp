// The flight model inside the host: host steps of the default 0.1 s flying N
// vessels of the class "tavrin_dov" (module-served, with its lift function),
// each in an orbit of its own, with the journal off. Reported per
// vessel-step.
//
//   BM_FlyInOrbit       circular orbits 400 km up, above the atmosphere's
//                       ceiling: gravity only, as long as the run lasts.
//   BM_FlyInAtmosphere  100 km up at the circular speed, where every
//                       evaluation computes gravity, lift, drag and
//                       rotational drag. Drag slows the vessels, so every
//                       1,000 steps (100 s) they are put back where they
//                       started, outside the timing: they are in flight for
//                       the whole timed run.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "host.h"

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr long kResetEvery = 1000;

// N vessels spread round the equator at the altitude, each orbit tilted a
// little, each at the circular speed there.
std::vector<StatusRecord> Place(const vhost::Host& host, long n, double altitude) {
    const double mu = host.settings.body.mu, a = host.settings.body.radius + altitude;
    const double v = std::sqrt(mu / a);
    std::vector<StatusRecord> states;
    for (long i = 0; i < n; ++i) {
        const double lng = 2 * kPi * static_cast<double>(i) / static_cast<double>(n);
        const double tilt = 0.3 * std::sin(static_cast<double>(i));
        states.push_back(vhost::MakeStatus({a * std::cos(lng), a * std::sin(lng), 0},
                                           {-v * std::sin(lng) * std::cos(tilt),
                                            v * std::cos(lng) * std::cos(tilt), v * std::sin(tilt)},
                                           {0.1, 0.2, 0.3}));
    }
    return states;
}

void Fly(benchmark::State& state, double altitude) {
    vhost::Host& host = vhost::Host::Get();
    host.Reset();
    host.journal.enabled = false;
    host.BindClass("tavrin_dov", host.LoadModule(TAVRIN_DOV_PATH));
    const long n = state.range(0);
    const std::vector<StatusRecord> start = Place(host, n, altitude);
    std::vector<vhost::Vessel*> vessels;
    for (long i = 0; i < n; ++i) {
        const VesselHandle h = host.CreateVessel("dov" + std::to_string(i), "tavrin_dov",
                                                 &start[static_cast<std::size_t>(i)]);
        vessels.push_back(host.Find(h));
    }
    double t = 0;
    long steps = 0, landed = 0;
    for (auto _ : state) {
        if (++steps % kResetEvery == 0) {
            state.PauseTiming();
            for (long i = 0; i < n; ++i) {
                vessels[static_cast<std::size_t>(i)]->status = start[static_cast<std::size_t>(i)];
            }
            state.ResumeTiming();
        }
        host.Step(t, 0.1, 51544.5);
        t += 0.1;
    }
    for (const vhost::Vessel* v : vessels) landed += vhost::ToHost(v->status).landed != 0;
    if (landed > 0) state.SkipWithError("a vessel landed during the timed run");
    const double vesselSteps = static_cast<double>(state.iterations()) * static_cast<double>(n);
    state.counters["per_vessel_step"] =
        benchmark::Counter(vesselSteps, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    host.Reset();
}

void BM_FlyInOrbit(benchmark::State& state) {
    Fly(state, 400000);
}
void BM_FlyInAtmosphere(benchmark::State& state) {
    Fly(state, 100000);
}
BENCHMARK(BM_FlyInOrbit)->Arg(1)->Arg(100)->Arg(10000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FlyInAtmosphere)->Arg(1)->Arg(100)->Arg(10000)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
