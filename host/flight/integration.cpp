// One call of Advance: the interval flown in steps of Boost.Odeint's
// controlled Dormand-Prince 5(4) stepper, each step checked against the
// bounds and the surface, a touchdown found within its step.
#include "integration.h"

#include <algorithm>
#include <boost/numeric/odeint/stepper/controlled_runge_kutta.hpp>
#include <boost/numeric/odeint/stepper/runge_kutta_dopri5.hpp>
#include <cmath>
#include <limits>

namespace vhost::flight {

namespace {

namespace odeint = boost::numeric::odeint;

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

using Dopri5 = odeint::runge_kutta_dopri5<Vars>;
using Controlled = odeint::controlled_runge_kutta<Dopri5, ErrorCheck>;

Vec3 PositionOf(const Vars& x) {
    return {x[0], x[1], x[2]};
}

Outcome Refused(Outcome out, Fault f, double time) {
    f.time = time;
    out.result = Outcome::Result::Refused;
    out.fault = std::move(f);
    return out;
}

// A state that starts a step at or below the surface: landed where it is,
// then carried on by the turning surface for the interval dt.
Outcome LandWhereItIs(const Body& body, State& state, double dt) {
    const Surface where = SurfaceOf(state.position, state.orientation, state.bodyTurn);
    Outcome out;
    out.result = Outcome::Result::TouchedDown;
    out.touchdown = {0, where.longitude, where.latitude, AirVelocity(body, state).norm(), 0};
    state.landed = true;
    AtRestOnTheSurface(body, state);
    RideTheSurface(body, state, dt);
    return out;
}

// What keeps the state a step reached (s, its variables `next`) from flying
// on; the orientation as the step left it where a variable is not finite.
Fault FaultAt(State s, const Vars& next) {
    if (Flyable(s)) return {};
    if (!std::all_of(next.begin(), next.end(), [](double v) { return std::isfinite(v); })) {
        s.orientation = OrientationOf(next);
    }
    return CheckState(s);
}

// The moment at which the altitude reaches 0 within a step from t of length
// h (x, dxdt at its start; next, dnext at its end), as a fraction of the
// step: bisected on the stepper's dense output to 1e-12 of the step, `at`
// the variables there, at or just below the surface.
double TouchdownWithin(const Body& body, const Dopri5& stepper, const Vars& x, const Vars& dxdt,
                       const Vars& next, const Vars& dnext, double t, double h, Vars& at) {
    double lo = 0, hi = 1;
    at = next;
    Vars y;
    for (int i = 0; i < 60 && hi - lo > 1e-12; ++i) {
        const double mid = (lo + hi) / 2;
        stepper.calc_state(t + mid * h, y, x, dxdt, t, next, dnext, t + h);
        if (Altitude(body, PositionOf(y)) > 0) {
            lo = mid;
        } else {
            hi = mid;
            at = y;
        }
    }
    return hi;
}

// One call of Advance, from a state in flight above the surface.
class Flight {
  public:
    Flight(const Body& body, const Airframe& airframe, const Attitude& attitude,
           const Integration& integration, double dt, const State& state)
        : body_(body),
          attitude_(attitude),
          dt_(dt),
          longest_(dt / (integration.minSteps > 1 ? integration.minSteps : 1)),
          // Shorter steps than this the time itself can barely resolve; and
          // no flight asks for steps under a microsecond when the tolerances
          // can be met.
          shortest_(std::min(dt * 1e-13, 1e-6)),
          motion_{body, airframe, attitude, &evaluations_},
          stepper_(ErrorCheck{integration.absolute, integration.relative}),
          x_(Pack(state)),
          h_(state.step > 0 && std::isfinite(state.step) ? state.step : longest_),
          last_(state) {
        if (Held()) {
            // The reference the bank counts from, as the flight left it, or
            // afresh for a state set from outside.
            Vec3 u = state.reference;
            if (u.squaredNorm() == 0) {
                u = StartingReference(attitude, state.position, AirVelocity(body, state),
                                      state.orientation);
            }
            for (int i = 0; i < 3; ++i) x_[10 + i] = u[i];
        }
    }

    // Flies the interval; `state` becomes the state reached, unless refused.
    Outcome Fly(State& state);

  private:
    bool Held() const { return attitude_.mode == Attitude::Mode::Airflow; }
    // The state that the variables x, of rates dx, stand for: held against
    // the airflow, its reference made unit and normal to the airflow again,
    // and where it is in air its orientation the held one and its angular
    // velocity the rate at which that turns.
    State Reached(const Vars& x, const Vars& dx) const;
    // The step just taken from x_ to next_, of length h, accepted.
    void Accept(const State& reached);
    // The vessel touched down within the step just taken, of length h.
    Outcome TouchDown(double h, State& state);
    Outcome Finish(State& state);

    const Body& body_;
    const Attitude& attitude_;
    const double dt_, longest_, shortest_;
    Evaluations evaluations_;
    const Motion motion_;
    Controlled stepper_;
    Outcome out_;
    Vars x_, dxdt_{}, next_{}, dnext_{};
    double t_ = 0;
    double h_;    // the controller's next step
    State last_;  // held against the airflow: the state x_ stands for
};

Outcome Flight::Fly(State& state) {
    motion_(x_, dxdt_, 0);
    for (long tries = 0;; ++tries) {
        if (tries >= kMaxSteps) return Refused(out_, TooManySteps(kMaxSteps, dt_, h_), t_);
        double step = std::min(h_, longest_);
        const bool last = step >= dt_ - t_;
        if (last) step = dt_ - t_;
        double tried = step, when = t_;
        if (stepper_.try_step(motion_, x_, dxdt_, when, next_, dnext_, tried) == odeint::fail) {
            ++out_.rejected;
            h_ = tried;
            if (!(h_ >= shortest_)) return Refused(out_, StepTooShort(h_), t_);
            continue;
        }
        ++out_.steps;
        // The controller's next step; a step cut short by the end of the
        // interval does not shrink it.
        h_ = step < std::min(h_, longest_) ? std::max(tried, h_) : tried;
        const double end = last ? dt_ : t_ + step;
        const State reached = Reached(next_, dnext_);
        if (Fault f = FaultAt(reached, next_); *f.quantity) return Refused(out_, std::move(f), end);
        if (!(Altitude(body_, reached.position) > 0)) return TouchDown(step, state);
        Accept(reached);
        t_ = end;
        if (last) return Finish(state);
    }
}

State Flight::Reached(const Vars& x, const Vars& dx) const {
    if (!Held()) return Unpack(x);
    State s = Unpack(x);
    s.angularVelocity = Vec3::Zero();
    s.reference = Vec3(x[10], x[11], x[12]);
    const Vec3 air = AirVelocity(body_, s);
    const double V = air.norm();
    if (!(V > 0) || !std::isfinite(V)) return s;
    const Vec3 z0 = air * (1 / V);
    s.reference = ReferenceNormalTo(s.reference, z0);
    if (s.reference.squaredNorm() == 0) {
        s.reference = StartingReference(attitude_, s.position, air, s.orientation);
    }
    Quat q = Quat::Identity();
    if (InAir(FlowOf(body_, s)) && HeldOrientation(attitude_, air, s.reference, &q)) {
        s.orientation = q;
        const Vec3 acc(dx[3], dx[4], dx[5]);
        const Vec3 airRate =
            body_.rotationRate == 0 ? acc : Vec3(acc - SurfaceVelocity(body_, s.velocity));
        s.angularVelocity = HeldRate(q, air, airRate, s.reference, Vec3(dx[10], dx[11], dx[12]));
    }
    return s;
}

void Flight::Accept(const State& reached) {
    x_ = Pack(reached);  // the quaternion renormalised
    if (Held()) {
        last_ = reached;
        for (int i = 0; i < 3; ++i) x_[10 + i] = reached.reference[i];
    }
    dxdt_ = dnext_;
}

Outcome Flight::TouchDown(double h, State& state) {
    Vars at;
    const double fraction =
        TouchdownWithin(body_, stepper_.stepper(), x_, dxdt_, next_, dnext_, t_, h, at);
    const double t = t_ + fraction * h;
    // The attitude at the moment of touchdown: held, the held one there.
    State a = Held() ? Reached(at, dnext_) : Unpack(at);
    a.bodyTurn = state.bodyTurn + body_.TurnAt(t);
    const Vec3 radial = a.position * (1 / a.position.norm());
    const Surface where = SurfaceOf(a.position, a.orientation, a.bodyTurn);
    out_.result = Outcome::Result::TouchedDown;
    out_.touchdown = {t, where.longitude, where.latitude, AirVelocity(body_, a).norm(),
                      -a.velocity.dot(radial)};
    out_.evaluations = evaluations_.count;
    state.position = radial * body_.radius;
    state.orientation = a.orientation;
    state.landed = true;
    state.step = h_;
    state.reference = Vec3::Zero();
    state.bodyTurn = a.bodyTurn;
    AtRestOnTheSurface(body_, state);
    RideTheSurface(body_, state, dt_ - t);
    return out_;
}

Outcome Flight::Finish(State& state) {
    out_.evaluations = evaluations_.count;
    out_.cl = evaluations_.cl;
    out_.lift = evaluations_.lift;
    out_.drag = evaluations_.drag;
    const double turn = state.bodyTurn + body_.TurnAt(dt_);
    state = Held() ? last_ : Unpack(x_);
    state.step = h_;
    state.bodyTurn = turn;
    return out_;
}

}  // namespace

Outcome Advance(const Body& body, const Airframe& airframe, State& state, double dt,
                const Integration& integration, const Attitude& attitude) {
    if (!(dt > 0)) return {};
    if (state.landed) {
        RideTheSurface(body, state, dt);
        return {};
    }
    if (!Flyable(state)) {
        if (Fault f = CheckState(state); *f.quantity) return Refused({}, std::move(f), 0);
    }
    if (!(Altitude(body, state.position) > 0)) return LandWhereItIs(body, state, dt);
    return Flight(body, airframe, attitude, integration, dt, state).Fly(state);
}

}  // namespace vhost::flight
