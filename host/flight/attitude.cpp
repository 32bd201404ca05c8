// The held attitude: the orientation an ideal controller keeps against the
// airflow, and the rate at which it turns over each integration step.
#include "attitude.h"

#include <cmath>

#include "forces.h"

namespace vhost::flight {

namespace {

// Within this sine of the angle between the flight path and the vertical
// (5 degrees) a held attitude's "up" leans on the current attitude's.
constexpr double kVerticalBand = 0.08715574274765817;

// A unit vector normal to `a` (unit), as near to `hint` as can be; 0 where
// `hint` is (all but) along `a`.
Vec3 NormalTo(const Vec3& a, const Vec3& hint) {
    const Vec3 n = hint - a * hint.dot(a);
    const double len = n.norm();
    if (len > 1e-9) return n * (1 / len);
    return Vec3::Zero();
}

// "Up" normal to the airflow z0 (unit), for the current orientation's
// unbanked up `up`: the radial direction's part normal to the airflow, of
// length s, the sine of the angle between the flight path and the vertical.
// Near the vertical that part turns fast and vanishes, so within
// kVerticalBand the current unbanked up is blended in, fully at the
// vertical; and a vessel that has held its attitude keeps counting from the
// side where its unbanked up lies, so that one flying through the vertical
// does not roll over (as in a loop) and the held attitude turns smoothly.
// The radial part is normal to the airflow, so its side is told by the
// unbanked up itself; the up's part normal to the airflow is needed only
// within the band.
Vec3 UpOf(const Vec3& position, const Vec3& z0, const Vec3& up, const Quat& current,
          bool continuing) {
    const double r = position.norm();
    const Vec3 radial = r > 0 ? Vec3(position * (1 / r)) : Vec3::Zero();
    Vec3 p = radial - z0 * radial.dot(z0);
    const double s = p.norm();
    if (continuing && p.dot(up) < 0) p = -p;
    Vec3 y0 = s >= kVerticalBand
                  ? Vec3(p * (1 / s))
                  : NormalTo(z0, p + NormalTo(z0, up) * ((kVerticalBand - s) / kVerticalBand));
    if (y0.squaredNorm() == 0) y0 = NormalTo(z0, current * Vec3::UnitY());
    if (y0.squaredNorm() == 0) y0 = NormalTo(z0, current * Vec3::UnitZ());
    return y0;
}

// The rate, about the vessel's axes, that turns a into b in time h.
Vec3 RateBetween(const Quat& a, const Quat& b, double h) {
    const Eigen::AngleAxisd turn(a.conjugate() * b);
    return turn.axis() * (turn.angle() / h);
}

}  // namespace

bool HeldOrientation(const Attitude& att, const Vec3& position, const Vec3& velocity,
                     const Quat& current, Quat* held, bool continuing) {
    const double V = velocity.norm();
    if (!(V > 0) || !std::isfinite(V)) return false;
    const Vec3 z0 = velocity * (1 / V);
    const double cm = std::cos(att.bank), sm = std::sin(att.bank);
    const double ca = std::cos(att.aoa), sa = std::sin(att.aoa);
    const double cb = std::cos(att.sideslip), sb = std::sin(att.sideslip);
    // The current unbanked up: where the current orientation's lift is
    // banked from.
    const Vec3 up = current * Vec3(-sm * cb, cm * ca - sm * sa * sb, cm * sa + sm * ca * sb);
    const Vec3 y0 = UpOf(position, z0, up, current, continuing);
    const Vec3 x0 = y0.cross(z0);
    const Vec3 y1 = y0 * cm + x0 * sm;
    const Vec3 x1 = x0 * cm - y0 * sm;
    // The vessel's axes: the airflow u = (sb, -cb sa, cb ca), the lift's
    // direction l = (0, ca, sa) and m = l x u = (cb, sa sb, -ca sb) of the
    // vessel frame go to z0, y1 and x1.
    const Vec3 X = x1 * cb + z0 * sb;
    const Vec3 Y = x1 * (sa * sb) + y1 * ca - z0 * (cb * sa);
    const Vec3 Z = x1 * (-ca * sb) + y1 * sa + z0 * (cb * ca);
    *held = FromAxes(X, Y, Z);
    return true;
}

void HoldOverStep(const Body& body, const Attitude& att, const Vars& from, Vars& to, double h,
                  bool& holding) {
    const State a = Unpack(from), b = Unpack(to);
    Quat qa = Quat::Identity(), qb = Quat::Identity();
    const bool heldA = InAir(FlowOf(body, a)) &&
                       HeldOrientation(att, a.position, a.velocity, a.orientation, &qa, holding);
    const bool heldB = InAir(FlowOf(body, b)) &&
                       HeldOrientation(att, b.position, b.velocity, b.orientation, &qb, holding);
    Vec3 w = Vec3::Zero();
    if (heldB) {
        SetOrientation(to, qb);
        holding = true;
        if (heldA) w = RateBetween(qa, qb, h);
    }
    to[10] = w[0];
    to[11] = w[1];
    to[12] = w[2];
}

}  // namespace vhost::flight
