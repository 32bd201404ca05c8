// A vessel module that does one hostile thing in clbkPreStep of the step
// HOSTILE_STEP, chosen when it is built (HOSTILE_...): dies of a segfault,
// aborts, calls exit(0), _exit(0) or quick_exit(0), or lets an exception out (throw 42, or a
// std::runtime_error). Before that step it steps as a plain module does,
// asking the host for its status, so that the trace has entries inside each
// callback.
#include <unistd.h>

#include <cstdlib>
#include <new>
#include <stdexcept>

#include "oapi.h"

namespace {

class Hostile final : public VESSEL2 {
  public:
    Hostile(VesselHandle vessel, int flightModel) : VESSEL2(vessel, flightModel) {}

    void clbkSetClassCaps(OpaquePointer) override { SetSize(5.0); }

    void clbkPreStep(double, double, double) override {
        StatusRecord status{};
        status.version = 2;
        GetStatusEx(&status);
        if (++steps_ != HOSTILE_STEP) return;
#if defined(HOSTILE_SEGFAULT)
        *static_cast<volatile int*>(nullptr) = 1;
#elif defined(HOSTILE_ABORT)
        std::abort();
#elif defined(HOSTILE_EXIT)
        std::exit(0);
#elif defined(HOSTILE_UNDERSCORE_EXIT)
        _exit(0);
#elif defined(HOSTILE_QUICK_EXIT)
        std::quick_exit(0);
#elif defined(HOSTILE_THROW_INT)
        throw 42;
#elif defined(HOSTILE_THROW_STD)
        throw std::runtime_error("the hostile module throws");
#endif
    }

  private:
    int steps_ = 0;
};

__attribute__((constructor)) void OnLoad() {
    InitLib(nullptr);
}

}  // namespace

MODULE_EXPORT VESSEL* ovcInit(VesselHandle vessel, int flightModel) {
    return new (std::nothrow) Hostile(vessel, flightModel);
}

MODULE_EXPORT void ovcExit(VESSEL* vessel) {
    delete static_cast<Hostile*>(vessel);
}

MODULE_EXPORT int GetModuleVersion() {
    return Date2Int("Jan 1 2000");
}
