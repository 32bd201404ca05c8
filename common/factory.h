// The vessel factory behind each module's ovcInit and ovcExit.
#pragma once

#include <new>

#include "oapi.h"

// Creates one object of the module's vessel class for the host's vessel, or
// returns null when the allocation fails (nothing is constructed then).
template <class Vessel>
VESSEL* CreateVessel(VesselHandle vessel, int flightModel) {
    Vessel* object = new (std::nothrow) Vessel(vessel, flightModel);
    return object;  // derived-to-base; need not equal the object's address
}

// Destroys an object that CreateVessel returned. The object is deleted through
// its own class: VESSEL2 has no virtual destructor and the VESSEL part need not
// start the object.
template <class Vessel>
void DestroyVessel(VESSEL* vessel) {
    if (!vessel) return;
    delete static_cast<Vessel*>(vessel);
}
