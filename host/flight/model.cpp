// A state as the integrator's variables and back, and the quantities of a
// position and a state that need no aerodynamics: altitude, the surface's
// motion, gravity, energy, and a landed state's rest on the turning surface.
#include "model.h"

#include <cmath>

namespace vhost::flight {

// The landed flag, step, reference and bodyTurn are not packed, so a caller that needs them has to
// carry them itself. For an attitude held against the airflow, Flight overwrites elements 10 to 12
// with the reference after packing.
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
    // Integration lets the quaternion's length drift from 1, so it is made unit before it serves
    // as a rotation. Flight packs the unpacked state again after each accepted step, which keeps
    // the drift from building up.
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

J2Constants J2ConstantsOf(const Body& b) {
    return {-1.5 * b.j2 * b.radius * b.radius / b.mu, 5 / b.mu};
}

Vec3 Gravity(const Body& body, const Vec3& position) {
    const double r = position.norm();
    const double central = body.mu / (r * r * r);
    Vec3 g = position * -central;
    if (body.j2 != 0) g += J2Acceleration(J2ConstantsOf(body), position, r, central);
    return g;
}

double OrbitalEnergy(const Body& body, const State& s) {
    const double r = s.position.norm();
    double potential = -body.mu / r;
    if (body.j2 != 0) {
        // This is the sine of the latitude. The bracket below runs from 2 at a pole to -1 on the
        // equator, so a positive J2 deepens the potential at the equator.
        const double z = s.position[2] / r;
        potential +=
            body.j2 * body.mu * body.radius * body.radius / (2 * r * r * r) * (3 * z * z - 1);
    }
    return s.velocity.squaredNorm() / 2 + potential;
}

void AtRestOnTheSurface(const Body& body, State& s) {
    s.velocity = SurfaceVelocity(body, s.position);
    s.angularVelocity = Vec3::Zero();
    if (body.rotationRate != 0) {
        s.angularVelocity = s.orientation.conjugate() * Vec3(0, 0, body.rotationRate);
    }
}

void RideTheSurface(const Body& body, State& s, double dt) {
    const double turn = body.rotationRate * dt;
    // The velocity is left untouched here, so a vessel that has just landed must already have been
    // through AtRestOnTheSurface.
    if (turn == 0) return;
    // A quaternion takes half the angle: a quarter turn gives w = z = cos 45°, about 0.707, and
    // carries +x to +y.
    const Quat about(std::cos(turn / 2), 0, 0, std::sin(turn / 2));
    s.position = about * s.position;
    s.orientation = Normalized(about * s.orientation);
    s.bodyTurn += turn;
    // The surface's velocity depends on the position, so it is taken again after the move.
    AtRestOnTheSurface(body, s);
}

}  // namespace vhost::flight
