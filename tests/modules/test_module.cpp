// A test-only vessel module built on the same frame as the deliverables. It
// may export unload routines, as the build says: "ExitModule" with
// TEST_EXPORTS_EXITMODULE, "opcDLLExit" with TEST_EXPORTS_OPCDLLEXIT; and it
// exports TestEntry so that a test can call the entry point with any reason
// code.
#include <cstdint>
#include <string>

#include "factory.h"
#include "platform.h"

namespace {

class TestVessel final : public VESSEL2 {
  public:
    TestVessel(VesselHandle vessel, int flightModel) : VESSEL2(vessel, flightModel) {}
};

}  // namespace

MODULE_EXPORT VESSEL* ovcInit(VesselHandle vessel, int flightModel) {
    return CreateVessel<TestVessel>(vessel, flightModel);
}

MODULE_EXPORT void ovcExit(VESSEL* vessel) {
    DestroyVessel<TestVessel>(vessel);
}

MODULE_EXPORT BOOL TestEntry(HINSTANCE hModule, DWORD reason) {
    return DllMain(hModule, reason, nullptr);
}

// Each routine leaves a trace in the host's journal, naming itself and the
// instance handle it was handed, so that a test can see which one ran and
// with what.
#if defined(TEST_EXPORTS_EXITMODULE) || defined(TEST_EXPORTS_OPCDLLEXIT)
namespace {
void Trace(const char* routine, HINSTANCE hModule) {
    const std::string text = std::string("unload routine ") + routine + " " +
                             std::to_string(reinterpret_cast<std::uintptr_t>(hModule));
    Date2Int(text.c_str());
}
}  // namespace
#endif
#if defined(TEST_EXPORTS_EXITMODULE)
MODULE_EXPORT void ExitModule(HINSTANCE hModule) {
    Trace("ExitModule", hModule);
}
#endif
#if defined(TEST_EXPORTS_OPCDLLEXIT)
MODULE_EXPORT void opcDLLExit(HINSTANCE hModule) {
    Trace("opcDLLExit", hModule);
}
#endif
