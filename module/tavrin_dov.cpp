// The exports of the tavrin_dov module: its vessel factory.
#include "factory.h"
#include "module_vessel.h"

DLLCLBK VESSEL* ovcInit(OBJHANDLE hVessel, int flightmodel) {
    return CreateVessel<ModuleVessel>(hVessel, flightmodel);
}

DLLCLBK void ovcExit(VESSEL* vessel) {
    DestroyVessel<ModuleVessel>(vessel);
}
