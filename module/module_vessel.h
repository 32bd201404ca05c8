// The attachable module: hangs as a child by its "TAVATTCH" point and
// consumes the press of key code 2.
#pragma once

#include "airframe.h"

class ModuleVessel final : public VESSEL2 {
  public:
    ModuleVessel(VesselHandle vessel, int flightModel);

    // Hangs this module as the child on the vessel named "tavrin", through
    // that vessel's first parent-side point and this module's own point.
    // False when there is no such vessel or point, or the host refuses.
    bool AttachToMainVehicle() const;

    AttachmentHandle ParentAttachment() const { return parentAttachment_; }

    void clbkSetClassCaps(OpaquePointer classConfig) override;
    void clbkPostCreation() override;
    void clbkPostStep(double simTime, double stepLength, double date) override;
    int clbkConsumeBufferedKey(std::uint32_t key, bool down, char* keyState) override;

  private:
    AttachmentHandle parentAttachment_;  // created with the object, owned by the host
};
