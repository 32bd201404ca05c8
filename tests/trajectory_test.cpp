// Trajectories through the host at host steps of 0.1, 1 and 10 s against an
// independent reference: the same equations integrated apart from the code,
// position and velocity only, by SciPy's DOP853 at a relative tolerance of
// 1e-13 (tests/reference/trajectories.py made the figures below), about the
// Earth at rest and about the Earth turning once a sidereal day with its J2
// term. The error-controlled integration makes the host step irrelevant:
// every checkpoint within 1 m, every touchdown within 0.5 % of its time and
// 0.001 degrees of its place, and the user guide's figures of the entry
// example (the lifting entry and the plain one are its two vessels) within
// 0.1 km.
#include <cctype>
#include <cmath>
#include <cstdio>
#include <iterator>
#include <string>

#include "host_fixture.h"
#include "numeric.h"
#include "status.h"

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kRadius = 6371000.0;

struct Checkpoint {
    double t;  // s, a multiple of every host step below
    double x, y, z;
};

// The vessel a case flies: a class and what it sets of its airframe.
enum class Craft { Module, AftElement, Ball };

struct Case {
    const char* name;
    bool turningOblate;  // about the Earth turning, with its J2 term
    Craft craft;
    vhost::flight::Attitude attitude;
    VECTOR3 position, velocity, orientation;  // m, m/s, degrees
    std::vector<Checkpoint> checkpoints;
    double touchdown;            // s; 0: none
    double downrange;            // km along the surface to the touchdown, in the body's frame
    double latitude, longitude;  // degrees: the touchdown's place in the body's frame
    double skip;                 // km: the highest altitude after the first lowest; 0: none
};

const double kDeg = vhost::kRadiansPerDegree;
const VECTOR3 kEntry{6491000.0, 0.0, 0.0};
const VECTOR3 kEntryVelocity{-653.6682, 7471.4582, 0.0};
// The same turned 40 degrees about the radius, out of the equator's plane.
const VECTOR3 kInclinedVelocity{-653.6682, 5723.469036105722, 4802.560757250893};
// 400 km up at the circular speed, 51.6 degrees from the equator.
const VECTOR3 kOrbit{6771000.0, 0.0, 0.0};
const VECTOR3 kOrbitVelocity{0.0, 4765.8176194107145, 6012.965361426416};
// The Earth's sidereal day and J2.
constexpr double kSiderealDay = 86164.0905, kEarthJ2 = 1.08263e-3;

const Case kCases[] = {
    // The module "tavrin_dov" held at 20 degrees of attack, no sideslip, no
    // bank, from 120 km at 7.5 km/s 5 degrees below the horizon: it skips.
    {"lifting entry",
     false,
     Craft::Module,
     {vhost::flight::Attitude::Mode::Airflow, 20 * kDeg, 0, 0},
     kEntry,
     kEntryVelocity,
     {-90, 15, -90},
     {{500, 5632639.4452338405, 3184863.466227586, 0.0},
      {1000, 3802652.9465283877, 5230580.627365609, 0.0},
      {2000, 1731869.14212688, 6173512.850389661, 0.0},
      {3000, 1681793.8817605001, 6158794.85416879, 0.0},
      {4000, 1667143.5535183852, 6153981.567417974, 0.0}},
     4813.831571191438,
     8329.3,
     0,
     74.907507,
     153.9},
    // The aft element "tavrin_qel": the module's drag, no lift function, its
    // orientation fixed in inertial space.
    {"plain entry",
     false,
     Craft::AftElement,
     {},
     kEntry,
     kEntryVelocity,
     {-90, 15, -90},
     {{200, 6380824.280925289, 645570.5616873362, 0.0},
      {500, 6364138.215614914, 643903.6676437827, 0.0},
      {1000, 6354076.614076122, 642885.6661620879, 0.0},
      {2000, 6344506.434568775, 641917.3852297745, 0.0}},
     2955.39111367407,
     642.4,
     0,
     5.777348,
     0},
    // 100 kg with a drag area of 1 m^2 on every axis, dropped at rest from
    // 85 km through all seven layers of the 1976 atmosphere.
    {"drop from 85 km",
     false,
     Craft::Ball,
     {},
     {kRadius + 85000.0, 0, 0},
     {0, 0, 0},
     {0, 0, 0},
     {{100, 6409360.9520657, 0.0, 0.0},
      {200, 6383973.992864726, 0.0, 0.0},
      {400, 6372314.25183249, 0.0, 0.0}},
     431.6658650368537,
     0,
     0,
     0,
     0},
    // The lifting entry about the turning, oblate Earth: the air comes 473
    // m/s slower at the start (the Earth turns eastwards under it), and the
    // flight stays in the plane of the equator.
    {"lifting entry, turning oblate Earth",
     true,
     Craft::Module,
     {vhost::flight::Attitude::Mode::Airflow, 20 * kDeg, 0, 0},
     kEntry,
     kEntryVelocity,
     {-90, 15, -90},
     {{500, 5628694.787814575, 3186634.040241085, 0.0},
      {1000, 3798020.59709699, 5229552.894566466, 0.0},
      {2000, 1652278.676105207, 6189678.334982502, 0.0},
      {3000, 1157428.388960426, 6277656.44485708, 0.0}},
     4741.292769321357,
     7471.1,
     0,
     67.189070,
     152.0},
    // The plain entry 40 degrees out of the equator's plane, about the
    // turning, oblate Earth.
    {"inclined plain entry, turning oblate Earth",
     true,
     Craft::AftElement,
     {},
     kEntry,
     kInclinedVelocity,
     {-90, 15, -90},
     {{200, 6375591.41957257, 551488.1191357977, 418812.1583563496},
      {500, 6345594.043157495, 689069.288028635, 417738.1967162433},
      {1000, 6306243.8997894, 918468.836454562, 417071.45120728627},
      {2000, 6213012.023889768, 1373368.2785948599, 416426.6689878618}},
     2856.793009660206,
     617.9,
     3.744367,
     4.108486,
     0},
    // Half an orbit 400 km up, inclined 51.6 degrees, under the J2 term.
    {"inclined orbit, oblate Earth",
     true,
     Craft::Ball,
     {},
     kOrbit,
     kOrbitVelocity,
     {0, 0, 0},
     {{1000, 2865784.058683328, 3808701.836289702, 4802136.355106918},
      {2000, -4343043.74996569, 3226311.3249017023, 4053615.49831161},
      {3000, -6526003.243992966, -1082893.559623201, -1389373.305890465}},
     0,
     0,
     0,
     0,
     0},
};

// One case of kCases (by index) at each host step.
class TrajectoryTest : public HostTest, public testing::WithParamInterface<std::size_t> {
  protected:
    vhost::Vessel* Launch(const Case& c) {
        const double k = vhost::kRadiansPerDegree;
        const VECTOR3 o{c.orientation.x * k, c.orientation.y * k, c.orientation.z * k};
        const StatusRecord status = vhost::MakeStatus(c.position, c.velocity, o);
        vhost::Vessel* v = nullptr;
        switch (c.craft) {
            case Craft::Module:
                v = Create("dov", "tavrin_dov", status);
                break;
            case Craft::AftElement:
                // As examples/tavrin_qel.cfg sets it.
                v = Create("qel", "tavrin_qel", status);
                v->caps.emptyMass = 2500;
                v->caps.size = 4;
                v->caps.cw = {{0.3, 0.3, 0.6, 0.9}};
                v->caps.crossSections = VECTOR3{403, 1767.9, 323.7};
                v->caps.wingAspect = 0.7;
                v->caps.wingEffectiveness = 2.5;
                v->caps.rotDrag = VECTOR3{5, 1.5, 1.5};
                break;
            case Craft::Ball:
                v = Create("ball", "tavrin", status);
                v->caps.emptyMass = 100;
                v->caps.cw = {{1, 1, 1, 1}};
                v->caps.crossSections = VECTOR3{1, 1, 1};
                break;
        }
        v->flight.attitude = c.attitude;
        return v;
    }
};

}  // namespace

TEST_P(TrajectoryTest, EveryHostStepFliesTheReferenceTrajectory) {
    double worst = 0, worstTime = 0;  // m; relative
    const Case& c = kCases[GetParam()];
    {
        for (const double dt : {0.1, 1.0, 10.0}) {
            SCOPED_TRACE(std::string(c.name) + " at " + std::to_string(dt) + " s");
            host.Reset();
            LoadBoth();
            host.journal.enabled = false;
            if (c.turningOblate) {
                host.settings.body.rotationRate = 2 * kPi / kSiderealDay;
                host.settings.body.j2 = kEarthJ2;
            }
            double touchdown = -1;
            vhost::flight::Touchdown down;
            host.settings.onTouchdown = [&](const vhost::Vessel&, const vhost::flight::Touchdown& d,
                                            double simt) {
                touchdown = simt + d.time;
                down = d;
            };
            vhost::Vessel* v = Launch(c);
            ASSERT_NE(v, nullptr);
            std::size_t next = 0;
            const double until = c.touchdown > 0 ? c.touchdown * 1.01 : c.checkpoints.back().t;
            const long limit = std::lround(until / dt);
            double previous = 1e300, lowest = 0, highest = 0;
            for (long n = 0; n < limit && touchdown < 0; ++n) {
                host.Step(static_cast<double>(n) * dt, dt, 51544.5);
                const double t = static_cast<double>(n + 1) * dt;
                const VECTOR3 p = vhost::ToHost(v->Status()).position;
                const double altitude = std::hypot(p.x, p.y, p.z) - kRadius;
                if (lowest == 0 && altitude > previous) lowest = previous;
                if (lowest > 0) highest = std::max(highest, altitude);
                previous = altitude;
                if (next < c.checkpoints.size() && std::fabs(t - c.checkpoints[next].t) < dt / 2) {
                    const Checkpoint& p = c.checkpoints[next++];
                    const VECTOR3 at = vhost::ToHost(v->Status()).position;
                    const double off = std::hypot(at.x - p.x, at.y - p.y, at.z - p.z);
                    EXPECT_LT(off, 1.0) << "at t = " << p.t << " s";
                    worst = std::max(worst, off);
                }
            }
            EXPECT_EQ(next, c.checkpoints.size());
            if (c.touchdown == 0) {
                EXPECT_LT(touchdown, 0);
                continue;
            }
            EXPECT_NEAR(touchdown, c.touchdown, c.touchdown * 0.005);
            // The touchdown's place in the body's frame, and its distance
            // along the surface from the start.
            const double deg = 180 / kPi;
            EXPECT_NEAR(down.latitude * deg, c.latitude, 1e-3);
            EXPECT_NEAR(down.longitude * deg, c.longitude, 1e-3);
            const VECTOR3& o = c.position;
            const VECTOR3 end{std::cos(down.latitude) * std::cos(down.longitude),
                              std::cos(down.latitude) * std::sin(down.longitude),
                              std::sin(down.latitude)};
            const double cross = std::hypot(end.y * o.z - end.z * o.y, end.z * o.x - end.x * o.z,
                                            end.x * o.y - end.y * o.x);
            const double angle = std::atan2(cross, end.x * o.x + end.y * o.y + end.z * o.z);
            EXPECT_NEAR(kRadius * angle / 1000, c.downrange, 0.1);
            if (c.skip > 0) {
                EXPECT_NEAR(highest / 1000, c.skip, 0.1);
            }
            worstTime = std::max(worstTime, std::fabs(touchdown / c.touchdown - 1));
            EXPECT_EQ(vhost::ToHost(v->Status()).landed, 1u);
        }
    }
    char text[64];
    std::snprintf(text, sizeof text, "%.2g m, %.2g of the touchdown time", worst, worstTime);
    RecordProperty("worst", text);
}

INSTANTIATE_TEST_SUITE_P(Cases, TrajectoryTest, testing::Range<std::size_t>(0, std::size(kCases)),
                         [](const testing::TestParamInfo<std::size_t>& info) {
                             // The case's name in letters and digits.
                             std::string name;
                             bool upper = true;
                             for (const char ch : std::string(kCases[info.param].name)) {
                                 if (std::isalnum(static_cast<unsigned char>(ch))) {
                                     name += upper ? static_cast<char>(std::toupper(ch)) : ch;
                                     upper = false;
                                 } else {
                                     upper = true;
                                 }
                             }
                             return name;
                         });

namespace {

// A dive of the bank given (degrees).
class DiveTest : public HostTest, public testing::WithParamInterface<double> {};

}  // namespace

// The module "tavrin_dov" held at 20 degrees of attack and banked 150, 170
// or 179 degrees (its lift mostly downwards), from 60 km at 2 km/s, 80
// degrees below the horizon, dives through the vertical and then falls
// slowly through the air for some 1,500 s: never refused, it touches down
// at one place whatever the host step through the dive (0.1 to 10 s over its
// first 300 s, 10 s after) and with tolerances a hundred times tighter,
// within 1e-5 degrees (about 1 m).
TEST_P(DiveTest, ThroughTheVerticalLandsInOnePlace) {
    const double deg = 180 / kPi, bank = GetParam();
    struct Way {
        double dt;
        bool tight;
    };
    double latitude = 0, longitude = 0, spread = 0;
    bool first = true;
    for (const Way way : {Way{1, false}, Way{0.1, false}, Way{10, false}, Way{1, true}}) {
        SCOPED_TRACE(way.dt);
        SCOPED_TRACE(way.tight);
        host.Reset();
        LoadBoth();
        host.journal.enabled = false;
        if (way.tight) host.settings.integration = {1e-8, 1e-12, 1};
        bool down = false;
        vhost::flight::Touchdown where;
        host.settings.onTouchdown = [&](const vhost::Vessel&, const vhost::flight::Touchdown& d,
                                        double) {
            down = true;
            where = d;
        };
        std::string refused;
        host.settings.onFault = [&](const vhost::Vessel&, const vhost::flight::Fault& f, double) {
            refused = f.what;
        };
        const double g = -80 * kDeg;
        vhost::Vessel* v =
            Create("dov", "tavrin_dov",
                   vhost::MakeStatus({kRadius + 60000, 0, 0},
                                     {2000 * std::sin(g), 2000 * std::cos(g), 0}, {0, 0, 0}));
        ASSERT_NE(v, nullptr);
        v->flight.attitude = {vhost::flight::Attitude::Mode::Airflow, 20 * kDeg, 0, bank * kDeg};
        // The host step through the dive, its first 300 s; on to the ground
        // at 10 s.
        double t = 0;
        while (t < 3000 && !down && refused.empty()) {
            const double dt = t < 300 ? way.dt : 10;
            host.Step(t, dt, 51544.5);
            t += dt;
        }
        ASSERT_EQ(refused, "");
        ASSERT_TRUE(down);
        if (first) {
            latitude = where.latitude * deg;
            longitude = where.longitude * deg;
            first = false;
        }
        const double off =
            std::hypot(where.latitude * deg - latitude, where.longitude * deg - longitude);
        EXPECT_LT(off, 1e-5);
        spread = std::max(spread, off);
    }
    char text[32];
    std::snprintf(text, sizeof text, "%.2g", spread);
    RecordProperty("dive_spread_degrees", text);
}

INSTANTIATE_TEST_SUITE_P(Banks, DiveTest, testing::Values(150.0, 170.0, 179.0),
                         [](const testing::TestParamInfo<double>& info) {
                             return "Bank" + std::to_string(static_cast<int>(info.param));
                         });
