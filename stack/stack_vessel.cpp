#include "stack_vessel.h"

#include <cstring>

namespace {

struct Element {
    const char* name;  // the vessel is named as its class
    VECTOR3 offset;    // in the stack's own frame, metres
};

// In creation order: aft element, module, main vehicle.
constexpr Element kElements[] = {
    {"tavrin_qel", {0, 0, -6}},
    {"tavrin_dov", {0, 0, 0}},
    {"tavrin", {0, 0, 10}},
};

}  // namespace

StackVessel::StackVessel(VesselHandle vessel, int flightModel)
    : VESSEL2(vessel, flightModel), self_(vessel) {}

void StackVessel::SplitStack() {
    StatusRecord status;
    std::memset(&status, 0, sizeof status);
    status.version = 2;
    for (const Element& e : kElements) {
        GetStatusEx(&status);
        Local2Rel(e.offset, status.position);
        oapiCreateVesselEx(e.name, e.name, &status);
    }
    // The host may destroy this object inside the call: nothing after it.
    oapiDeleteVessel(self_, nullptr);
}

void StackVessel::clbkSetClassCaps(OpaquePointer) {
    ApplyAirframe(*this, VesselClass::Stack);
}

void StackVessel::clbkPostCreation() {
    SplitStack();
}

// The stack does nothing in a step and consumes no key, yet these two
// callbacks are overridden explicitly: an override replaces the host's
// default outright, so that no default of the host runs for a stack after a
// step or for a key.
void StackVessel::clbkPostStep(double, double, double) {}

int StackVessel::clbkConsumeBufferedKey(std::uint32_t, bool, char*) {
    return 0;  // every key left to the host
}
