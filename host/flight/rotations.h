// The flight model's vectors and rotations, on Eigen: the orientation is a
// unit quaternion that turns a vector of the vessel frame into the reference
// frame (q * v), and the status record keeps it as angles. Eigen's default
// constructors leave their values unset: the model's own types start at
// Vec3::Zero() and Quat::Identity() (docs/flight-model.md states the frames).
#pragma once

#include <Eigen/Geometry>

namespace vhost::flight {

using Vec3 = Eigen::Vector3d;
// Quat(w, x, y, z); coeffs() holds x, y, z, w.
using Quat = Eigen::Quaterniond;

// q made unit: no rotation for a zero quaternion, NaN in every component for
// one whose length is not finite.
Quat Normalized(const Quat& q);

// Orientation as the rotations about x, y and z applied as Rx * Ry * Rz
// (the status record's angles), and back; gimbal lock puts all of the turn
// about the record's x and z into x.
Quat FromAngles(const Vec3& angles);
Vec3 ToAngles(const Quat& q);

// The rotation whose matrix has these columns (the vessel's axes in the
// reference frame), as a unit quaternion with w >= 0.
Quat FromAxes(const Vec3& x, const Vec3& y, const Vec3& z);

// Surface coordinates of the point beneath a position, in the frame of a
// body that has turned by `bodyTurn` (rad) about +z, and the heading of the
// vessel's +z axis there (from north towards east, 0 to 2 pi), in rad. The
// longitude lies within [-pi, pi].
struct Surface {
    double longitude = 0, latitude = 0, heading = 0;
};
Surface SurfaceOf(const Vec3& position, const Quat& orientation, double bodyTurn);

// A position of the reference frame in the frame of a body that has turned
// by `bodyTurn` about +z (the position itself for 0), and back.
Vec3 BodyFixed(const Vec3& position, double bodyTurn);
Vec3 Inertial(const Vec3& bodyFixed, double bodyTurn);

}  // namespace vhost::flight
