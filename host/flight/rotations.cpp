// Quaternions to and from the status record's angles and a rotation's axes,
// and the surface coordinates beneath a position.
#include "rotations.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace vhost::flight {

namespace {

constexpr double kPi = 3.14159265358979323846;

}  // namespace

Quat Normalized(const Quat& q) {
    const double n = q.norm();
    if (n == 0) return Quat::Identity();
    if (!std::isfinite(n)) {
        return Quat(Eigen::Vector4d::Constant(std::numeric_limits<double>::quiet_NaN()));
    }
    return Quat(q.coeffs() / n);
}

Quat FromAngles(const Vec3& a) {
    // Each turn's quaternion written out, so that a zero component is +0.
    const Quat qx(std::cos(a[0] / 2), std::sin(a[0] / 2), 0, 0);
    const Quat qy(std::cos(a[1] / 2), 0, std::sin(a[1] / 2), 0);
    const Quat qz(std::cos(a[2] / 2), 0, 0, std::sin(a[2] / 2));
    return Normalized(qx * qy * qz);
}

Vec3 ToAngles(const Quat& q) {
    // The entries that Rx * Ry * Rz makes simple: m02 = sin(ay),
    // m12 = -sin(ax) cos(ay), m22 = cos(ax) cos(ay), m01 = -cos(ay) sin(az),
    // m00 = cos(ay) cos(az).
    const Eigen::Matrix3d m = q.toRotationMatrix();
    const double m02 = std::clamp(m(0, 2), -1.0, 1.0);
    if (std::fabs(m02) < 1 - 1e-12) {
        return {std::atan2(-m(1, 2), m(2, 2)), std::asin(m02), std::atan2(-m(0, 1), m(0, 0))};
    }
    // Gimbal lock: only ax + az (or ax - az) is defined; put it all in ax.
    return {std::atan2(m(1, 0), m(1, 1)), m02 > 0 ? kPi / 2 : -kPi / 2, 0.0};
}

Quat FromAxes(const Vec3& x, const Vec3& y, const Vec3& z) {
    Eigen::Matrix3d m;
    m << x, y, z;
    Quat q(m);
    if (q.w() < 0) q.coeffs() = -q.coeffs();
    return Normalized(q);
}

Surface SurfaceOf(const Vec3& p, const Quat& q, double bodyTurn) {
    Surface s;
    s.longitude = std::atan2(p[1], p[0]);
    s.latitude = std::atan2(p[2], std::hypot(p[0], p[1]));
    const double so = std::sin(s.longitude), co = std::cos(s.longitude);
    const double sa = std::sin(s.latitude), ca = std::cos(s.latitude);
    const Vec3 north(-sa * co, -sa * so, ca);
    const Vec3 east(-so, co, 0);
    const Vec3 forward = q * Vec3::UnitZ();
    double h = std::atan2(forward.dot(east), forward.dot(north));
    if (h < 0) h += 2 * kPi;
    s.heading = h;
    // North and east turn with the body, so the heading is the same in its
    // frame; the longitude is counted from where its meridian 0 now lies.
    if (bodyTurn != 0) s.longitude = std::remainder(s.longitude - bodyTurn, 2 * kPi);
    return s;
}

Vec3 BodyFixed(const Vec3& p, double bodyTurn) {
    return Inertial(p, -bodyTurn);
}

Vec3 Inertial(const Vec3& p, double bodyTurn) {
    if (bodyTurn == 0) return p;
    const double c = std::cos(bodyTurn), s = std::sin(bodyTurn);
    return Vec3(c * p[0] - s * p[1], s * p[0] + c * p[1], p[2]);
}

}  // namespace vhost::flight
