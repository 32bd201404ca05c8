// Trajectories through the host at host steps of 0.1, 1 and 10 s against an
// independent reference: the same equations integrated apart from the code,
// position and velocity only, by SciPy's DOP853 at a relative tolerance of
// 1e-13 (tests/reference/trajectories.py made the figures below). The
// error-controlled integration makes the host step irrelevant: every
// checkpoint within 1 m, every touchdown within 0.5 % of its time, and the
// README's figures of the entry example (the lifting entry and the plain one
// are its two vessels) within 0.1 km.
#include <cmath>
#include <cstdio>

#include "host_fixture.h"
#include "numeric.h"
#include "status.h"

namespace {

constexpr double kRadius = 6371000.0;

struct Checkpoint {
    double t;  // s, a multiple of every host step below
    double x, y, z;
};

// The vessel a case flies: a class and what it sets of its airframe.
enum class Craft { Module, AftElement, Ball };

struct Case {
    const char* name;
    Craft craft;
    vhost::flight::Attitude attitude;
    VECTOR3 position, velocity, orientation;  // m, m/s, degrees
    std::vector<Checkpoint> checkpoints;
    double touchdown;  // s
    double downrange;  // km along the surface to the touchdown
    double skip;       // km: the highest altitude after the first lowest; 0: none
};

const double kDeg = vhost::kRadiansPerDegree;
const VECTOR3 kEntry{6491000.0, 0.0, 0.0};
const VECTOR3 kEntryVelocity{-653.6682, 7471.4582, 0.0};

const Case kCases[] = {
    // The module "tavrin_dov" held at 20 degrees of attack, no sideslip, no
    // bank, from 120 km at 7.5 km/s 5 degrees below the horizon: it skips.
    {"lifting entry",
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
     153.9},
    // The aft element "tavrin_qel": the module's drag, no lift function, its
    // orientation fixed in inertial space.
    {"plain entry",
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
     0},
    // 100 kg with a drag area of 1 m^2 on every axis, dropped at rest from
    // 85 km through all seven layers of the 1976 atmosphere.
    {"drop from 85 km",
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
     0},
};

class TrajectoryTest : public HostTest {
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

TEST_F(TrajectoryTest, EveryHostStepFliesTheReferenceTrajectory) {
    double worst = 0, worstTime = 0;  // m; relative
    for (const Case& c : kCases) {
        for (const double dt : {0.1, 1.0, 10.0}) {
            SCOPED_TRACE(std::string(c.name) + " at " + std::to_string(dt) + " s");
            host.Reset();
            LoadBoth();
            host.journal.enabled = false;
            double touchdown = -1;
            host.settings.onTouchdown = [&](const vhost::Vessel&, const vhost::flight::Touchdown& d,
                                            double simt) { touchdown = simt + d.time; };
            vhost::Vessel* v = Launch(c);
            ASSERT_NE(v, nullptr);
            std::size_t next = 0;
            const long limit = std::lround(c.touchdown * 1.01 / dt);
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
            EXPECT_NEAR(touchdown, c.touchdown, c.touchdown * 0.005);
            const VECTOR3 end = vhost::ToHost(v->Status()).position;
            const VECTOR3& o = c.position;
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
