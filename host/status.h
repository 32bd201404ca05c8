// The stand-in host's meaning of the version-2 status record. The modules only
// set the version and the position; every other field is this host's own.
#pragma once

#include <cstdint>
#include <cstring>

#include "oapi.h"

namespace vhost {

// The host's layout of the record, in its own words. Byte offsets on the
// right; doubles in SI units, angles in radians.
struct HostStatus {
    std::uint32_t version;    //   0: 2
    std::uint32_t landed;     //   4: 0 in flight, 1 landed on the central body
    std::uint64_t body;       //   8: reference body (0: the central body)
    std::uint64_t reserved0;  //  16: 0
    VECTOR3 position;         //  24: position relative to the body, m
    VECTOR3 velocity;         //  48: velocity relative to the body, m/s
    VECTOR3 orientation;      //  72: rotations about x, y, z applied as Rx*Ry*Rz
    VECTOR3 angularVelocity;  //  96: about the vessel's own axes, rad/s
    double longitude;         // 120: of the surface point beneath the vessel
    double latitude;          // 128: of the surface point beneath the vessel
    double heading;           // 136: of the vessel's +z axis there, from north to east
    double reserved1[4];      // 144: 0
};
// After each step every field of this layout holds the flown state
// (vessel_flight.h builds it when it is first read): longitude from +x towards
// +y about the body's z axis, latitude from the x-y plane; the reserved
// fields are 0. A record as a vessel was created
// with holds what its creator gave until the vessel's first step.
static_assert(sizeof(HostStatus) == sizeof(StatusRecord));
static_assert(offsetof(HostStatus, position) == offsetof(StatusRecord, position));

inline HostStatus ToHost(const StatusRecord& r) {
    HostStatus h;
    std::memcpy(&h, &r, sizeof h);
    return h;
}

inline StatusRecord ToRecord(const HostStatus& h) {
    StatusRecord r;
    std::memcpy(&r, &h, sizeof r);
    return r;
}

// Copies the fields of the host's layout from one record into another and
// leaves the reserved bytes of `to` as they are.
void CopyFields(const StatusRecord& from, StatusRecord& to);

// A zeroed version-2 record with the given state.
StatusRecord MakeStatus(const VECTOR3& position, const VECTOR3& velocity = {0, 0, 0},
                        const VECTOR3& orientation = {0, 0, 0}, bool landed = false);

// The rotation from the vessel's own frame to the reference frame, for the
// orientation angles of a record: R = Rx(o.x) * Ry(o.y) * Rz(o.z).
struct Matrix3 {
    double m[3][3];
};
Matrix3 RotationOf(const VECTOR3& orientation);
VECTOR3 Rotate(const Matrix3& r, const VECTOR3& v);

// A point in the vessel's own frame, in the reference frame of its status.
VECTOR3 LocalToRel(const HostStatus& s, const VECTOR3& local);

}  // namespace vhost
