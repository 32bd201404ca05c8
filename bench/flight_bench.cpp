// The flight model inside the host beside its floor: host steps of the
// default 0.1 s flying N vessels of the class "tavrin_dov" (module-served,
// with its lift function), each in an orbit of its own, journal off, and in
// the same iterations the floor kernel (flight_floor.h: the same physics and
// integration over arrays of vessels, nothing else) flying the same vessels
// from the same states. Each iteration times one host step and one floor
// step, one after the other, so that both see the same load of a shared
// machine; the counters are per vessel-step:
//
//   host    the host's step: callbacks, flight, status records
//   floor   the floor kernel's step
//   ratio   host / floor
//
//   BM_FlyInOrbit       circular orbits 400 km up, above the atmosphere's
//                       ceiling: gravity only, as long as the run lasts.
//   BM_FlyInAtmosphere  100 km up at the circular speed, where every
//                       evaluation computes gravity, the air, lift, drag
//                       and rotational drag. Drag slows the vessels, so
//                       every 1,000 steps (100 s) both are put back where
//                       they started, outside the timing: they are in
//                       flight for the whole timed run.
//   ...TurningOblate    the same about the Earth turning once a sidereal
//                       day, with its J2 term: the air turns with it.
//
// After each run the floor's vessels must be where the host's are, bit for
// bit, else the run fails: the floor computes what the host computes.
//
// At the end the program prints the figures the maintainer's guide gives
// (ratios.h): the host against the floor at 1 to 100,000 vessels, the cost
// per vessel-step at 10,000 and 100,000 vessels against that at 100, and the
// cost of the turning, oblate body against the plain one at 100 and 10,000
// vessels, each as the median and the range over five repetitions
// interleaved at random.
//
//   flight_bench --instructions WHERE N STEPS
//
// flies N vessels (WHERE: orbit or atmosphere, either with -turning-oblate)
// for STEPS host steps and then
// the floor for as many, untimed: run under callgrind (bench/instructions.sh)
// it gives the instructions per vessel-step of each.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "flight_floor.h"
#include "host.h"
#include "ratios.h"
#include "world_step.h"

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr long kResetEvery = 1000;
constexpr double kStep = 0.1;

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

// The host's world of N vessels and the floor's fleet of the same vessels.
struct World {
    std::vector<StatusRecord> start;
    std::vector<vhost::Vessel*> vessels;
    floorkernel::Fleet fleet;
    vhost::flight::Airframe airframe;
    double t = 0;

    World(long n, double altitude, bool turningOblate) {
        vhost::Host& host = vhost::Host::Get();
        host.Reset();
        host.journal.enabled = false;
        if (turningOblate) {
            host.settings.body.rotationRate = 2 * kPi / 86164.0905;
            host.settings.body.j2 = 1.08263e-3;
        }
        host.BindClass("tavrin_dov", host.LoadModule(TAVRIN_DOV_PATH));
        start = Place(host, n, altitude);
        for (long i = 0; i < n; ++i) {
            const VesselHandle h = host.CreateVessel("dov" + std::to_string(i), "tavrin_dov",
                                                     &start[static_cast<std::size_t>(i)]);
            vessels.push_back(host.Find(h));
        }
        for (const StatusRecord& r : start) fleet.Add(vhost::StateOfRecord(r, host.settings.body));
        airframe = vhost::AirframeOf(host, *vessels.front());
    }
    ~World() { vhost::Host::Get().Reset(); }

    void StepHost() {
        vhost::Host::Get().Step(t, kStep, 51544.5);
        t += kStep;
    }
    std::size_t StepFloor() {
        const vhost::Host& host = vhost::Host::Get();
        return floorkernel::Fly(fleet, host.settings.body, airframe, kStep,
                                host.settings.integration);
    }
    // Both back where they started; the integrators' step sizes carry over,
    // as the host's do when a record is set.
    void Restart() {
        for (std::size_t i = 0; i < vessels.size(); ++i) {
            vessels[i]->SetStatus(start[i]);
            fleet.Place(i, vhost::StateOfRecord(start[i], vhost::Host::Get().settings.body));
        }
    }
    // What is wrong, if anything: a vessel landed, or the floor's state is
    // not the host's.
    std::string Check() const {
        const vhost::Host& host = vhost::Host::Get();
        for (std::size_t i = 0; i < vessels.size(); ++i) {
            const vhost::flight::State h = host.StateOf(*vessels[i]);
            const vhost::flight::State f = fleet.Get(i);
            if (h.landed || f.landed) return "a vessel landed during the run";
            if (std::memcmp(&h.position, &f.position, sizeof h.position) != 0 ||
                std::memcmp(&h.velocity, &f.velocity, sizeof h.velocity) != 0 ||
                std::memcmp(&h.orientation, &f.orientation, sizeof h.orientation) != 0 ||
                std::memcmp(&h.angularVelocity, &f.angularVelocity, sizeof h.angularVelocity) !=
                    0) {
                return "the floor's vessel " + std::to_string(i) + " is not where the host's is";
            }
        }
        return {};
    }
};

void Fly(benchmark::State& state, double altitude, bool turningOblate = false) {
    using Clock = std::chrono::steady_clock;
    const long n = state.range(0);
    World world(n, altitude, turningOblate);
    Clock::duration host{}, floor{};
    long steps = 0;
    std::size_t failed = 0;
    for (auto _ : state) {
        if (++steps % kResetEvery == 0) {
            state.PauseTiming();
            world.Restart();
            state.ResumeTiming();
        }
        const auto t0 = Clock::now();
        world.StepHost();
        const auto t1 = Clock::now();
        failed += world.StepFloor();
        const auto t2 = Clock::now();
        host += t1 - t0;
        floor += t2 - t1;
    }
    std::string wrong = world.Check();
    if (failed > 0) wrong = "the floor could not meet the tolerances";
    if (!wrong.empty()) {
        state.SkipWithError(wrong.c_str());
        return;
    }
    const double vesselSteps = static_cast<double>(state.iterations()) * static_cast<double>(n);
    const double hostNs = std::chrono::duration<double, std::nano>(host).count() / vesselSteps;
    const double floorNs = std::chrono::duration<double, std::nano>(floor).count() / vesselSteps;
    state.counters["host"] = hostNs;
    state.counters["floor"] = floorNs;
    state.counters["ratio"] = hostNs / floorNs;
}

void BM_FlyInOrbit(benchmark::State& state) {
    Fly(state, 400000);
}
void BM_FlyInAtmosphere(benchmark::State& state) {
    Fly(state, 100000);
}
void BM_FlyInOrbitTurningOblate(benchmark::State& state) {
    Fly(state, 400000, true);
}
void BM_FlyInAtmosphereTurningOblate(benchmark::State& state) {
    Fly(state, 100000, true);
}
BENCHMARK(BM_FlyInOrbit)->Arg(1)->Arg(100)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FlyInAtmosphere)
    ->Arg(1)
    ->Arg(100)
    ->Arg(10000)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FlyInOrbitTurningOblate)->Arg(100)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FlyInAtmosphereTurningOblate)->Arg(100)->Arg(10000)->Unit(benchmark::kMillisecond);

// Flies the world and then the floor, untimed, for callgrind; WHERE may end
// in "-turning-oblate".
int CountInstructions(const char* where, long n, long steps) {
    const double altitude = std::strncmp(where, "orbit", 5) == 0 ? 400000 : 100000;
    World world(n, altitude, std::strstr(where, "-turning-oblate") != nullptr);
    for (long i = 0; i < steps; ++i) world.StepHost();
    std::size_t failed = 0;
    for (long i = 0; i < steps; ++i) failed += world.StepFloor();
    const std::string wrong = world.Check();
    if (failed > 0 || !wrong.empty()) {
        std::fprintf(stderr, "flight_bench: %s\n",
                     failed ? "the floor could not meet the tolerances" : wrong.c_str());
        return 1;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 5 && std::strcmp(argv[1], "--instructions") == 0) {
        return CountInstructions(argv[2], std::atol(argv[3]), std::atol(argv[4]));
    }
    std::vector<benchratio::Figure> figures;
    for (const char* where : {"Orbit", "Atmosphere"}) {
        const std::string run = std::string("BM_FlyIn") + where + "/";
        const std::string name = where;
        for (const char* n : {"1", "100", "10000", "100000"}) {
            figures.push_back({name + ": host / floor, " + n + " vessels", run + n, "", "ratio"});
        }
        figures.push_back(
            {name + ": host at 10,000 vessels / host at 100", run + "10000", run + "100", "host"});
        figures.push_back({name + ": host at 100,000 vessels / host at 100", run + "100000",
                           run + "100", "host"});
        figures.push_back({name + ": floor at 100,000 vessels / floor at 100", run + "100000",
                           run + "100", "floor"});
        const std::string turning = std::string("BM_FlyIn") + where + "TurningOblate/";
        for (const char* n : {"100", "10000"}) {
            for (const char* side : {"host", "floor"}) {
                figures.push_back({name + ": " + side +
                                       " about the turning, oblate Earth / about the plain one, " +
                                       n + " vessels",
                                   turning + n, run + n, side});
            }
        }
    }
    return benchratio::Main(argc, argv, figures);
}
