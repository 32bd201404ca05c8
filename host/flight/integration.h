// The integration of a vessel's flight over one interval: Boost.Odeint's
// Dormand-Prince 5(4) stepper under error control, the touchdown found within
// a step, and the refusal of what cannot be flown (docs/flight-model.md,
// "Integration").
#pragma once

#include "attitude.h"
#include "forces.h"
#include "model.h"
#include "refusal.h"

namespace vhost::flight {

// Where a vessel reached the surface.
struct Touchdown {
    double time = 0;           // s after the start of the Advance call
    double longitude = 0;      // rad, in the body's own frame at that time
    double latitude = 0;       // rad
    double speed = 0;          // m/s, relative to the (turning) surface
    double verticalSpeed = 0;  // m/s, towards the centre
};

// The integrator's tolerances and step floor.
struct Integration {
    double absolute = 1e-6;   // m, m/s, rad, rad/s (docs/flight-model.md)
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
    Vec3 lift = Vec3::Zero(), drag = Vec3::Zero();  // N, in the reference frame
};

// Advances a state by dt with the error-controlled stepper, the attitude kept
// as asked (held against the airflow, from the reference the state carries,
// or afresh where it carries none). A landed state rests on the surface,
// turning with the body. The state's bodyTurn is taken as the body's turn
// at its start and becomes the turn at its end. On refusal the state is left
// as it was.
Outcome Advance(const Body& body, const Airframe& airframe, State& state, double dt,
                const Integration& integration = {}, const Attitude& attitude = {});

}  // namespace vhost::flight
