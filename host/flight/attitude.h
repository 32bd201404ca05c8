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

// The orientation at which the airflow (the velocity, the air being at rest)
// meets the vessel at the attitude's angle of attack alpha and sideslip beta,
// banked by its bank mu about the airflow. Bank 0 puts the lift's direction,
// the vessel's (0, cos alpha, sin alpha), in the vertical plane through the
// flight path, upwards; a bank turns the vessel about the airflow, the lift
// from "up" towards up x airflow (where the vessel's +x points unbanked) for
// a positive bank. In the vessel frame the airflow is then V (sin beta,
// -cos beta sin alpha, cos beta cos alpha). "Up" is the radial direction's
// part normal to the flight path; within 5 degrees of the vertical, where
// that part turns fast and vanishes, it is blended with the current
// orientation's own unbanked up (the direction from which the current
// orientation's lift is banked), wholly at the vertical. `continuing` (the
// current orientation is itself a held attitude) keeps "up" on the side of
// the current unbanked up: a vessel that flies through the vertical does not
// roll over, and its bank is counted from "down" from then on, as a pilot's
// at the top of a loop. False, with *held untouched, without airflow.
// `held` may be `&current`.
bool HeldOrientation(const Attitude& attitude, const Vec3& position, const Vec3& velocity,
                     const Quat& current, Quat* held, bool continuing = false);

// The held attitude after an integration step of length h from `from` to
// `to`: where `to` is in air its orientation becomes the held one, and its
// angular velocity the rate at which the held attitude turned over the step
// (0 where either end is in vacuum or without airflow). `holding` says
// whether `from`'s orientation is itself held, and becomes whether `to`'s is.
void HoldOverStep(const Body& body, const Attitude& attitude, const Vars& from, Vars& to, double h,
                  bool& holding);

}  // namespace vhost::flight
