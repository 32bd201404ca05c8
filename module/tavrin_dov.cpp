// The exports of the tavrin_dov module: its vessel factory.
#include "factory.h"
#include "module_vessel.h"

MODULE_EXPORT VESSEL* ovcInit(VesselHandle vessel, int flightModel) {
    return CreateVessel<ModuleVessel>(vessel, flightModel);
}

MODULE_EXPORT void ovcExit(VESSEL* vessel) {
    DestroyVessel<ModuleVessel>(vessel);
}
