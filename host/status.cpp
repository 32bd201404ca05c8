/*
 * Builds status records, merges one into another and turns their orientation angles into
 * rotations. Records are edited as HostStatus values, converted by ToHost and ToRecord on the way
 * in and out; LocalToRel rotates a point from the vessel's frame, then adds the vessel's position.
 */
#include "status.h"

#include <cmath>

namespace vhost {

StatusRecord MakeStatus(const VECTOR3& position, const VECTOR3& velocity,
                        const VECTOR3& orientation, bool landed) {
    HostStatus h;
    std::memset(&h, 0, sizeof h);
    h.version = 2;
    h.position = position;
    h.velocity = velocity;
    h.orientation = orientation;
    h.landed = landed ? 1 : 0;
    return ToRecord(h);
}

void CopyFields(const StatusRecord& from, StatusRecord& to) {
    HostStatus h = ToHost(from);
    const HostStatus old = ToHost(to);
    // The target's own reserved values replace the source's before the whole record is written
    // back.
    h.reserved0 = old.reserved0;
    std::memcpy(h.reserved1, old.reserved1, sizeof h.reserved1);
    to = ToRecord(h);
}

// Angles (0, 0, pi/2) turn the vessel's +x axis to the reference +y: the first column becomes {0,
// 1, 0}.
Matrix3 RotationOf(const VECTOR3& a) {
    const double cx = std::cos(a.x), sx = std::sin(a.x);
    const double cy = std::cos(a.y), sy = std::sin(a.y);
    const double cz = std::cos(a.z), sz = std::sin(a.z);
    // Rx * Ry * Rz
    return Matrix3{{{cy * cz, -cy * sz, sy},
                    {sx * sy * cz + cx * sz, -sx * sy * sz + cx * cz, -sx * cy},
                    {-cx * sy * cz + sx * sz, cx * sy * sz + sx * cz, cx * cy}}};
}

VECTOR3 Rotate(const Matrix3& r, const VECTOR3& v) {
    return {r.m[0][0] * v.x + r.m[0][1] * v.y + r.m[0][2] * v.z,
            r.m[1][0] * v.x + r.m[1][1] * v.y + r.m[1][2] * v.z,
            r.m[2][0] * v.x + r.m[2][1] * v.y + r.m[2][2] * v.z};
}

VECTOR3 LocalToRel(const HostStatus& s, const VECTOR3& local) {
    const VECTOR3 d = Rotate(RotationOf(s.orientation), local);
    return {s.position.x + d.x, s.position.y + d.y, s.position.z + d.z};
}

}  // namespace vhost
