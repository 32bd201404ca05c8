// What the flight model refuses to fly, and why: a state that is not finite
// or passes a physical bound, a body that cannot be flown about, and a flight
// whose tolerances cannot be met (docs/flight-model.md, "Refusal").
#pragma once

#include <string>

#include "model.h"

namespace vhost::flight {

// The physical bounds of a state in flight: a Newtonian flight model of one
// central body has nothing to say beyond them.
constexpr double kSpeedOfLight = 299792458.0;  // m/s: speeds stay below it
constexpr double kMaxDistance = 9.4607e15;     // m: one light-year from the centre
// rad/s: no structure of a centimetre or more holds together turning faster.
constexpr double kMaxRate = 1e6;

// The densest surface air a body may have, kg/m^3: a hundred times water's.
constexpr double kMaxDensity = 1e5;

// Why a flight was refused: the quantity (e.g. "speed"), and what is wrong
// with it, in words with its value.
struct Fault {
    const char* quantity = "";
    std::string what;
    double time = 0;  // s after the start of the Advance call
};

// What keeps a state from flying: the first quantity that is not finite or
// passes a bound (position, velocity, orientation, angular velocity; the
// distance from the centre, the speed, the rate of turn). Empty `quantity`
// when the state can fly.
Fault CheckState(const State& state);

// Whether a state passes CheckState, by the quick way alone: squares that
// are below their bounds are finite, and so are the components they sum;
// a quaternion whose square is finite has finite components. False says
// only that CheckState must look closer.
bool Flyable(const State& state);

// What keeps a body from being flown about: an escape speed at its surface,
// sqrt(2 mu / radius), that reaches the speed of light; a radius past
// kMaxDistance; a surface that turns at the speed of light; a J2 that turns
// the gravity at the surface outwards (outside (-2/3, 1/3)); surface air
// denser than kMaxDensity. The quantity is named as the scenario's key.
Fault CheckBody(const Body& body);

// The flights whose tolerances cannot be met: more than `limit` tries of a
// step within one interval of dt (the last tried h long), and a step that
// fell to h.
Fault TooManySteps(long limit, double dt, double h);
Fault StepTooShort(double h);

}  // namespace vhost::flight
