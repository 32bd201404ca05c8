// A vessel's state as an engineer sets it up: geodetic coordinates with a
// velocity relative to the (turning) surface, or the elements of an orbit
// (docs/flight-model.md, "Setting up a state"). Both give the position and
// velocity in the reference frame.
#pragma once

#include "model.h"

namespace vhost::flight {

// A place above the body and a velocity relative to its surface, which is
// the air on a turning body.
struct Geodetic {
    double latitude = 0, longitude = 0;  // rad, in the body's own frame
    double altitude = 0;                 // m above the surface (the radius)
    double speed = 0;                    // m/s relative to the surface
    double flightPathAngle = 0;          // rad above the local horizontal
    double heading = 0;                  // rad, from north towards east
};

// The position and velocity of a geodetic state in the reference frame when
// the body has turned by `bodyTurn` (rad) about +z. North and east are those
// of the longitude's meridian, at a pole too.
void FromGeodetic(const Body& body, const Geodetic& geodetic, double bodyTurn, Vec3& position,
                  Vec3& velocity);

// A Keplerian orbit about the body in the reference frame (not turning).
struct Elements {
    double semiMajorAxis = 0;        // m
    double eccentricity = 0;         // 0 to 1
    double inclination = 0;          // rad: the orbit's normal from +z
    double raan = 0;                 // rad: the ascending node from +x towards +y
    double argumentOfPeriapsis = 0;  // rad: from the ascending node
    double trueAnomaly = 0;          // rad: from the periapsis
};

// The position and velocity on the orbit of the elements at its true
// anomaly: r = p / (1 + e cos nu), v = sqrt(mu / p) (-sin nu, e + cos nu) in
// the orbit's own plane, p = a (1 - e^2), turned by Rz(raan) Rx(i)
// Rz(argument of periapsis).
void FromElements(const Body& body, const Elements& elements, Vec3& position, Vec3& velocity);

}  // namespace vhost::flight
