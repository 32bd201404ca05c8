// How a vessel's attitude is kept: turning with its angular velocity alone
// (inertial), or held against the airflow by an ideal controller at an angle
// of attack, sideslip and bank (docs/flight-model.md, "Attitude").
#pragma once

#include "model.h"

namespace vhost::flight {

struct Attitude {
    enum class Mode { Inertial, Airflow };
    Mode mode = Mode::Inertial;
    double aoa = 0, sideslip = 0, bank = 0;  // rad, for Mode::Airflow
};

// The rate (rad/s, at a path across the vertical's normal) at which a held
// flight's reference rolls towards "up": see ReferenceRate.
constexpr double kRighting = 1.0;

// "Up" normal to the airflow's direction z0 (unit): the radial direction's
// part normal to it, of length the sine of the angle between the flight
// path and the vertical (0 along the vertical).
Vec3 UpNormalTo(const Vec3& position, const Vec3& z0);

// The reference that a held flight starts from, for a state set from outside
// (the airflow being the velocity relative to the air): "up" made unit; on a
// path exactly along the vertical, where "up" has no direction, the
// orientation's own unbanked up (the direction its lift is banked from),
// else its +y, else its +z, normal to the airflow. Zero without airflow.
Vec3 StartingReference(const Attitude& attitude, const Vec3& position, const Vec3& airflow,
                       const Quat& orientation);

// A reference as the integration carries it, made unit and normal to the
// airflow's direction z0 again; zero where it has no part normal to it.
Vec3 ReferenceNormalTo(const Vec3& reference, const Vec3& z0);

// The orientation at which the airflow (the velocity relative to the air)
// meets the vessel at the attitude's angle of attack alpha and sideslip beta,
// banked by its bank mu about the airflow from the reference (a unit vector
// normal to the airflow): at bank 0 the lift's direction, the vessel's
// (0, cos alpha, sin alpha), is the reference; a positive bank turns the
// vessel about the airflow, the lift from the reference towards reference x
// airflow (the vessel's +x unbanked: its left). In the vessel frame the
// airflow is then V (sin beta, -cos beta sin alpha, cos beta cos alpha).
// False, with *held untouched, without airflow.
bool HeldOrientation(const Attitude& attitude, const Vec3& airflow, const Vec3& reference,
                     Quat* held);

// The rate of a held flight's reference u (unit, normal to the airflow w,
// whose rate is dw/dt): it turns with the airflow's direction without
// rolling about it (parallel transport, -(u . dz0/dt) z0), and rolls about
// the airflow towards "up" p (UpNormalTo) at the rate
//
//     -kRighting (z0 . (p x u) + b (|p| - p . u))
//
// that is -kRighting |p| (sin theta + b (1 - cos theta)), theta the angle
// from p to u about z0: none where u is up, faster the further the path is
// from the vertical, none along the vertical. b = 1/4 in the sense of the
// bank (-1/4 for a negative one) decides the way back from "down", where a
// flight through the vertical in one plane leaves it. Zero without airflow.
Vec3 ReferenceRate(const Attitude& attitude, const Vec3& position, const Vec3& airflow,
                   const Vec3& airflowRate, const Vec3& reference);

// The angular velocity, about the vessel's axes, of the held orientation q
// (HeldOrientation of the airflow w and the reference u) as w and u change
// at the rates given: the rate of the frame (u x z0, u, z0), in which the
// held attitude is fixed.
Vec3 HeldRate(const Quat& held, const Vec3& airflow, const Vec3& airflowRate, const Vec3& reference,
              const Vec3& referenceRate);

}  // namespace vhost::flight
