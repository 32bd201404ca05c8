// The status record of a vessel's flight state, and back.
#include "vessel_flight.h"

#include <cstring>

#include "status.h"

namespace vhost {

namespace {

flight::Vec3 Of(const VECTOR3& v) {
    return {v.x, v.y, v.z};
}

VECTOR3 Vector(const flight::Vec3& v) {
    return {v[0], v[1], v[2]};
}

}  // namespace

flight::State StateOfRecord(const StatusRecord& record, const flight::Body& body) {
    const HostStatus h = ToHost(record);
    flight::State s;
    s.position = Of(h.position);
    s.orientation = flight::FromAngles(Of(h.orientation));
    s.landed = h.landed != 0;
    if (s.landed) {
        flight::AtRestOnTheSurface(body, s);
    } else {
        s.velocity = Of(h.velocity);
        s.angularVelocity = Of(h.angularVelocity);
    }
    return s;
}

// Compares and keeps records byte for byte. With the flight's own record A in place, setting B
// saves A and gives up ownership, setting C leaves A saved, and setting A again makes it own, so
// the state is not read afresh.
void VesselFlight::SetRecord(const StatusRecord& record) {
    // Record() builds a stale record first and clears the flag, so no later read overwrites the
    // record stored below.
    const StatusRecord& now = Record();
    if (std::memcmp(&now, &record, sizeof record) == 0) return;
    if (own_) {
        written_ = now;
        kept_ = true;
        own_ = false;
    } else if (kept_ && std::memcmp(&written_, &record, sizeof record) == 0) {
        own_ = true;
        kept_ = false;
    }
    record_ = record;
}

void VesselFlight::ReadRecord(const flight::Body& body) {
    // The status record carries neither value, so both outlive the replaced state.
    const double step = state.step, turn = state.bodyTurn;
    state = StateOfRecord(record_, body);
    state.step = step;
    state.bodyTurn = turn;
    // The state no longer matches the saved record, so setting that one back must not make it own.
    kept_ = false;
    evaluated = false;
    riding = nullptr;
}

StatusRecord RecordOfState(const flight::State& s) {
    HostStatus h;
    // Zeroes the reserved fields too, which SetRecord's byte comparison includes.
    std::memset(&h, 0, sizeof h);
    h.version = 2;
    h.landed = s.landed ? 1 : 0;
    h.body = 0;
    h.position = Vector(s.position);
    h.velocity = Vector(s.velocity);
    h.orientation = Vector(flight::ToAngles(s.orientation));
    h.angularVelocity = Vector(s.angularVelocity);
    const flight::Surface where = flight::SurfaceOf(s.position, s.orientation, s.bodyTurn);
    h.longitude = where.longitude;
    h.latitude = where.latitude;
    h.heading = where.heading;
    return ToRecord(h);
}

}  // namespace vhost
