#include "world_step.h"

#include <cmath>
#include <exception>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "module_code.h"

namespace vhost {

namespace {

double OrZero(double x) {
    return std::isfinite(x) ? x : 0.0;
}

flight::Vec3 OrZero(const VECTOR3& v) {
    return {OrZero(v.x), OrZero(v.y), OrZero(v.z)};
}

// Journals a host entry of its own, closed at once, with the error that
// marks what went wrong (a lift function's exception, a coefficient that is
// not finite, a flight refused).
void RecordMarked(Host& host, const char* op, const Vessel& v, std::vector<Value> args,
                  std::optional<Value> result, std::string error) {
    if (!host.journal.enabled) return;
    Entry entry = host.MakeEntry(EntryKind::Host, op, v.handle, std::move(args));
    entry.result = std::move(result);
    entry.error = std::move(error);
    host.journal.Close(host.journal.Add(std::move(entry)), false);
}

// The vessel whose lift function the flight model is calling: the host flies
// one vessel at a time, and a lift function may ask the host for the
// aerodynamics of another, whose flight then lies within. Each is kept on
// the stack, where it is made, so that flying allocates nothing. An
// exception the lift function lets out is kept here and passed on once the
// flight model has returned (Rethrow): it never passes through the flight
// model's own code, whatever that was built with.
struct Lifting {
    explicit Lifting(const Vessel& v);
    ~Lifting();
    Lifting(const Lifting&) = delete;
    Lifting& operator=(const Lifting&) = delete;
    void Rethrow() const {
        if (thrown) std::rethrow_exception(thrown);
    }

    Vessel* vessel;
    Lifting* outer;
    std::exception_ptr thrown;
};
Lifting* g_lifting = nullptr;

Lifting::Lifting(const Vessel& v) : vessel(const_cast<Vessel*>(&v)), outer(g_lifting) {
    g_lifting = this;
}
Lifting::~Lifting() {
    g_lifting = outer;
}

// The lift function of the vessel flying, as the flight model calls it: its
// answer passes unchanged. Each call is journaled as the host's "LiftCoeff"
// when the settings ask for it; a coefficient that is not finite for a finite
// angle is told to the settings' onLiftNotFinite, and its entry says so (the
// vessel's first such entry is journaled even when the calls are not); an
// exception the function lets out leaves its entry with the error, and is
// kept for the caller of the flight model, which names it; the function is
// not called again in that flight.
double FlownLift(double aoa) {
    Lifting& lifting = *g_lifting;
    if (lifting.thrown) return 0;
    Vessel& v = *lifting.vessel;
    Host& host = Host::Get();
    const bool journaled = host.settings.journalLift;
    double cl;
    try {
        cl = v.caps.liftCoeff(aoa);
    } catch (const std::bad_alloc&) {
        // Out of memory stays what it is, and journals nothing more.
        lifting.thrown = std::current_exception();
        return 0;
    } catch (const std::exception& e) {
        lifting.thrown = std::current_exception();
        RecordMarked(host, "LiftCoeff", v, {aoa}, std::nullopt,
                     ModuleFault("LiftCoeff", v.handle, e.what(), true).what());
        return 0;
    } catch (...) {
        lifting.thrown = std::current_exception();
        RecordMarked(host, "LiftCoeff", v, {aoa}, std::nullopt,
                     ModuleFault("LiftCoeff", v.handle, {}, false).what());
        return 0;
    }
    if (std::isfinite(cl) || std::isnan(aoa)) {
        if (journaled) RecordMarked(host, "LiftCoeff", v, {aoa}, cl, {});
        return cl;
    }
    const bool first = v.flight.liftNotFinite++ == 0;
    if (journaled || first) {
        RecordMarked(host, "LiftCoeff", v, {aoa}, cl,
                     "the lift coefficient is not finite; the flight counts it as 0");
    }
    if (host.settings.onLiftNotFinite) host.settings.onLiftNotFinite(v, aoa, cl);
    return cl;
}

void Write(Vessel& v) {
    v.flight.Wrote();
}

// Asks for the memory the flight of a vessel reads (its record's first
// members, its flight state, the capabilities the flight model uses), so that
// in a world larger than the caches it is there when the vessel's turn comes.
void Prefetch(const Vessel& v) {
    constexpr std::size_t kLine = 64;
    __builtin_prefetch(&v);
    __builtin_prefetch(reinterpret_cast<const char*>(&v) + kLine);
    // From the state to the flags after the pose on a parent; the rows of
    // the capabilities up to the lift function.
    const auto lines = [](const void* from, const void* to) {
        const char* end = static_cast<const char*>(to);
        for (const char* p = static_cast<const char*>(from); p < end; p += kLine) {
            __builtin_prefetch(p);
        }
    };
    lines(&v.flight, &v.flight.relative + 1);
    lines(&v.caps, &v.caps.liftCoeff + 1);
}

void FlyFree(Host& host, Vessel& v, double simt, double simdt) {
    VesselFlight& f = v.flight;
    const flight::Airframe airframe = AirframeOf(host, v, true);
    f.state.bodyTurn = host.settings.body.TurnAt(simt);
    Lifting lifting(v);
    // The lift function is module code: an exception it lets out is named.
    auto advance = [&] {
        const flight::Outcome out = flight::Advance(host.settings.body, airframe, f.state, simdt,
                                                    host.settings.integration, f.attitude);
        lifting.Rethrow();
        return out;
    };
    const flight::Outcome out =
        airframe.lift ? CallModule("LiftCoeff", v.handle, advance) : advance();
    // The lift functions are module code: the vessel may be gone.
    if (!v.alive) return;
    using Result = flight::Outcome::Result;
    if (out.result == Result::Refused) {
        const flight::Fault& fault = out.fault;
        RecordMarked(host, "FlightRefused", v,
                     {simt + fault.time, std::string(fault.quantity), fault.what}, std::nullopt,
                     "flight refused: " + fault.what);
        if (host.settings.onFault) host.settings.onFault(v, fault, simt);
        return;
    }
    // The last evaluation was at the flown state; a landed vessel has no airflow.
    f.evaluated = out.evaluations > 0 || f.state.landed;
    f.cl = out.cl;
    f.lift = out.lift;
    f.drag = out.drag;
    Write(v);
    if (out.result == Result::TouchedDown) {
        f.cl = 0;
        f.lift = f.drag = flight::Vec3::Zero();
        const flight::Touchdown& down = out.touchdown;
        host.Record(EntryKind::Host, "Touchdown", v.handle,
                    {simt + down.time, down.longitude, down.latitude, down.speed});
        if (host.settings.onTouchdown) host.settings.onTouchdown(v, down, simt);
    }
}

// A vessel at its pose in its parent's frame, moving and turning with it.
void Ride(Vessel& v, const Vessel& parent) {
    VesselFlight& f = v.flight;
    const flight::State& p = parent.flight.state;
    const flight::Vec3 d = p.orientation * f.offset;
    const flight::Vec3 spin = p.orientation * p.angularVelocity.cross(f.offset);
    f.state.position = p.position + d;
    f.state.velocity = p.velocity + spin;
    f.state.orientation = p.orientation * f.relative;
    f.state.angularVelocity = f.relative.conjugate() * p.angularVelocity;
    f.state.landed = p.landed;
    f.state.bodyTurn = p.bodyTurn;
    f.evaluated = false;
    Write(v);
}

}  // namespace

flight::Airframe AirframeOf(const Host&, const Vessel& v, bool journaled) {
    const Caps& c = v.caps;
    flight::Airframe f;
    f.emptyMass = OrZero(c.emptyMass.value_or(0));
    if (c.size && std::isfinite(*c.size) && *c.size > 0) f.size = *c.size;
    f.lift = c.liftCoeff;
    f.wingAspect = OrZero(c.wingAspect.value_or(0));
    f.wingEffectiveness = OrZero(c.wingEffectiveness.value_or(0));
    if (c.cw) {
        for (int i = 0; i < 4; ++i) f.cw[i] = OrZero((*c.cw)[i]);
    }
    if (c.crossSections) f.crossSections = OrZero(*c.crossSections);
    if (c.rotDrag) f.rotDrag = OrZero(*c.rotDrag);
    // The flight model's calls go through the host, which journals them and
    // hears of a coefficient that is not finite (FlownLift).
    if (journaled && f.lift) f.lift = FlownLift;
    return f;
}

flight::Aero AeroNow(Host& host, const Vessel& v) {
    const flight::State state = host.StateOf(v);
    if (v.flight.evaluated && v.flight.Own()) {
        flight::Aero a;
        static_cast<flight::Airflow&>(a) = flight::AirflowOf(host.settings.body, state);
        a.cl = v.flight.cl;
        a.lift = v.flight.lift;
        a.drag = v.flight.drag;
        return a;
    }
    Lifting lifting(v);
    flight::Aero a = flight::AeroOf(host.settings.body, AirframeOf(host, v, true), state);
    lifting.Rethrow();
    // In vacuum the angles still tell the attitude against the flight path.
    const flight::Airflow flow = flight::AirflowOf(host.settings.body, state);
    a.aoa = flow.aoa;
    a.sideslip = flow.sideslip;
    return a;
}

void FlyWorld(Host& host, double simt, double simdt) {
    // The lift functions are module code: the list stays valid whatever they
    // do, and a vessel destroyed meanwhile is skipped.
    const std::vector<Vessel*> list = host.Vessels();
    std::vector<Vessel*> riders, holders;

    // One pass over the world: read the state afresh where the record is no
    // longer what the flight model wrote, and fly each free vessel. Attached
    // vessels, and the parents they hang on, wait for the passes below.
    constexpr std::size_t kAhead = 4;
    for (std::size_t i = 0; i < list.size(); ++i) {
        if (i + kAhead < list.size()) Prefetch(*list[i + kAhead]);
        Vessel* v = list[i];
        if (!v->alive) continue;
        VesselFlight& f = v->flight;
        if (!f.Own()) f.ReadRecord(host.settings.body);
        if (host.Find(v->parent)) {
            riders.push_back(v);
        } else if (f.riding = nullptr; !v->children.empty()) {
            holders.push_back(v);
        } else {
            FlyFree(host, *v, simt, simdt);
        }
    }
    // The pose of each newly attached vessel in its parent's frame, taken
    // before the parent moves.
    for (Vessel* v : riders) {
        VesselFlight& f = v->flight;
        const Vessel* parent = host.Find(v->parent);
        if (!parent || f.riding == v->parent) continue;
        const flight::State& p = parent->flight.state;
        f.offset = p.orientation.conjugate() * (f.state.position - p.position);
        f.relative = p.orientation.conjugate() * f.state.orientation;
        f.riding = v->parent;
    }
    for (Vessel* v : holders) {
        if (v->alive) FlyFree(host, *v, simt, simdt);
    }
    // Attached vessels ride with their parents: from each vessel that hangs
    // on none, down its tree, parents first, however deep.
    std::vector<Vessel*> pending;
    for (Vessel* root : holders) {
        if (!root->alive || host.Find(root->parent)) continue;
        pending.assign(1, root);
        while (!pending.empty()) {
            Vessel* parent = pending.back();
            pending.pop_back();
            for (VesselHandle h : parent->children) {
                Vessel* child = host.Find(h);
                // Attached since the poses were taken: it rides from the next
                // step on.
                if (!child || child->parent != parent->handle) continue;
                if (child->flight.riding == parent->handle) Ride(*child, *parent);
                pending.push_back(child);
            }
        }
    }
}

}  // namespace vhost
