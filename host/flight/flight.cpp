#include "flight.h"

#include <boost/numeric/odeint/stepper/runge_kutta4.hpp>
#include <cmath>

namespace vhost::flight {

namespace {

constexpr double kPi = 3.14159265358979323846;

// The integrated variables: position, velocity, orientation, angular velocity.
using Vars = std::array<double, 13>;

Vec3 Add(const Vec3& a, const Vec3& b) {
    return {a[0] + b[0], a[1] + b[1], a[2] + b[2]};
}
Vec3 Scale(const Vec3& a, double s) {
    return {a[0] * s, a[1] * s, a[2] * s};
}
double Dot(const Vec3& a, const Vec3& b) {
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}
double Norm(const Vec3& a) {
    return std::sqrt(Dot(a, a));
}

Quat Multiply(const Quat& a, const Quat& b) {
    return {a[0] * b[0] - a[1] * b[1] - a[2] * b[2] - a[3] * b[3],
            a[0] * b[1] + a[1] * b[0] + a[2] * b[3] - a[3] * b[2],
            a[0] * b[2] - a[1] * b[3] + a[2] * b[0] + a[3] * b[1],
            a[0] * b[3] + a[1] * b[2] - a[2] * b[1] + a[3] * b[0]};
}

Quat Normalized(const Quat& q) {
    const double n = std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3]);
    if (!(n > 0)) return {1, 0, 0, 0};
    return {q[0] / n, q[1] / n, q[2] / n, q[3] / n};
}

Vars Pack(const State& s) {
    return {s.position[0],       s.position[1],    s.position[2],        s.velocity[0],
            s.velocity[1],       s.velocity[2],    s.orientation[0],     s.orientation[1],
            s.orientation[2],    s.orientation[3], s.angularVelocity[0], s.angularVelocity[1],
            s.angularVelocity[2]};
}

State Unpack(const Vars& x, bool landed) {
    State s;
    s.position = {x[0], x[1], x[2]};
    s.velocity = {x[3], x[4], x[5]};
    s.orientation = Normalized({x[6], x[7], x[8], x[9]});
    s.angularVelocity = {x[10], x[11], x[12]};
    s.landed = landed;
    return s;
}

}  // namespace

double Altitude(const Body& body, const Vec3& position) {
    return Norm(position) - body.radius;
}

double OrbitalEnergy(const Body& body, const State& s) {
    return Dot(s.velocity, s.velocity) / 2 - body.mu / Norm(s.position);
}

Quat Compose(const Quat& a, const Quat& b) {
    return Multiply(a, b);
}

Quat Conjugate(const Quat& q) {
    return {q[0], -q[1], -q[2], -q[3]};
}

Vec3 Cross(const Vec3& a, const Vec3& b) {
    return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}

Vec3 RotateToReference(const Quat& q, const Vec3& v) {
    const Quat r = Multiply(Multiply(q, {0, v[0], v[1], v[2]}), {q[0], -q[1], -q[2], -q[3]});
    return {r[1], r[2], r[3]};
}

Vec3 RotateToVessel(const Quat& q, const Vec3& v) {
    return RotateToReference({q[0], -q[1], -q[2], -q[3]}, v);
}

Quat FromAngles(const Vec3& a) {
    const Quat qx{std::cos(a[0] / 2), std::sin(a[0] / 2), 0, 0};
    const Quat qy{std::cos(a[1] / 2), 0, std::sin(a[1] / 2), 0};
    const Quat qz{std::cos(a[2] / 2), 0, 0, std::sin(a[2] / 2)};
    return Normalized(Multiply(Multiply(qx, qy), qz));
}

Vec3 ToAngles(const Quat& q) {
    const double w = q[0], x = q[1], y = q[2], z = q[3];
    // The rotation matrix's entries that Rx * Ry * Rz makes simple:
    // m02 = sin(ay), m12 = -sin(ax) cos(ay), m22 = cos(ax) cos(ay),
    // m01 = -cos(ay) sin(az), m00 = cos(ay) cos(az).
    double m02 = 2 * (x * z + w * y);
    m02 = m02 > 1 ? 1 : (m02 < -1 ? -1 : m02);
    const double m12 = 2 * (y * z - w * x);
    const double m22 = 1 - 2 * (x * x + y * y);
    const double m01 = 2 * (x * y - w * z);
    const double m00 = 1 - 2 * (y * y + z * z);
    if (std::fabs(m02) < 1 - 1e-12) {
        return {std::atan2(-m12, m22), std::asin(m02), std::atan2(-m01, m00)};
    }
    // Gimbal lock: only ax + az (or ax - az) is defined; put it all in ax.
    const double m10 = 2 * (x * y + w * z);
    const double m11 = 1 - 2 * (x * x + z * z);
    return {std::atan2(m10, m11), m02 > 0 ? kPi / 2 : -kPi / 2, 0.0};
}

Surface SurfaceOf(const Vec3& p, const Quat& q) {
    Surface s;
    s.longitude = std::atan2(p[1], p[0]);
    s.latitude = std::atan2(p[2], std::hypot(p[0], p[1]));
    const double so = std::sin(s.longitude), co = std::cos(s.longitude);
    const double sa = std::sin(s.latitude), ca = std::cos(s.latitude);
    const Vec3 north{-sa * co, -sa * so, ca};
    const Vec3 east{-so, co, 0};
    const Vec3 forward = RotateToReference(q, {0, 0, 1});
    double h = std::atan2(Dot(forward, east), Dot(forward, north));
    if (h < 0) h += 2 * kPi;
    s.heading = h;
    return s;
}

Aero AeroOf(const Body& body, const Airframe& af, const State& s, bool inVacuum) {
    Aero a;
    a.altitude = Altitude(body, s.position);
    a.speed = Norm(s.velocity);
    a.air = AirAt(body.atmosphere, body.SurfaceGravity(), a.altitude);
    const bool air = a.air.density > 0 && a.speed > 0;
    if (!(a.speed > 0) || (!air && !inVacuum)) return a;
    const double V = a.speed;
    const Vec3 u = RotateToVessel(s.orientation, s.velocity);
    a.aoa = std::atan2(-u[1], u[2]);
    if (af.lift) {
        a.cl = af.lift(a.aoa);
        if (af.onLift) af.onLift(af.liftContext, a.aoa, a.cl);
        if (!std::isfinite(a.cl)) a.cl = 0;
    }
    if (!air) return a;
    a.dynamicPressure = a.air.density * V * V / 2;
    const double S = af.crossSections[1];
    const double yz = std::sqrt(u[1] * u[1] + u[2] * u[2]);
    Vec3 lift{0, 0, 0};
    if (af.lift && yz > 0) {
        lift = Scale(Vec3{0, u[2] / yz, -u[1] / yz}, a.dynamicPressure * S * a.cl);
    }
    const double cwz = u[2] > 0 ? af.cw[0] : af.cw[1];
    const double area =
        (cwz * af.crossSections[2] * u[2] * u[2] + af.cw[2] * af.crossSections[0] * u[0] * u[0] +
         af.cw[3] * af.crossSections[1] * u[1] * u[1]) /
        (V * V);
    double induced = 0;
    if (af.wingAspect > 0 && af.wingEffectiveness > 0) {
        induced = S * a.cl * a.cl / (kPi * af.wingAspect * af.wingEffectiveness);
    }
    const Vec3 drag = Scale(u, -a.dynamicPressure * (area + induced) / V);
    a.lift = RotateToReference(s.orientation, lift);
    a.drag = RotateToReference(s.orientation, drag);
    return a;
}

namespace {

struct System {
    const Body& body;
    const Airframe& airframe;

    void operator()(const Vars& x, Vars& dx, double) const {
        const State s = Unpack(x, false);
        const double r = Norm(s.position);
        const double g = -body.mu / (r * r * r);
        Vec3 acc = Scale(s.position, g);
        Vec3 damp{0, 0, 0};
        const double m = airframe.emptyMass;
        if (m > 0 && body.atmosphere.kind != AtmosphereKind::None) {
            const Aero a = AeroOf(body, airframe, s);
            if (a.dynamicPressure > 0) {
                acc = Add(acc, Scale(Add(a.lift, a.drag), 1 / m));
                const double k = a.air.density * a.speed * airframe.size * airframe.size / m;
                damp = Scale(airframe.rotDrag, k);
            }
        }
        const Vec3& w = s.angularVelocity;
        const Quat dq = Multiply({x[6], x[7], x[8], x[9]}, {0, w[0], w[1], w[2]});
        dx = {x[3],           x[4],      x[5],      acc[0],    acc[1],          acc[2],
              dq[0] / 2,      dq[1] / 2, dq[2] / 2, dq[3] / 2, -damp[0] * w[0], -damp[1] * w[1],
              -damp[2] * w[2]};
    }
};

using Stepper = boost::numeric::odeint::runge_kutta4<Vars>;

}  // namespace

bool Advance(const Body& body, const Airframe& airframe, State& state, double dt, int substeps,
             Touchdown* touchdown) {
    if (state.landed || !(dt > 0)) return false;
    if (substeps < 1) substeps = 1;
    if (!(Altitude(body, state.position) > 0)) {
        if (touchdown) {
            const Surface where = SurfaceOf(state.position, state.orientation);
            *touchdown = {0, where.longitude, where.latitude, Norm(state.velocity), 0};
        }
        state.velocity = {0, 0, 0};
        state.angularVelocity = {0, 0, 0};
        state.landed = true;
        return true;
    }
    const double h = dt / substeps;
    const System system{body, airframe};
    Stepper stepper;
    Vars x = Pack(state);
    for (int k = 0; k < substeps; ++k) {
        const Vars start = x;
        stepper.do_step(system, x, k * h, h);
        State next = Unpack(x, false);
        if (Altitude(body, next.position) > 0) {
            x = Pack(next);  // the quaternion renormalised
            continue;
        }
        // Touchdown within this substep: bisect on the fraction of the
        // substep at which the altitude reaches 0.
        double lo = 0, hi = 1;
        State at = next;
        for (int i = 0; i < 60 && hi - lo > 1e-12; ++i) {
            const double mid = (lo + hi) / 2;
            Vars y = start;
            stepper.do_step(system, y, k * h, mid * h);
            const State trial = Unpack(y, false);
            if (Altitude(body, trial.position) > 0) {
                lo = mid;
            } else {
                hi = mid;
                at = trial;
            }
        }
        const double r = Norm(at.position);
        const Vec3 radial = Scale(at.position, 1 / r);
        if (touchdown) {
            const Surface where = SurfaceOf(at.position, at.orientation);
            touchdown->time = (k + hi) * h;
            touchdown->longitude = where.longitude;
            touchdown->latitude = where.latitude;
            touchdown->speed = Norm(at.velocity);
            touchdown->verticalSpeed = -Dot(at.velocity, radial);
        }
        state.position = Scale(radial, body.radius);
        state.velocity = {0, 0, 0};
        state.orientation = at.orientation;
        state.angularVelocity = {0, 0, 0};
        state.landed = true;
        return true;
    }
    state = Unpack(x, false);
    return false;
}

}  // namespace vhost::flight
