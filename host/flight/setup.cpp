// Geodetic coordinates and orbital elements to a position and a velocity in
// the reference frame.
#include "setup.h"

#include <cmath>

namespace vhost::flight {

// Forms the local up, north and east axes in the body's own frame, builds the position and the
// relative velocity on them, then turns both by `bodyTurn`. At latitude 0 and longitude 0, up is
// +x, north +z and east +y.
void FromGeodetic(const Body& body, const Geodetic& g, double bodyTurn, Vec3& position,
                  Vec3& velocity) {
    const double sp = std::sin(g.latitude), cp = std::cos(g.latitude);
    const double sl = std::sin(g.longitude), cl = std::cos(g.longitude);
    const Vec3 up(cp * cl, cp * sl, sp);
    const Vec3 north(-sp * cl, -sp * sl, cp);
    const Vec3 east(-sl, cl, 0);
    const double horizontal = g.speed * std::cos(g.flightPathAngle);
    const Vec3 relative = north * (horizontal * std::cos(g.heading)) +
                          east * (horizontal * std::sin(g.heading)) +
                          up * (g.speed * std::sin(g.flightPathAngle));
    // Set before the velocity, which hands this turned position to SurfaceVelocity.
    position = Inertial(up * (body.radius + g.altitude), bodyTurn);
    velocity = Inertial(relative, bodyTurn) + SurfaceVelocity(body, position);
}

void FromElements(const Body& body, const Elements& o, Vec3& position, Vec3& velocity) {
    const double e = o.eccentricity;
    // An e of 1 makes p 0, and v divides by it. With a = 10000 km and e = 0.2, p is 9600 km and r
    // at the periapsis 9600 / 1.2 = 8000 km.
    const double p = o.semiMajorAxis * (1 - e * e);
    const double cn = std::cos(o.trueAnomaly), sn = std::sin(o.trueAnomaly);
    const double r = p / (1 + e * cn);
    const double v = std::sqrt(body.mu / p);
    // In the orbit's plane, x towards the periapsis.
    const Vec3 rp(r * cn, r * sn, 0), vp(-v * sn, v * (e + cn), 0);
    // The rightmost turn acts first: periapsis, then inclination, then node.
    const Eigen::Matrix3d turn = (Eigen::AngleAxisd(o.raan, Vec3::UnitZ()) *
                                  Eigen::AngleAxisd(o.inclination, Vec3::UnitX()) *
                                  Eigen::AngleAxisd(o.argumentOfPeriapsis, Vec3::UnitZ()))
                                     .toRotationMatrix();
    position = turn * rp;
    velocity = turn * vp;
}

}  // namespace vhost::flight
