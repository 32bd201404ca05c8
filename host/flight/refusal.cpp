// The checks of a state and a body against the flight model's bounds, and the
// words of every refusal.
#include "refusal.h"

#include <cmath>
#include <cstdio>

namespace vhost::flight {

namespace {

// Six significant digits keep the longest result, such as -1.23457e-308, well within the buffer.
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

// The pointer is stored, not the text, so callers pass string literals. The quantity must not be
// empty, since a Fault counts as one when its first character is not null. The time is filled in
// later by Refused in integration.cpp.
Fault Refusal(const char* quantity, std::string what) {
    Fault f;
    f.quantity = quantity;
    f.what = std::move(what);
    return f;
}

// The first component of the state that is not finite.
Fault NotFinite(const State& s) {
    if (!s.position.allFinite()) {
        return Refusal("position", "position " + Vector(s.position) + " is not finite");
    }
    if (!s.velocity.allFinite()) {
        return Refusal("velocity", "velocity " + Vector(s.velocity) + " is not finite");
    }
    // The held attitude's reference is a part of the orientation.
    if (!s.orientation.coeffs().allFinite() || !s.reference.allFinite()) {
        return Refusal("orientation", "orientation is not finite");
    }
    if (!s.angularVelocity.allFinite()) {
        return Refusal("angular velocity",
                       "angular velocity " + Vector(s.angularVelocity) + " is not finite");
    }
    return {};
}

}  // namespace

// The quick test for each step, without square roots. A comparison with NaN is false, so a NaN
// fails, and so does a component whose square overflows to infinity. The reference is not looked
// at here. The distance and speed limits are themselves refused, while the rate limit is allowed.
bool Flyable(const State& s) {
    return s.position.squaredNorm() < kMaxDistance * kMaxDistance &&
           s.velocity.squaredNorm() < kSpeedOfLight * kSpeedOfLight &&
           s.angularVelocity.squaredNorm() <= kMaxRate * kMaxRate &&
           std::isfinite(s.orientation.squaredNorm());
}

// Components that are not finite are reported first, so the lengths below are compared for finite
// vectors only. Near a limit, rounding may let a state pass here that Flyable turned down, so
// callers go by the returned Fault and not by Flyable alone.
Fault CheckState(const State& s) {
    if (Fault f = NotFinite(s); *f.quantity) return f;
    if (Flyable(s)) return {};
    // The lengths for a message by hypot, which does not overflow on the way.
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

// The checks run in order and the first that fails names the quantity. Each is written as a
// negated comparison, so that a NaN is refused too: a negative mu over a positive radius, for
// example, makes the square root NaN.
Fault CheckBody(const Body& b) {
    // The root of 2 is taken apart so that doubling mu / radius cannot overflow. The default body
    // gives about 1.41421 * 7909.8 = 11186 m/s.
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
    // The rate is negative for a body that turns westwards, and only its size matters. This is the
    // speed at the equator, where the surface moves fastest.
    const double surface = std::fabs(b.rotationRate) * b.radius;
    if (!(surface < kSpeedOfLight)) {
        return Refusal("rotation_period", "the surface would turn at " + Number(surface) +
                                              " m/s, not below the speed of light (" +
                                              Number(kSpeedOfLight) + " m/s)");
    }
    // Gravity at the surface points inwards at the poles (1 - 3 J2 of the
    // central term) and at the equator (1 + 3/2 J2).
    if (!(b.j2 > -2.0 / 3 && b.j2 < 1.0 / 3)) {
        // Both bounds are excluded because gravity vanishes there: J2 = 1/3 leaves 1 - 1 = 0 at
        // the poles, and J2 = -2/3 leaves 1 - 1 = 0 at the equator.
        return Refusal("j2", "a J2 of " + Number(b.j2) +
                                 " turns the gravity at the surface outwards (J2 must lie "
                                 "between -2/3 and 1/3)");
    }
    // The surface density is checked for the exponential kind only. The limit itself is allowed.
    if (b.atmosphere.kind == AtmosphereKind::Exponential && !(b.atmosphere.rho0 <= kMaxDensity)) {
        return Refusal("rho0", "surface density " + Number(b.atmosphere.rho0) + " kg/m^3 passes " +
                                   Number(kMaxDensity) + " kg/m^3");
    }
    return {};
}

// Fly counts every try against the limit, rejected ones included, so it can be reached with far
// fewer accepted steps.
Fault TooManySteps(long limit, double dt, double h) {
    return Refusal("step count", "the tolerances need more than " + std::to_string(limit) +
                                     " integration steps within " + Number(dt) + " s (the last " +
                                     Number(h) + " s long)");
}

// Fly also ends here when the step size is NaN, which the message then shows as it is.
Fault StepTooShort(double h) {
    return Refusal("step size",
                   "the step size fell to " + Number(h) + " s: the tolerances cannot be met");
}

}  // namespace vhost::flight
