// The floor of the host's flight: the same physics and the same integration
// as the flight model (flight.h) for a fleet of free vessels of one airframe
// with the inertial attitude, and nothing else: no host, no callbacks, no
// status records, no journal, no refusal checks. Each vessel's state lies in
// arrays of its own kind (structure of arrays), and one pass over the fleet
// advances every vessel by a host step.
//
// The forces are the flight model's own: each evaluation calls its equations
// of motion (flight::Motion, forces.h), so a force added there is flown here
// too (the J2 term, and the air that turns with the body, among them). The integration is written
// out, operation for operation as Boost.Odeint computes it: the Dormand-Prince 5(4) stages, the
// error estimate against the tolerances and the controlled stepper's step-size rule, the quaternion
// renormalised where the flight model renormalises it (flight::Normalized). A
// fleet flown from the states of the host's vessels therefore follows the
// host's flight bit for bit, which the benchmark checks.
#pragma once

#include <cstddef>
#include <vector>

#include "flight.h"

namespace floorkernel {

namespace flight = vhost::flight;

struct Fleet {
    // Position, velocity, orientation (w, x, y, z), angular velocity, the
    // integrator's next step size (0 before the first) and whether the
    // vessel has touched down (it then stays where it is).
    std::vector<double> px, py, pz, vx, vy, vz, qw, qx, qy, qz, wx, wy, wz, step;
    std::vector<unsigned char> landed;

    std::size_t Size() const { return px.size(); }
    void Add(const flight::State& s);
    // Puts vessel i at the position, velocity, orientation and angular
    // velocity of s; its step size and landing stay.
    void Place(std::size_t i, const flight::State& s);
    flight::State Get(std::size_t i) const;
};

// Advances every vessel of the fleet by dt. Returns the number of vessels
// whose flight did not meet the tolerances within the flight model's limits
// (they keep the state they had).
std::size_t Fly(Fleet& fleet, const flight::Body& body, const flight::Airframe& airframe, double dt,
                const flight::Integration& integration = {});

}  // namespace floorkernel
