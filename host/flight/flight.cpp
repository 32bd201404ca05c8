#include "flight.h"

#include <boost/numeric/odeint/stepper/controlled_runge_kutta.hpp>
#include <boost/numeric/odeint/stepper/runge_kutta_dopri5.hpp>
#include <cmath>
#include <cstdio>
#include <limits>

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
    // No rotation for a zero quaternion; one that is not finite stays so.
    if (n == 0) return {1, 0, 0, 0};
    if (!std::isfinite(n)) {
        const double nan = std::numeric_limits<double>::quiet_NaN();
        return {nan, nan, nan, nan};
    }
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

namespace {

bool InAir(const Airflow& flow) {
    return flow.air.density > 0 && flow.speed > 0;
}

// The airflow's quantities but the angles, r the distance from the centre.
void FlowAt(const Body& body, double r, const Vec3& velocity, Airflow& f) {
    f.altitude = r - body.radius;
    f.speed = Norm(velocity);
    f.air = AirAt(body.atmosphere, body.SurfaceGravity(), f.altitude);
    if (InAir(f)) f.dynamicPressure = f.air.density * f.speed * f.speed / 2;
}

Airflow FlowOf(const Body& body, const State& s) {
    Airflow f;
    FlowAt(body, Norm(s.position), s.velocity, f);
    return f;
}

// The sideslip of the airflow u (in the vessel frame) of speed V > 0. The
// forces need only cos^2(beta), so the integration leaves it out.
double Sideslip(const Vec3& u, double V) {
    const double sine = u[0] / V;
    return std::asin(sine > 1 ? 1 : (sine < -1 ? -1 : sine));
}

// The forces of an airflow already found, u the airflow in the vessel frame,
// q the orientation.
void AeroForces(const Airframe& af, const Quat& q, const Vec3& u, Aero& a) {
    const double V = a.speed;
    if (af.lift) {
        a.cl = af.lift(a.aoa);
        if (af.onLift) af.onLift(af.liftContext, a.aoa, a.cl);
        if (!std::isfinite(a.cl)) a.cl = 0;
    }
    const double S = af.crossSections[1];
    const double yz2 = u[1] * u[1] + u[2] * u[2];
    const double qyz = a.air.density * yz2 / 2;
    Vec3 lift{0, 0, 0};
    if (af.lift && yz2 > 0) {
        const double yz = std::sqrt(yz2);
        lift = Scale(Vec3{0, u[2] / yz, -u[1] / yz}, qyz * S * a.cl);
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
    const Vec3 drag = Scale(u, -(a.dynamicPressure * area + induced) / V);
    a.lift = RotateToReference(q, lift);
    a.drag = RotateToReference(q, drag);
}

// The aerodynamics at a position (r from the centre), velocity and
// orientation q, into `a` (zeroed by the caller). With an attitude held
// against the airflow, where there is air, q becomes the held orientation.
void Evaluate(const Body& body, const Airframe& af, const Attitude* attitude, const Vec3& position,
              double r, const Vec3& velocity, Quat& q, bool sideslip, Aero& a,
              bool continuing = false) {
    FlowAt(body, r, velocity, a);
    if (!InAir(a)) return;
    if (attitude && attitude->mode == Attitude::Mode::Airflow) {
        const Quat current = q;
        HeldOrientation(*attitude, position, velocity, current, &q, continuing);
    }
    const Vec3 u = RotateToVessel(q, velocity);
    a.aoa = std::atan2(-u[1], u[2]);
    if (sideslip) a.sideslip = Sideslip(u, a.speed);
    AeroForces(af, q, u, a);
}

// The rotation matrix (columns: the vessel's axes in the reference frame) as
// a unit quaternion.
Quat FromAxes(const Vec3& X, const Vec3& Y, const Vec3& Z) {
    const double m00 = X[0], m10 = X[1], m20 = X[2];
    const double m01 = Y[0], m11 = Y[1], m21 = Y[2];
    const double m02 = Z[0], m12 = Z[1], m22 = Z[2];
    const double trace = m00 + m11 + m22;
    Quat q;
    if (trace > 0) {
        const double s = 2 * std::sqrt(trace + 1);
        q = {s / 4, (m21 - m12) / s, (m02 - m20) / s, (m10 - m01) / s};
    } else if (m00 > m11 && m00 > m22) {
        const double s = 2 * std::sqrt(1 + m00 - m11 - m22);
        q = {(m21 - m12) / s, s / 4, (m01 + m10) / s, (m02 + m20) / s};
    } else if (m11 > m22) {
        const double s = 2 * std::sqrt(1 + m11 - m00 - m22);
        q = {(m02 - m20) / s, (m01 + m10) / s, s / 4, (m12 + m21) / s};
    } else {
        const double s = 2 * std::sqrt(1 + m22 - m00 - m11);
        q = {(m10 - m01) / s, (m02 + m20) / s, (m12 + m21) / s, s / 4};
    }
    if (q[0] < 0) q = {-q[0], -q[1], -q[2], -q[3]};
    return Normalized(q);
}

// Within this sine of the angle between the flight path and the vertical
// (5 degrees) a held attitude's "up" leans on the current attitude's.
constexpr double kVerticalBand = 0.08715574274765817;

// A unit vector normal to `a` (unit), as near to `hint` as can be.
Vec3 NormalTo(const Vec3& a, const Vec3& hint) {
    const Vec3 n = Add(hint, Scale(a, -Dot(hint, a)));
    const double len = Norm(n);
    if (len > 1e-9) return Scale(n, 1 / len);
    return {};
}

}  // namespace

bool HeldOrientation(const Attitude& att, const Vec3& position, const Vec3& velocity,
                     const Quat& current, Quat* held, bool continuing) {
    const double V = Norm(velocity);
    if (!(V > 0) || !std::isfinite(V)) return false;
    const Vec3 z0 = Scale(velocity, 1 / V);
    const double cm = std::cos(att.bank), sm = std::sin(att.bank);
    const double ca = std::cos(att.aoa), sa = std::sin(att.aoa);
    const double cb = std::cos(att.sideslip), sb = std::sin(att.sideslip);
    // "Up" normal to the airflow: the radial direction's part normal to it,
    // of length s, the sine of the angle between the flight path and the
    // vertical. Near the vertical that part turns fast and vanishes, so
    // within kVerticalBand the current attitude's own unbanked up (where the
    // banked lift direction comes from) is blended in, fully at the vertical;
    // and a vessel that has held its attitude keeps counting from the side
    // where its unbanked up lies, so that one flying through the vertical
    // does not roll over (as in a loop) and the held attitude turns smoothly.
    // The current unbanked up. p is normal to the airflow, so the side of p
    // is told by the up itself; its part normal to the airflow is needed only
    // within the band.
    const Vec3 up =
        RotateToReference(current, {-sm * cb, cm * ca - sm * sa * sb, cm * sa + sm * ca * sb});
    const double r = Norm(position);
    const Vec3 radial = r > 0 ? Scale(position, 1 / r) : Vec3{};
    Vec3 p = Add(radial, Scale(z0, -Dot(radial, z0)));
    const double s = Norm(p);
    if (continuing && Dot(p, up) < 0) p = Scale(p, -1);
    Vec3 y0 =
        s >= kVerticalBand
            ? Scale(p, 1 / s)
            : NormalTo(z0, Add(p, Scale(NormalTo(z0, up), (kVerticalBand - s) / kVerticalBand)));
    if (Dot(y0, y0) == 0) y0 = NormalTo(z0, RotateToReference(current, {0, 1, 0}));
    if (Dot(y0, y0) == 0) y0 = NormalTo(z0, RotateToReference(current, {0, 0, 1}));
    const Vec3 x0 = Cross(y0, z0);
    const Vec3 y1 = Add(Scale(y0, cm), Scale(x0, sm));
    const Vec3 x1 = Add(Scale(x0, cm), Scale(y0, -sm));
    // The vessel's axes: the airflow u = (sb, -cb sa, cb ca), the lift's
    // direction l = (0, ca, sa) and m = l x u = (cb, sa sb, -ca sb) of the
    // vessel frame go to z0, y1 and x1.
    const Vec3 X = Add(Scale(x1, cb), Scale(z0, sb));
    const Vec3 Y = Add(Add(Scale(x1, sa * sb), Scale(y1, ca)), Scale(z0, -cb * sa));
    const Vec3 Z = Add(Add(Scale(x1, -ca * sb), Scale(y1, sa)), Scale(z0, cb * ca));
    *held = FromAxes(X, Y, Z);
    return true;
}

Airflow AirflowOf(const Body& body, const State& s) {
    Airflow f = FlowOf(body, s);
    if (f.speed > 0 && std::isfinite(f.speed)) {
        const Vec3 u = RotateToVessel(s.orientation, s.velocity);
        f.aoa = std::atan2(-u[1], u[2]);
        f.sideslip = Sideslip(u, f.speed);
    }
    return f;
}

Aero AeroOf(const Body& body, const Airframe& af, const State& s) {
    Aero a;
    Quat q = s.orientation;
    Evaluate(body, af, nullptr, s.position, Norm(s.position), s.velocity, q, true, a);
    return a;
}

namespace {

std::string Number(double x) {
    char b[32];
    std::snprintf(b, sizeof b, "%.6g", x);
    return b;
}

std::string Vector(const Vec3& v) {
    // Appended piece by piece: GCC 12 warns falsely of "text" + string here.
    std::string s = "(";
    s += Number(v[0]);
    s += ", ";
    s += Number(v[1]);
    s += ", ";
    s += Number(v[2]);
    s += ")";
    return s;
}

bool Finite(const Vec3& v) {
    return std::isfinite(v[0]) && std::isfinite(v[1]) && std::isfinite(v[2]);
}

Fault Refusal(const char* quantity, std::string what) {
    Fault f;
    f.quantity = quantity;
    f.what = std::move(what);
    return f;
}

}  // namespace

namespace {

// Whether a state passes CheckState, by the quick way alone: squares that
// are below their bounds are finite, and so are the components they sum;
// a quaternion whose square is finite has finite components. False says
// only that CheckState must look closer.
bool Flyable(const State& s) {
    const Quat& q = s.orientation;
    return Dot(s.position, s.position) < kMaxDistance * kMaxDistance &&
           Dot(s.velocity, s.velocity) < kSpeedOfLight * kSpeedOfLight &&
           Dot(s.angularVelocity, s.angularVelocity) <= kMaxRate * kMaxRate &&
           std::isfinite(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3]);
}

}  // namespace

Fault CheckState(const State& s) {
    if (!Finite(s.position)) {
        return Refusal("position", "position " + Vector(s.position) + " is not finite");
    }
    if (!Finite(s.velocity)) {
        return Refusal("velocity", "velocity " + Vector(s.velocity) + " is not finite");
    }
    const Quat& q = s.orientation;
    if (!std::isfinite(q[0]) || !std::isfinite(q[1]) || !std::isfinite(q[2]) ||
        !std::isfinite(q[3])) {
        return Refusal("orientation", "orientation is not finite");
    }
    if (!Finite(s.angularVelocity)) {
        return Refusal("angular velocity",
                       "angular velocity " + Vector(s.angularVelocity) + " is not finite");
    }
    // The squares first, which are quick; the lengths for a message by
    // hypot, which does not overflow on the way.
    const double r2 = Dot(s.position, s.position), v2 = Dot(s.velocity, s.velocity);
    const double w2 = Dot(s.angularVelocity, s.angularVelocity);
    if (r2 < kMaxDistance * kMaxDistance && v2 < kSpeedOfLight * kSpeedOfLight &&
        w2 <= kMaxRate * kMaxRate) {
        return {};
    }
    const double r = std::hypot(s.position[0], s.position[1], s.position[2]);
    const double v = std::hypot(s.velocity[0], s.velocity[1], s.velocity[2]);
    const double w = std::hypot(s.angularVelocity[0], s.angularVelocity[1], s.angularVelocity[2]);
    if (!(r < kMaxDistance)) {
        return Refusal("distance", "distance from the centre " + Number(r) +
                                       " m passes one light-year (" + Number(kMaxDistance) + " m)");
    }
    if (!(v < kSpeedOfLight)) {
        return Refusal("speed", "speed " + Number(v) + " m/s is not below the speed of light (" +
                                    Number(kSpeedOfLight) + " m/s)");
    }
    if (!(w <= kMaxRate)) {
        return Refusal(
            "rate", "rate of turn " + Number(w) + " rad/s passes " + Number(kMaxRate) + " rad/s");
    }
    return {};
}

Fault CheckBody(const Body& b) {
    const double escape = std::sqrt(2.0) * std::sqrt(b.mu / b.radius);
    if (!(escape < kSpeedOfLight)) {
        return Refusal("mu", "an escape speed of " + Number(escape) +
                                 " m/s at the surface is not below the speed of light (" +
                                 Number(kSpeedOfLight) + " m/s)");
    }
    if (!(b.radius < kMaxDistance)) {
        return Refusal("radius", "radius " + Number(b.radius) + " m passes one light-year (" +
                                     Number(kMaxDistance) + " m)");
    }
    if (b.atmosphere.kind == AtmosphereKind::Exponential && !(b.atmosphere.rho0 <= kMaxDensity)) {
        return Refusal("rho0", "surface density " + Number(b.atmosphere.rho0) + " kg/m^3 passes " +
                                   Number(kMaxDensity) + " kg/m^3");
    }
    return {};
}

namespace {

// What the evaluations of one Advance call leave behind.
struct Tally {
    long evaluations = 0;
    bool holding = false;  // the orientation being a held attitude's
    // Of the last evaluation.
    double cl = 0;
    Vec3 lift{}, drag{};
};

struct System {
    const Body& body;
    const Airframe& airframe;
    const Attitude& attitude;
    Tally* tally;

    void operator()(const Vars& x, Vars& dx, double) const {
        const Vec3 position{x[0], x[1], x[2]}, velocity{x[3], x[4], x[5]};
        const double r = Norm(position);
        Vec3 acc = Scale(position, -body.mu / (r * r * r));
        Vec3 damp{0, 0, 0};
        const double m = airframe.emptyMass;
        ++tally->evaluations;
        tally->cl = 0;
        tally->lift = tally->drag = {0, 0, 0};
        if (m > 0 && body.atmosphere.kind != AtmosphereKind::None) {
            Aero a;
            Quat q = Normalized({x[6], x[7], x[8], x[9]});
            Evaluate(body, airframe, &attitude, position, r, velocity, q, false, a, tally->holding);
            tally->cl = a.cl;
            tally->lift = a.lift;
            tally->drag = a.drag;
            if (a.dynamicPressure > 0) {
                acc = Add(acc, Scale(Add(a.lift, a.drag), 1 / m));
                const double k = a.air.density * a.speed * airframe.size * airframe.size / m;
                damp = Scale(airframe.rotDrag, k);
            }
        }
        dx[0] = x[3];
        dx[1] = x[4];
        dx[2] = x[5];
        dx[3] = acc[0];
        dx[4] = acc[1];
        dx[5] = acc[2];
        if (attitude.mode == Attitude::Mode::Airflow) {
            // Held: the orientation is set after each step, not integrated.
            for (int i = 6; i < 13; ++i) dx[i] = 0;
            return;
        }
        const Vec3 w{x[10], x[11], x[12]};
        const Quat dq = Multiply({x[6], x[7], x[8], x[9]}, {0, w[0], w[1], w[2]});
        for (int i = 0; i < 4; ++i) dx[6 + i] = dq[i] / 2;
        for (int i = 0; i < 3; ++i) dx[10 + i] = -damp[i] * w[i];
    }
};

// Each step's error against its tolerance, the worst of the 13 variables; an
// estimate that is not finite fails the step.
struct ErrorCheck {
    double absolute, relative;

    template <class Algebra, class X, class D, class E, class T>
    double error(Algebra&, const X& x, const D& dxdt, E& err, T dt) const {
        const double failed = std::numeric_limits<double>::infinity();
        double worst = 0;
        for (std::size_t i = 0; i < err.size(); ++i) {
            const double tolerance =
                absolute + relative * (std::fabs(x[i]) + std::fabs(dt) * std::fabs(dxdt[i]));
            const double e = std::fabs(err[i]) / tolerance;
            // An estimate that is not finite, or a step so long that its
            // tolerance is not, fails the step.
            if (std::isnan(e) || !std::isfinite(tolerance)) return failed;
            if (e > worst) worst = e;
        }
        return worst;
    }
};

namespace odeint = boost::numeric::odeint;
using Dopri5 = odeint::runge_kutta_dopri5<Vars>;
using Controlled = odeint::controlled_runge_kutta<Dopri5, ErrorCheck>;

bool AllFinite(const Vars& x) {
    for (double v : x) {
        if (!std::isfinite(v)) return false;
    }
    return true;
}

// The rate, about the vessel's axes, that turns a into b in time h.
Vec3 RateBetween(const Quat& a, const Quat& b, double h) {
    Quat d = Multiply(Conjugate(a), b);
    if (d[0] < 0) d = {-d[0], -d[1], -d[2], -d[3]};
    const Vec3 axis{d[1], d[2], d[3]};
    const double s = Norm(axis);
    if (!(s > 0)) return {0, 0, 0};
    return Scale(axis, 2 * std::atan2(s, d[0]) / (s * h));
}

void SetOrientation(Vars& x, const Quat& q) {
    x[6] = q[0];
    x[7] = q[1];
    x[8] = q[2];
    x[9] = q[3];
}

// The held attitude where there is air after a step from `from` to `to` of
// length h: the orientation set, the angular velocity the rate between the
// two held attitudes (0 where either is in vacuum).
// `holding` says whether `from`'s orientation is itself held, and becomes
// whether `to`'s is.
void Hold(const Body& body, const Attitude& att, const Vars& from, Vars& to, double h,
          bool& holding) {
    const State a = Unpack(from, false), b = Unpack(to, false);
    Quat qa, qb;
    const bool heldA = InAir(FlowOf(body, a)) &&
                       HeldOrientation(att, a.position, a.velocity, a.orientation, &qa, holding);
    const bool heldB = InAir(FlowOf(body, b)) &&
                       HeldOrientation(att, b.position, b.velocity, b.orientation, &qb, holding);
    Vec3 w{0, 0, 0};
    if (heldB) {
        SetOrientation(to, qb);
        holding = true;
        if (heldA) w = RateBetween(qa, qb, h);
    }
    to[10] = w[0];
    to[11] = w[1];
    to[12] = w[2];
}

}  // namespace

Outcome Advance(const Body& body, const Airframe& airframe, State& state, double dt,
                const Integration& integration, const Attitude& attitude) {
    Outcome out;
    if (state.landed || !(dt > 0)) return out;
    auto refuse = [&](Fault f, double time) {
        f.time = time;
        out.result = Outcome::Result::Refused;
        out.fault = std::move(f);
        return out;
    };
    if (!Flyable(state)) {
        if (Fault f = CheckState(state); *f.quantity) return refuse(std::move(f), 0);
    }
    if (!(Altitude(body, state.position) > 0)) {
        const Surface where = SurfaceOf(state.position, state.orientation);
        out.result = Outcome::Result::TouchedDown;
        out.touchdown = {0, where.longitude, where.latitude, Norm(state.velocity), 0};
        state.velocity = {0, 0, 0};
        state.angularVelocity = {0, 0, 0};
        state.landed = true;
        return out;
    }
    const bool held = attitude.mode == Attitude::Mode::Airflow;
    const double longest = dt / (integration.minSteps > 1 ? integration.minSteps : 1);
    // Shorter steps than this the time itself can barely resolve; and no
    // flight asks for steps under a microsecond when the tolerances can be met.
    const double shortest = std::min(dt * 1e-13, 1e-6);
    Tally tally;
    tally.holding = state.holding;
    const System system{body, airframe, attitude, &tally};
    Controlled stepper(ErrorCheck{integration.absolute, integration.relative});
    Vars x = Pack(state), dxdt{}, next{}, dnext{};
    system(x, dxdt, 0);
    double t = 0;
    double h = state.step > 0 && std::isfinite(state.step) ? state.step : longest;
    for (long tries = 0;; ++tries) {
        if (tries >= kMaxSteps) {
            return refuse(
                Refusal("step count", "the tolerances need more than " + std::to_string(kMaxSteps) +
                                          " integration steps within " + Number(dt) +
                                          " s (the last " + Number(h) + " s long)"),
                t);
        }
        const double remaining = dt - t;
        double step = std::min(h, longest);
        const bool last = step >= remaining;
        if (last) step = remaining;
        double tried = step, when = t;
        if (stepper.try_step(system, x, dxdt, when, next, dnext, tried) == odeint::fail) {
            ++out.rejected;
            h = tried;
            if (!(h >= shortest)) {
                return refuse(Refusal("step size", "the step size fell to " + Number(h) +
                                                       " s: the tolerances cannot be met"),
                              t);
            }
            continue;
        }
        ++out.steps;
        // The controller's next step; a step cut short by the end of the
        // interval does not shrink it.
        h = step < std::min(h, longest) ? std::max(tried, h) : tried;
        const double end = last ? dt : t + step;
        State s = Unpack(next, false);
        if (!Flyable(s)) {
            if (!AllFinite(next)) s.orientation = {next[6], next[7], next[8], next[9]};
            if (Fault f = CheckState(s); *f.quantity) return refuse(std::move(f), end);
        }
        if (!(Altitude(body, s.position) > 0)) {
            // Touchdown within this step: bisect on the dense output for the
            // moment the altitude reaches 0.
            double lo = 0, hi = 1;
            Vars at = next, y;
            for (int i = 0; i < 60 && hi - lo > 1e-12; ++i) {
                const double mid = (lo + hi) / 2;
                stepper.stepper().calc_state(t + mid * step, y, x, dxdt, t, next, dnext, t + step);
                if (Altitude(body, Unpack(y, false).position) > 0) {
                    lo = mid;
                } else {
                    hi = mid;
                    at = y;
                }
            }
            if (held) Hold(body, attitude, x, at, hi * step, tally.holding);
            const State a = Unpack(at, false);
            const double r = Norm(a.position);
            const Vec3 radial = Scale(a.position, 1 / r);
            const Surface where = SurfaceOf(a.position, a.orientation);
            out.result = Outcome::Result::TouchedDown;
            out.touchdown = {t + hi * step, where.longitude, where.latitude, Norm(a.velocity),
                             -Dot(a.velocity, radial)};
            out.evaluations = tally.evaluations;
            state.position = Scale(radial, body.radius);
            state.velocity = {0, 0, 0};
            state.orientation = a.orientation;
            state.angularVelocity = {0, 0, 0};
            state.landed = true;
            state.step = h;
            return out;
        }
        if (held) {
            Hold(body, attitude, x, next, step, tally.holding);
            x = Pack(Unpack(next, false));  // the quaternion renormalised
        } else {
            x = Pack(s);  // the quaternion renormalised
        }
        dxdt = dnext;
        t = end;
        if (last) break;
    }
    out.evaluations = tally.evaluations;
    out.cl = tally.cl;
    out.lift = tally.lift;
    out.drag = tally.drag;
    state = Unpack(x, false);
    state.step = h;
    state.holding = tally.holding;
    return out;
}

}  // namespace vhost::flight
