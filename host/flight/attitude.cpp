// The held attitude: the orientation an ideal controller keeps against the
// airflow, the reference its bank counts from and how that reference moves,
// and the rate at which the held attitude turns.
#include "attitude.h"

#include <cmath>

namespace vhost::flight {

namespace {

// Decides the way back to "up" from exactly "down" (see ReferenceRate).
constexpr double kTieBreak = 0.25;

// A unit vector normal to `a` (unit), as near to `hint` as can be; 0 where
// `hint` is (all but) along `a`.
Vec3 NormalTo(const Vec3& a, const Vec3& hint) {
    const Vec3 n = hint - a * hint.dot(a);
    const double len = n.norm();
    if (len > 1e-9) return n * (1 / len);
    return Vec3::Zero();
}

}  // namespace

Vec3 UpNormalTo(const Vec3& position, const Vec3& z0) {
    const double r = position.norm();
    const Vec3 radial = r > 0 ? Vec3(position * (1 / r)) : Vec3::Zero();
    return radial - z0 * radial.dot(z0);
}

Vec3 StartingReference(const Attitude& att, const Vec3& position, const Vec3& airflow,
                       const Quat& orientation) {
    const double V = airflow.norm();
    if (!(V > 0) || !std::isfinite(V)) return Vec3::Zero();
    const Vec3 z0 = airflow * (1 / V);
    const Vec3 p = UpNormalTo(position, z0);
    const double s = p.norm();
    if (s > 0) return p * (1 / s);
    // Along the vertical: where the orientation's lift is banked from.
    const double cm = std::cos(att.bank), sm = std::sin(att.bank);
    const double ca = std::cos(att.aoa), sa = std::sin(att.aoa);
    const double cb = std::cos(att.sideslip), sb = std::sin(att.sideslip);
    const Vec3 unbanked =
        orientation * Vec3(-sm * cb, cm * ca - sm * sa * sb, cm * sa + sm * ca * sb);
    Vec3 u = NormalTo(z0, unbanked);
    if (u.squaredNorm() == 0) u = NormalTo(z0, orientation * Vec3::UnitY());
    if (u.squaredNorm() == 0) u = NormalTo(z0, orientation * Vec3::UnitZ());
    return u;
}

Vec3 ReferenceNormalTo(const Vec3& reference, const Vec3& z0) {
    const Vec3 n = reference - z0 * reference.dot(z0);
    const double len = n.norm();
    if (!(len > 0)) return Vec3::Zero();
    return n * (1 / len);
}

bool HeldOrientation(const Attitude& att, const Vec3& airflow, const Vec3& reference, Quat* held) {
    const double V = airflow.norm();
    if (!(V > 0) || !std::isfinite(V)) return false;
    const Vec3 z0 = airflow * (1 / V);
    const Vec3 y0 = reference;
    const Vec3 x0 = y0.cross(z0);
    const double cm = std::cos(att.bank), sm = std::sin(att.bank);
    const double ca = std::cos(att.aoa), sa = std::sin(att.aoa);
    const double cb = std::cos(att.sideslip), sb = std::sin(att.sideslip);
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

Vec3 ReferenceRate(const Attitude& att, const Vec3& position, const Vec3& airflow,
                   const Vec3& airflowRate, const Vec3& u) {
    const double V = airflow.norm();
    if (!(V > 0) || !std::isfinite(V)) return Vec3::Zero();
    const Vec3 z0 = airflow * (1 / V);
    const Vec3 dz = (airflowRate - z0 * airflowRate.dot(z0)) * (1 / V);
    const Vec3 p = UpNormalTo(position, z0);
    const double b = std::signbit(std::sin(att.bank)) ? -kTieBreak : kTieBreak;
    const double roll = -kRighting * (z0.dot(p.cross(u)) + b * (p.norm() - p.dot(u)));
    return z0 * -u.dot(dz) + z0.cross(u) * roll;
}

Vec3 HeldRate(const Quat& held, const Vec3& airflow, const Vec3& airflowRate, const Vec3& u,
              const Vec3& du) {
    const double V = airflow.norm();
    if (!(V > 0) || !std::isfinite(V)) return Vec3::Zero();
    const Vec3 z0 = airflow * (1 / V);
    const Vec3 dz = (airflowRate - z0 * airflowRate.dot(z0)) * (1 / V);
    const Vec3 x0 = u.cross(z0);
    // The frame's rate W: dz0/dt = W x z0 and du/dt = W x u.
    const Vec3 w = x0 * -u.dot(dz) + u * x0.dot(dz) - z0 * x0.dot(du);
    return held.conjugate() * w;
}

}  // namespace vhost::flight
