// The assembled stack: replaces itself by its three elements once created.
#pragma once

#include "airframe.h"

class StackVessel final : public VESSEL2 {
  public:
    StackVessel(OBJHANDLE hVessel, int flightmodel);

    // Creates the aft element, the module and the main vehicle at their
    // offsets with the stack's status, then asks the host to delete the stack.
    void SplitStack();

    void clbkSetClassCaps(FILEHANDLE cfg) override;
    void clbkPostCreation() override;
    void clbkPostStep(double simt, double simdt, double mjd) override;
    int clbkConsumeBufferedKey(DWORD key, bool down, char* kstate) override;

  private:
    const OBJHANDLE self_;  // the vessel this object was created for
};
