// The exports of the tavrin_tmp module: its vessel factory.
#include "factory.h"
#include "stack_vessel.h"

DLLCLBK VESSEL* ovcInit(OBJHANDLE hVessel, int flightmodel) {
    return CreateVessel<StackVessel>(hVessel, flightmodel);
}

DLLCLBK void ovcExit(VESSEL* vessel) {
    DestroyVessel<StackVessel>(vessel);
}
