// A vessel module of one's own: a probe of 150 kg and 1.5 m that the host flies.
#include <new>

#include <oapi.h>

class Probe : public VESSEL2 {
  public:
    using VESSEL2::VESSEL2;
    void clbkSetClassCaps(OpaquePointer) override {
        SetSize(1.5);
        SetEmptyMass(150);
    }
};

MODULE_EXPORT VESSEL* ovcInit(VesselHandle vessel, int flightModel) {
    return new (std::nothrow) Probe(vessel, flightModel);
}
MODULE_EXPORT void ovcExit(VESSEL* vessel) {
    delete static_cast<Probe*>(vessel);
}
