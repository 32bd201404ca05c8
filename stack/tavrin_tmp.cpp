// The exports of the tavrin_tmp module: its vessel factory.
#include "factory.h"
#include "stack_vessel.h"

MODULE_EXPORT VESSEL* ovcInit(VesselHandle vessel, int flightModel) {
    return CreateVessel<StackVessel>(vessel, flightModel);
}

MODULE_EXPORT void ovcExit(VESSEL* vessel) {
    DestroyVessel<StackVessel>(vessel);
}
