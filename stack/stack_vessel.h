// The assembled stack: replaces itself by its three elements once created.
#pragma once

#include "airframe.h"

class StackVessel final : public VESSEL2 {
  public:
    StackVessel(VesselHandle vessel, int flightModel);

    // Creates the aft element, the module and the main vehicle at their
    // offsets with the stack's status, then asks the host to delete the stack.
    void SplitStack();

    void clbkSetClassCaps(OpaquePointer classConfig) override;
    void clbkPostCreation() override;
    void clbkPostStep(double simTime, double stepLength, double date) override;
    int clbkConsumeBufferedKey(std::uint32_t key, bool down, char* keyState) override;

  private:
    const VesselHandle self_;  // the vessel this object was created for
};
