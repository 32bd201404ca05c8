// Numeric helpers that the host and its tools share: the one test of
// finiteness and the host's own degree-to-radian factor.
#pragma once

#include <cmath>
#include <numbers>

#include "oapi.h"

namespace vhost {

// The host's conversion from degrees to radians: pi/180 to the full precision
// of a double (0.017453292519943295). A module may convert its own angles with
// a constant of its own; the host and its tools never depend on it.
inline constexpr double kRadiansPerDegree = std::numbers::pi / 180;

inline bool Finite(double x) {
    return std::isfinite(x);
}

inline bool Finite(const VECTOR3& v) {
    return Finite(v.x) && Finite(v.y) && Finite(v.z);
}

}  // namespace vhost
