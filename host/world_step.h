// The flight of the world in each host step: every live vessel flies, free
// vessels with the flight model, attached ones with their parents, and each
// status record becomes the flown state. Built on the host's public world
// (host.h); the host's step calls FlyWorld between the pre-step and the
// post-step callbacks.
#pragma once

#include "host.h"

namespace vhost {

// Advances every live vessel by simdt: first each free vessel (journaling a
// "Touchdown" or a "FlightRefused" host entry and telling settings'
// onTouchdown or onFault), then the attached vessels, each after its parent,
// at its pose in its parent's frame. A refused vessel keeps the state it had;
// its "FlightRefused" entry carries the error.
void FlyWorld(Host& host, double simt, double simdt);

// The flight model's view of a vessel's class capabilities: values that are
// not finite count as 0, a size that is not positive as 1 m. Journaled: the
// lift function's calls go through the host, to the journal (as the host's
// "LiftCoeff") when the host's settings ask for it; a coefficient that is
// not finite for a finite angle is told to the settings' onLiftNotFinite and
// its entry carries an error, journaled in any case for the vessel's first;
// an exception the function lets out leaves its entry with the error. Only
// the host's own calls (FlyWorld, AeroNow) may use a journaled airframe.
flight::Airframe AirframeOf(const Host& host, const Vessel& vessel, bool journaled = false);

// The aerodynamics of the vessel's current state as the flight model sees
// them, with the lift coefficient and the forces of its own last evaluation
// there; where it made none (before the first step, an attached vessel, a
// vessel the host moved) from one evaluation now, journaled as the flight
// model's are.
flight::Aero AeroNow(Host& host, const Vessel& vessel);

}  // namespace vhost
