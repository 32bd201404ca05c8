// The stand-in host's flight model: a rigid vessel under the gravity of a
// central body (its J2 term included), which may turn, with the aerodynamics
// its class capabilities describe in the air that turns with it, integrated
// with an error-controlled Runge-Kutta stepper of Boost.Odeint. Physics only: it sees nothing of
// the host. The model itself (frames, equations, atmosphere, attitude, integration, touchdown and
// refusals) is described in docs/flight-model.md; each header here holds one
// concern of it:
//
//   model.h        the body, the airframe, the state and its 13 variables,
//                  gravity, the turning surface
//   rotations.h    vectors and quaternions (Eigen), the record's angles,
//                  surface coordinates in the body's frame
//   setup.h        a state from geodetic coordinates or orbital elements
//   atmosphere.h   the air at an altitude
//   forces.h       the airflow, lift and drag, the equations of motion
//   attitude.h     the attitude held against the airflow
//   refusal.h      the bounds of what can be flown, and the refusals
//   integration.h  Advance: the stepper, touchdown, the outcome
#pragma once

#include "atmosphere.h"
#include "attitude.h"
#include "forces.h"
#include "integration.h"
#include "model.h"
#include "refusal.h"
#include "rotations.h"
#include "setup.h"
