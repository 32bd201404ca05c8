// A test-only vessel module that calls back into the host from wherever the
// test says: the environment variable TEST_REENTRY holds "WHEN ACTION", WHEN
// being ovcInit, clbkSetClassCaps, clbkPostCreation, clbkPostStep, ovcExit
// (for the vessel named "actor"), ovcInit-any (for every vessel, so that a
// creation there nests), attach or detach (the library's loading and
// unloading), and ACTION one of
//   delete-self   oapiDeleteVessel of the actor's own handle
//   create        oapiCreateVesselEx("fresh", "reentry")
//   create-used   oapiCreateVesselEx("other", "reentry"): a name in use
//   delete-other  oapiDeleteVessel of the vessel named "other"
// It returns at once after the call, touching nothing of its own, as a vessel
// that may have deleted itself must.
#include <cstdlib>
#include <cstring>

#include "factory.h"
#include "platform.h"

namespace {

void Act(const char* when, VesselHandle self) {
    const char* plan = std::getenv("TEST_REENTRY");
    const std::size_t n = std::strlen(when);
    if (!plan || std::strncmp(plan, when, n) != 0 || plan[n] != ' ') return;
    const char* action = plan + n + 1;
    StatusRecord record{};
    record.version = 2;
    if (std::strcmp(action, "delete-self") == 0) {
        if (self) oapiDeleteVessel(self);
    } else if (std::strcmp(action, "create") == 0) {
        oapiCreateVesselEx("fresh", "reentry", &record);
    } else if (std::strcmp(action, "create-used") == 0) {
        oapiCreateVesselEx("other", "reentry", &record);
    } else if (std::strcmp(action, "delete-other") == 0) {
        oapiDeleteVessel(oapiGetVesselByName("other"));
    }
}

class ReentryVessel final : public VESSEL2 {
  public:
    ReentryVessel(VesselHandle vessel, int flightModel)
        : VESSEL2(vessel, flightModel),
          handle_(vessel),
          actor_(vessel == oapiGetVesselByName("actor")) {}

    void clbkSetClassCaps(OpaquePointer) override {
        if (actor_) Act("clbkSetClassCaps", handle_);
    }
    void clbkPostCreation() override {
        if (actor_) Act("clbkPostCreation", handle_);
    }
    void clbkPostStep(double, double, double) override {
        if (actor_) Act("clbkPostStep", handle_);
    }

    VesselHandle handle() const { return handle_; }
    bool actor() const { return actor_; }

  private:
    VesselHandle handle_;
    bool actor_;
};

// The library's loading: runs as the library is loaded, beside its entry point.
[[maybe_unused]] const bool g_attached = (Act("attach", nullptr), true);

}  // namespace

MODULE_EXPORT VESSEL* ovcInit(VesselHandle vessel, int flightModel) {
    VESSEL* object = CreateVessel<ReentryVessel>(vessel, flightModel);
    if (object && static_cast<ReentryVessel*>(object)->actor()) Act("ovcInit", vessel);
    if (object) Act("ovcInit-any", vessel);
    return object;
}

MODULE_EXPORT void ovcExit(VESSEL* vessel) {
    if (!vessel) return;
    auto* own = static_cast<ReentryVessel*>(vessel);
    if (own->actor()) Act("ovcExit", own->handle());
    DestroyVessel<ReentryVessel>(vessel);
}

// The unload routine, called from the entry point at process detach.
MODULE_EXPORT void ExitModule(HINSTANCE) {
    Act("detach", nullptr);
}
