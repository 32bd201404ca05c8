// A state as the integrator's variables and back, and the quantities of a
// position and a state that need no forces.
#include "model.h"

namespace vhost::flight {

Vars Pack(const State& s) {
    const Quat& q = s.orientation;
    return {s.position[0],
            s.position[1],
            s.position[2],
            s.velocity[0],
            s.velocity[1],
            s.velocity[2],
            q.w(),
            q.x(),
            q.y(),
            q.z(),
            s.angularVelocity[0],
            s.angularVelocity[1],
            s.angularVelocity[2]};
}

State Unpack(const Vars& x) {
    State s;
    s.position = {x[0], x[1], x[2]};
    s.velocity = {x[3], x[4], x[5]};
    s.orientation = Normalized(OrientationOf(x));
    s.angularVelocity = {x[10], x[11], x[12]};
    return s;
}

Quat OrientationOf(const Vars& x) {
    return Quat(x[6], x[7], x[8], x[9]);
}

void SetOrientation(Vars& x, const Quat& q) {
    x[6] = q.w();
    x[7] = q.x();
    x[8] = q.y();
    x[9] = q.z();
}

double Altitude(const Body& body, const Vec3& position) {
    return position.norm() - body.radius;
}

double OrbitalEnergy(const Body& body, const State& s) {
    return s.velocity.squaredNorm() / 2 - body.mu / s.position.norm();
}

}  // namespace vhost::flight
