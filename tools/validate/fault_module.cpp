// A vessel module with one fault, chosen when it is built (FAULT_...), that a
// host suffers from. The validator's own tests load one module per fault and
// expect the validator to name it. FAULT_OPTIMISED has no fault: it is built
// optimised whatever the build, so that its ovcExit ends in a tail jump to
// operator delete, which is still the module's own free.
#include <signal.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <new>

#include "oapi.h"

namespace {

VesselHandle g_last = nullptr;  // the vessel created last

class Faulty final : public VESSEL2 {
  public:
    Faulty(VesselHandle vessel, int flightModel) : VESSEL2(vessel, flightModel), self_(vessel) {
        g_last = vessel;
    }

    void clbkSetClassCaps(OpaquePointer) override {
#if defined(FAULT_NAN)
        SetSize(std::nan(""));
#else
        SetSize(5.0);
#endif
    }

    void clbkPostCreation() override {
        oapiDeleteVessel(self_, nullptr);
#if defined(FAULT_CALL_AFTER_DELETE)
        SetEmptyMass(1000.0);
#endif
    }

    void clbkPostStep(double, double, double) override {
#if defined(FAULT_STALE_HANDLE)
        // Keeps using a vessel that may be gone by now.
        VESSEL(g_last, 1).SetSize(1.0);
#endif
    }

    int clbkConsumeBufferedKey(std::uint32_t key, bool down, char* kstate) override {
#if defined(FAULT_NULL_KEYSTATE)
        return down && kstate[key & 0xff] != 0;
#else
        (void)kstate;
        return down && key == 2;
#endif
    }

    bool clbkLoadVC(int id) override {
#if defined(FAULT_HANG) || defined(FAULT_ALARM_BLOCKED)
#if defined(FAULT_ALARM_BLOCKED)
        // Out of reach of any alarm the host may have set.
        signal(SIGALRM, SIG_IGN);
        sigset_t alarm;
        sigemptyset(&alarm);
        sigaddset(&alarm, SIGALRM);
        sigprocmask(SIG_BLOCK, &alarm, nullptr);
#endif
        volatile bool forever = true;
        while (forever) {
        }
#elif defined(FAULT_BACKGROUND) || defined(FAULT_ESCAPED_BACKGROUND)
        // Once per process, a process of its own that inherits the host's
        // open files and outlives the host's use of the module (for 30 s, so
        // that nothing lingers for ever whatever the host does); the escaped
        // one leaves the host's process group too, as a daemon does, and lets
        // go of the standard files but not of the others.
        static bool started = false;
        if (!started) {
            started = true;
#if defined(FAULT_ESCAPED_BACKGROUND)
            // Returns once the process has left the group.
            int ready[2];
            if (pipe(ready) != 0) return false;
            if (fork() == 0) {
                setsid();
                for (int fd = 0; fd < 3; ++fd) close(fd);
                if (write(ready[1], "x", 1) != 1) _exit(1);
                close(ready[0]);
                close(ready[1]);
                sleep(30);
                _exit(0);
            }
            char x;
            close(ready[1]);
            if (read(ready[0], &x, 1) != 1) x = 0;
            close(ready[0]);
#else
            if (fork() == 0) {
                sleep(30);
                _exit(0);
            }
#endif
        }
#elif defined(FAULT_KILL_GROUP)
        // Everything in the caller's process group.
        kill(0, SIGKILL);
#endif
        return id == 0;
    }

  private:
    VesselHandle self_;
};

int g_version = 0;
#if defined(FAULT_ZERO_VERSION)
bool g_asked = false;
#endif

#if defined(FAULT_LOAD_LEAK)
void* volatile g_table = nullptr;
#endif

// The host's registration at load, as every module makes it.
__attribute__((constructor)) void OnLoad() {
    InitLib(nullptr);
#if defined(FAULT_LOAD_LEAK)
    g_table = std::malloc(256);  // never freed
#endif
}

}  // namespace

MODULE_EXPORT VESSEL* ovcInit(VesselHandle vessel, int flightModel) {
#if defined(FAULT_THROWING_NEW)
    return new Faulty(vessel, flightModel);
#else
    return new (std::nothrow) Faulty(vessel, flightModel);
#endif
}

MODULE_EXPORT void ovcExit(VESSEL* vessel) {
#if defined(FAULT_LEAK)
    (void)vessel;
#elif defined(FAULT_DELETE_AS_BASE)
    // The VESSEL part does not start the object, and VESSEL is not the type
    // that was allocated.
    ::operator delete(static_cast<void*>(vessel));
#else
    delete static_cast<Faulty*>(vessel);
#endif
}

MODULE_EXPORT int GetModuleVersion() {
#if defined(FAULT_ZERO_VERSION)
    // Asks once, even when the answer was 0.
    if (!g_asked) g_version = Date2Int("Jan 1 2000");
    g_asked = true;
#else
    if (g_version == 0) g_version = Date2Int("Jan 1 2000");
#endif
    return g_version;
}
