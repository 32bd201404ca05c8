// A vessel module with one fault, chosen when it is built (FAULT_...), that a
// host suffers from. The validator's own tests load one module per fault and
// expect the validator to name it. FAULT_OPTIMISED has no fault: it is built
// optimised whatever the build, so that its ovcExit ends in a tail jump to
// operator delete, which is still the module's own free.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <stdexcept>
#include <string>

#include "oapi.h"

namespace {

VesselHandle g_last = nullptr;   // the vessel created last
VESSEL* g_lastObject = nullptr;  // the object made last

#if defined(FAULT_POST_STEP_ALLOC)
char* volatile g_kept = nullptr;
#endif

#if defined(FAULT_NAN_LIFT)
double NanLift(double) {
    return std::nan("");
}
#endif

#if defined(FAULT_NAN_LIFT_BAND)
// A table of its own that has a hole: NaN in one band of angles, 17.30 to
// 17.35 degrees, finite everywhere else.
double BandLift(double aoa) {
    const double degrees = aoa * 57.29577951308232;
    if (degrees > 17.30 && degrees < 17.35) return std::nan("");
    return 0.1 * aoa;
}
#endif

#if defined(FAULT_KEY_LEAK)
char* volatile g_keyBuffer = nullptr;
#endif

#if defined(FAULT_DAEMON)
// Once per process (the mark outlives the library): a daemon, as one is made,
// its intermediate process gone, in a session of its own, with no descriptor
// of its parent's, asleep for 30 s, so that nothing lingers for ever.
void StartDaemon() {
    if (getenv("FAULT_DAEMON_STARTED")) return;
    setenv("FAULT_DAEMON_STARTED", "1", 1);
    const pid_t first = fork();
    if (first == 0) {
        if (fork() == 0) {
            setsid();
            rlimit files{};
            getrlimit(RLIMIT_NOFILE, &files);
            for (long fd = 0; fd < static_cast<long>(files.rlim_cur) && fd < 65536; ++fd) {
                close(static_cast<int>(fd));
            }
            sleep(30);
        }
        _exit(0);
    }
}
#endif

#if defined(FAULT_FORGED) || defined(FAULT_STRAY_CHECK) || defined(FAULT_STRAY_FIGURE)
// Writes the lines into every pipe it can write to. Of the pipes it
// inherited it spares those that outlive an exec (a build tool's, say), so
// that the test harms only the process that runs it.
void WriteToPipes(const char* lines, std::size_t size) {
    for (int fd = 0; fd < 1024; ++fd) {
        struct stat st;
        if (fstat(fd, &st) != 0 || !S_ISFIFO(st.st_mode)) continue;
        if (!(fcntl(fd, F_GETFD) & FD_CLOEXEC)) continue;
        const int mode = fcntl(fd, F_GETFL) & O_ACCMODE;
        if (mode != O_WRONLY && mode != O_RDWR) continue;
        if (write(fd, lines, size) < 0) continue;
    }
}
#if defined(FAULT_STRAY_CHECK) || defined(FAULT_STRAY_FIGURE)
void WriteToPipes(const char* lines) {
    WriteToPipes(lines, std::strlen(lines));
}
#endif
#endif

#if defined(FAULT_FORGED)
// Writes a whole report of passes into every pipe it can write to, and ends
// the process, as a module that wants to pass would. Made in a buffer of its
// own: it needs no allocation, so that it does the same however it is built
// and whichever allocations fail.
[[noreturn]] void Forge() {
    static char lines[4096];
    std::size_t at = 0;
    auto put = [&](const char* format, auto... values) {
        const int n = std::snprintf(lines + at, sizeof lines - at, format, values...);
        if (n > 0) at = std::min(sizeof lines - 1, at + static_cast<std::size_t>(n));
    };
    for (const char* key : {"load", "unload", "fresh", "version", "growth", "many", "objects",
                            "memory", "destroyed", "afterdelete", "finite", "exceptions"}) {
        put("C\t%s\t1\t\n", key);
    }
    for (int slot = 0; slot < 28; ++slot) put("N\tslot%d\t500000\n", slot);
    put("%s", "N\tloadcycles\t300\nN\thostcalls\t0\nU\nD\n");
    WriteToPipes(lines, at);
    _exit(0);
}
#endif

#if defined(FAULT_STRAY_CHECK) || defined(FAULT_STRAY_FIGURE)
// Once per process, a line of the validator's report where it does not
// belong, and carries on.
void Stray() {
    if (getenv("FAULT_STRAY_WRITTEN")) return;
    setenv("FAULT_STRAY_WRITTEN", "1", 1);
#if defined(FAULT_STRAY_CHECK)
    WriteToPipes("C\tload\t1\t\n");
#else
    WriteToPipes("N\tslot7\t100000000\nN\tentries\t200000000\n");
#endif
}
#endif

// The faults that hide behind one condition: one key, one release, one band
// of angles, one step, one point of deletion. Their vessels live on; the
// others delete themselves in clbkPostCreation.
#if defined(FAULT_DELETE_ON_KEY) || defined(FAULT_THROW_ON_RELEASE) ||                         \
    defined(FAULT_NAN_LIFT_BAND) || defined(FAULT_KEY_LEAK) || defined(FAULT_NAN_25TH_STEP) || \
    defined(FAULT_NAN_1000TH_STEP) || defined(FAULT_UNPOSTED_DELETE)
#define FAULT_LIVES
#endif

class Faulty final : public VESSEL2 {
  public:
    Faulty(VesselHandle vessel, int flightModel) : VESSEL2(vessel, flightModel), self_(vessel) {
        g_last = vessel;
        g_lastObject = this;
    }

    void clbkSetClassCaps(OpaquePointer) override {
#if defined(FAULT_NAN)
        SetSize(std::nan(""));
#else
        SetSize(5.0);
#endif
#if defined(FAULT_NAN_LIFT)
        SetLiftCoeffFunc(&NanLift);
#elif defined(FAULT_NAN_LIFT_BAND)
        SetLiftCoeffFunc(&BandLift);
#endif
#if defined(FAULT_BOGUS_HANDLE)
        // A handle the host never gave.
        VESSEL(reinterpret_cast<VesselHandle>(std::uintptr_t{0x7e570}), 1).SetSize(1.0);
#endif
    }

    void clbkPostCreation() override {
#if defined(FAULT_DAEMON)
        StartDaemon();
#endif
#if defined(FAULT_STRAY_CHECK) || defined(FAULT_STRAY_FIGURE)
        Stray();
#endif
#if defined(FAULT_DELETES_OTHER)
        // No fault: the deletion of another vessel ends nothing of its own.
        const StatusRecord status = {};
        if (VesselHandle other = oapiCreateVesselEx("other of f", "other", &status)) {
            oapiDeleteVessel(other, nullptr);
            SetEmptyMass(1000.0);
        }
#endif
#if defined(FAULT_UNPOSTED_DELETE)
        view_ = oapiGetVesselInterface(self_);
#endif
#if !defined(FAULT_LIVES)
        oapiDeleteVessel(self_, nullptr);
#endif
#if defined(FAULT_CALL_AFTER_DELETE)
        SetEmptyMass(1000.0);
#endif
    }

    void clbkPostStep(double, double, double) override {
#if defined(FAULT_NAN_25TH_STEP) || defined(FAULT_NAN_1000TH_STEP)
#if defined(FAULT_NAN_25TH_STEP)
        const long nth = 25;
#else
        const long nth = 1000;
#endif
        // A value it works out only now and then, and gets wrong once.
        if (++steps_ == nth) SetSize(std::nan(""));
#endif
#if defined(FAULT_STALE_HANDLE)
        // Keeps using a vessel that may be gone by now.
        VESSEL(g_last, 1).SetSize(1.0);
#elif defined(FAULT_POST_STEP_ALLOC)
        g_kept = new char[16];  // never freed
#endif
    }

    int clbkConsumeBufferedKey(std::uint32_t key, bool down, char* kstate) override {
#if defined(FAULT_DELETE_ON_KEY)
        // Key 31 removes the vessel, and then goes on using it (through its
        // handle: the object itself may be gone by now).
        if (down && key == 31) {
            const VesselHandle self = self_;
            oapiDeleteVessel(self, nullptr);
            VESSEL(self, 1).SetSize(2.0);
            return 1;
        }
#elif defined(FAULT_THROW_ON_RELEASE)
        // One release it has no entry for in a table it reads with at().
        if (!down && key == 173) throw std::out_of_range("no action for the release of key 173");
#elif defined(FAULT_KEY_LEAK)
        // Key 77 takes a buffer of 4 KiB that nothing frees.
        if (down && key == 77) g_keyBuffer = new (std::nothrow) char[4096];
#endif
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

#if defined(FAULT_UNPOSTED_DELETE)
    // Says goodbye through the interface clbkPostCreation looked up, as if
    // no vessel could go before its clbkPostCreation.
    void Release() {
        (void)view_->GetHandle();
    }
#endif

  private:
    VesselHandle self_;
#if defined(FAULT_UNPOSTED_DELETE)
    VESSEL* view_ = nullptr;
#endif
#if defined(FAULT_NAN_25TH_STEP) || defined(FAULT_NAN_1000TH_STEP)
    long steps_ = 0;
#endif
};

int g_version = 0;
#if defined(FAULT_ZERO_VERSION)
bool g_asked = false;
#endif

#if defined(FAULT_LOAD_LEAK)
void* volatile g_table = nullptr;
#endif

#if defined(FAULT_HOARD)
// More small blocks live at once than the validator's watch can track: made
// by the first vessel of a load and freed with it, once a load, so that what
// the watch saw of them says nothing either way.
constexpr int kHoard = (1 << 14) + 16;
char* g_hoard[kHoard];
enum { kNone, kHoarded, kFreed } g_hoarded = kNone;

void Hoard() {
    if (g_hoarded != kNone) return;
    g_hoarded = kHoarded;
    for (char*& block : g_hoard) block = new (std::nothrow) char[8];
}

void Unhoard() {
    if (g_hoarded != kHoarded) return;
    for (char*& block : g_hoard) {
        delete[] block;
        block = nullptr;
    }
    g_hoarded = kFreed;
}
#endif

#if defined(FAULT_UNLOADABLE)
// Defined nowhere: the loader cannot bind it, so the library does not load.
extern "C" void vhost_fault_defined_nowhere();
#endif

// The host's registration at load, as every module makes it.
__attribute__((constructor)) void OnLoad() {
#if defined(FAULT_UNLOADABLE)
    vhost_fault_defined_nowhere();
#endif
#if !defined(FAULT_SKIPS_INITLIB)
    InitLib(nullptr);
#endif
#if defined(FAULT_LOAD_LEAK)
    g_table = std::malloc(256);  // never freed
#endif
}

}  // namespace

MODULE_EXPORT VESSEL* ovcInit(VesselHandle vessel, int flightModel) {
#if defined(FAULT_FORGED)
    Forge();
#endif
#if defined(FAULT_HOARD)
    Hoard();
#endif
#if defined(FAULT_THROWING_NEW)
    return new Faulty(vessel, flightModel);
#else
    return new (std::nothrow) Faulty(vessel, flightModel);
#endif
}

MODULE_EXPORT void ovcExit(VESSEL* vessel) {
#if defined(FAULT_LEAK)
    (void)vessel;
#elif defined(FAULT_FREES_LAST_MADE)
    // Frees only the object made last, which is the one handed while a
    // single vessel lives at a time.
    if (vessel == g_lastObject) {
        delete static_cast<Faulty*>(vessel);
        g_lastObject = nullptr;
    }
#elif defined(FAULT_UNPOSTED_DELETE)
    if (vessel) static_cast<Faulty*>(vessel)->Release();
    delete static_cast<Faulty*>(vessel);
#elif defined(FAULT_DELETE_AS_BASE)
    // The VESSEL part does not start the object, and VESSEL is not the type
    // that was allocated.
    ::operator delete(static_cast<void*>(vessel));
#else
    delete static_cast<Faulty*>(vessel);
#endif
#if defined(FAULT_HOARD)
    Unhoard();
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
