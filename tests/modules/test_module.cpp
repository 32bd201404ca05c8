// A test-only vessel module built on the same frame as the deliverables. It
// may export an unload routine, under the name given by the build:
// TEST_UNLOAD_NAME, and exports TestEntry so that a test can call the entry
// point with any reason code.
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

#if defined(TEST_UNLOAD_NAME)
// Leaves a trace in the host's journal, so that a test can see it ran.
DLLCLBK void TEST_UNLOAD_NAME(HINSTANCE) {
    Date2Int("unload routine " TEST_UNLOAD_LABEL);
}
#endif
