// The airflow of a state, the aerodynamic forces the airframe feels in it,
// and the equations of motion that the integrator flies.
#include "forces.h"

#include <cmath>

namespace vhost::flight {

namespace {

constexpr double kPi = 3.14159265358979323846;

// The velocity at a position relative to the air there.
Vec3 RelativeToTheAir(const Body& body, const Vec3& position, const Vec3& velocity) {
    if (body.rotationRate == 0) return velocity;
    return velocity - SurfaceVelocity(body, position);
}

// The airflow's quantities but the angles, r the distance from the centre,
// `air` the velocity relative to the air.
void FlowAt(const Body& body, double r, const Vec3& air, Airflow& f) {
    f.altitude = r - body.radius;
    f.speed = air.norm();
    f.air = AirAt(body.atmosphere, body.SurfaceGravity(), f.altitude);
    if (InAir(f)) f.dynamicPressure = f.air.density * f.speed * f.speed / 2;
}

// The sideslip of the airflow u (in the vessel frame) of speed V > 0. The
// forces need only cos^2(beta), so the integration leaves it out.
double Sideslip(const Vec3& u, double V) {
    const double sine = u[0] / V;
    return std::asin(sine > 1 ? 1 : (sine < -1 ? -1 : sine));
}

// The lift coefficient at the airflow's angle of attack: 0 without a lift
// function, or where it answers a value that is not finite.
double LiftCoefficient(const Airframe& af, double aoa) {
    if (!af.lift) return 0;
    const double cl = af.lift(aoa);
    if (af.onLift) af.onLift(af.liftContext, aoa, cl);
    return std::isfinite(cl) ? cl : 0;
}

// The forces of an airflow already found, u the airflow in the vessel frame,
// q the orientation: lift normal to the airflow in the vessel's y-z plane,
// drag against it with the lift's induced drag.
void AeroForces(const Airframe& af, const Quat& q, const Vec3& u, Aero& a) {
    const double V = a.speed;
    a.cl = LiftCoefficient(af, a.aoa);
    const double S = af.crossSections[1];
    const double yz2 = u[1] * u[1] + u[2] * u[2];
    const double qyz = a.air.density * yz2 / 2;
    Vec3 lift = Vec3::Zero();
    if (af.lift && yz2 > 0) {
        const double yz = std::sqrt(yz2);
        lift = Vec3(0, u[2] / yz, -u[1] / yz) * (qyz * S * a.cl);
    }
    const double cwz = u[2] > 0 ? af.cw[0] : af.cw[1];
    const double area =
        (cwz * af.crossSections[2] * u[2] * u[2] + af.cw[2] * af.crossSections[0] * u[0] * u[0] +
         af.cw[3] * af.crossSections[1] * u[1] * u[1]) /
        (V * V);
    double induced = 0;
    if (af.wingAspect > 0 && af.wingEffectiveness > 0) {
        induced = qyz * S * a.cl * a.cl / (kPi * af.wingAspect * af.wingEffectiveness);
    }
    const Vec3 drag = u * (-(a.dynamicPressure * area + induced) / V);
    a.lift = q * lift;
    a.drag = q * drag;
}

// The aerodynamics in air (InAir) of the velocity relative to the air `air`
// and orientation q, into `a`, whose airflow FlowAt has found. Held against
// the airflow from `reference` (not null), q becomes the held orientation.
void InTheAir(const Airframe& af, const Attitude* attitude, const Vec3* reference, const Vec3& air,
              Quat& q, bool sideslip, Aero& a) {
    if (reference) HeldOrientation(*attitude, air, *reference, &q);
    const Vec3 u = q.conjugate() * air;
    a.aoa = std::atan2(-u[1], u[2]);
    if (sideslip) a.sideslip = Sideslip(u, a.speed);
    AeroForces(af, q, u, a);
}

}  // namespace

bool InAir(const Airflow& flow) {
    return flow.air.density > 0 && flow.speed > 0;
}

Vec3 AirVelocity(const Body& body, const State& s) {
    return RelativeToTheAir(body, s.position, s.velocity);
}

Airflow FlowOf(const Body& body, const State& s) {
    Airflow f;
    FlowAt(body, s.position.norm(), AirVelocity(body, s), f);
    return f;
}

Airflow AirflowOf(const Body& body, const State& s) {
    Airflow f = FlowOf(body, s);
    if (f.speed > 0 && std::isfinite(f.speed)) {
        const Vec3 u = s.orientation.conjugate() * AirVelocity(body, s);
        f.aoa = std::atan2(-u[1], u[2]);
        f.sideslip = Sideslip(u, f.speed);
    }
    return f;
}

Aero AeroOf(const Body& body, const Airframe& af, const State& s) {
    Aero a;
    const Vec3 air = AirVelocity(body, s);
    FlowAt(body, s.position.norm(), air, a);
    if (!InAir(a)) return a;
    Quat q = s.orientation;
    InTheAir(af, nullptr, nullptr, air, q, true, a);
    return a;
}

namespace {

// The air's share of the rates at x (the position r from the centre, `air`
// the velocity relative to the air, `reference` the held attitude's or
// null): the acceleration of lift and drag, added to `acc`, and the rate at
// which rotational drag damps each component of the angular velocity; the
// evaluation's lift coefficient and forces kept in `e`. Nothing without a
// positive empty mass, an atmosphere, air and airflow.
void AddTheAir(const Motion& m, const Vars& x, double r, const Vec3& air, const Vec3* reference,
               Evaluations& e, Vec3& acc, Vec3& damp) {
    e.cl = 0;
    e.lift = e.drag = Vec3::Zero();
    const double mass = m.airframe.emptyMass;
    if (!(mass > 0) || m.body.atmosphere.kind == AtmosphereKind::None) return;
    Aero a;
    FlowAt(m.body, r, air, a);
    if (!InAir(a)) return;
    // The orientation of x made unit, unless held: then the held one.
    Quat q = reference ? Quat::Identity() : Normalized(OrientationOf(x));
    InTheAir(m.airframe, &m.attitude, reference, air, q, false, a);
    e.cl = a.cl;
    e.lift = a.lift;
    e.drag = a.drag;
    if (!(a.dynamicPressure > 0)) return;
    acc += (a.lift + a.drag) * (1 / mass);
    const double size = m.airframe.size;
    damp = m.airframe.rotDrag * (a.air.density * a.speed * size * size / mass);
}

}  // namespace

void Motion::operator()(const Vars& x, Vars& dx, double) const {
    const Vec3 position(x[0], x[1], x[2]), velocity(x[3], x[4], x[5]);
    const double r = position.norm();
    const double central = body.mu / (r * r * r);
    Vec3 acc = position * -central;
    if (body.j2 != 0) acc += J2Acceleration(j2, position, r, central);
    const Vec3 air = RelativeToTheAir(body, position, velocity);
    Vec3 damp = Vec3::Zero();
    ++evaluations->count;
    const bool held = attitude.mode == Attitude::Mode::Airflow;
    Vec3 reference = Vec3::Zero();
    if (held) {
        const double V = air.norm();
        if (V > 0 && std::isfinite(V)) {
            const Vec3 z0 = air * (1 / V);
            reference = ReferenceNormalTo(Vec3(x[10], x[11], x[12]), z0);
            if (reference.squaredNorm() == 0) {
                reference = StartingReference(attitude, position, air, OrientationOf(x));
            }
        }
    }
    AddTheAir(*this, x, r, air, held ? &reference : nullptr, *evaluations, acc, damp);
    for (int i = 0; i < 3; ++i) {
        dx[i] = x[3 + i];
        dx[3 + i] = acc[i];
    }
    if (held) {
        // The orientation is set after each step, not integrated; the
        // reference moves with the airflow: d(v - W x r)/dt = a - W x v.
        for (int i = 6; i < 10; ++i) dx[i] = 0;
        const Vec3 airRate =
            body.rotationRate == 0 ? acc : Vec3(acc - SurfaceVelocity(body, velocity));
        const Vec3 du = ReferenceRate(attitude, position, air, airRate, reference);
        for (int i = 0; i < 3; ++i) dx[10 + i] = du[i];
        return;
    }
    // dq/dt = q (0, w) / 2, w about the vessel's axes.
    const Vec3 w(x[10], x[11], x[12]);
    const Quat dq = OrientationOf(x) * Quat(0, w[0], w[1], w[2]);
    dx[6] = dq.w() / 2;
    dx[7] = dq.x() / 2;
    dx[8] = dq.y() / 2;
    dx[9] = dq.z() / 2;
    for (int i = 0; i < 3; ++i) dx[10 + i] = -damp[i] * w[i];
}

}  // namespace vhost::flight
