// The flight model against figures derived independently of it: Kepler's
// period, conservation of orbital energy, the Allen-Eggers peak deceleration
// of a ballistic entry, terminal speed, the published 1976 standard
// atmosphere, and the lift and drag formulas.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <new>
#include <vector>

#include "flight.h"
#include "rotations.h"
#include "status.h"

using namespace vhost::flight;

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kMu = 3.986004418e14;
constexpr double kRadius = 6371000.0;

Body Vacuum() {
    Body b;
    b.atmosphere.kind = AtmosphereKind::None;
    return b;
}

double Distance(const Vec3& a, const Vec3& b) {
    return std::hypot(a[0] - b[0], a[1] - b[1], a[2] - b[2]);
}

// A measured figure, kept in the test report (--gtest_output=xml).
void Figure(const char* name, double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.4g", value);
    testing::Test::RecordProperty(name, text);
}

double Length(const Vec3& a) {
    return std::hypot(a[0], a[1], a[2]);
}

State CircularOrbit(double a) {
    State s;
    s.position = {a, 0, 0};
    s.velocity = {0, std::sqrt(kMu / a), 0};
    return s;
}

// A sphere-like airframe: the same drag coefficient and cross section on
// every axis, so that its drag area is cd * area whatever its attitude.
Airframe Ball(double mass, double cd, double area) {
    Airframe f;
    f.emptyMass = mass;
    f.cw = {cd, cd, cd, cd};
    f.crossSections = {area, area, area};
    return f;
}

}  // namespace

// The published figures of the U.S. Standard Atmosphere 1976 at geometric
// altitudes (five significant digits).
TEST(Atmosphere, US1976MatchesTheStandardsTables) {
    struct Row {
        double altitude, temperature, pressure, density;
    };
    const Row rows[] = {
        {0, 288.15, 101325, 1.225},         {1000, 281.65, 89876, 1.1117},
        {2000, 275.15, 79501, 1.0066},      {5000, 255.68, 54048, 0.73643},
        {10000, 223.25, 26500, 0.41351},    {11000, 216.77, 22700, 0.36480},
        {20000, 216.65, 5529.3, 0.088910},  {30000, 226.51, 1197.0, 0.018410},
        {40000, 250.35, 287.14, 0.0039957}, {50000, 270.65, 79.779, 0.0010269},
        {60000, 247.02, 21.958, 3.0968e-4}, {86000, 186.87, 0.37338, 6.958e-6},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.altitude);
        const Air air = US1976(r.altitude);
        // The temperature above 80 km is the molecular-scale one, within
        // 0.05 % of the kinetic temperature of the tables.
        EXPECT_NEAR(air.temperature, r.temperature, r.temperature * 5e-4);
        EXPECT_NEAR(air.pressure, r.pressure, r.pressure * 2e-4);
        EXPECT_NEAR(air.density, r.density, r.density * 6e-4);
    }
    // 11 km geopotential (11,019 m geometric): the tropopause, 216.65 K.
    EXPECT_NEAR(US1976(6356766.0 * 11000 / (6356766.0 - 11000)).temperature, 216.65, 1e-9);
}

// Up to the ceiling of 200 km, and not a metre beyond.
TEST(Atmosphere, ContinuesAbove86KmAndEndsAtTheCeiling) {
    double previous = US1976(86000).density;
    for (double h = 90000; h <= 200000; h += 10000) {
        SCOPED_TRACE(h);
        const Air air = US1976(h);
        EXPECT_GT(air.density, 0);
        EXPECT_LT(air.density, previous);
        EXPECT_DOUBLE_EQ(air.temperature, US1976(86000).temperature);
        previous = air.density;
    }
    // The isothermal continuation in geopotential altitude, as the README
    // quotes it: 5.80e-7 kg/m^3 at 100 km (the standard's own table has
    // 5.604e-7 there), 1.70e-8 at 120 km, 1.54e-14 at 200 km.
    const struct {
        double altitude, density;
    } continued[] = {{100000, 5.80e-7}, {120000, 1.70e-8}, {200000, 1.54e-14}};
    for (const auto& c : continued) {
        SCOPED_TRACE(c.altitude);
        EXPECT_NEAR(US1976(c.altitude).density, c.density, c.density * 5e-3);
    }
    const Air above = US1976(200001);
    EXPECT_EQ(above.density, 0);
    EXPECT_EQ(above.pressure, 0);
    EXPECT_EQ(above.temperature, 0);
    EXPECT_EQ(Exponential(1.225, 7200, 9.8, 7200).density, 1.225 * std::exp(-1.0));
}

// Below the surface the air is that of sea level; a body of atmosphere
// "none" has no air at all, so no dynamic pressure and no drag, even at
// 1 km where the 1976 atmosphere has 1.1117 kg/m^3.
TEST(Atmosphere, BelowTheSurfaceIsSeaLevelAndNoneIsVacuum) {
    for (const double depth : {-0.5, -500.0, -1e5}) {
        SCOPED_TRACE(depth);
        const Air below = US1976(depth), surface = US1976(0);
        EXPECT_EQ(below.density, surface.density);
        EXPECT_EQ(below.pressure, surface.pressure);
        EXPECT_EQ(below.temperature, surface.temperature);
        EXPECT_EQ(Exponential(1.2, 8000, 9.8, depth).density, 1.2);
    }
    EXPECT_NEAR(US1976(0).density, 1.225, 1e-4);

    State s;
    s.position = {kRadius + 1000, 0, 0};
    s.velocity = {0, 200, 0};
    const Airframe ball = Ball(1000, 1, 10);
    Body none;
    none.atmosphere.kind = AtmosphereKind::None;
    const Aero a = AeroOf(none, ball, s);
    EXPECT_EQ(a.air.density, 0);
    EXPECT_EQ(a.dynamicPressure, 0);
    EXPECT_EQ(Length(a.drag), 0);
    Body air;  // the 1976 atmosphere, the default
    EXPECT_NEAR(AeroOf(air, ball, s).dynamicPressure, 0.5 * 1.1117 * 200 * 200,
                0.5 * 200 * 200 * 1e-3);
    // Flown in "none": gravity alone, as in a vacuum of the exponential kind.
    Body thin;
    thin.atmosphere = {AtmosphereKind::Exponential, 0.0, 8000.0};
    State inNone = s, inThin = s;
    Advance(none, ball, inNone, 1);
    Advance(thin, ball, inThin, 1);
    EXPECT_EQ(inNone.velocity, inThin.velocity);
    EXPECT_EQ(inNone.position, inThin.position);
}

// One period T = 2 pi sqrt(a^3 / mu) of a circular orbit at the default host
// step of 0.1 s brings the vessel back to where it started.
TEST(Flight, CircularOrbitClosesAfterOnePeriod) {
    const Body body = Vacuum();
    const double a = kRadius + 400000;
    const double period = 2 * kPi * std::sqrt(a * a * a / kMu);
    State s = CircularOrbit(a);
    const State start = s;
    const double step = 0.1;
    const long steps = static_cast<long>(period / step);
    for (long i = 0; i < steps; ++i) Advance(body, Airframe{}, s, step);
    Advance(body, Airframe{}, s, period - steps * step);
    const double error = Distance(s.position, start.position);
    Figure("closure_m", error);
    EXPECT_LT(error, 1.0);
    EXPECT_LT(Distance(s.velocity, start.velocity), 1e-3);
}

// The specific orbital energy of an eccentric orbit over ten orbits. At 1 s
// a step (a tenth of the steps of the default 0.1 s, to keep the suite fast
// under the sanitizers) the integrator's error is still far below 1e-9.
TEST(Flight, OrbitalEnergyIsKeptOverTenOrbits) {
    const Body body = Vacuum();
    State s;
    s.position = {kRadius + 300000, 0, 0};
    s.velocity = {0, 8200, 1000};  // eccentricity about 0.1
    const double e0 = OrbitalEnergy(body, s);
    const double a = -kMu / (2 * e0);
    const double period = 2 * kPi * std::sqrt(a * a * a / kMu);
    double worst = 0;
    for (double t = 0; t < 10 * period; t += 1.0) {
        ASSERT_EQ(Advance(body, Airframe{}, s, 1.0).result, Outcome::Result::Flying);
        worst = std::max(worst, std::fabs(OrbitalEnergy(body, s) / e0 - 1));
    }
    Figure("energy_drift", worst);
    EXPECT_LT(worst, 1e-9);
}

// Allen and Eggers: a ballistic entry at speed V and flight-path angle gamma
// into an exponential atmosphere of scale height H peaks at a deceleration of
// V^2 sin(gamma) / (2 e H), whatever the ballistic coefficient.
TEST(Flight, BallisticEntryPeaksAtTheAllenEggersDeceleration) {
    Body body;
    body.atmosphere = {AtmosphereKind::Exponential, 1.225, 7200.0};
    const double v = 7500, gamma = 30 * kPi / 180, h = 7200;
    const double expected = v * v * std::sin(gamma) / (2 * std::exp(1.0) * h);
    for (double beta : {100.0, 1000.0}) {  // kg/m^2
        SCOPED_TRACE(beta);
        const Airframe ball = Ball(beta, 1.0, 1.0);
        State s;
        s.position = {kRadius + 120000, 0, 0};
        s.velocity = {-v * std::sin(gamma), v * std::cos(gamma), 0};
        double peak = 0;
        for (int i = 0; i < 2000 && !s.landed; ++i) {
            Advance(body, ball, s, 0.1);
            const Aero a = AeroOf(body, ball, s);
            peak = std::max(peak, Length(a.drag) / beta);
        }
        Figure(beta < 500 ? "peak_over_allen_eggers_beta100" : "peak_over_allen_eggers_beta1000",
               peak / expected);
        EXPECT_NEAR(peak / expected, 1.0, 0.05);
    }
}

// A body falling through the 1976 atmosphere keeps close to the terminal
// speed sqrt(2 m g / (rho C_D A)) of its altitude, with the standard's
// tabulated density and g = mu / r^2 there, and touches down at it.
TEST(Flight, FallingBodyApproachesTerminalSpeed) {
    const Body body;
    const double m = 10, cd = 1.0, area = 1.0;
    const Airframe ball = Ball(m, cd, area);
    struct Level {
        double altitude, density;
    };
    const std::vector<Level> levels = {
        {10000, 0.41351}, {5000, 0.73643}, {2000, 1.0066}, {1000, 1.1117}};
    State s;
    s.position = {0, 0, kRadius + 12000};
    std::size_t next = 0;
    double worst = 0;
    Touchdown down;
    for (int i = 0; i < 100000; ++i) {
        if (const Outcome o = Advance(body, ball, s, 0.1); o.result != Outcome::Result::Flying) {
            down = o.touchdown;
            break;
        }
        const double alt = Altitude(body, s.position);
        if (next < levels.size() && alt <= levels[next].altitude) {
            const double r = kRadius + levels[next].altitude;
            const double g = kMu / (r * r);
            const double terminal = std::sqrt(2 * m * g / (levels[next].density * cd * area));
            SCOPED_TRACE(levels[next].altitude);
            EXPECT_NEAR(Length(s.velocity) / terminal, 1.0, 0.01);
            worst = std::max(worst, std::fabs(Length(s.velocity) / terminal - 1));
            ++next;
        }
    }
    EXPECT_EQ(next, levels.size());
    Figure("terminal_speed_worst_relative_error", worst);
    ASSERT_TRUE(s.landed);
    const double g0 = kMu / (kRadius * kRadius);
    EXPECT_NEAR(down.speed / std::sqrt(2 * m * g0 / (1.225 * cd * area)), 1.0, 0.01);
    EXPECT_NEAR(down.latitude, kPi / 2, 1e-9);
}

namespace {

// A lift profile of the test's own: piecewise linear, with zero-lift angles
// at -0.05 rad and from 1 rad up and from -0.5 rad down.
double TestLift(double aoa) {
    static const double x[] = {-kPi, -0.5, -0.2, -0.05, 0.3, 0.5, 1.0, kPi};
    static const double y[] = {0, 0, -0.4, 0, 0.9, 0.7, 0, 0};
    if (!(aoa > x[0])) return 0;
    for (int i = 0; i < 7; ++i) {
        if (aoa <= x[i + 1]) return y[i] + (aoa - x[i]) * (y[i + 1] - y[i]) / (x[i + 1] - x[i]);
    }
    return 0;
}

}  // namespace

// Lift is q * S_y * CL(alpha), normal to the airflow in the vessel's y-z
// plane, towards +y at alpha = 0; the vessel flies with the nose alpha above
// its path. The direction is checked in the reference frame of a rotated
// vessel, with the status record's own rotation matrix.
TEST(Flight, LiftIsDynamicPressureTimesAreaTimesCoefficient) {
    Body body;
    body.atmosphere = {AtmosphereKind::Exponential, 1.2, 8000.0};
    Airframe f;
    f.emptyMass = 1000;
    f.lift = TestLift;
    f.crossSections = {10, 40, 5};
    const VECTOR3 angles{0.3, -0.7, 1.1};
    const vhost::Matrix3 rot = vhost::RotationOf(angles);
    const double altitude = 30000, v = 2000;
    const double q = 0.5 * 1.2 * std::exp(-altitude / 8000) * v * v;
    const double angles_of_attack[] = {-0.5, -0.3, -0.2, -0.1, -0.05, 0,   0.1,
                                       0.3,  0.4,  0.5,  0.8,  1.0,   2.0, -1.0};
    for (double alpha : angles_of_attack) {
        SCOPED_TRACE(alpha);
        State s;
        s.orientation = FromAngles({angles.x, angles.y, angles.z});
        const VECTOR3 up = vhost::Rotate(rot, {0, 1, 0});
        s.position = {up.x * (kRadius + altitude), up.y * (kRadius + altitude),
                      up.z * (kRadius + altitude)};
        const VECTOR3 vel = vhost::Rotate(rot, {0, -v * std::sin(alpha), v * std::cos(alpha)});
        s.velocity = {vel.x, vel.y, vel.z};
        const Aero a = AeroOf(body, f, s);
        EXPECT_NEAR(a.aoa, alpha, 1e-12);
        EXPECT_NEAR(a.dynamicPressure, q, q * 1e-9);
        const double magnitude = q * 40 * TestLift(alpha);
        const VECTOR3 dir = vhost::Rotate(rot, {0, std::cos(alpha), std::sin(alpha)});
        EXPECT_NEAR(a.lift[0], magnitude * dir.x, 1e-6 * q);
        EXPECT_NEAR(a.lift[1], magnitude * dir.y, 1e-6 * q);
        EXPECT_NEAR(a.lift[2], magnitude * dir.z, 1e-6 * q);
        EXPECT_NEAR(a.cl, TestLift(alpha), 1e-12);
    }
    // Without a lift function: no lift, drag only.
    f.lift = nullptr;
    f.cw = {0.5, 0.5, 0.5, 0.5};
    State s;
    s.position = {kRadius + altitude, 0, 0};
    s.velocity = {0, -v * std::sin(0.3), v * std::cos(0.3)};
    const Aero a = AeroOf(body, f, s);
    EXPECT_EQ(Length(a.lift), 0.0);
    EXPECT_GT(Length(a.drag), 0.0);
}

// Drag along each axis of the vessel: q * cw * S of that axis, against the
// motion; with lift, the induced term q * S_y * CL^2 / (pi * aspect * e).
TEST(Flight, DragUsesEachAxisCoefficientAndArea) {
    Body body;
    body.atmosphere = {AtmosphereKind::Exponential, 1.0, 1e30};  // rho = 1 everywhere
    Airframe f;
    f.emptyMass = 1;
    f.cw = {0.3, 0.5, 0.7, 0.9};
    f.crossSections = {2, 3, 5};
    struct Case {
        Vec3 velocity;
        double cwS;
    };
    const Case cases[] = {{{0, 0, 10}, 0.3 * 5},  {{0, 0, -10}, 0.5 * 5}, {{10, 0, 0}, 0.7 * 2},
                          {{-10, 0, 0}, 0.7 * 2}, {{0, 10, 0}, 0.9 * 3},  {{0, -10, 0}, 0.9 * 3}};
    for (const Case& c : cases) {
        State s;
        s.position = {kRadius + 1000, 0, 0};
        s.velocity = c.velocity;
        const Aero a = AeroOf(body, f, s);
        for (int i = 0; i < 3; ++i)
            EXPECT_NEAR(a.drag[i], -0.5 * 100 * c.cwS * c.velocity[i] / 10, 1e-9);
    }
    f.lift = [](double) { return 0.5; };
    f.wingAspect = 2;
    f.wingEffectiveness = 0.8;
    State s;
    s.position = {kRadius + 1000, 0, 0};
    s.velocity = {0, 0, 10};
    const Aero a = AeroOf(body, f, s);
    EXPECT_NEAR(a.drag[2], -50 * (0.3 * 5 + 3 * 0.25 / (kPi * 2 * 0.8)), 1e-9);
}

// In vacuum the angular velocity stays and the orientation turns with it; in
// the atmosphere rotational drag damps it.
TEST(Flight, OrientationFollowsTheAngularVelocity) {
    const Body vacuum = Vacuum();
    State s = CircularOrbit(kRadius + 400000);
    s.angularVelocity = {0, 0.1, 0};  // about the vessel's y axis
    for (int i = 0; i < 100; ++i) Advance(vacuum, Airframe{}, s, 0.1);
    const Vec3 forward = s.orientation * Vec3(0, 0, 1);
    EXPECT_NEAR(forward[0], std::sin(1.0), 1e-9);
    EXPECT_NEAR(forward[1], 0, 1e-9);
    EXPECT_NEAR(forward[2], std::cos(1.0), 1e-9);
    EXPECT_EQ(s.angularVelocity[1], 0.1);

    Body air;
    Airframe f = Ball(1000, 1, 10);
    f.rotDrag = {1, 1, 1};
    State low;
    low.position = {kRadius + 1000, 0, 0};
    low.velocity = {0, 200, 0};
    low.angularVelocity = {0.2, 0.2, 0.2};
    Advance(air, f, low, 0.1);
    for (double w : low.angularVelocity) EXPECT_LT(w, 0.2);
}

// A vessel dropped from 100 m in vacuum touches down after sqrt(2 h / g) at
// sqrt(2 g h), and then stays where it landed.
TEST(Flight, TouchdownIsReportedAndTheVesselStaysPut) {
    const Body body = Vacuum();
    const double h = 100, g = kMu / (kRadius * kRadius);
    State s;
    s.position = {kRadius + h, 0, 0};
    Touchdown down;
    double t = 0;
    int steps = 0;
    for (;;) {
        const Outcome o = Advance(body, Airframe{}, s, 0.1);
        if (o.result == Outcome::Result::TouchedDown) {
            down = o.touchdown;
            break;
        }
        t += 0.1;
        ASSERT_LT(++steps, 1000);
    }
    EXPECT_NEAR(t + down.time, std::sqrt(2 * h / g), 1e-4);
    EXPECT_NEAR(down.speed, std::sqrt(2 * g * h), 1e-3);
    EXPECT_NEAR(down.verticalSpeed, std::sqrt(2 * g * h), 1e-3);
    EXPECT_NEAR(down.longitude, 0, 1e-12);
    EXPECT_TRUE(s.landed);
    EXPECT_EQ(s.position[0], kRadius);
    const State landed = s;
    EXPECT_EQ(Advance(body, Airframe{}, s, 0.1).result, Outcome::Result::Flying);
    EXPECT_EQ(s.position, landed.position);
    EXPECT_EQ(s.velocity, (Vec3{0, 0, 0}));
}

namespace {

// A T made in memory full of other bits (all ones: NaN in every double), as
// the flight model's types are made on the stack or in a vessel's record:
// what it starts as must come from its own initialisers, since Eigen's
// vectors and quaternions leave their values as they find them.
template <class T>
T MadeOverOtherBits() {
    alignas(T) unsigned char storage[sizeof(T)];
    std::memset(storage, 0xff, sizeof storage);
    T* made = new (storage) T;
    const T copy = *made;
    made->~T();
    return copy;
}

}  // namespace

// A state starts at the centre, at rest, unrotated; an airframe without
// areas or rotational drag; the forces of an evaluation or an outcome at 0.
TEST(Flight, EveryStateStartsWhereItDid) {
    const State s = MadeOverOtherBits<State>();
    EXPECT_EQ(s.position, Vec3(0, 0, 0));
    EXPECT_EQ(s.velocity, Vec3(0, 0, 0));
    EXPECT_EQ(s.orientation.coeffs(), Quat(1, 0, 0, 0).coeffs());
    EXPECT_EQ(s.angularVelocity, Vec3(0, 0, 0));
    EXPECT_FALSE(s.landed);
    EXPECT_EQ(s.step, 0);
    const Airframe f = MadeOverOtherBits<Airframe>();
    EXPECT_EQ(f.crossSections, Vec3(0, 0, 0));
    EXPECT_EQ(f.rotDrag, Vec3(0, 0, 0));
    const Aero a = MadeOverOtherBits<Aero>();
    EXPECT_EQ(a.lift, Vec3(0, 0, 0));
    EXPECT_EQ(a.drag, Vec3(0, 0, 0));
    const Outcome o = MadeOverOtherBits<Outcome>();
    EXPECT_EQ(o.lift, Vec3(0, 0, 0));
    EXPECT_EQ(o.drag, Vec3(0, 0, 0));
}

// The record's angles and the quaternion describe the same rotation.
TEST(Flight, AnglesAndQuaternionAgree) {
    const Vec3 cases[] = {{0, 0, 0}, {0.3, -0.7, 1.1}, {-2.5, 1.2, 3.0}, {1.0, 0.2, -0.4}};
    for (const Vec3& c : cases) {
        const Quat q = FromAngles(c);
        const vhost::Matrix3 m = vhost::RotationOf({c[0], c[1], c[2]});
        for (int axis = 0; axis < 3; ++axis) {
            Vec3 e{0, 0, 0};
            e[axis] = 1;
            const Vec3 r = q * e;
            for (int i = 0; i < 3; ++i) EXPECT_NEAR(r[i], m.m[i][axis], 1e-15);
        }
        const Vec3 back = ToAngles(q);
        for (int i = 0; i < 3; ++i) EXPECT_NEAR(back[i], c[i], 1e-12);
    }
}

namespace {

double Dot3(const Vec3& a, const Vec3& b) {
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}

Vec3 Unit3(const Vec3& a) {
    const double n = Length(a);
    return {a[0] / n, a[1] / n, a[2] / n};
}

// A lift function of constant coefficient.
double HalfLift(double) {
    return 0.5;
}

}  // namespace

// The held attitude puts the airflow at its angle of attack and sideslip; the
// lift, of magnitude q cos^2(beta) S CL, lies along the upward normal to the
// airflow in the vertical plane, turned by the bank about the airflow
// towards up x airflow (where the vessel's +x points unbanked).
// Flying straight down, "upwards" comes from the vessel's own attitude.
TEST(Flight, HeldAttitudeMeetsTheAirflowAtItsAngles) {
    Body body;
    body.atmosphere = {AtmosphereKind::Exponential, 1.2, 8000.0};
    Airframe f;
    f.emptyMass = 1000;
    f.lift = HalfLift;
    f.crossSections = {10, 40, 5};
    const double deg = kPi / 180;
    const struct {
        double aoa, sideslip, bank;  // degrees
        Vec3 velocity;
    } cases[] = {
        {20, 0, 0, {-600, 7400, 300}},      {-10, 5, 30, {-600, 7400, 300}},
        {45, -60, -120, {-600, 7400, 300}}, {170, 0, 0, {100, -2000, 50}},
        {0, 89, 90, {-600, 7400, 300}},     {20, 0, 0, {-3000, 0, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.aoa);
        SCOPED_TRACE(c.sideslip);
        SCOPED_TRACE(c.bank);
        const Attitude hold{Attitude::Mode::Airflow, c.aoa * deg, c.sideslip * deg, c.bank * deg};
        State s;
        s.position = {kRadius + 40000, 0, 0};
        s.velocity = c.velocity;
        s.orientation = FromAngles({0.3, -0.2, 0.1});
        const Vec3 reference = StartingReference(hold, s.position, s.velocity, s.orientation);
        ASSERT_TRUE(HeldOrientation(hold, s.velocity, reference, &s.orientation));
        const Airflow flow = AirflowOf(body, s);
        EXPECT_NEAR(flow.aoa, hold.aoa, 1e-12);
        EXPECT_NEAR(flow.sideslip, hold.sideslip, 1e-12);
        const Aero a = AeroOf(body, f, s);
        const double cb = std::cos(hold.sideslip);
        EXPECT_NEAR(Length(a.lift) / (a.dynamicPressure * cb * cb * 40 * 0.5), 1, 1e-12);
        // The upward normal to the airflow in the vertical plane, and the
        // vessel's +x.
        const Vec3 w = Unit3(s.velocity), r = Unit3(s.position);
        const double rw = Dot3(r, w);
        Vec3 up{r[0] - rw * w[0], r[1] - rw * w[1], r[2] - rw * w[2]};
        if (Length(up) < 1e-9) {
            // Straight down: the previous attitude's unbanked up (its lift
            // direction turned back by the bank), normal to the airflow.
            const double ca = std::cos(hold.aoa), sa = std::sin(hold.aoa);
            const double cm = std::cos(hold.bank), sm = std::sin(hold.bank);
            const double cb = std::cos(hold.sideslip), sb = std::sin(hold.sideslip);
            const Vec3 y = FromAngles({0.3, -0.2, 0.1}) *
                           Vec3(-sm * cb, cm * ca - sm * sa * sb, cm * sa + sm * ca * sb);
            const double yw = Dot3(y, w);
            up = {y[0] - yw * w[0], y[1] - yw * w[1], y[2] - yw * w[2]};
        }
        up = Unit3(up);
        const Vec3 side = up.cross(w);
        const Vec3 expected{std::cos(hold.bank) * up[0] + std::sin(hold.bank) * side[0],
                            std::cos(hold.bank) * up[1] + std::sin(hold.bank) * side[1],
                            std::cos(hold.bank) * up[2] + std::sin(hold.bank) * side[2]};
        const Vec3 lift = Unit3(a.lift);
        for (int i = 0; i < 3; ++i) EXPECT_NEAR(lift[i], expected[i], 1e-9);
    }
    // No airflow: nothing to hold against.
    Quat q{1, 0, 0, 0};
    EXPECT_FALSE(HeldOrientation({Attitude::Mode::Airflow, 0.3, 0, 0}, {0, 0, 0}, {0, 1, 0}, &q));
    EXPECT_EQ(q.coeffs(), Quat(1, 0, 0, 0).coeffs());
}

// Lift comes from the airflow in the vessel's y-z plane: q cos^2(beta) of it.
// Nearly edge-on (89.96 degrees of sideslip) it is all but gone, whichever
// sign the small components have; sideslip is asin(u.x / V).
TEST(Flight, LiftFadesAsTheSideslipGoesTo90Degrees) {
    Body body;
    body.atmosphere = {AtmosphereKind::Exponential, 1.0, 1e30};  // rho = 1 everywhere
    Airframe f;
    f.emptyMass = 1000;
    f.lift = HalfLift;
    f.cw = {0.3, 0.3, 0.6, 0.9};
    f.crossSections = {403, 1767.9, 323.7};
    for (const double beta : {0.0, 0.3, 0.8, 1.2, 1.5}) {
        SCOPED_TRACE(beta);
        State s;
        s.position = {kRadius + 1000, 0, 0};
        s.velocity = {100 * std::sin(beta), 0, 100 * std::cos(beta)};
        const Aero a = AeroOf(body, f, s);
        EXPECT_NEAR(a.sideslip, beta, 1e-12);
        EXPECT_NEAR(Length(a.lift),
                    0.5 * 100 * 100 * std::cos(beta) * std::cos(beta) * 1767.9 * 0.5, 1e-6);
    }
    for (const Vec3& u : {Vec3{2000, -1, 1}, Vec3{2000, 1, 1}}) {
        State s;
        s.position = {kRadius + 1000, 0, 0};
        s.velocity = u;
        const Aero a = AeroOf(body, f, s);
        EXPECT_NEAR(a.sideslip * 180 / kPi, 89.96, 0.01);
        // q_yz = rho (1 + 1) / 2 = 1 Pa; the drag q A, A = (0.3 * 323.7 *
        // 1 + 0.6 * 403 * 2000^2 + 0.9 * 1767.9 * 1) / V^2: the lift is 1.83
        // millionths of it, with a lift coefficient of 0.5.
        EXPECT_NEAR(Length(a.lift), 1767.9 * 0.5, 1e-9);
        const double V2 = 2000.0 * 2000 + 2;
        const double area = (0.3 * 323.7 + 0.6 * 403 * 2000 * 2000 + 0.9 * 1767.9) / V2;
        const double ratio = 1767.9 * 0.5 / (V2 / 2 * area);
        EXPECT_NEAR(Length(a.drag), V2 / 2 * area, 1e-9 * V2 * area);
        EXPECT_NEAR(Length(a.lift) / Length(a.drag), ratio, 1e-9 * ratio);
        EXPECT_NEAR(ratio, 1.83e-6, 0.005e-6);
    }
}

// Held against the airflow, the attitude is the held one after every step
// whatever the host step, and turns with the flight path; in vacuum a held
// vessel keeps its orientation and does not turn.
TEST(Flight, HeldAttitudeIsKeptInAirAndFrozenInVacuum) {
    const Body air;
    Airframe f = Ball(3000, 0.5, 100);
    f.lift = HalfLift;
    const Attitude hold{Attitude::Mode::Airflow, 0.35, 0.05, 0.2};
    State s;
    s.position = {kRadius + 70000, 0, 0};
    s.velocity = {-200, 7000, 0};
    for (int i = 0; i < 30; ++i) {
        ASSERT_EQ(Advance(air, f, s, 1.0, {}, hold).result, Outcome::Result::Flying);
        const Airflow flow = AirflowOf(air, s);
        EXPECT_NEAR(flow.aoa, hold.aoa, 1e-9);
        EXPECT_NEAR(flow.sideslip, hold.sideslip, 1e-9);
    }
    // Turning with the flight path: about the rate at which the flight path
    // turns, a / V with a the acceleration normal to it.
    EXPECT_GT(Length(s.angularVelocity), 0);
    EXPECT_LT(Length(s.angularVelocity), 0.01);

    const Body vacuum = Vacuum();
    State v = CircularOrbit(kRadius + 400000);
    v.orientation = FromAngles({0.1, 0.2, 0.3});
    v.angularVelocity = {0.01, 0, 0};
    const Quat before = v.orientation;
    for (int i = 0; i < 10; ++i) Advance(vacuum, f, v, 1.0, {}, hold);
    EXPECT_EQ(v.orientation.coeffs(), before.coeffs());
    EXPECT_EQ(v.angularVelocity, (Vec3{0, 0, 0}));
}

// Through the vertical the held attitude turns smoothly and does not roll
// over: the flight path swept at 10 degrees a second from 10 degrees before
// the vertical to 10 degrees past it, in one plane (straight through) and
// beside it (missing by 1 and by 4 degrees), the reference carried by its
// rate (integrated here by the classical Runge-Kutta rule at 1 ms), the held
// attitude taken from it. No millisecond turns the attitude by a tenth of a
// degree, though "up" normal to the path turns by up to 180 degrees about the
// vertical; the reference stays a unit vector normal to the path; and
// straight through, the lift stays on the side where it started, and the
// reference rolls back to "up" as the path sweeps on to level flight.
TEST(Flight, HeldAttitudeTurnsSmoothlyThroughTheVertical) {
    const double deg = kPi / 180;
    const Vec3 position{kRadius, 0, 0};
    for (const double bank : {0.0, 149.0}) {
        for (const double miss : {0.0, 1.0, 4.0}) {
            SCOPED_TRACE(bank);
            SCOPED_TRACE(miss);
            const Attitude hold{Attitude::Mode::Airflow, 17 * deg, 0, bank * deg};
            const double rate = 10 * deg;  // rad/s of the path's sweep
            // The airflow at t s past the vertical, falling, and its rate.
            auto airflow = [&](double t) -> Vec3 {
                const double a = rate * t, m = miss * deg;
                return Vec3{-std::cos(a) * std::cos(m), std::sin(a) * std::cos(m), std::sin(m)};
            };
            auto airflowRate = [&](double t) -> Vec3 {
                const double a = rate * t, m = miss * deg;
                return Vec3{std::sin(a) * std::cos(m), std::cos(a) * std::cos(m), 0} * rate;
            };
            auto du = [&](double t, const Vec3& u) -> Vec3 {
                return ReferenceRate(hold, position, airflow(t), airflowRate(t), u);
            };
            const double h = 1e-3;
            Vec3 u = StartingReference(hold, position, airflow(-1), Quat::Identity());
            Quat q;
            ASSERT_TRUE(HeldOrientation(hold, airflow(-1), u, &q));
            const Vec3 liftBefore = q * Vec3(0, std::cos(17 * deg), std::sin(17 * deg));
            double worst = 0, drift = 0;
            for (int i = -1000; i < 1000; ++i) {
                const double t = i * h;
                const Vec3 k1 = du(t, u), k2 = du(t + h / 2, u + k1 * (h / 2)),
                           k3 = du(t + h / 2, u + k2 * (h / 2)), k4 = du(t + h, u + k3 * h);
                u += (k1 + k2 * 2 + k3 * 2 + k4) * (h / 6);
                drift =
                    std::max({drift, std::fabs(Length(u) - 1), std::fabs(Dot3(u, airflow(t + h)))});
                const Quat last = q;
                ASSERT_TRUE(HeldOrientation(hold, airflow(t + h), u, &q));
                const double d = std::fabs((last.conjugate() * q).w());
                worst = std::max(worst, 2 * std::acos(std::min(1.0, d)) / deg);
            }
            EXPECT_LT(worst, 0.1);
            EXPECT_LT(drift, 1e-9);
            // Straight through, it has not rolled over: "up" faces the other
            // way past the vertical, but the lift has stayed where it was.
            if (miss != 0) continue;
            const Vec3 liftAfter = q * Vec3(0, std::cos(17 * deg), std::sin(17 * deg));
            EXPECT_GT(Dot3(liftBefore, liftAfter), 0.9);
            // Swept on to level flight (90 degrees past the vertical), it has
            // rolled back: the reference is "up" again, and bank 0 lifts away
            // from the body.
            for (int i = 1000; i < 9000; ++i) {
                const double t = i * h;
                const Vec3 k1 = du(t, u), k2 = du(t + h / 2, u + k1 * (h / 2)),
                           k3 = du(t + h / 2, u + k2 * (h / 2)), k4 = du(t + h, u + k3 * h);
                u += (k1 + k2 * 2 + k3 * 2 + k4) * (h / 6);
            }
            EXPECT_GT(Dot3(u, Unit3(UpNormalTo(position, airflow(9)))), 0.999);
        }
    }
}

// Held vessels diving to the vertical, flown at 1 s steps, never refused and
// turning under 1 rad/s: one whose lift is banked 149 degrees (mostly
// downwards) from level flight at 70.5 km, which spirals down about the
// vertical within 20 degrees of it, where "up" normal to the path turns fast
// (the attitude once turned at 1.2e6 rad/s here); and one banked 170 degrees
// from 60 km at 2 km/s, 80 degrees down, which flies through the vertical,
// within 2 degrees of it.
TEST(Flight, AHeldVesselDivesThroughTheVertical) {
    const Body air;
    Airframe f = Ball(4000, 0.5, 20);
    f.lift = HalfLift;
    const double deg = kPi / 180;
    const struct {
        double aoa, bank;  // degrees
        Vec3 position, velocity;
        double within;  // degrees of the vertical, at the closest
    } dives[] = {
        {17, 149, {kRadius + 70500, 0, 260}, {0, 6293, 0}, 20},
        {20,
         170,
         {kRadius + 60000, 0, 0},
         {-2000 * std::sin(80 * deg), 2000 * std::cos(80 * deg), 0},
         2},
    };
    double fastest = 0;
    for (const auto& d : dives) {
        SCOPED_TRACE(d.bank);
        const Attitude hold{Attitude::Mode::Airflow, d.aoa * deg, 0, d.bank * deg};
        State s;
        s.position = d.position;
        s.velocity = d.velocity;
        double steepest = 0;
        for (int i = 0; i < 300 && !s.landed; ++i) {
            const Outcome out = Advance(air, f, s, 1.0, {}, hold);
            ASSERT_NE(out.result, Outcome::Result::Refused) << out.fault.what;
            steepest = std::max(steepest, -Dot3(Unit3(s.position), Unit3(s.velocity)));
            fastest = std::max(fastest, Length(s.angularVelocity));
        }
        EXPECT_TRUE(s.landed);
        EXPECT_GT(steepest, std::cos(d.within * deg));
    }
    Figure("fastest_turn_rad_per_s", fastest);
    EXPECT_LT(fastest, 1.0);
}

// What the flight model cannot fly is refused: a state that is not finite or
// passes a physical bound, where it starts or where a step takes it, and a
// flight whose tolerances cannot be met; and what lies just within a bound
// flies. The state stays as it was; the fault names the quantity and the time
// of the step that reached it.
TEST(Flight, StatesThatCannotStayFiniteAreRefused) {
    const double nan = std::nan(""), inf = INFINITY;
    Body thick;
    thick.atmosphere = {AtmosphereKind::Exponential, 1.225, 7200.0};
    const Vec3 low{kRadius + 1e5, 0, 0}, orbit{0, 7000, 0};
    struct Case {
        const char* what;
        Vec3 position, velocity;
        Quat orientation = Quat::Identity();
        Vec3 angularVelocity = Vec3::Zero();
        Body body = Vacuum();
        Airframe airframe = {};
        double dt = 0.1;
        int minSteps = 1;
        const char* quantity = "";  // empty: it flies
        double time = 0;            // s after the start, of the step refused; -1: any
        long rejected = -1;         // tries taken again before the refusal; -1: any
    };
    // Radial motion away from the centre: gravity only slows it.
    const double ly = kMaxDistance, c = kSpeedOfLight;
    const Case cases[] = {
        {.what = "position not finite",
         .position = {nan, 0, 0},
         .velocity = orbit,
         .quantity = "position"},
        {.what = "velocity not finite",
         .position = low,
         .velocity = {0, inf, 0},
         .quantity = "velocity"},
        {.what = "orientation w not finite",
         .position = low,
         .velocity = orbit,
         .orientation = Quat(nan, 0, 0, 0),
         .quantity = "orientation"},
        {.what = "orientation x not finite",
         .position = low,
         .velocity = orbit,
         .orientation = Quat(1, nan, 0, 0),
         .quantity = "orientation"},
        {.what = "orientation y not finite",
         .position = low,
         .velocity = orbit,
         .orientation = Quat(1, 0, nan, 0),
         .quantity = "orientation"},
        {.what = "orientation z not finite",
         .position = low,
         .velocity = orbit,
         .orientation = Quat(1, 0, 0, inf),
         .quantity = "orientation"},
        {.what = "angular velocity not finite",
         .position = low,
         .velocity = orbit,
         .angularVelocity = {0, nan, 0},
         .quantity = "angular velocity"},
        {.what = "exactly a light-year away",
         .position = {ly, 0, 0},
         .velocity = Vec3::Zero(),
         .quantity = "distance"},
        {.what = "just within a light-year",
         .position = {std::nextafter(ly, 0), 0, 0},
         .velocity = Vec3::Zero()},
        {.what = "exactly the speed of light",
         .position = low,
         .velocity = {c, 0, 0},
         .quantity = "speed"},
        {.what = "just below the speed of light",
         .position = low,
         .velocity = {std::nextafter(c, 0), 0, 0}},
        {.what = "faster than light",
         .position = low,
         .velocity = {0, 1e200, 0},
         .quantity = "speed"},
        {.what = "turning exactly at the limit",
         .position = low,
         .velocity = orbit,
         .angularVelocity = {kMaxRate, 0, 0},
         .dt = 1e-6},
        // Within a light-year by its length, not by the sum of its squares
        // as they round: the quick check looks closer, and the rate at the
        // limit still flies.
        {.what = "turning exactly at the limit, the quick check looking closer",
         .position = {-640137287257626.5, -9314402162230702, 1528718778485586},
         .velocity = Vec3::Zero(),
         .angularVelocity = {kMaxRate, 0, 0},
         .dt = 1e-6},
        {.what = "turning just past the limit",
         .position = low,
         .velocity = orbit,
         .angularVelocity = {std::nextafter(kMaxRate, inf), 0, 0},
         .dt = 1e-6,
         .quantity = "rate"},
        // 2,500 m short of a light-year at 1 km/s outwards, in steps of 1 s:
        // the step that ends at 3 s passes it.
        {.what = "passing a light-year within the interval",
         .position = {ly - 2500, 0, 0},
         .velocity = {1000, 0, 0},
         .dt = 10,
         .minSteps = 10,
         .quantity = "distance",
         .time = 3},
        {.what = "an orbit for 1e300 s",
         .position = {kRadius + 4e5, 0, 0},
         .velocity = {0, std::sqrt(kMu / (kRadius + 4e5)), 0},
         .dt = 1e300,
         .quantity = "step count",
         .time = -1},
        // Each failed try shortens the step five times (the controller's
        // floor, for an error that is not finite): from 0.1 s, the 19th
        // falls below 1e-14 s, the shortest the interval allows.
        {.what = "drag that overflows",
         .position = {kRadius + 1e4, 0, 0},
         .velocity = orbit,
         .body = thick,
         .airframe = Ball(1, 1, 1e308),
         .quantity = "step size",
         .rejected = 19},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        State s;
        s.position = k.position;
        s.velocity = k.velocity;
        s.orientation = k.orientation;
        s.angularVelocity = k.angularVelocity;
        const State before = s;
        Integration integration;
        integration.minSteps = k.minSteps;
        const Outcome o = Advance(k.body, k.airframe, s, k.dt, integration);
        if (!*k.quantity) {
            EXPECT_EQ(o.result, Outcome::Result::Flying) << o.fault.what;
            continue;
        }
        ASSERT_EQ(o.result, Outcome::Result::Refused);
        EXPECT_STREQ(o.fault.quantity, k.quantity) << o.fault.what;
        EXPECT_FALSE(o.fault.what.empty());
        if (k.time >= 0) {
            EXPECT_EQ(o.fault.time, k.time);
        }
        if (k.rejected >= 0) {
            EXPECT_EQ(o.rejected, k.rejected);
        }
        for (int i = 0; i < 3; ++i) {
            EXPECT_TRUE(s.position[i] == before.position[i] ||
                        (std::isnan(s.position[i]) && std::isnan(before.position[i])));
        }
        EXPECT_FALSE(s.landed);
    }
    // Bodies: an escape speed not below light's, a radius past a light-year,
    // a surface turning at the speed of light, a J2 that turns the surface
    // gravity outwards at the poles (past 1/3) or at the equator (past
    // -2/3), surface air denser than 1e5 kg/m^3.
    Body black, huge, spun, flat, long_, dense;
    black.mu = 1e308;
    huge.radius = 1e17;
    spun.rotationRate = kSpeedOfLight / spun.radius;
    flat.j2 = 1.0 / 3;
    long_.j2 = -2.0 / 3;
    dense.atmosphere = {AtmosphereKind::Exponential, 1e300, 7200.0};
    EXPECT_STREQ(CheckBody(black).quantity, "mu");
    EXPECT_STREQ(CheckBody(huge).quantity, "radius");
    EXPECT_STREQ(CheckBody(spun).quantity, "rotation_period");
    EXPECT_STREQ(CheckBody(flat).quantity, "j2");
    EXPECT_STREQ(CheckBody(long_).quantity, "j2");
    EXPECT_STREQ(CheckBody(dense).quantity, "rho0");
    EXPECT_STREQ(CheckBody(Body{}).quantity, "");
    Body earth;
    earth.rotationRate = 7.292115e-5;
    earth.j2 = 1.08263e-3;
    EXPECT_STREQ(CheckBody(earth).quantity, "");
}

namespace {

// The header's equations written out apart from the code, from the state's
// own numbers: the acceleration and the rates of the angular velocity of a
// vessel in an exponential atmosphere whose lift coefficient is `cl`.
struct Rates {
    Vec3 acceleration, spin;
};

using Matrix = rotations::Matrix;  // rows

// The rotation of a unit quaternion (w, x, y, z) as a matrix.
Matrix MatrixOf(const Quat& q) {
    const double w = q.w(), x = q.x(), y = q.y(), z = q.z();
    return {{{1 - 2 * (y * y + z * z), 2 * (x * y - w * z), 2 * (x * z + w * y)},
             {2 * (x * y + w * z), 1 - 2 * (x * x + z * z), 2 * (y * z - w * x)},
             {2 * (x * z - w * y), 2 * (y * z + w * x), 1 - 2 * (x * x + y * y)}}};
}

Vec3 Times(const Matrix& m, const Vec3& v) {
    return {m[0][0] * v[0] + m[0][1] * v[1] + m[0][2] * v[2],
            m[1][0] * v[0] + m[1][1] * v[1] + m[1][2] * v[2],
            m[2][0] * v[0] + m[2][1] * v[1] + m[2][2] * v[2]};
}

Vec3 TransposeTimes(const Matrix& m, const Vec3& v) {
    return {m[0][0] * v[0] + m[1][0] * v[1] + m[2][0] * v[2],
            m[0][1] * v[0] + m[1][1] * v[1] + m[2][1] * v[2],
            m[0][2] * v[0] + m[1][2] * v[1] + m[2][2] * v[2]};
}

Rates Expected(const Body& b, const Airframe& f, const State& s, double cl) {
    const double r = Length(s.position);
    Rates out;
    for (int i = 0; i < 3; ++i) out.acceleration[i] = -b.mu * s.position[i] / (r * r * r);
    const double rho = b.atmosphere.rho0 * std::exp(-(r - b.radius) / b.atmosphere.scaleHeight);
    const Matrix rot = MatrixOf(s.orientation);
    const Vec3 u = TransposeTimes(rot, s.velocity);
    const double V = Length(u), yz = std::hypot(u[1], u[2]);
    const double q = rho * V * V / 2, qyz = rho * yz * yz / 2;
    const double S = f.crossSections[1];
    const double cwz = u[2] > 0 ? f.cw[0] : f.cw[1];
    const double area = (cwz * f.crossSections[2] * u[2] * u[2] +
                         f.cw[2] * f.crossSections[0] * u[0] * u[0] + f.cw[3] * S * u[1] * u[1]) /
                        (V * V);
    const double drag = q * area + qyz * S * cl * cl / (kPi * f.wingAspect * f.wingEffectiveness);
    Vec3 force;
    for (int i = 0; i < 3; ++i) force[i] = -drag * u[i] / V;
    force[1] += qyz * S * cl * u[2] / yz;
    force[2] += qyz * S * cl * -u[1] / yz;
    const Vec3 inReference = Times(rot, force);
    for (int i = 0; i < 3; ++i) {
        out.acceleration[i] += inReference[i] / f.emptyMass;
        out.spin[i] =
            -f.rotDrag[i] * rho * V * f.size * f.size / f.emptyMass * s.angularVelocity[i];
    }
    return out;
}

double QuarterLift(double) {
    return 0.25;
}

}  // namespace

// One short flight of a lifting vessel, turned and turning on every axis, low
// in an exponential atmosphere, against the equations written out apart: the
// velocity gains the mean of the accelerations of gravity, lift and drag at
// both ends (trapezoid rule, exact to dt^3: 1e-11 m/s here), the position
// the matching second-order term, and each component of the angular velocity decays as
// exp(-RotDrag_i rho V size^2 / m * dt), with the rates of both ends. At
// least four integration steps flown when asked, to the same state.
TEST(Flight, EquationsOfMotionWithLiftAndRotationalDrag) {
    Body body;
    body.atmosphere = {AtmosphereKind::Exponential, 1.2, 8000.0};
    Airframe f;
    f.emptyMass = 1000;
    f.size = 5;
    f.lift = QuarterLift;
    f.wingAspect = 3;
    f.wingEffectiveness = 0.7;
    f.cw = {0.2, 0.6, 0.9, 1.3};
    f.crossSections = {6, 20, 4};
    f.rotDrag = {1, 2, 4};
    State start;
    start.position = {kRadius + 10000, 300, -200};
    start.velocity = {-20, 280, 60};
    start.orientation = FromAngles({0.4, -0.3, 1.2});
    start.angularVelocity = {0.3, -0.5, 0.2};
    const double dt = 1e-4;
    const Integration tight{1e-13, 1e-14, 1};
    const Rates a0 = Expected(body, f, start, 0.25);
    State flown[2];
    for (const int minSteps : {1, 4}) {
        SCOPED_TRACE(minSteps);
        State s = start;
        Integration integration = tight;
        integration.minSteps = minSteps;
        const Outcome o = Advance(body, f, s, dt, integration);
        ASSERT_EQ(o.result, Outcome::Result::Flying);
        EXPECT_GE(o.steps, minSteps);
        const Rates a1 = Expected(body, f, s, 0.25);
        for (int i = 0; i < 3; ++i) {
            SCOPED_TRACE(i);
            EXPECT_NEAR(s.velocity[i] - start.velocity[i],
                        (a0.acceleration[i] + a1.acceleration[i]) / 2 * dt, 1e-9);
            // Within what the position's last bit can tell.
            EXPECT_NEAR(s.position[i] - start.position[i],
                        start.velocity[i] * dt +
                            (a0.acceleration[i] / 3 + a1.acceleration[i] / 6) * dt * dt,
                        4e-9);
            const double k0 = a0.spin[i] / start.angularVelocity[i];
            const double k1 = a1.spin[i] / s.angularVelocity[i];
            EXPECT_NEAR(s.angularVelocity[i],
                        start.angularVelocity[i] * std::exp((k0 + k1) / 2 * dt), 1e-12);
        }
        // The air is at work: the lift function was called, and the spin
        // about z lost more than a two-thousandth.
        EXPECT_EQ(o.cl, 0.25);
        EXPECT_LT(std::fabs(s.angularVelocity[2]), 0.2 * (1 - 5e-4));
        flown[minSteps == 4] = s;
    }
    // The same flight, to the last few bits of the position.
    EXPECT_LT(Distance(flown[0].position, flown[1].position), 1e-8);
    EXPECT_LT(Distance(flown[0].velocity, flown[1].velocity), 1e-9);
}

// In vacuum the angular velocity, about the vessel's own axes, stays, and the
// vessel turns about that axis of its own frame, however it stood: after t
// the rotation is R0 * Rot(w / |w|, |w| t) (Rodrigues' formula), for a
// vessel rotated at the start about x and turning about all three of its
// axes.
TEST(Flight, TheVesselTurnsAboutItsOwnAxes) {
    const Body vacuum = Vacuum();
    State s = CircularOrbit(kRadius + 400000);
    s.orientation = FromAngles({0.7, 0, 0});
    const Vec3 w{0.3, 0.4, -0.2};
    s.angularVelocity = w;
    const double t = 2;
    for (int i = 0; i < 20; ++i)
        ASSERT_EQ(Advance(vacuum, Airframe{}, s, t / 20).result, Outcome::Result::Flying);
    EXPECT_EQ(s.angularVelocity, w);
    // Rot(n, angle), and the rotation about x by 0.7.
    const Vec3 n = Unit3(w);
    const Matrix turn = rotations::AboutAxis({n[0], n[1], n[2]}, Length(w) * t);
    const Matrix start = rotations::AboutX(0.7);
    for (int axis = 0; axis < 3; ++axis) {
        SCOPED_TRACE(axis);
        Vec3 e{0, 0, 0};
        e[axis] = 1;
        const Vec3 expected = Times(start, Times(turn, e));
        const Vec3 got = s.orientation * e;
        for (int i = 0; i < 3; ++i) EXPECT_NEAR(got[i], expected[i], 1e-9);
    }
}

// However a vessel lands, it is at rest from then on: touching down within a
// step (after sqrt(2 h / g), its sideways drift apart), or found at or below
// the surface where a step starts, it has no velocity and no angular velocity
// left, lies on the surface (or where it was found) and does not move in the
// next step.
TEST(Flight, ALandedStateIsAtRestHoweverItLanded) {
    const Body vacuum = Vacuum();
    const struct {
        const char* label;
        double altitude;
        double time;  // of the touchdown, from the step's start
    } cases[] = {
        {"within the step", 20, std::sqrt(2 * 20 / (kMu / (kRadius * kRadius)))},
        {"at the surface", 0, 0},
        {"below the surface", -1, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        State s;
        s.position = {0, 0, kRadius + c.altitude};
        s.velocity = {30, -40, c.altitude > 0 ? 0.0 : -5.0};
        s.orientation = FromAngles({0.2, -0.4, 0.6});
        s.angularVelocity = {0.3, -0.2, 0.1};
        const Outcome o = Advance(vacuum, Airframe{}, s, 5);
        ASSERT_EQ(o.result, Outcome::Result::TouchedDown);
        EXPECT_NEAR(o.touchdown.time, c.time, 1e-4);
        EXPECT_TRUE(s.landed);
        EXPECT_EQ(s.velocity, (Vec3{0, 0, 0}));
        EXPECT_EQ(s.angularVelocity, (Vec3{0, 0, 0}));
        EXPECT_NEAR(Length(s.position), kRadius + std::min(c.altitude, 0.0), 1e-6);
        const State landed = s;
        EXPECT_EQ(Advance(vacuum, Airframe{}, s, 5).result, Outcome::Result::Flying);
        EXPECT_EQ(s.position, landed.position);
        EXPECT_EQ(s.orientation.coeffs(), landed.orientation.coeffs());
        EXPECT_EQ(s.velocity, (Vec3{0, 0, 0}));
        EXPECT_EQ(s.angularVelocity, (Vec3{0, 0, 0}));
    }
}

// A lift function that answers NaN or an infinity counts as a coefficient
// of 0: no lift, no induced drag, and the flight is the one without a lift
// function, bit for bit, its state finite.
TEST(Flight, ALiftCoefficientThatIsNotFiniteCountsAsZero) {
    Body body;
    body.atmosphere = {AtmosphereKind::Exponential, 1.2, 8000.0};
    Airframe f = Ball(1000, 0.5, 10);
    f.wingAspect = 3;
    f.wingEffectiveness = 0.7;
    f.rotDrag = {1, 1, 1};
    State start;
    start.position = {kRadius + 20000, 0, 0};
    start.velocity = {-100, 2000, 300};
    start.orientation = FromAngles({0.1, 0.2, 0.3});
    start.angularVelocity = {0.05, 0.05, 0.05};
    State plain = start;
    ASSERT_EQ(Advance(body, f, plain, 2).result, Outcome::Result::Flying);
    const Aero none = AeroOf(body, f, start);
    const LiftFunction functions[] = {
        [](double) { return std::numeric_limits<double>::quiet_NaN(); },
        [](double) { return std::numeric_limits<double>::infinity(); },
        [](double) { return -std::numeric_limits<double>::infinity(); },
    };
    for (const LiftFunction lift : functions) {
        SCOPED_TRACE(lift(0));
        f.lift = lift;
        const Aero a = AeroOf(body, f, start);
        EXPECT_EQ(a.cl, 0);
        EXPECT_EQ(a.lift, (Vec3{0, 0, 0}));
        EXPECT_EQ(a.drag, none.drag);
        State s = start;
        const Outcome o = Advance(body, f, s, 2);
        ASSERT_EQ(o.result, Outcome::Result::Flying) << o.fault.what;
        EXPECT_EQ(o.cl, 0);
        EXPECT_EQ(s.position, plain.position);
        EXPECT_EQ(s.velocity, plain.velocity);
        EXPECT_EQ(s.orientation.coeffs(), plain.orientation.coeffs());
        EXPECT_EQ(s.angularVelocity, plain.angularVelocity);
    }
}

namespace {

// The Earth's sidereal day and J2.
constexpr double kSiderealDay = 86164.0905;
constexpr double kEarthJ2 = 1.08263e-3;
constexpr double kEarthRate = 2 * kPi / kSiderealDay;

// The Earth turning once a sidereal day, with or without its J2 term, with
// no atmosphere (the exponential atmosphere of density 1 everywhere, if
// asked).
Body Turning(double j2 = 0, bool air = false) {
    Body b;
    b.rotationRate = kEarthRate;
    b.j2 = j2;
    b.atmosphere.kind = AtmosphereKind::None;
    if (air) b.atmosphere = {AtmosphereKind::Exponential, 1.0, 1e30};
    return b;
}

// A position turned by `angle` about +z.
Vec3 AboutZ(const Vec3& p, double angle) {
    return {std::cos(angle) * p[0] - std::sin(angle) * p[1],
            std::sin(angle) * p[0] + std::cos(angle) * p[1], p[2]};
}

// The turn of a unit quaternion, rad.
double TurnOf(const Quat& q) {
    return 2 * std::atan2(q.vec().norm(), std::fabs(q.w()));
}

}  // namespace

// The air turns with the body, and the aerodynamics take the velocity
// relative to it: a vessel at rest on the turning surface's frame feels no
// airflow; one at rest in the reference frame at latitude phi meets the air
// sweeping eastwards at W r cos(phi), and its drag, q cd A with q = rho
// (W r cos phi)^2 / 2, pushes it east; one falling at 100 m/s through the air
// meets 100 m/s.
TEST(Flight, TheAirTurnsWithTheBody) {
    const Body body = Turning(0, true);  // rho = 1 everywhere
    const Airframe ball = Ball(1000, 1, 10);
    const double deg = kPi / 180;
    for (const double latitude : {0.0, 60.0}) {
        SCOPED_TRACE(latitude);
        const double r = kRadius + 1e4, cp = std::cos(latitude * deg);
        State s;
        s.position = {r * cp, 0, r * std::sin(latitude * deg)};
        const double air = kEarthRate * r * cp;  // m/s, eastwards (+y here)
        s.velocity = {0, air, 0};
        Aero a = AeroOf(body, ball, s);
        EXPECT_EQ(a.speed, 0);
        EXPECT_EQ(Length(a.drag), 0);
        s.velocity = Vec3::Zero();
        a = AeroOf(body, ball, s);
        EXPECT_NEAR(a.speed, air, 1e-9 * air);
        EXPECT_NEAR(a.drag[1], air * air / 2 * 10, 1e-9 * air * air);
        EXPECT_NEAR(std::hypot(a.drag[0], a.drag[2]), 0, 1e-9);
        s.velocity = {-100 * cp, air, -100 * std::sin(latitude * deg)};
        EXPECT_NEAR(AeroOf(body, ball, s).speed, 100, 1e-9);
    }
}

// An equatorial circular orbit whose period is the sidereal day stays above
// one longitude of the turning body: its radius from n^2 = mu / a^3 (1 + 3/2
// J2 (R/a)^2) (the J2 term's pull at the equator, 3/2 J2 mu R^2 / a^4, adds
// to the central one) with n = W, for the spherical and the oblate Earth,
// flown one sidereal day in 144 steps: it keeps its longitude to 1e-8 rad,
// where the spherical radius under J2 drifts by 0.75 J2 (R/a)^2 2 pi, 1.2e-4
// rad, a day.
TEST(Flight, AGeostationaryOrbitKeepsItsLongitude) {
    const double deg = kPi / 180;
    double drift = 0;
    for (const double j2 : {0.0, kEarthJ2}) {
        SCOPED_TRACE(j2);
        const Body body = Turning(j2);
        double a = std::cbrt(kMu / (kEarthRate * kEarthRate));
        for (int i = 0; i < 50; ++i) {
            a = std::cbrt(kMu * (1 + 1.5 * j2 * (kRadius / a) * (kRadius / a)) /
                          (kEarthRate * kEarthRate));
        }
        State s;
        s.position = AboutZ({a, 0, 0}, 75 * deg);
        s.velocity = AboutZ({0, kEarthRate * a, 0}, 75 * deg);
        const int steps = 144;
        for (int i = 0; i < steps; ++i) {
            ASSERT_EQ(Advance(body, Airframe{}, s, kSiderealDay / steps).result,
                      Outcome::Result::Flying);
            const double longitude = SurfaceOf(s.position, s.orientation, s.bodyTurn).longitude;
            EXPECT_NEAR(longitude, 75 * deg, 1e-8);
            drift = std::max(drift, std::fabs(longitude - 75 * deg));
        }
        EXPECT_NEAR(s.bodyTurn, 2 * kPi, 1e-12);
    }
    Figure("geostationary_drift_rad", drift);
}

// The node of an orbit under J2 regresses at -(3/2) n J2 (R/a)^2 cos i
// (first order in J2; a circular orbit, n = sqrt(mu / a^3)): 700 km up at
// 51.6 degrees, ten orbits at 60 s steps, the node's longitude fitted by
// least squares against time (the twice-an-orbit terms average out), within
// 1 %. The J2 term is the gradient of its potential, so the orbit's energy
// with that potential (OrbitalEnergy) is kept to 1e-8 (the integrator's own
// error at 60 s steps; a term that is not the potential's gradient drifts
// by some J2, 1e-3).
TEST(Flight, TheNodeRegressesUnderJ2) {
    const Body body = Turning(kEarthJ2);
    const double a = kRadius + 700000, i = 51.6 * kPi / 180;
    const double n = std::sqrt(kMu / (a * a * a));
    State s;
    s.position = {a, 0, 0};
    s.velocity = Vec3(0, std::cos(i), std::sin(i)) * (n * a);
    const double e0 = OrbitalEnergy(body, s);
    const double dt = 60;
    const int steps = static_cast<int>(10 * 2 * kPi / n / dt);
    double st = 0, sn = 0, stt = 0, stn = 0, unwrapped = 0, last = 0, drift = 0;
    for (int k = 0; k <= steps; ++k) {
        if (k > 0) {
            ASSERT_EQ(Advance(body, Airframe{}, s, dt).result, Outcome::Result::Flying);
        }
        const Vec3 h = s.position.cross(s.velocity);
        const double node = std::atan2(h[0], -h[1]);
        unwrapped += std::remainder(node - last, 2 * kPi);
        last = node;
        const double t = k * dt;
        st += t;
        sn += unwrapped;
        stt += t * t;
        stn += t * unwrapped;
        drift = std::max(drift, std::fabs(OrbitalEnergy(body, s) / e0 - 1));
    }
    const double m = steps + 1;
    const double rate = (m * stn - st * sn) / (m * stt - st * st);
    const double expected = -1.5 * n * kEarthJ2 * (kRadius / a) * (kRadius / a) * std::cos(i);
    Figure("node_rate_over_theory", rate / expected);
    EXPECT_NEAR(rate / expected, 1, 0.01);
    Figure("j2_energy_drift", drift);
    EXPECT_LT(drift, 1e-8);
}

// A landed vessel rests on the turning surface: over a sidereal day in 1000
// steps it stays where it is in the body's frame (to a micrometre), moving
// at W x r and turning at W about +z, and ends where it began in the
// reference frame too. Dropped from 100 m at the equator moving with the
// surface, a vessel touches down east of the point below by the Coriolis
// deflection (1/3) W g t^3, t = sqrt(2 h / g), g the surface gravity less
// the centrifugal W^2 R, and rests there.
TEST(Flight, ALandedVesselRestsOnTheTurningSurface) {
    const Body body = Turning();
    State s;
    s.position = Vec3(std::cos(kPi / 4), 0, std::sin(kPi / 4)) * kRadius;
    s.orientation = FromAngles({0.3, -0.5, 1.1});
    s.landed = true;
    const State start = s;
    for (int i = 0; i < 1000; ++i) {
        ASSERT_EQ(Advance(body, Airframe{}, s, kSiderealDay / 1000).result,
                  Outcome::Result::Flying);
        ASSERT_TRUE(s.landed);
        const double turn = kEarthRate * kSiderealDay * (i + 1) / 1000;
        EXPECT_NEAR(s.bodyTurn, turn, 1e-12);
        EXPECT_LT(Distance(AboutZ(s.position, -turn), start.position), 1e-6);
        EXPECT_LT(
            Distance(s.velocity, Vec3(-kEarthRate * s.position[1], kEarthRate * s.position[0], 0)),
            1e-9);
        EXPECT_LT(Distance(s.orientation * s.angularVelocity, Vec3(0, 0, kEarthRate)), 1e-15);
    }
    EXPECT_LT(Distance(s.position, start.position), 1e-6);
    EXPECT_LT(TurnOf(s.orientation.conjugate() * start.orientation), 1e-12);

    const double h = 100;
    State drop;
    drop.position = {kRadius + h, 0, 0};
    drop.velocity = {0, kEarthRate * (kRadius + h), 0};
    const double g = kMu / (kRadius * kRadius) - kEarthRate * kEarthRate * kRadius;
    const double t = std::sqrt(2 * h / g);
    const Outcome o = Advance(body, Airframe{}, drop, 10);
    ASSERT_EQ(o.result, Outcome::Result::TouchedDown);
    EXPECT_NEAR(o.touchdown.time, t, 1e-4);
    const double deflection = kEarthRate * g * t * t * t / 3;
    Figure("coriolis_over_theory", o.touchdown.longitude * kRadius / deflection);
    EXPECT_NEAR(o.touchdown.longitude * kRadius, deflection, 1e-4);
    EXPECT_NEAR(o.touchdown.speed, g * t, 1e-3);
    ASSERT_TRUE(drop.landed);
    EXPECT_LT(Distance(drop.velocity,
                       Vec3(-kEarthRate * drop.position[1], kEarthRate * drop.position[0], 0)),
              1e-9);
}

// Which way a held bank and sideslip turn the path, flying north at the
// equator (north +z, east +y, up +x) at 3 km/s 30 km up, no drag, held at
// 10 degrees of attack: a positive bank rolls the vessel to its left (the
// lift from up towards the vessel's +x, its left: what aeronautics calls a
// negative bank) and turns the path to the left, at the heading rate
// L sin(bank) / (m V) of level flight, L = q S CL cos^2(sideslip); a
// negative bank turns it to the right; a positive sideslip has the vessel
// move towards its left, its nose that angle to the right of the path (what
// aeronautics calls a negative sideslip), and with no side force it turns
// the path neither way.
TEST(Flight, BankAndSideslipTurnThePathAsTheTableSays) {
    Body body;
    body.atmosphere = {AtmosphereKind::Exponential, 1.2, 8000.0};
    Airframe f;
    f.emptyMass = 1000;
    f.lift = HalfLift;
    f.crossSections = {10, 40, 5};
    const double deg = kPi / 180;
    const struct {
        double bank, sideslip;  // degrees
        int turn;               // of the path: -1 left, 0 none, +1 right
        double nose;            // degrees of the nose to the right of the path, at bank 0
    } cases[] = {
        {30, 0, -1, 0}, {-30, 0, 1, 0}, {0, 0, 0, 0},     {90, 0, -1, 0},
        {-90, 0, 1, 0}, {0, 10, 0, 10}, {0, -10, 0, -10},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bank);
        SCOPED_TRACE(c.sideslip);
        const Attitude hold{Attitude::Mode::Airflow, 10 * deg, c.sideslip * deg, c.bank * deg};
        State s;
        s.position = {kRadius + 30000, 0, 0};
        s.velocity = {0, 0, 3000};
        // So short that the path has not yet climbed: level flight.
        const double dt = 1e-4;
        ASSERT_EQ(Advance(body, f, s, dt, {}, hold).result, Outcome::Result::Flying);
        // The path's heading and the nose's, from north (+z) towards east (+y).
        const double path = std::atan2(s.velocity[1], s.velocity[2]);
        const Vec3 z = s.orientation * Vec3(0, 0, 1);
        const double nose = std::atan2(z[1], z[2]) - path;
        const double rho = 1.2 * std::exp(-30000.0 / 8000);
        const double cb = std::cos(c.sideslip * deg);
        const double lift = rho * 3000 * 3000 / 2 * 40 * 0.5 * cb * cb;
        const double rate = -lift * std::sin(c.bank * deg) / (1000 * 3000);
        if (c.turn == 0) {
            EXPECT_NEAR(path, 0, 1e-12);
        } else {
            EXPECT_EQ(path > 0 ? 1 : -1, c.turn);
            EXPECT_NEAR(path / (rate * dt), 1, 0.01);
        }
        if (c.bank == 0) {
            EXPECT_NEAR(nose / deg, c.nose, 1e-3);
        }
    }
}

// A held dive through the vertical (60 km, 2 km/s, 80 degrees down, 20
// degrees of attack, banked 170 or 180 degrees: the lift downwards, at 180
// in the plane of the dive, which leaves the reference exactly opposite "up"
// past the vertical, where the sense of the bank decides the way back) lands
// at one place however it is flown: in one call of Advance,
// at host steps of 10 s, and at 1 s with tolerances a hundred times tighter,
// within 1e-6 degrees (0.1 m) and 1e-5 s, the reference that the
// bank counts from carried from one call to the next. After every call the
// reported attitude is the one the forces used: the lift of the last
// evaluation along its lift direction, the airflow at its angle of attack.
TEST(Flight, AHeldDiveLandsInOnePlaceHoweverItIsFlown) {
    const Body air;
    Airframe f = Ball(4000, 0.5, 20);
    f.lift = HalfLift;
    const double deg = kPi / 180;
    const Integration tight{1e-8, 1e-12, 1};
    const struct {
        double dt;
        Integration integration;
    } ways[] = {{200, {}}, {10, {}}, {1, tight}};
    for (const double bank : {170.0, 180.0}) {
        SCOPED_TRACE(bank);
        const Attitude hold{Attitude::Mode::Airflow, 20 * deg, 0, bank * deg};
        const Vec3 lift(0, std::cos(hold.aoa), std::sin(hold.aoa));
        Touchdown first;
        double firstTime = 0;
        for (const auto& way : ways) {
            SCOPED_TRACE(way.dt);
            State s;
            s.position = {kRadius + 60000, 0, 0};
            s.velocity = Vec3(-std::sin(80 * deg), std::cos(80 * deg), 0) * 2000;
            double t = 0;
            Outcome o;
            for (int i = 0; i < 400 && !s.landed; ++i) {
                o = Advance(air, f, s, way.dt, way.integration, hold);
                ASSERT_NE(o.result, Outcome::Result::Refused) << o.fault.what;
                if (s.landed) break;
                t += way.dt;
                EXPECT_NEAR(AirflowOf(air, s).aoa, hold.aoa, 1e-9);
                EXPECT_GT(Unit3(o.lift).dot(s.orientation * lift), 1 - 1e-12);
            }
            ASSERT_EQ(o.result, Outcome::Result::TouchedDown);
            const double when = t + o.touchdown.time;
            if (way.dt == 200) {
                first = o.touchdown;
                firstTime = when;
                continue;
            }
            EXPECT_NEAR(o.touchdown.longitude / deg, first.longitude / deg, 1e-6);
            EXPECT_NEAR(o.touchdown.latitude / deg, first.latitude / deg, 1e-6);
            EXPECT_NEAR(when, firstTime, 1e-5);
        }
    }
}

// The angular velocity a held vessel reports is the rate at which its held
// attitude turns, about its own axes: in a banked, sideslipping turn, the
// rotation from its orientation to the one 1 ms later, as a rate, against
// the mean of the two rates reported.
TEST(Flight, AHeldVesselTurnsAtTheRateItReports) {
    Body body;
    body.atmosphere = {AtmosphereKind::Exponential, 1.2, 8000.0};
    Airframe f = Ball(1000, 0.3, 20);
    f.lift = HalfLift;
    const double deg = kPi / 180;
    const Attitude hold{Attitude::Mode::Airflow, 15 * deg, 5 * deg, 60 * deg};
    State s;
    s.position = {kRadius + 40000, 2e5, -1e5};
    s.velocity = {-100, 2500, 1600};
    ASSERT_EQ(Advance(body, f, s, 1.0, {}, hold).result, Outcome::Result::Flying);
    const State a = s;
    const double h = 1e-3;
    ASSERT_EQ(Advance(body, f, s, h, {}, hold).result, Outcome::Result::Flying);
    const Eigen::AngleAxisd turn(a.orientation.conjugate() * s.orientation);
    const Vec3 measured = turn.axis() * (turn.angle() / h);
    const Vec3 reported = (a.angularVelocity + s.angularVelocity) / 2;
    EXPECT_GT(Length(reported), 1e-3);
    EXPECT_LT(Distance(measured, reported), 1e-4 * Length(reported));
}

// A held vessel lands in the attitude it held at the moment of touchdown:
// its airflow's direction in the vessel frame, (0, -sin alpha, cos alpha),
// turned by its landed orientation, makes the flight path's angle there with
// the horizontal: its radial part is -(vertical speed) / speed of the
// touchdown. The descent curves (lift and drag from 2 km at 250 m/s), and
// 10 s host steps put the touchdown well inside a step.
TEST(Flight, AHeldVesselLandsInTheAttitudeItHeldAtTouchdown) {
    const Body air;
    Airframe f = Ball(500, 0.5, 10);
    f.lift = HalfLift;
    const double deg = kPi / 180;
    const Attitude hold{Attitude::Mode::Airflow, 20 * deg, 0, 0};
    State s;
    s.position = {kRadius + 2000, 0, 0};
    s.velocity = {-150, 200, 0};
    Outcome o;
    for (int i = 0; i < 100 && !s.landed; ++i) o = Advance(air, f, s, 10, {}, hold);
    ASSERT_EQ(o.result, Outcome::Result::TouchedDown);
    EXPECT_GT(o.touchdown.time, 0.5);
    const Vec3 flow = s.orientation * Vec3(0, -std::sin(hold.aoa), std::cos(hold.aoa));
    EXPECT_NEAR(flow.dot(Unit3(s.position)), -o.touchdown.verticalSpeed / o.touchdown.speed, 1e-9);
}

// The step control keeps the attitude within its tolerance too: a vessel
// spinning at 3.7 rad/s in vacuum, flown 10 s in one host step, turns as
// R0 Rot(w / |w|, |w| t) to 1e-5 on each axis (about 6 turns), where steps
// chosen for the position and velocity alone would be seconds long.
TEST(Flight, AFastSpinKeepsItsAccuracy) {
    const Body vacuum = Vacuum();
    State s = CircularOrbit(kRadius + 400000);
    const Vec3 w{2, 3, -1};
    s.angularVelocity = w;
    const double t = 10;
    ASSERT_EQ(Advance(vacuum, Airframe{}, s, t).result, Outcome::Result::Flying);
    const Vec3 n = Unit3(w);
    const Matrix turn = rotations::AboutAxis({n[0], n[1], n[2]}, Length(w) * t);
    for (int axis = 0; axis < 3; ++axis) {
        SCOPED_TRACE(axis);
        Vec3 e{0, 0, 0};
        e[axis] = 1;
        const Vec3 expected = Times(turn, e);
        EXPECT_LT(Distance(s.orientation * e, expected), 1e-5);
    }
}

// A state in geodetic form is where it says: latitude and longitude in the
// body's frame (the reference frame turned back by the body's turn), the
// altitude above the radius, the speed, flight-path angle and heading of the
// velocity relative to the turning surface, each read back from the position
// and velocity with formulas of the test's own. A state given by orbital
// elements has them: the inclination from h = r x v, the node from z x h,
// the eccentricity vector ((v^2 - mu/r) r - (r.v) v) / mu, the periapsis
// and apoapsis a (1 -+ e) of a = -mu / (2 E).
TEST(Flight, GeodeticAndOrbitalStatesAreWhereTheySay) {
    const double deg = kPi / 180;
    const struct {
        Geodetic g;  // degrees as given, below made radians
        bool turning;
        double bodyTurn;
    } geodetic[] = {
        {{0, 0, 120e3, 7500, -5, 90}, true, 0},    {{45, -120, 1e4, 300, 10, 225}, true, 1.0},
        {{-30, 170, 0, 0, 0, 0}, true, 2.0},       {{60, 30, 5e4, 2000, -80, 10}, false, 0},
        {{-89, 10, 1e3, 50, 30, 300}, true, -0.5},
    };
    for (const auto& c : geodetic) {
        SCOPED_TRACE(c.g.latitude);
        const Body body = c.turning ? Turning() : Vacuum();
        Geodetic g = c.g;
        g.latitude *= deg;
        g.longitude *= deg;
        g.flightPathAngle *= deg;
        g.heading *= deg;
        Vec3 r, v;
        FromGeodetic(body, g, c.bodyTurn, r, v);
        const double w = c.turning ? kEarthRate : 0;
        const Vec3 relative = AboutZ(v - Vec3(-w * r[1], w * r[0], 0), -c.bodyTurn);
        const Vec3 p = AboutZ(r, -c.bodyTurn);
        const double lat = std::atan2(p[2], std::hypot(p[0], p[1]));
        const double lon = std::atan2(p[1], p[0]);
        EXPECT_NEAR(lat / deg, c.g.latitude, 1e-9);
        EXPECT_NEAR(std::remainder(lon / deg - c.g.longitude, 360), 0, 1e-9);
        EXPECT_NEAR(Length(r) - kRadius, c.g.altitude, 1e-6);
        EXPECT_NEAR(Length(relative), c.g.speed, 1e-9);
        if (c.g.speed == 0) continue;
        const Vec3 up = Unit3(p), east = Unit3(Vec3(-p[1], p[0], 0)), north = up.cross(east);
        EXPECT_NEAR(std::asin(relative.dot(up) / Length(relative)) / deg, c.g.flightPathAngle,
                    1e-9);
        const double heading = std::atan2(relative.dot(east), relative.dot(north)) / deg;
        EXPECT_NEAR(std::remainder(heading - c.g.heading, 360), 0, 1e-9);
    }
    const struct {
        double periapsis, apoapsis;                       // m above the radius
        double inclination, raan, periapsisArg, anomaly;  // degrees
    } orbits[] = {
        {300e3, 35786e3, 28.5, -40, 180, 10},
        {500e3, 2000e3, 120, 200, 45, 270},
        {400e3, 1200e3, 0.5, 10, 20, 150},
    };
    const Body body = Vacuum();
    for (const auto& c : orbits) {
        SCOPED_TRACE(c.inclination);
        const double rp = kRadius + c.periapsis, ra = kRadius + c.apoapsis;
        Elements e;
        e.semiMajorAxis = (rp + ra) / 2;
        e.eccentricity = (ra - rp) / (ra + rp);
        e.inclination = c.inclination * deg;
        e.raan = c.raan * deg;
        e.argumentOfPeriapsis = c.periapsisArg * deg;
        e.trueAnomaly = c.anomaly * deg;
        Vec3 r, v;
        FromElements(body, e, r, v);
        const Vec3 h = r.cross(v), node = Vec3(0, 0, 1).cross(h);
        const Vec3 ev = (r * (v.squaredNorm() - kMu / Length(r)) - v * r.dot(v)) / kMu;
        const double a = -kMu / (2 * (v.squaredNorm() / 2 - kMu / Length(r)));
        EXPECT_NEAR(a * (1 - Length(ev)), rp, 1e-6 * rp);
        EXPECT_NEAR(a * (1 + Length(ev)), ra, 1e-6 * ra);
        EXPECT_NEAR(std::acos(h[2] / Length(h)) / deg, c.inclination, 1e-9);
        EXPECT_NEAR(std::remainder(std::atan2(node[1], node[0]) / deg - c.raan, 360), 0, 1e-8);
        const double arg = std::atan2(node.cross(ev).dot(Unit3(h)), node.dot(ev)) / deg;
        EXPECT_NEAR(std::remainder(arg - c.periapsisArg, 360), 0, 1e-7);
        const double nu = std::atan2(ev.cross(r).dot(Unit3(h)), ev.dot(r)) / deg;
        EXPECT_NEAR(std::remainder(nu - c.anomaly, 360), 0, 1e-7);
    }
}
