// A test-only vessel module built on the same frame as the deliverables. It
// may export unload routines, as the build says: "ExitModule" with
// TEST_EXPORTS_EXITMODULE, "opcDLLExit" with TEST_EXPORTS_OPCDLLEXIT; and it
// exports TestEntry so that a test can call the entry point with any reason
// code.
#include "factory.h"
#include "platform.h"

namespace {

class TestVessel final : public VESSEL2 {
  public:
    TestVessel(OBJHANDLE hVessel, int flightmodel) : VESSEL2(hVessel, flightmodel) {}
};

}  // namespace

DLLCLBK VESSEL* ovcInit(OBJHANDLE hVessel, int flightmodel) {
    return CreateVessel<TestVessel>(hVessel, flightmodel);
}

DLLCLBK void ovcExit(VESSEL* vessel) {
    DestroyVessel<TestVessel>(vessel);
}

DLLCLBK BOOL TestEntry(HINSTANCE hModule, DWORD reason) {
    return DllMain(hModule, reason, nullptr);
}

// Each routine leaves a trace in the host's journal, so that a test can see
// which one ran.
#if defined(TEST_EXPORTS_EXITMODULE)
DLLCLBK void ExitModule(HINSTANCE) {
    Date2Int("unload routine ExitModule");
}
#endif
#if defined(TEST_EXPORTS_OPCDLLEXIT)
DLLCLBK void opcDLLExit(HINSTANCE) {
    Date2Int("unload routine opcDLLExit");
}
#endif
