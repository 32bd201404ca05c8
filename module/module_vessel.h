// The attachable module: hangs as a child by its "TAVATTCH" point and
// consumes the press of key code 2.
#pragma once

#include "airframe.h"

class ModuleVessel final : public VESSEL2 {
  public:
    ModuleVessel(OBJHANDLE hVessel, int flightmodel);

    // Hangs this module as the child on the vessel named "tavrin", through
    // that vessel's first parent-side point and this module's own point.
    // False when there is no such vessel or point, or the host refuses.
    bool AttachToMainVehicle() const;

    ATTACHMENTHANDLE ParentAttachment() const { return parentAttachment_; }

    void clbkSetClassCaps(FILEHANDLE cfg) override;
    void clbkPostCreation() override;
    void clbkPostStep(double simt, double simdt, double mjd) override;
    int clbkConsumeBufferedKey(DWORD key, bool down, char* kstate) override;

  private:
    ATTACHMENTHANDLE parentAttachment_;  // created with the object, owned by the host
};
