// The stand-in host's meaning of the version-2 status record. The modules only
// set the version and the position; every other field is this host's own.
#pragma once

#include <cstdint>
#include <cstring>

#include "oapi.h"

namespace vhost {

struct HostStatus {
    std::uint32_t version;    //   0: 2
    std::uint32_t flags;      //   4: reserved, passed on
    std::uint64_t rbody;      //   8: reference body (0: the central body)
    std::uint64_t base;       //  16: surface base when landed (0: none)
    VECTOR3 rpos;             //  24: position relative to the reference body, m
    VECTOR3 rvel;             //  48: velocity relative to the reference body, m/s
    VECTOR3 vrot;             //  72: angular velocity about the vessel's axes, rad/s
    VECTOR3 arot;             //  96: orientation: rotations about x, y, z, rad
    double surf_lng;          // 120: longitude when landed, rad
    double surf_lat;          // 128: latitude when landed, rad
    double surf_hdg;          // 136: heading when landed, rad
    std::uint32_t status;     // 144: 0 in flight, 1 landed
    std::uint32_t reserved0;  // 148
    double reserved1[3];      // 152
};
static_assert(sizeof(HostStatus) == sizeof(StatusRecord));
static_assert(offsetof(HostStatus, rpos) == offsetof(StatusRecord, rpos));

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

// A zeroed version-2 record with the given state.
StatusRecord MakeStatus(const VECTOR3& pos, const VECTOR3& vel = {0, 0, 0},
                        const VECTOR3& arot = {0, 0, 0}, bool landed = false);

// The rotation from the vessel's own frame to the reference frame, for the
// orientation angles of a record: R = Rx(arot.x) * Ry(arot.y) * Rz(arot.z).
struct Matrix3 {
    double m[3][3];
};
Matrix3 RotationOf(const VECTOR3& arot);
VECTOR3 Rotate(const Matrix3& r, const VECTOR3& v);

// A point in the vessel's own frame, in the reference frame of its status.
VECTOR3 LocalToRel(const HostStatus& s, const VECTOR3& local);

}  // namespace vhost
