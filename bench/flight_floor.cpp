/*
 * Advances a set of vessels by one time step with an adaptive Runge-Kutta integrator. Fly gathers
 * a vessel's columns into one array of 13 numbers, and Advance covers dt with trial steps: Step
 * proposes a new state, Error judges it, and Forces supplies the derivatives for both. Results go
 * back to the columns only when the whole dt succeeded without touchdown. The step size stored in
 * the fleet is what the integrator carries from one call to the next. Because results are compared
 * bit for bit, even the order of the floating-point operations must stay.
 */
#include "flight_floor.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace floorkernel {

namespace {

constexpr double kPi = 3.14159265358979323846;
// Layout behind the literal indices below: 0-2 position, 3-5 velocity, 6-9 quaternion with w
// first, 10-12 angular velocity.
constexpr int kVars = 13;

// The product of two quaternions (w, x, y, z), term for term as the flight
// model forms it.
inline void Multiply(const double a[4], const double b[4], double r[4]) {
    // r must not overlap a or b: r[0] is written while the later rows still read a[0] and b[0].
    r[0] = a[0] * b[0] - a[1] * b[1] - a[2] * b[2] - a[3] * b[3];
    r[1] = a[0] * b[1] + a[1] * b[0] + a[2] * b[3] - a[3] * b[2];
    r[2] = a[0] * b[2] - a[1] * b[3] + a[2] * b[0] + a[3] * b[1];
    r[3] = a[0] * b[3] + a[1] * b[2] - a[2] * b[1] + a[3] * b[0];
}

// v turned by q: q (0, v) q*.
inline void Rotate(const double q[4], const double v[3], double out[3]) {
    // The conjugate c stands in for the inverse, which holds only for a unit q; another length
    // would scale the result by its square.
    const double p[4] = {0, v[0], v[1], v[2]};
    const double c[4] = {q[0], -q[1], -q[2], -q[3]};
    double t[4], r[4];
    Multiply(q, p, t);
    Multiply(t, c, r);
    out[0] = r[1];
    out[1] = r[2];
    out[2] = r[3];
}

inline void Normalize(const double in[4], double q[4]) {
    // The norm decides the case, not the components: four values of 1e-200 square to 0 and give
    // the identity, four of 1e200 overflow and give NaN.
    const double n = std::sqrt(in[0] * in[0] + in[1] * in[1] + in[2] * in[2] + in[3] * in[3]);
    if (n == 0) {
        q[0] = 1;
        q[1] = q[2] = q[3] = 0;
    } else if (!std::isfinite(n)) {
        q[0] = q[1] = q[2] = q[3] = std::numeric_limits<double>::quiet_NaN();
    } else {
        for (int i = 0; i < 4; ++i) q[i] = in[i] / n;
    }
}

inline double Norm3(double a, double b, double c) {
    return std::sqrt(a * a + b * b + c * c);
}

struct Forces {
    const flight::Body& body;
    const flight::Airframe& af;
    bool air;  // an atmosphere and a positive mass: lift, drag and rotational drag

    // dx/dt at x: the flight model's derivative for the inertial attitude.
    void operator()(const double* __restrict x, double* __restrict dx) const {
        // Stage states are weighted sums, so their quaternion drifts off unit length. The unit
        // copy q serves the rotations; the quaternion's own rate further down uses the raw values.
        double q[4];
        Normalize(x + 6, q);
        const double r = Norm3(x[0], x[1], x[2]);
        const double g = -body.mu / (r * r * r);
        double acc[3] = {x[0] * g, x[1] * g, x[2] * g};
        double damp[3] = {0, 0, 0};
        if (air) {
            const double altitude = Norm3(x[0], x[1], x[2]) - body.radius;
            const double V = Norm3(x[3], x[4], x[5]);
            const flight::Air a = flight::AirAt(body.atmosphere, body.SurfaceGravity(), altitude);
            // V > 0 also protects the divisions by V * V and V below.
            if (a.density > 0 && V > 0) {
                const double dynamic = a.density * V * V / 2;
                // The airflow in the vessel frame: q* v q.
                const double c[4] = {q[0], -q[1], -q[2], -q[3]};
                double u[3];
                Rotate(c, x + 3, u);
                // Zero when the airflow runs along +z, positive when u[1] is negative: u = (0, -1,
                // 1) gives pi/4.
                const double aoa = std::atan2(-u[1], u[2]);
                double cl = 0;
                if (af.lift) {
                    cl = af.lift(aoa);
                    if (!std::isfinite(cl)) cl = 0;
                }
                const double S = af.crossSections[1];
                const double yz2 = u[1] * u[1] + u[2] * u[2];
                const double qyz = a.density * yz2 / 2;
                double lift[3] = {0, 0, 0};
                // Lift is perpendicular to the airflow within the y-z plane. For u = (0, -3, 4),
                // yz is 5 and the direction (0, 0.8, 0.6), whose product with u is -2.4 + 2.4 = 0.
                if (af.lift && yz2 > 0) {
                    const double yz = std::sqrt(yz2);
                    const double k = qyz * S * cl;
                    // Not the same as a plain 0: a negative k gives -0.0 and an infinite one NaN.
                    lift[0] = 0.0 * k;
                    lift[1] = u[2] / yz * k;
                    lift[2] = -u[1] / yz * k;
                }
                const double cwz = u[2] > 0 ? af.cw[0] : af.cw[1];
                // Each axis counts by the square of its share of the airflow: flow purely along +z
                // leaves cw[0] * crossSections[2].
                const double area = (cwz * af.crossSections[2] * u[2] * u[2] +
                                     af.cw[2] * af.crossSections[0] * u[0] * u[0] +
                                     af.cw[3] * af.crossSections[1] * u[1] * u[1]) /
                                    (V * V);
                double induced = 0;
                if (af.wingAspect > 0 && af.wingEffectiveness > 0) {
                    induced = qyz * S * cl * cl / (kPi * af.wingAspect * af.wingEffectiveness);
                }
                // The division by V offsets the multiplication by u, whose length is V, so the
                // drag has the size of the force and points against the motion.
                const double kd = -(dynamic * area + induced) / V;
                const double drag[3] = {u[0] * kd, u[1] * kd, u[2] * kd};
                double L[3], D[3];
                Rotate(q, lift, L);
                Rotate(q, drag, D);
                // The product can underflow to 0 although density and V are both positive; forces
                // and damping are then left out.
                if (dynamic > 0) {
                    const double m = 1 / af.emptyMass;
                    for (int i = 0; i < 3; ++i) acc[i] = acc[i] + (L[i] + D[i]) * m;
                    const double k = a.density * V * af.size * af.size / af.emptyMass;
                    for (int i = 0; i < 3; ++i) damp[i] = af.rotDrag[i] * k;
                }
            }
        }
        const double w[4] = {0, x[10], x[11], x[12]};
        double dq[4];
        // The rates are in the vessel frame, hence the product on the right; the factor 1/2
        // follows where dx is filled.
        Multiply(x + 6, w, dq);
        dx[0] = x[3];
        dx[1] = x[4];
        dx[2] = x[5];
        dx[3] = acc[0];
        dx[4] = acc[1];
        dx[5] = acc[2];
        for (int i = 0; i < 4; ++i) dx[6 + i] = dq[i] / 2;
        for (int i = 0; i < 3; ++i) dx[10 + i] = -damp[i] * x[10 + i];
    }
};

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
// Fifth-order weights minus fourth-order ones. The seventh stage has weight 0 in the fifth-order
// sum, which leaves -1/40.
constexpr double dc1 = c1 - 5179.0 / 57600, dc3 = c3 - 7571.0 / 16695, dc4 = c4 - 393.0 / 640,
                 dc5 = c5 - -92097.0 / 339200, dc6 = c6 - 187.0 / 2100, dc7 = -1.0 / 40;

// One Dormand-Prince step of length h from x (derivative dxdt): the new
// state, its derivative (first same as last) and the error estimate. No
// two of the arrays overlap.
inline void Step(const Forces& f, const double* __restrict x, const double* __restrict dxdt,
                 double h, double* __restrict out, double* __restrict dout,
                 double* __restrict err) {
    double t[kVars], k2[kVars], k3[kVars], k4[kVars], k5[kVars], k6[kVars];
    // h is multiplied into the coefficient first, here and for each later stage; grouping the
    // products otherwise would round differently.
    const double a21 = h * b21;
    for (int i = 0; i < kVars; ++i) t[i] = x[i] + a21 * dxdt[i];
    f(t, k2);
    const double a31 = h * b31, a32 = h * b32;
    for (int i = 0; i < kVars; ++i) t[i] = x[i] + a31 * dxdt[i] + a32 * k2[i];
    f(t, k3);
    const double a41 = h * b41, a42 = h * b42, a43 = h * b43;
    for (int i = 0; i < kVars; ++i) t[i] = x[i] + a41 * dxdt[i] + a42 * k2[i] + a43 * k3[i];
    f(t, k4);
    const double a51 = h * b51, a52 = h * b52, a53 = h * b53, a54 = h * b54;
    for (int i = 0; i < kVars; ++i) {
        t[i] = x[i] + a51 * dxdt[i] + a52 * k2[i] + a53 * k3[i] + a54 * k4[i];
    }
    f(t, k5);
    const double a61 = h * b61, a62 = h * b62, a63 = h * b63, a64 = h * b64, a65 = h * b65;
    for (int i = 0; i < kVars; ++i) {
        t[i] = x[i] + a61 * dxdt[i] + a62 * k2[i] + a63 * k3[i] + a64 * k4[i] + a65 * k5[i];
    }
    f(t, k6);
    const double e1 = h * c1, e3 = h * c3, e4 = h * c4, e5 = h * c5, e6 = h * c6;
    for (int i = 0; i < kVars; ++i) {
        out[i] = x[i] + e1 * dxdt[i] + e3 * k3[i] + e4 * k4[i] + e5 * k5[i] + e6 * k6[i];
    }
    // Serves twice: as the seventh stage of the error estimate and as the first stage of the next
    // step, so a step costs six evaluations.
    f(out, dout);
    const double d1 = h * dc1, d3 = h * dc3, d4 = h * dc4, d5 = h * dc5, d6 = h * dc6, d7 = h * dc7;
    for (int i = 0; i < kVars; ++i) {
        err[i] = d1 * dxdt[i] + d3 * k3[i] + d4 * k4[i] + d5 * k5[i] + d6 * k6[i] + d7 * dout[i];
    }
}

// The worst error against its tolerance; infinite when the estimate is not
// finite.
inline double Error(const flight::Integration& in, const double x[kVars], const double dxdt[kVars],
                    const double err[kVars], double h) {
    double worst = 0;
    for (int i = 0; i < kVars; ++i) {
        const double tolerance =
            in.absolute + in.relative * (std::fabs(x[i]) + std::fabs(h) * std::fabs(dxdt[i]));
        const double e = std::fabs(err[i]) / tolerance;
        // A NaN would slip through the comparison with worst, and an infinite tolerance would
        // accept any finite error, so both count as infinitely bad.
        if (std::isnan(e) || !std::isfinite(tolerance)) {
            return std::numeric_limits<double>::infinity();
        }
        if (e > worst) worst = e;
    }
    return worst;
}

// One vessel's host step, as Advance flies it. False when the tolerances
// cannot be met.
bool Advance(const Forces& f, const flight::Integration& in, double x[kVars], double& next,
             bool& landed, double dt) {
    // Written as a negation so that a NaN distance also ends the flight here.
    if (!(Norm3(x[0], x[1], x[2]) - f.body.radius > 0)) {
        landed = true;
        return true;
    }
    // With dt = 0.1 and minSteps = 4, no step is longer than 0.025.
    const double longest = dt / (in.minSteps > 1 ? in.minSteps : 1);
    const double shortest = std::min(dt * 1e-13, 1e-6);
    double dxdt[kVars], out[kVars], dout[kVars], err[kVars];
    f(x, dxdt);
    double t = 0;
    double h = next > 0 && std::isfinite(next) ? next : longest;
    for (long tries = 0;; ++tries) {
        // Rejected attempts count towards the limit as well as accepted ones.
        if (tries >= flight::kMaxSteps) return false;
        const double remaining = dt - t;
        double step = std::min(h, longest);
        const bool last = step >= remaining;
        if (last) step = remaining;
        double tried = step;
        Step(f, x, dxdt, tried, out, dout, err);
        const double e = Error(in, x, dxdt, err, tried);
        if (e > 1.0) {
            // An error of 8 shrinks the step by 0.9 / 2 = 0.45; from about 91 upwards, infinity
            // included, the factor stays at 1/5.
            tried *= std::max(9.0 / 10 * std::pow(e, -1.0 / 3), 1.0 / 5);
            h = tried;
            if (!(h >= shortest)) return false;
            continue;
        }
        // Growth is at most 0.9 * 5 = 4.5, since e is held at 5^-5 or above; errors from 0.5 to 1
        // keep the size.
        if (e < 0.5) tried *= 9.0 / 10 * std::pow(std::max(std::pow(5.0, -5.0), e), -1.0 / 5);
        // A step cut short by the end of dt must not shrink the next one: with h = 0.02 and 0.001
        // remaining, tried reaches at most 0.0045 and h stays 0.02.
        h = step < std::min(h, longest) ? std::max(tried, h) : tried;
        const double end = last ? dt : t + step;
        if (!(Norm3(out[0], out[1], out[2]) - f.body.radius > 0)) {
            // The floor does not look for the moment of touchdown: the
            // benchmark keeps its vessels in flight.
            landed = true;
            return true;
        }
        std::copy(out, out + kVars, x);
        // dout was evaluated before this rescaling and is carried over unchanged; evaluating it
        // afresh would alter the bits.
        Normalize(out + 6, x + 6);
        std::copy(dout, dout + kVars, dxdt);
        t = end;
        if (last) break;
    }
    double q[4];
    Normalize(x + 6, q);
    std::copy(q, q + 4, x + 6);
    // Reached only when dt was covered; a failure or touchdown leaves the stored step size as it
    // was.
    next = h;
    return true;
}

}  // namespace

void Fleet::Add(const flight::State& s) {
    // Size() reads px alone, so all columns must grow together before Place fills the new last
    // row.
    for (std::vector<double>* a :
         {&px, &py, &pz, &vx, &vy, &vz, &qw, &qx, &qy, &qz, &wx, &wy, &wz}) {
        a->push_back(0);
    }
    // Set here because Place leaves both untouched.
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
    qw[i] = s.orientation[0];
    qx[i] = s.orientation[1];
    qy[i] = s.orientation[2];
    qz[i] = s.orientation[3];
    wx[i] = s.angularVelocity[0];
    wy[i] = s.angularVelocity[1];
    wz[i] = s.angularVelocity[2];
}

flight::State Fleet::Get(std::size_t i) const {
    flight::State s;
    s.position = {px[i], py[i], pz[i]};
    s.velocity = {vx[i], vy[i], vz[i]};
    s.orientation = {qw[i], qx[i], qy[i], qz[i]};
    s.angularVelocity = {wx[i], wy[i], wz[i]};
    s.step = step[i];
    s.landed = landed[i] != 0;
    return s;
}

std::size_t Fly(Fleet& fleet, const flight::Body& body, const flight::Airframe& airframe, double dt,
                const flight::Integration& integration) {
    // Forces divides by emptyMass, so a mass of zero must switch the air off.
    const Forces f{body, airframe,
                   airframe.emptyMass > 0 && body.atmosphere.kind != flight::AtmosphereKind::None};
    std::size_t failed = 0;
    // The order must match the layout of x that Forces and Advance index.
    std::vector<double>* const vars[kVars] = {&fleet.px, &fleet.py, &fleet.pz, &fleet.vx, &fleet.vy,
                                              &fleet.vz, &fleet.qw, &fleet.qx, &fleet.qy, &fleet.qz,
                                              &fleet.wx, &fleet.wy, &fleet.wz};
    double* columns[kVars];
    for (int k = 0; k < kVars; ++k) columns[k] = vars[k]->data();
    const std::size_t n = fleet.Size();
    for (std::size_t i = 0; i < n; ++i) {
        if (fleet.landed[i]) continue;
        double x[kVars];
        for (int k = 0; k < kVars; ++k) x[k] = columns[k][i];
        bool landed = false;
        if (!Advance(f, integration, x, fleet.step[i], landed, dt)) {
            ++failed;
            // Nothing is written back, so the next call tries again from the same state.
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
