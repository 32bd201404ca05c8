// What the flight model flies: the central body with its atmosphere, a
// vessel's airframe as its class capabilities set it, and the vessel's state,
// which the integrator carries as 13 variables.
#pragma once

#include <array>

#include "atmosphere.h"
#include "rotations.h"

namespace vhost::flight {

struct Body {
    double mu = 3.986004418e14;  // m^3/s^2
    double radius = 6371000.0;   // m
    Atmosphere atmosphere;
    double SurfaceGravity() const { return mu / (radius * radius); }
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
    // The orientation is the held attitude of a step in air (see
    // HeldOrientation); false for a state set from outside.
    bool holding = false;
};

// The integrated variables of a state: position, velocity, the orientation's
// w, x, y, z, angular velocity.
using Vars = std::array<double, 13>;

Vars Pack(const State& state);
// The state of x, its quaternion made unit (Normalized), not landed.
State Unpack(const Vars& x);
// The quaternion of x as it stands, and x with another.
Quat OrientationOf(const Vars& x);
void SetOrientation(Vars& x, const Quat& q);

double Altitude(const Body& body, const Vec3& position);

// Specific orbital energy, v^2/2 - mu/r, J/kg.
double OrbitalEnergy(const Body& body, const State& state);

}  // namespace vhost::flight
