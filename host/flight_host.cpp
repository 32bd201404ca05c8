// The host's side of the flight model: every live vessel flies in each host
// step, and its status record is the flight's state.
#include "flight_host.h"

#include <cmath>
#include <cstring>

#include "host.h"
#include "status.h"

namespace vhost {

namespace {

flight::Vec3 Of(const VECTOR3& v) {
    return {v.x, v.y, v.z};
}

VECTOR3 Vector(const flight::Vec3& v) {
    return {v[0], v[1], v[2]};
}

// Keeps a NaN or an infinity among a vessel's caps out of the airframe.
double OrZero(double x) {
    return std::isfinite(x) ? x : 0.0;
}

flight::Vec3 OrZero(const VECTOR3& v) {
    return {OrZero(v.x), OrZero(v.y), OrZero(v.z)};
}

// `context` is the vessel that AirframeOf stored in liftContext.
void JournalLift(void* context, double aoa, double cl) {
    const Vessel* v = static_cast<const Vessel*>(context);
    Host& host = Host::Get();
    host.Record(EntryKind::Host, "LiftCoeff", v->handle, {aoa}, cl);
}

}  // namespace

flight::State StateOfRecord(const StatusRecord& record) {
    const HostStatus h = ToHost(record);
    flight::State s;
    s.position = Of(h.position);
    s.velocity = Of(h.velocity);
    s.orientation = flight::FromAngles(Of(h.orientation));
    s.angularVelocity = Of(h.angularVelocity);
    s.landed = h.landed != 0;
    return s;
}

StatusRecord RecordOfState(const flight::State& s) {
    HostStatus h;
    // Fields not set below reach ToRecord as zeros.
    std::memset(&h, 0, sizeof h);
    h.version = 2;
    h.landed = s.landed ? 1 : 0;
    h.body = 0;
    h.position = Vector(s.position);
    h.velocity = Vector(s.velocity);
    h.orientation = Vector(flight::ToAngles(s.orientation));
    h.angularVelocity = Vector(s.angularVelocity);
    const flight::Surface where = flight::SurfaceOf(s.position, s.orientation);
    h.longitude = where.longitude;
    h.latitude = where.latitude;
    h.heading = where.heading;
    return ToRecord(h);
}

flight::Airframe Host::AirframeOf(const Vessel& v, bool journaled) const {
    const Caps& c = v.caps;
    flight::Airframe f;
    f.emptyMass = OrZero(c.emptyMass.value_or(0));
    // A missing, non-finite or non-positive size leaves the Airframe's default in place.
    if (c.size && std::isfinite(*c.size) && *c.size > 0) f.size = *c.size;
    f.lift = c.liftCoeff;
    f.wingAspect = OrZero(c.wingAspect.value_or(0));
    f.wingEffectiveness = OrZero(c.wingEffectiveness.value_or(0));
    if (c.cw) {
        for (int i = 0; i < 4; ++i) f.cw[i] = OrZero((*c.cw)[i]);
    }
    if (c.crossSections) f.crossSections = OrZero(*c.crossSections);
    if (c.rotDrag) f.rotDrag = OrZero(*c.rotDrag);
    if (journaled && settings.journalLift && journal.enabled) {
        f.onLift = JournalLift;
        // The context pointer is not const, but JournalLift casts it back to a const Vessel and
        // only reads it.
        f.liftContext = const_cast<Vessel*>(&v);
    }
    return f;
}

// Prefers the kept state, which spares the orientation a round trip through the record's angles; a
// record changed since the last write takes precedence.
flight::State Host::StateOf(const Vessel& v) const {
    return v.flight.Wrote(v.status) ? v.flight.state : StateOfRecord(v.status);
}

void Host::Fly(double simt, double simdt) {
    // A number new to each call: a vessel whose `flown` equals it has already moved in this step.
    const std::uint64_t now = ++flights_;
    // The lift functions are module code: the list stays valid whatever they
    // do, and a vessel destroyed meanwhile is skipped.
    const std::vector<Vessel*> list = Vessels();
    std::vector<Vessel*> riders, holders;

    // Sets both copies together, so that Wrote holds in the next step unless something else
    // changes the record.
    auto write = [](Vessel& v) {
        v.status = RecordOfState(v.flight.state);
        v.flight.written = v.status;
    };
    auto flyFree = [&](Vessel& v) {
        VesselFlight& f = v.flight;
        const flight::Airframe airframe = AirframeOf(v, true);
        flight::Touchdown down;
        const bool touched =
            flight::Advance(settings.body, airframe, f.state, simdt, settings.substeps, &down);
        f.flown = now;
        // A lift function called by Advance may have destroyed this vessel: then neither its
        // record nor a touchdown is written.
        if (!v.alive) return;
        write(v);
        if (touched) {
            // `down.time` counts from the start of the step: with simt 100 and down.time 0.02 the
            // journal gets 100.02.
            Record(EntryKind::Host, "Touchdown", v.handle,
                   {simt + down.time, down.longitude, down.latitude, down.speed});
            if (settings.onTouchdown) settings.onTouchdown(v, down, simt);
        }
    };

    // One pass over the world: read the state afresh where the record is no
    // longer what the flight model wrote, and fly each free vessel. Attached
    // vessels, and the parents they hang on, wait for the passes below.
    for (Vessel* v : list) {
        if (!v->alive) continue;
        VesselFlight& f = v->flight;
        // Attach, for example, rewrites the child's record. Clearing `riding` makes the pass below
        // measure its pose again.
        if (!f.Wrote(v->status)) {
            f.state = StateOfRecord(v->status);
            f.synced = true;
            f.riding = nullptr;
        }
        // A vessel whose parent is no longer alive counts as unattached. The next branch's
        // initializer clears `riding` for every unattached vessel, with or without children.
        if (Find(v->parent)) {
            riders.push_back(v);
        } else if (f.riding = nullptr; !v->children.empty()) {
            holders.push_back(v);
        } else {
            flyFree(*v);
        }
    }
    // The pose of each newly attached vessel in its parent's frame, taken
    // before the parent moves.
    for (Vessel* v : riders) {
        VesselFlight& f = v->flight;
        const Vessel* parent = Find(v->parent);
        // A pose already taken from this parent is kept, so the vessel stays rigidly in place
        // instead of being measured anew each step.
        if (!parent || f.riding == v->parent) continue;
        const flight::State& p = parent->flight.state;
        const flight::Vec3 d{f.state.position[0] - p.position[0],
                             f.state.position[1] - p.position[1],
                             f.state.position[2] - p.position[2]};
        f.offset = flight::RotateToVessel(p.orientation, d);
        // Parent's conjugate times child: multiplying by the parent's orientation later gives the
        // child's back.
        f.relative = flight::Compose(flight::Conjugate(p.orientation), f.state.orientation);
        f.riding = v->parent;
    }
    // Parents that are not attached themselves fly only now, after the poses were taken from their
    // unmoved states.
    for (Vessel* v : holders) {
        if (v->alive) flyFree(*v);
    }

    // Attached vessels ride with their parents, parents first.
    auto ride = [&](auto& self, Vessel& v, int depth) -> void {
        VesselFlight& f = v.flight;
        // A rider that is also a parent may have been placed already, through one of its own
        // children.
        if (f.flown == now || !f.riding) return;
        Vessel* parent = Find(f.riding);
        // The depth bound ends the climb up a chain of parents.
        if (!parent || depth > 64) return;
        // A parent that rides too must be placed first, or this vessel would follow its state of
        // the previous step.
        if (parent->flight.riding) self(self, *parent, depth + 1);
        const flight::State& p = parent->flight.state;
        const flight::Vec3 d = flight::RotateToReference(p.orientation, f.offset);
        // The parent's turning carries the offset point along: a rate of (0, 0, 0.1) rad/s and an
        // offset of (10, 0, 0) m give (0, 1, 0) m/s in the parent's frame, which is then turned
        // into the reference frame.
        const flight::Vec3 spin =
            flight::RotateToReference(p.orientation, flight::Cross(p.angularVelocity, f.offset));
        f.state.position = {p.position[0] + d[0], p.position[1] + d[1], p.position[2] + d[2]};
        f.state.velocity = {p.velocity[0] + spin[0], p.velocity[1] + spin[1],
                            p.velocity[2] + spin[2]};
        f.state.orientation = flight::Compose(p.orientation, f.relative);
        // Both turn at the same rate; only the axes change, from the parent's frame to the
        // child's.
        f.state.angularVelocity = flight::RotateToVessel(f.relative, p.angularVelocity);
        f.state.landed = p.landed;
        f.flown = now;
        write(v);
    };
    for (Vessel* v : riders) {
        // Lift functions run during the flights above may have destroyed a rider since it was
        // listed.
        if (v->alive) ride(ride, *v, 0);
    }
}

}  // namespace vhost
