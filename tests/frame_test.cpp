// The module frame: exports, factory, version, entry point and unloading.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "alloc_hook.h"
#include "callbacks.h"
#include "host_fixture.h"
#include "loader.h"
#include "platform.h"

#if defined(_WIN32)
#include <windows.h>
#endif

using vhost::EntryKind;
using vhost_test::HasArgs;
using vhost_test::HasResult;

namespace {

// Whether the modules' look-ups of their own exports reach the journal. Under
// the Windows loader they go to kernel32's GetProcAddress, which the host
// cannot see; elsewhere the same entry code calls the host's look-up.
#if defined(_WIN32)
constexpr bool kLookupsJournaled = false;
#else
constexpr bool kLookupsJournaled = true;
#endif

// The vtable slot of a virtual member function (Itanium C++ ABI: a pointer to
// a virtual member holds 1 + the slot's byte offset in the vtable).
template <class F>
std::ptrdiff_t Slot(F f) {
    std::ptrdiff_t raw = 0;
    std::memcpy(&raw, &f, sizeof raw);
    return (raw - 1) / static_cast<std::ptrdiff_t>(sizeof(void*));
}

}  // namespace

// Each entry of the callbacks' table calls the virtual function of its own
// slot, in the host's order.
TEST(HostInterface, CallbackSlotsAreInTheHostsOrder) {
    std::apply(
        [](const auto&... def) {
            std::ptrdiff_t slot = 0;
            (
                [&] {
                    EXPECT_EQ(Slot(def.method), slot) << def.name;
                    ++slot;
                }(),
                ...);
            EXPECT_EQ(slot, vhost::kCallbackSlots);
        },
        vhost::kSlots);
    static_assert(!std::is_polymorphic_v<VESSEL>);
    static_assert(!std::has_virtual_destructor_v<VESSEL2>);
    // One vtable pointer and nothing else beyond the VESSEL part.
    static_assert(sizeof(VESSEL2) == sizeof(VESSEL) + sizeof(void*));
}

class FrameTest : public HostTest {};

TEST_F(FrameTest, ExitFreesTheWholeObjectWithoutHostCalls) {
    for (const char* path : {TAVRIN_TMP_PATH, TAVRIN_DOV_PATH}) {
        vhost::Module* m = Load(path);
        ASSERT_NE(m, nullptr);
        host.AddPlainClass("carrier");
        vhost::Vessel* v = Create("carrier", "carrier");
        ASSERT_NE(v, nullptr);
        const long before = alloc_hook::g_count;
        VESSEL* object = m->ovcInit(v->handle, 1);
        ASSERT_NE(object, nullptr);
        if (alloc_hook::kReachesModules) {
            EXPECT_GE(alloc_hook::g_count, before + 1);
        }
        // The VESSEL part is not at the start of the object: the factory must
        // undo the conversion before freeing (AddressSanitizer checks that).
        EXPECT_NE(static_cast<void*>(object), static_cast<void*>(static_cast<VESSEL2*>(object)));
        const std::size_t mark = Mark();
        m->ovcExit(object);
        EXPECT_EQ(Mark(), mark) << "ovcExit made a host call";
        m->ovcExit(nullptr);
        EXPECT_EQ(Mark(), mark);
        host.Reset();
    }
}

// The host passes its flight model as ovcInit's integer; both classes build
// their VESSEL2 base from that integer and their own vessel handle, unchanged.
TEST_F(FrameTest, BaseIsBuiltFromWhatOvcInitReceived) {
    LoadBoth();
    for (const char* cls : {"tavrin_stack", "tavrin_dov"}) {
        for (int n : vhost_test::kOvcInitIntegers) {
            SCOPED_TRACE(std::string(cls) + " with " + std::to_string(n));
            host.settings.flightModel = n;
            const std::string name = std::string(cls) + "." + std::to_string(n);
            ASSERT_NE(host.CreateVessel(name, cls, nullptr, false), nullptr);
            const std::vector<vhost::Value> received = {vhost::VesselRef{name}, std::int64_t{n}};
            const auto inits = host.journal.Find(EntryKind::Callback, "ovcInit");
            ASSERT_FALSE(inits.empty());
            EXPECT_TRUE(HasArgs(*inits.back(), received));
            std::vector<const vhost::Entry*> bases;
            for (const vhost::Entry* e : host.journal.Find(EntryKind::Call, "VESSEL2")) {
                if (e->vessel == name) bases.push_back(e);
            }
            ASSERT_EQ(bases.size(), 1u);
            EXPECT_TRUE(HasArgs(*bases[0], received));
        }
    }
}

TEST_F(FrameTest, FailedAllocationReturnsNullAndKeepsNothing) {
    SKIP_UNLESS_HOOK_REACHES_MODULES();
    for (const char* path : {TAVRIN_TMP_PATH, TAVRIN_DOV_PATH}) {
        vhost::Module* m = Load(path);
        host.AddPlainClass("carrier");
        vhost::Vessel* v = Create("carrier", "carrier");
        const std::size_t mark = Mark();
        VESSEL* object;
        {
            alloc_hook::FailAll fail;
            object = m->ovcInit(v->handle, 1);
        }
        EXPECT_EQ(object, nullptr);
        EXPECT_EQ(Mark(), mark) << "a constructor ran or the host was called";
        host.Reset();
    }
}

TEST_F(FrameTest, HostCreationWithFailedAllocationYieldsNoVessel) {
    SKIP_UNLESS_HOOK_REACHES_MODULES();
    LoadBoth();
    VesselHandle h;
    {
        alloc_hook::FailNothrow fail;
        const StatusRecord status = vhost::MakeStatus({0, 0, 0});
        h = host.CreateVessel("m", "tavrin_dov", &status);
    }
    EXPECT_EQ(h, nullptr);
    EXPECT_EQ(host.VesselCount(), 0u);
    EXPECT_EQ(dov->objects, 0);
    EXPECT_EQ(host.journal.Find(EntryKind::Call, "CreateAttachment").size(), 0u);
    EXPECT_EQ(host.journal.Find(EntryKind::Callback, "clbkSetClassCaps").size(), 0u);
    EXPECT_EQ(host.FindByName("m"), nullptr);
}

TEST_F(FrameTest, VersionIsAskedOnceWhenNonZero) {
    host.settings.date2int = 60425;
    vhost::Module* m = Load(TAVRIN_TMP_PATH);
    EXPECT_EQ(m->version, 60425);
    EXPECT_EQ(m->getModuleVersion(), 60425);
    EXPECT_EQ(m->getModuleVersion(), 60425);
    const auto asks = host.journal.Find(EntryKind::Call, "Date2Int");
    ASSERT_EQ(asks.size(), 1u);
    EXPECT_TRUE(HasArgs(*asks[0], {std::string("Apr 25 2006")}));
    EXPECT_TRUE(HasResult(*asks[0], std::int64_t{60425}));
}

TEST_F(FrameTest, VersionIsAskedAgainWhileZero) {
    host.settings.date2int = 0;
    vhost::Module* m = Load(TAVRIN_DOV_PATH);
    EXPECT_EQ(m->getModuleVersion(), 0);
    EXPECT_EQ(m->getModuleVersion(), 0);
    EXPECT_EQ(host.journal.Find(EntryKind::Call, "Date2Int").size(), 3u);
    host.settings.date2int = 7;
    EXPECT_EQ(m->getModuleVersion(), 7);
    EXPECT_EQ(m->getModuleVersion(), 7);
    EXPECT_EQ(host.journal.Find(EntryKind::Call, "Date2Int").size(), 4u);
}

TEST_F(FrameTest, DefaultVersionIsTheDateAsTheHostNumbersIt) {
    EXPECT_EQ(Load(TAVRIN_TMP_PATH)->version, 60425);
}

TEST_F(FrameTest, ProcessAttachInitialisesThenLooksUpBothRoutinesInOrder) {
    for (const char* path : {TAVRIN_TMP_PATH, TAVRIN_DOV_PATH, TEST_NOUNLOAD_PATH}) {
        SCOPED_TRACE(path);
        host.Reset();
        Load(path);
        const std::string name = host.Modules().back()->name;
        const auto e = Since(0);
        ASSERT_GE(e.size(), kLookupsJournaled ? 5u : 3u);
        EXPECT_EQ(e[0]->op, "LoadLibrary");
        EXPECT_TRUE(HasArgs(*e[0], {std::string(path)}));
        EXPECT_EQ(e[1]->op, "InitLib");
        EXPECT_TRUE(HasArgs(*e[1], {name}));
        std::size_t next = 2;
        if (kLookupsJournaled) {
            for (const char* routine : {"ExitModule", "opcDLLExit"}) {
                EXPECT_EQ(e[next]->op, "GetProcAddress");
                EXPECT_TRUE(HasArgs(*e[next], {name, std::string(routine)}));
                EXPECT_TRUE(HasResult(*e[next], nullptr));
                ++next;
            }
        }
        // The host asks for the version only once the entry point has returned.
        EXPECT_EQ(e[next]->kind, EntryKind::Callback);
        EXPECT_EQ(e[next]->op, "GetModuleVersion");
        // Detach calls nothing: only the host's own unload is journaled.
        const std::size_t mark = Mark();
        EXPECT_TRUE(host.UnloadModule(host.Modules().back().get()));
        EXPECT_EQ(Ops(EntryKind::Call, mark), std::vector<std::string>{});
    }
}

TEST_F(FrameTest, InstanceHandleIsTheLibrarysOwn) {
    vhost::Module* m = Load(TAVRIN_TMP_PATH);
    ASSERT_EQ(host.instanceNames.count(m->library), 1u);
    EXPECT_EQ(host.instanceNames[m->library], "tavrin_tmp");
}

// Which unload routine each test module exports, and which one its detach
// must call: "ExitModule" is looked up first and wins over "opcDLLExit".
// Attach only initialises and looks up; detach hands the routine found the
// module's own instance handle.
TEST_F(FrameTest, UnloadRoutineIsFoundAtAttachAndCalledAtDetach) {
    struct Case {
        const char* path;
        const char* module;
        std::vector<std::string> lookups;  // the names looked up, in order
        const char* found;                 // what detach calls, or null
    };
    const Case cases[] = {
        {TEST_EXITMODULE_PATH, "test_exitmodule", {"ExitModule"}, "ExitModule"},
        {TEST_OPCDLLEXIT_PATH, "test_opcdllexit", {"ExitModule", "opcDLLExit"}, "opcDLLExit"},
        {TEST_BOTHUNLOAD_PATH, "test_bothunload", {"ExitModule"}, "ExitModule"},
        {TEST_NOUNLOAD_PATH, "test_nounload", {"ExitModule", "opcDLLExit"}, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.module);
        host.Reset();
        vhost::Module* m = Load(c.path);
        ASSERT_NE(m, nullptr);
        const std::string instance = std::to_string(reinterpret_cast<std::uintptr_t>(m->library));
        // What the entry point called before the host asked for the version.
        std::vector<const vhost::Entry*> attach;
        for (const vhost::Entry* e : Since(0)) {
            if (e->kind == EntryKind::Callback && e->op == "GetModuleVersion") break;
            if (e->kind == EntryKind::Call) attach.push_back(e);
        }
        const std::size_t lookups = kLookupsJournaled ? c.lookups.size() : 0;
        ASSERT_EQ(attach.size(), 1 + lookups);
        EXPECT_EQ(attach[0]->op, "InitLib");
        for (std::size_t i = 0; i < lookups; ++i) {
            const std::string& name = c.lookups[i];
            EXPECT_EQ(attach[1 + i]->op, "GetProcAddress");
            EXPECT_TRUE(HasArgs(*attach[1 + i], {std::string(c.module), name}));
            EXPECT_TRUE(HasResult(*attach[1 + i], c.found && name == c.found
                                                      ? vhost::Value(name)
                                                      : vhost::Value(nullptr)));
        }
        const std::size_t mark = Mark();
        EXPECT_TRUE(host.UnloadModule(m));
        const auto detach = Since(mark);
        ASSERT_EQ(detach.size(), c.found ? 2u : 1u);
        EXPECT_EQ(detach[0]->op, "FreeLibrary");
        EXPECT_TRUE(HasArgs(*detach[0], {std::string(c.module)}));
        if (c.found) {
            EXPECT_EQ(detach[1]->op, "Date2Int");
            EXPECT_TRUE(
                HasArgs(*detach[1], {"unload routine " + std::string(c.found) + " " + instance}));
        }
    }
}

// The thread codes call nothing, also where an unload routine was found.
TEST_F(FrameTest, EveryReasonCodeReturnsTrueAndThreadCodesDoNothing) {
    struct TestModule {
        const char* path;
        std::vector<std::string> attach;  // the calls of process attach
        std::vector<std::string> detach;  // the calls of process detach
    };
    const std::vector<std::string> init = {"InitLib"};
    const TestModule modules[] = {
        {TEST_NOUNLOAD_PATH,
         kLookupsJournaled ? std::vector<std::string>{"InitLib", "GetProcAddress", "GetProcAddress"}
                           : init,
         {}},
        {TEST_EXITMODULE_PATH,
         kLookupsJournaled ? std::vector<std::string>{"InitLib", "GetProcAddress"} : init,
         {"Date2Int"}},
    };
    for (const TestModule& module : modules) {
        SCOPED_TRACE(module.path);
        host.Reset();
        vhost::Module* m = Load(module.path);
        using EntryFn = int (*)(HINSTANCE, DWORD);
        auto entry =
            reinterpret_cast<EntryFn>(vhost::platform::FindExport(m->library, "TestEntry"));
        ASSERT_NE(entry, nullptr);
        const struct {
            DWORD reason;
            std::vector<std::string> calls;
        } cases[] = {
            {2, {}},
            {3, {}},
            {0, module.detach},
            {1, module.attach},
        };
        for (const auto& c : cases) {
            const std::size_t mark = Mark();
            EXPECT_EQ(entry(static_cast<HINSTANCE>(m->library), c.reason), 1) << c.reason;
            EXPECT_EQ(Ops(EntryKind::Call, mark), c.calls) << "reason " << c.reason;
        }
    }
}

#if defined(_WIN32)
namespace {
DWORD WINAPI Idle(LPVOID) {
    return 0;
}
}  // namespace

// The Windows loader itself calls every loaded module's entry point with
// thread attach and thread detach when a thread starts and ends.
TEST_F(FrameTest, ThreadsStartedAndEndedCallNothing) {
    LoadBoth();
    Load(TEST_EXITMODULE_PATH);
    const std::size_t mark = Mark();
    HANDLE thread = CreateThread(nullptr, 0, Idle, nullptr, 0, nullptr);
    ASSERT_NE(thread, nullptr);
    EXPECT_EQ(WaitForSingleObject(thread, 10000), WAIT_OBJECT_0);
    CloseHandle(thread);
    EXPECT_EQ(Mark(), mark);
}
#endif

TEST_F(FrameTest, ModuleLoadedAfreshStartsWithFreshState) {
    host.settings.date2int = 1111;
    vhost::Module* m = Load(TAVRIN_TMP_PATH);
    EXPECT_EQ(m->version, 1111);
    ASSERT_TRUE(host.UnloadModule(m)) << "the library stayed resident";
    EXPECT_FALSE(vhost::platform::IsLoaded(TAVRIN_TMP_PATH));

    host.settings.date2int = 2222;
    m = Load(TAVRIN_TMP_PATH);
    EXPECT_EQ(m->version, 2222) << "the version cache survived the unload";
}

TEST_F(FrameTest, MissingLibraryAndMissingExportsAreReported) {
    std::string error;
    EXPECT_EQ(host.LoadModule("/nonexistent/tavrin_tmp.so", &error), nullptr);
    EXPECT_NE(error.find("/nonexistent/tavrin_tmp.so"), std::string::npos);
    // The host library is a library but no vessel module.
    error.clear();
    EXPECT_EQ(host.LoadModule(VHOST_PATH, &error), nullptr);
    EXPECT_NE(error.find("lacks the export(s) ovcInit ovcExit GetModuleVersion"), std::string::npos)
        << error;
}
