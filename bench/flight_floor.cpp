/*
 * Advances a fleet of vessels one host step at a time with an adaptive Dormand-Prince integrator.
 * Fly gathers each vessel's thirteen values from the fleet's arrays into a local vector, Advance
 * takes as many error-controlled steps as are needed to cover dt, and the result is scattered back
 * only if the vessel neither failed nor landed. The integrator's step size persists per vessel
 * between calls, so each flight depends on the calls before it. Results are compared bit for bit
 * with the host's, so even the order of floating-point operations matters.
 */
#include "flight_floor.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace floorkernel {

namespace {

// Three for position, three for velocity, four for the quaternion and three for angular velocity,
// in the order of the pointer table in Fly.
constexpr int kVars = 13;
using Vars = flight::Vars;

// The quaternion of x made unit, as the flight model makes it after each step.
void Renormalise(Vars& x) {
    flight::SetOrientation(x, flight::Normalized(flight::OrientationOf(x)));
}

// An altitude of exactly zero counts as touched down, and so does a NaN, since the comparison is
// then false.
bool AboveTheSurface(const flight::Body& body, const Vars& x) {
    return flight::Altitude(body, flight::Vec3(x[0], x[1], x[2])) > 0;
}

// The Dormand-Prince 5(4) tableau.
constexpr double b21 = 1.0 / 5;
constexpr double b31 = 3.0 / 40, b32 = 9.0 / 40;
constexpr double b41 = 44.0 / 45, b42 = -56.0 / 15, b43 = 32.0 / 9;
constexpr double b51 = 19372.0 / 6561, b52 = -25360.0 / 2187, b53 = 64448.0 / 6561,
                 b54 = -212.0 / 729;
constexpr double b61 = 9017.0 / 3168, b62 = -355.0 / 33, b63 = 46732.0 / 5247, b64 = 49.0 / 176,
                 b65 = -5103.0 / 18656;
constexpr double c1 = 35.0 / 384, c3 = 500.0 / 1113, c4 = 125.0 / 192, c5 = -2187.0 / 6784,
                 c6 = 11.0 / 84;
// Fifth-order weights minus the fourth-order ones, so that the error comes straight from the
// stages without forming a second solution. The second stage has weight zero in both and is left
// out.
constexpr double dc1 = c1 - 5179.0 / 57600, dc3 = c3 - 7571.0 / 16695, dc4 = c4 - 393.0 / 640,
                 dc5 = c5 - -92097.0 / 339200, dc6 = c6 - 187.0 / 2100, dc7 = -1.0 / 40;

// One Dormand-Prince step of length h from x (derivative dxdt): the new
// state, its derivative (first same as last) and the error estimate, f being
// the flight model's equations of motion. No two of the arrays overlap.
inline void Step(const flight::Motion& f, const Vars& xs, const Vars& dxdts, double h, Vars& outs,
                 Vars& douts, Vars& errs) {
    const double* __restrict x = xs.data();
    const double* __restrict dxdt = dxdts.data();
    double* __restrict out = outs.data();
    double* __restrict err = errs.data();
    Vars t, k2, k3, k4, k5, k6;
    // The step length is multiplied into the coefficients first; regrouping these products would
    // change the rounding and so the last bits.
    const double a21 = h * b21;
    for (int i = 0; i < kVars; ++i) t[i] = x[i] + a21 * dxdt[i];
    f(t, k2, 0);
    const double a31 = h * b31, a32 = h * b32;
    for (int i = 0; i < kVars; ++i) t[i] = x[i] + a31 * dxdt[i] + a32 * k2[i];
    f(t, k3, 0);
    const double a41 = h * b41, a42 = h * b42, a43 = h * b43;
    for (int i = 0; i < kVars; ++i) t[i] = x[i] + a41 * dxdt[i] + a42 * k2[i] + a43 * k3[i];
    f(t, k4, 0);
    const double a51 = h * b51, a52 = h * b52, a53 = h * b53, a54 = h * b54;
    for (int i = 0; i < kVars; ++i) {
        t[i] = x[i] + a51 * dxdt[i] + a52 * k2[i] + a53 * k3[i] + a54 * k4[i];
    }
    f(t, k5, 0);
    const double a61 = h * b61, a62 = h * b62, a63 = h * b63, a64 = h * b64, a65 = h * b65;
    for (int i = 0; i < kVars; ++i) {
        t[i] = x[i] + a61 * dxdt[i] + a62 * k2[i] + a63 * k3[i] + a64 * k4[i] + a65 * k5[i];
    }
    f(t, k6, 0);
    const double e1 = h * c1, e3 = h * c3, e4 = h * c4, e5 = h * c5, e6 = h * c6;
    for (int i = 0; i < kVars; ++i) {
        out[i] = x[i] + e1 * dxdt[i] + e3 * k3[i] + e4 * k4[i] + e5 * k5[i] + e6 * k6[i];
    }
    // The seventh evaluation is at the new state itself, so Advance can reuse it as the first
    // stage of the next step.
    f(outs, douts, 0);
    const double* __restrict dout = douts.data();
    const double d1 = h * dc1, d3 = h * dc3, d4 = h * dc4, d5 = h * dc5, d6 = h * dc6, d7 = h * dc7;
    for (int i = 0; i < kVars; ++i) {
        err[i] = d1 * dxdt[i] + d3 * k3[i] + d4 * k4[i] + d5 * k5[i] + d6 * k6[i] + d7 * dout[i];
    }
}

// The worst error against its tolerance; infinite when the estimate is not
// finite.
inline double Error(const flight::Integration& in, const Vars& x, const Vars& dxdt, const Vars& err,
                    double h) {
    double worst = 0;
    for (int i = 0; i < kVars; ++i) {
        const double tolerance =
            in.absolute + in.relative * (std::fabs(x[i]) + std::fabs(h) * std::fabs(dxdt[i]));
        const double e = std::fabs(err[i]) / tolerance;
        // A NaN would lose every comparison below and pass unnoticed, and an infinite tolerance
        // would turn a finite error into zero. Both are reported as infinite so that the step is
        // rejected.
        if (std::isnan(e) || !std::isfinite(tolerance)) {
            return std::numeric_limits<double>::infinity();
        }
        if (e > worst) worst = e;
    }
    return worst;
}

// One vessel's host step, as Advance flies it. False when the tolerances
// cannot be met.
bool Advance(const flight::Motion& f, const flight::Integration& in, Vars& x, double& next,
             bool& landed, double dt) {
    if (!AboveTheSurface(f.body, x)) {
        landed = true;
        return true;
    }
    const double longest = dt / (in.minSteps > 1 ? in.minSteps : 1);
    // For dt = 0.1 this is 1e-14; the 1e-6 cap matters only when dt exceeds 1e7.
    const double shortest = std::min(dt * 1e-13, 1e-6);
    Vars dxdt, out, dout, err;
    f(x, dxdt, 0);
    double t = 0;
    double h = next > 0 && std::isfinite(next) ? next : longest;
    for (long tries = 0;; ++tries) {
        // Rejected tries count towards the limit too.
        if (tries >= flight::kMaxSteps) return false;
        const double remaining = dt - t;
        double step = std::min(h, longest);
        const bool last = step >= remaining;
        if (last) step = remaining;
        double tried = step;
        Step(f, x, dxdt, tried, out, dout, err);
        const double e = Error(in, x, dxdt, err, tried);
        if (e > 1.0) {
            // An error of 8 scales the step by 0.9 / 2 = 0.45; an infinite one gives a power of 0,
            // so the factor is held at 1/5.
            tried *= std::max(9.0 / 10 * std::pow(e, -1.0 / 3), 1.0 / 5);
            h = tried;
            // Written as a negation so that a NaN step size also ends the attempt.
            if (!(h >= shortest)) return false;
            continue;
        }
        // The floor of 5^-5 limits growth to 0.9 * 5 = 4.5 times. Errors from 0.5 to 1 leave the
        // step as it is.
        if (e < 0.5) tried *= 9.0 / 10 * std::pow(std::max(std::pow(5.0, -5.0), e), -1.0 / 5);
        // A step cut short to end at dt must not shrink the stored size: with h = 0.04, a
        // remainder of 0.01 doubled to 0.02 leaves h at 0.04.
        h = step < std::min(h, longest) ? std::max(tried, h) : tried;
        const double end = last ? dt : t + step;
        if (!AboveTheSurface(f.body, out)) {
            // The floor does not look for the moment of touchdown: the
            // benchmark keeps its vessels in flight.
            landed = true;
            return true;
        }
        x = out;
        Renormalise(x);
        // Taken before the quaternion was renormalised; evaluating it afresh would change the
        // bits.
        dxdt = dout;
        t = end;
        if (last) break;
    }
    Renormalise(x);
    // Reached only on success, so a failed or landed vessel keeps its earlier step size.
    next = h;
    return true;
}

}  // namespace

// The zeros make room for Place, which writes by index; step size and landing are set here because
// Place leaves them alone.
void Fleet::Add(const flight::State& s) {
    for (std::vector<double>* a :
         {&px, &py, &pz, &vx, &vy, &vz, &qw, &qx, &qy, &qz, &wx, &wy, &wz}) {
        a->push_back(0);
    }
    step.push_back(s.step);
    landed.push_back(s.landed ? 1 : 0);
    Place(Size() - 1, s);
}

void Fleet::Place(std::size_t i, const flight::State& s) {
    px[i] = s.position[0];
    py[i] = s.position[1];
    pz[i] = s.position[2];
    vx[i] = s.velocity[0];
    vy[i] = s.velocity[1];
    vz[i] = s.velocity[2];
    qw[i] = s.orientation.w();
    qx[i] = s.orientation.x();
    qy[i] = s.orientation.y();
    qz[i] = s.orientation.z();
    wx[i] = s.angularVelocity[0];
    wy[i] = s.angularVelocity[1];
    wz[i] = s.angularVelocity[2];
}

flight::State Fleet::Get(std::size_t i) const {
    flight::State s;
    s.position = {px[i], py[i], pz[i]};
    s.velocity = {vx[i], vy[i], vz[i]};
    s.orientation = flight::Quat(qw[i], qx[i], qy[i], qz[i]);
    s.angularVelocity = {wx[i], wy[i], wz[i]};
    s.step = step[i];
    s.landed = landed[i] != 0;
    return s;
}

std::size_t Fly(Fleet& fleet, const flight::Body& body, const flight::Airframe& airframe, double dt,
                const flight::Integration& integration) {
    const flight::Attitude inertial;
    flight::Evaluations evaluations;
    const flight::Motion f{body, airframe, inertial, &evaluations};
    std::size_t failed = 0;
    // The order must match the layout of Vars, where the position comes first.
    std::vector<double>* const vars[kVars] = {&fleet.px, &fleet.py, &fleet.pz, &fleet.vx, &fleet.vy,
                                              &fleet.vz, &fleet.qw, &fleet.qx, &fleet.qy, &fleet.qz,
                                              &fleet.wx, &fleet.wy, &fleet.wz};
    double* columns[kVars];
    for (int k = 0; k < kVars; ++k) columns[k] = vars[k]->data();
    const std::size_t n = fleet.Size();
    for (std::size_t i = 0; i < n; ++i) {
        if (fleet.landed[i]) continue;
        Vars x;
        for (int k = 0; k < kVars; ++k) x[k] = columns[k][i];
        bool landed = false;
        // On failure the arrays are untouched, so the next call tries this vessel again from the
        // same state.
        if (!Advance(f, integration, x, fleet.step[i], landed, dt)) {
            ++failed;
            continue;
        }
        if (landed) {
            fleet.landed[i] = 1;
            continue;
        }
        for (int k = 0; k < kVars; ++k) columns[k][i] = x[k];
    }
    return failed;
}

}  // namespace floorkernel
