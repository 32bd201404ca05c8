// The stand-in host's flight model: a rigid vessel under the gravity of a
// spherical central body, with the aerodynamics its class capabilities
// describe, integrated with Boost.Odeint.
//
// Frames. The reference frame is centred on the body and does not rotate; its
// z axis is the body's polar axis (latitude from the x-y plane, longitude from
// +x towards +y). The atmosphere is at rest in it (the body's rotation is not
// modelled). The vessel frame has +z forward, +y up and +x to the right-hand
// side that completes them; the orientation is the unit quaternion q that
// turns a vector of the vessel frame into the reference frame (v_ref = q v q*),
// and the angular velocity w is given about the vessel's own axes.
//
// Forces, with u the vessel's velocity relative to the air in the vessel frame,
// V = |u|, rho the air's density at the altitude, q = rho V^2 / 2:
//   angle of attack  alpha = atan2(-u.y, u.z): the angle of the airflow in the
//                    vessel's y-z plane; positive with the nose above the
//                    flight path (air coming from below); +-pi flying tail first.
//   lift             L = q * S * CL(alpha), CL the registered lift function,
//                    S = the cross section along y (the planform seen from
//                    above), along (0, u.z, -u.y) / sqrt(u.y^2 + u.z^2): normal
//                    to the airflow, in the vessel's y-z plane, towards +y at
//                    alpha = 0. No lift function, or no airflow in the y-z
//                    plane: no lift.
//   drag             D = q * (A + S * CL^2 / (pi * aspect * effectiveness)),
//                    against u. A, the drag area, weights each axis by the
//                    square of the airflow's direction cosine on it:
//                    A = (cw_z * S_z * u.z^2 + cw_x * S_x * u.x^2
//                         + cw_y * S_y * u.y^2) / V^2,
//                    cw_z the first drag coefficient when moving forward
//                    (u.z > 0), else the second; cw_x the third, cw_y the
//                    fourth. The induced term needs a positive aspect and
//                    effectiveness, else it is 0.
//   gravity          -mu r / |r|^3.
//   rotational drag  dw_i/dt = -RotDrag_i * rho * V * size^2 / m * w_i about
//                    each vessel axis: the angular velocity decays in the
//                    atmosphere and is constant in vacuum (the principal
//                    moments of inertia are not modelled: no other torques).
// A vessel without a positive empty mass feels gravity only.
//
// Touchdown: a vessel in flight whose altitude reaches 0 touches down at that
// moment (found by bisection within the substep), its position put on the
// surface; from then on it is landed: it stays where it is, at rest. A vessel
// that starts a step in flight at or below the surface is landed where it is.
//
// Class capabilities that are not finite, and a lift coefficient that is not,
// count as 0.
#pragma once

#include <array>
#include <cstdint>

#include "atmosphere.h"

namespace vhost::flight {

using Vec3 = std::array<double, 3>;
using Quat = std::array<double, 4>;  // w, x, y, z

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
    std::array<double, 4> cw{};  // forward (+z), backward (-z), x, y
    Vec3 crossSections{};        // m^2, seen along x, y, z
    Vec3 rotDrag{};
    // Called with every lift coefficient the lift function returns, if set.
    void (*onLift)(void* context, double aoa, double cl) = nullptr;
    void* liftContext = nullptr;
};

struct State {
    Vec3 position{};  // m, from the body's centre
    Vec3 velocity{};  // m/s
    Quat orientation{1, 0, 0, 0};
    Vec3 angularVelocity{};  // rad/s about the vessel's axes
    bool landed = false;
};

// The aerodynamic quantities of one state.
struct Aero {
    double altitude = 0;  // m above the surface
    double speed = 0;     // m/s, relative to the air
    Air air;
    double dynamicPressure = 0;  // Pa
    double aoa = 0;              // rad
    double cl = 0;               // the lift function's value (0 without one)
    Vec3 lift{}, drag{};         // N, in the reference frame
};

// The aerodynamic quantities of a state; calls the lift function (and onLift)
// when there is air and airflow. Without air the forces and the dynamic
// pressure are 0, and the angle of attack and the lift coefficient are 0
// too unless inVacuum asks for them (as a record of the attitude).
Aero AeroOf(const Body& body, const Airframe& airframe, const State& state, bool inVacuum = false);

// Where a vessel reached the surface.
struct Touchdown {
    double time = 0;           // s after the start of the Advance call
    double longitude = 0;      // rad
    double latitude = 0;       // rad
    double speed = 0;          // m/s, relative to the surface
    double verticalSpeed = 0;  // m/s, towards the centre
};

// Advances a state by dt in `substeps` equal classic Runge-Kutta steps. A
// landed state does not move. Returns true when the vessel touched down in
// this interval, with *touchdown filled.
bool Advance(const Body& body, const Airframe& airframe, State& state, double dt, int substeps,
             Touchdown* touchdown = nullptr);

// Orientation as the rotations about x, y and z applied as Rx * Ry * Rz
// (the status record's angles), and back.
Quat FromAngles(const Vec3& angles);
Vec3 ToAngles(const Quat& q);
Vec3 RotateToReference(const Quat& q, const Vec3& v);
Vec3 RotateToVessel(const Quat& q, const Vec3& v);
// a * b: the rotation b, then a. Conjugate: the inverse of a unit quaternion.
Quat Compose(const Quat& a, const Quat& b);
Quat Conjugate(const Quat& q);
Vec3 Cross(const Vec3& a, const Vec3& b);

// Surface coordinates of the point beneath a position, and the heading of the
// vessel's +z axis there (from north towards east, 0 to 2 pi), in rad.
struct Surface {
    double longitude = 0, latitude = 0, heading = 0;
};
Surface SurfaceOf(const Vec3& position, const Quat& orientation);

double Altitude(const Body& body, const Vec3& position);

// Specific orbital energy, v^2/2 - mu/r, J/kg.
double OrbitalEnergy(const Body& body, const State& state);

}  // namespace vhost::flight
