// What the flight model flies: the central body with its atmosphere, its
// turn and its oblateness, a vessel's airframe as its class capabilities set
// it, and the vessel's state, which the integrator carries as 13 variables.
#pragma once

#include <array>

#include "atmosphere.h"
#include "rotations.h"

namespace vhost::flight {

struct Body {
    double mu = 3.986004418e14;  // m^3/s^2
    double radius = 6371000.0;   // m, of the surface and of the J2 term
    // rad/s: the body turns eastwards about +z at this rate, its own frame
    // agreeing with the reference frame at t = 0; 0: it does not turn.
    double rotationRate = 0;
    // The second zonal harmonic of its gravity about the polar axis, with
    // `radius` as its reference radius; 0: a spherical field.
    double j2 = 0;
    Atmosphere atmosphere;
    double SurfaceGravity() const { return mu / (radius * radius); }
    // How far the body has turned at time t (s), rad.
    double TurnAt(double t) const { return rotationRate * t; }
};

typedef double (*LiftFunction)(double aoa);

// What a vessel's class capabilities set, as the flight model uses it.
struct Airframe {
    double emptyMass = 0;  // kg
    double size = 1;       // m, the mean radius (rotational drag)
    LiftFunction lift = nullptr;
    double wingAspect = 0, wingEffectiveness = 0;
    std::array<double, 4> cw{};         // forward (+z), backward (-z), x, y
    Vec3 crossSections = Vec3::Zero();  // m^2, seen along x, y, z
    Vec3 rotDrag = Vec3::Zero();
    // Called with every lift coefficient the lift function returns, if set.
    void (*onLift)(void* context, double aoa, double cl) = nullptr;
    void* liftContext = nullptr;
};

struct State {
    Vec3 position = Vec3::Zero();  // m, from the body's centre
    Vec3 velocity = Vec3::Zero();  // m/s
    Quat orientation = Quat::Identity();
    Vec3 angularVelocity = Vec3::Zero();  // rad/s about the vessel's axes
    bool landed = false;
    double step = 0;  // s: the integrator's next step size; 0 before the first
    // The direction a held attitude's bank counts from, which its flight
    // carries (see attitude.h): a unit vector normal to the airflow; zero
    // for a state set from outside, whose flight starts it afresh.
    Vec3 reference = Vec3::Zero();
    // rad: how far the body has turned at the state's time, for the surface
    // coordinates in the body's own frame (0 on a body that does not turn).
    double bodyTurn = 0;
};

// The integrated variables of a state: position, velocity, the orientation's
// w, x, y, z, and the angular velocity (or, held against the airflow, the
// reference that the bank counts from).
using Vars = std::array<double, 13>;

Vars Pack(const State& state);
// The state of x, its quaternion made unit (Normalized), not landed.
State Unpack(const Vars& x);
// The quaternion of x as it stands, and x with another.
Quat OrientationOf(const Vars& x);
void SetOrientation(Vars& x, const Quat& q);

double Altitude(const Body& body, const Vec3& position);

// The velocity of the body's surface (and of its air) at a position: the
// body's rate of turn about +z crossed with the position. Zero on a body that
// does not turn. (Inline: the equations of motion take it in every
// evaluation.)
inline Vec3 SurfaceVelocity(const Body& body, const Vec3& p) {
    const double w = body.rotationRate;
    if (w == 0) return Vec3::Zero();
    return Vec3(-w * p[1], w * p[0], 0);
}

// The acceleration of the body's gravity at a position: the central term
// -mu r / |r|^3, and the J2 term where the body has one.
Vec3 Gravity(const Body& body, const Vec3& position);

// The J2 term of Gravity alone, -(3/2) J2 mu R^2 / r^5 times (x (1 - 5 z^2 /
// r^2), y (1 - 5 z^2 / r^2), z (3 - 5 z^2 / r^2)), at the distance r =
// |position| where the central term's mu / r^3 is `central`; `j2` holds
// the body's constants of the term (J2Constants), so that it takes no
// division.
struct J2Constants {
    double factor = 0;      // -(3/2) J2 R^2 / mu
    double fiveOverMu = 0;  // 5 / mu
};
J2Constants J2ConstantsOf(const Body& body);
// With mu / r^2 = central r: the factor times central (central r), and
// 5 z^2 / r^2 = (5 / mu) z^2 (central r). (Inline, as SurfaceVelocity.)
inline Vec3 J2Acceleration(const J2Constants& j2, const Vec3& p, double r, double central) {
    const double cr = central * r;
    const double k = j2.factor * central * cr;
    const double w = j2.fiveOverMu * p[2] * p[2] * cr;
    return Vec3(p[0] * (1 - w), p[1] * (1 - w), p[2] * (3 - w)) * k;
}

// Specific orbital energy in the reference frame, v^2/2 plus the potential
// of Gravity (-mu/r, and the J2 term), J/kg.
double OrbitalEnergy(const Body& body, const State& state);

// A landed state at rest on the turning surface: its velocity the surface's,
// its angular velocity the body's turn about the vessel's axes (both zero on
// a body that does not turn).
void AtRestOnTheSurface(const Body& body, State& state);

// A landed state carried dt on by the turning surface: its position and
// orientation turned about +z by the body's turn over dt, at rest there.
// Nothing on a body that does not turn.
void RideTheSurface(const Body& body, State& state, double dt);

}  // namespace vhost::flight
