// The stand-in host's flight model: a rigid vessel under the gravity of a
// spherical central body, with the aerodynamics its class capabilities
// describe, integrated with an error-controlled Runge-Kutta stepper of
// Boost.Odeint.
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
//   sideslip         beta = asin(u.x / V): the airflow's angle out of that
//                    plane, positive when the vessel moves towards its +x.
//   lift             L = q_yz * S * CL(alpha), CL the registered lift function,
//                    q_yz = rho (u.y^2 + u.z^2) / 2 = q cos^2(beta) the dynamic
//                    pressure of the airflow in the y-z plane (so lift fades as
//                    the sideslip goes to 90 degrees), S = the cross section
//                    along y (the planform seen from above), along
//                    (0, u.z, -u.y) / sqrt(u.y^2 + u.z^2): normal to the
//                    airflow, in the vessel's y-z plane, towards +y at
//                    alpha = 0. No lift function, or no airflow in the y-z
//                    plane: no lift.
//   drag             D = q * A + q_yz * S * CL^2 / (pi * aspect * effectiveness),
//                    against u. A, the drag area, weights each axis by the
//                    square of the airflow's direction cosine on it:
//                    A = (cw_z * S_z * u.z^2 + cw_x * S_x * u.x^2
//                         + cw_y * S_y * u.y^2) / V^2,
//                    cw_z the first drag coefficient when moving forward
//                    (u.z > 0), else the second; cw_x the third, cw_y the
//                    fourth. The induced term, the lift's own drag, needs a
//                    positive aspect and effectiveness, else it is 0.
//   gravity          -mu r / |r|^3.
//   rotational drag  dw_i/dt = -RotDrag_i * rho * V * size^2 / m * w_i about
//                    each vessel axis: the angular velocity decays in the
//                    atmosphere and is constant in vacuum (the principal
//                    moments of inertia are not modelled: no other torques).
// A vessel without a positive empty mass feels gravity only. The lift function
// is called only where there is air and airflow.
//
// Attitude. Inertial (the default): the orientation turns with the angular
// velocity alone, as above. Held against the airflow: an ideal controller
// keeps the vessel at the attitude's angle of attack, sideslip and bank in
// every evaluation (see HeldOrientation); the angular velocity is the rate at
// which that attitude turns. In vacuum, or without airflow, a held vessel
// keeps its last orientation, not turning.
//
// Integration. Dormand-Prince 5(4) (Boost.Odeint's runge_kutta_dopri5 under
// its controlled stepper) within each call of Advance: each step's error
// estimate e_i of each of the 13 variables (position, velocity, the
// quaternion, the angular velocity) must satisfy
//   |e_i| <= absolute + relative * (|x_i| + h |dx_i/dt|),
// else the step is taken again, shorter; the step size carries over from one
// call to the next. A step whose estimate is not finite counts as failed. The
// steps end exactly at the end of the interval, and are at most dt / minSteps
// long.
//
// Touchdown: a vessel in flight whose altitude reaches 0 touches down at that
// moment (found on the stepper's dense output within the step), its position
// put on the surface; from then on it is landed: it stays where it is, at
// rest. A vessel that starts a step in flight at or below the surface is
// landed where it is.
//
// Refusal: a state that is not finite, or that passes one of the bounds below
// (speed, distance from the centre, rate of turn), is refused, as is a flight
// whose tolerances cannot be met (more than kMaxSteps tries, or a step shorter
// than a 1e-13th of the interval or than a microsecond, whichever is shorter);
// the state then stays as it was.
//
// Class capabilities that are not finite, and a lift coefficient that is not,
// count as 0.
#pragma once

#include <array>
#include <cstdint>
#include <string>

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
    double step = 0;  // s: the integrator's next step size; 0 before the first
    // The orientation is the held attitude of a step in air (see
    // HeldOrientation); false for a state set from outside.
    bool holding = false;
};

// The physical bounds of a state in flight: a Newtonian flight model of one
// central body has nothing to say beyond them.
constexpr double kSpeedOfLight = 299792458.0;  // m/s: speeds stay below it
constexpr double kMaxDistance = 9.4607e15;     // m: one light-year from the centre
// rad/s: no structure of a centimetre or more holds together turning faster.
constexpr double kMaxRate = 1e6;

// Why a flight was refused: the quantity (e.g. "speed"), and what is wrong
// with it, in words with its value.
struct Fault {
    const char* quantity = "";
    std::string what;
    double time = 0;  // s after the start of the Advance call
};

// The densest surface air a body may have, kg/m^3: a hundred times water's.
constexpr double kMaxDensity = 1e5;

// What keeps a state from flying: the first quantity that is not finite or
// passes a bound (position, velocity, orientation, angular velocity; the
// distance from the centre, the speed, the rate of turn). Empty `quantity`
// when the state can fly.
Fault CheckState(const State& state);

// What keeps a body from being flown about: an escape speed at its surface,
// sqrt(2 mu / radius), that reaches the speed of light; a radius past
// kMaxDistance; surface air denser than kMaxDensity.
Fault CheckBody(const Body& body);

// How a vessel's attitude is kept.
struct Attitude {
    enum class Mode { Inertial, Airflow };
    Mode mode = Mode::Inertial;
    double aoa = 0, sideslip = 0, bank = 0;  // rad, for Mode::Airflow
};

// The orientation at which the airflow (the velocity, the air being at rest)
// meets the vessel at the attitude's angle of attack alpha and sideslip beta,
// banked by its bank mu about the airflow. Bank 0 puts the lift's direction,
// the vessel's (0, cos alpha, sin alpha), in the vertical plane through the
// flight path, upwards; a bank turns the vessel about the airflow, the lift
// from "up" towards up x airflow (where the vessel's +x points unbanked) for
// a positive bank. In the vessel frame the airflow is then V (sin beta,
// -cos beta sin alpha, cos beta cos alpha). "Up" is the radial direction's
// part normal to the flight path; within 5 degrees of the vertical, where
// that part turns fast and vanishes, it is blended with the current
// orientation's own unbanked up (the direction from which the current
// orientation's lift is banked), wholly at the vertical. `continuing` (the
// current orientation is itself a held attitude) keeps "up" on the side of
// the current unbanked up: a vessel that flies through the vertical does not
// roll over, and its bank is counted from "down" from then on, as a pilot's
// at the top of a loop. False, with *held untouched, without airflow.
bool HeldOrientation(const Attitude& attitude, const Vec3& position, const Vec3& velocity,
                     const Quat& current, Quat* held, bool continuing = false);

// The airflow's quantities of one state, which need no lift function.
struct Airflow {
    double altitude = 0;  // m above the surface
    double speed = 0;     // m/s, relative to the air
    Air air;
    double dynamicPressure = 0;  // Pa: rho V^2 / 2, 0 in vacuum
    double aoa = 0;              // rad: 0 without airflow
    double sideslip = 0;         // rad: 0 without airflow
};
Airflow AirflowOf(const Body& body, const State& state);

// The aerodynamic quantities of one state.
struct Aero : Airflow {
    double cl = 0;        // the lift function's value (0 without one, or without air)
    Vec3 lift{}, drag{};  // N, in the reference frame
};

// The aerodynamic quantities of a state; calls the lift function (and onLift)
// when there is air and airflow. Without air the forces, the dynamic pressure
// and the lift coefficient are 0.
Aero AeroOf(const Body& body, const Airframe& airframe, const State& state);

// Where a vessel reached the surface.
struct Touchdown {
    double time = 0;           // s after the start of the Advance call
    double longitude = 0;      // rad
    double latitude = 0;       // rad
    double speed = 0;          // m/s, relative to the surface
    double verticalSpeed = 0;  // m/s, towards the centre
};

// The integrator's tolerances and step floor.
struct Integration {
    double absolute = 1e-6;   // m, m/s, rad, rad/s (see the header comment)
    double relative = 1e-10;  // of each variable
    int minSteps = 1;         // steps at least in each call of Advance
};
constexpr long kMaxSteps = 100000;  // tries of a step in one call of Advance

struct Outcome {
    enum class Result { Flying, TouchedDown, Refused };
    Result result = Result::Flying;
    Touchdown touchdown;   // when TouchedDown
    Fault fault;           // when Refused
    long steps = 0;        // accepted
    long rejected = 0;     // tried and taken again, shorter
    long evaluations = 0;  // of the forces (each a call of the lift function, if any)
    // The lift coefficient and the forces of the last evaluation, which (the
    // stepper being first-same-as-last) are those of the final state: 0 where
    // no lift function was called there, or there is no air. Valid while
    // still Flying.
    double cl = 0;
    Vec3 lift{}, drag{};  // N, in the reference frame
};

// Advances a state by dt with the error-controlled stepper, the attitude kept
// as asked. A landed state does not move. On refusal the state is left as it
// was.
Outcome Advance(const Body& body, const Airframe& airframe, State& state, double dt,
                const Integration& integration = {}, const Attitude& attitude = {});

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
