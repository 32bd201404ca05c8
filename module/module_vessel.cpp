#include "module_vessel.h"

namespace {

constexpr DWORD kKey1 = 2;  // the main keyboard's 1 key, in scan-code numbering

}  // namespace

ModuleVessel::ModuleVessel(OBJHANDLE hVessel, int flightmodel)
    : VESSEL2(hVessel, flightmodel),
      parentAttachment_(
          CreateAttachment(true, {0, 0, 1.01}, {0, 0, 1}, {0, 1, 0}, "TAVATTCH", true)) {}

bool ModuleVessel::AttachToMainVehicle() const {
    OBJHANDLE main = oapiGetVesselByName("tavrin");
    if (!main) return false;
    VESSEL* mainInterface = oapiGetVesselInterface(main);
    if (!mainInterface) return false;
    ATTACHMENTHANDLE mainPoint = mainInterface->GetAttachmentHandle(false, 0);
    if (!mainPoint) return false;
    return mainInterface->AttachChild(GetHandle(), mainPoint, parentAttachment_);
}

void ModuleVessel::clbkSetClassCaps(FILEHANDLE) {
    ApplyAirframe(*this, VesselClass::Module);
}

void ModuleVessel::clbkPostCreation() {}

void ModuleVessel::clbkPostStep(double, double, double) {}

int ModuleVessel::clbkConsumeBufferedKey(DWORD key, bool down, char*) {
    return down && key == kKey1 ? 1 : 0;
}
