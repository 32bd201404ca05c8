// The forces on a vessel and its equations of motion: gravity, the air it
// flies through (which turns with the body), lift, drag and rotational drag,
// and the rates of the 13 integrated variables that follow from them
// (docs/flight-model.md, "Equations of motion" and "Aerodynamics"). The
// integrator and the floor benchmark both fly with Motion.
#pragma once

#include "attitude.h"
#include "model.h"

namespace vhost::flight {

// The velocity of a state relative to the air, which turns with the body.
Vec3 AirVelocity(const Body& body, const State& state);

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

// The airflow's quantities but the angles.
Airflow FlowOf(const Body& body, const State& state);

// Whether the air acts: there is air, and the vessel moves through it.
bool InAir(const Airflow& flow);

// The aerodynamic quantities of one state.
struct Aero : Airflow {
    double cl = 0;  // the lift function's value (0 without one, or without air)
    Vec3 lift = Vec3::Zero(), drag = Vec3::Zero();  // N, in the reference frame
};

// The aerodynamic quantities of a state; calls the lift function (and onLift)
// when there is air and airflow. Without air the forces, the dynamic pressure
// and the lift coefficient are 0.
Aero AeroOf(const Body& body, const Airframe& airframe, const State& state);

// What the evaluations of the equations of motion leave behind.
struct Evaluations {
    long count = 0;
    // The lift coefficient and the forces of the last evaluation: 0 where it
    // called no lift function, or there is no air.
    double cl = 0;
    Vec3 lift = Vec3::Zero(), drag = Vec3::Zero();  // N, in the reference frame
};

// The equations of motion of one vessel: dx/dt at x, as Boost.Odeint calls a
// system. Gravity always; lift, drag and rotational drag where there is air,
// for a positive empty mass. Held against the airflow, the last three
// variables are the reference the bank counts from, integrated at its rate
// (ReferenceRate); the orientation of each evaluation is the held attitude
// of its airflow and reference, and the orientation is not integrated (the
// integration sets it after each step).
struct Motion {
    const Body& body;
    const Airframe& airframe;
    const Attitude& attitude;
    Evaluations* evaluations;
    // The body's constants of its J2 term, once for all the evaluations.
    J2Constants j2 = J2ConstantsOf(body);

    void operator()(const Vars& x, Vars& dxdt, double t) const;
};

}  // namespace vhost::flight
