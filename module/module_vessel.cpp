/*
 * Gives the module its one child-side attachment point at construction and later hangs it by that
 * point on the main vehicle, looking the other vessel up afresh on each call. The class
 * capabilities come from ApplyAirframe.
 */
#include "module_vessel.h"

namespace {

constexpr std::uint32_t kKey1 = 2;  // the main keyboard's 1 key, in scan-code numbering

}  // namespace

ModuleVessel::ModuleVessel(VesselHandle vessel, int flightModel)
    : VESSEL2(vessel, flightModel),
      parentAttachment_(
          CreateAttachment(true, {0, 0, 1.01}, {0, 0, 1}, {0, 1, 0}, "TAVATTCH", true)) {}

bool ModuleVessel::AttachToMainVehicle() const {
    VesselHandle main = oapiGetVesselByName("tavrin");
    if (!main) return false;
    VESSEL* mainInterface = oapiGetVesselInterface(main);
    if (!mainInterface) return false;
    AttachmentHandle mainPoint = mainInterface->GetAttachmentHandle(false, 0);
    // parentAttachment_ is this module's own point, so the child's point goes last, after the
    // parent's.
    if (!mainPoint) return false;
    return mainInterface->AttachChild(GetHandle(), mainPoint, parentAttachment_);
}

void ModuleVessel::clbkSetClassCaps(OpaquePointer) {
    ApplyAirframe(*this, VesselClass::Module);
}

void ModuleVessel::clbkPostCreation() {}

void ModuleVessel::clbkPostStep(double, double, double) {}

int ModuleVessel::clbkConsumeBufferedKey(std::uint32_t key, bool down, char*) {
    return down && key == kKey1 ? 1 : 0;
}
