// Modules that call back into the host from any callback, their creation and
// destruction and their library's loading and unloading included: the host
// stays consistent, honours what it can and refuses the rest with a reason in
// the journal. Run under AddressSanitizer, a use of a freed vessel or module
// fails the test, and LeakSanitizer finds an object never handed to ovcExit.
#include <cstdlib>
#include <string>

#include "host_fixture.h"
#include "loader.h"

namespace {

using vhost::EntryKind;

void SetPlan(const std::string& plan) {
#ifdef _WIN32
    _putenv_s("TEST_REENTRY", plan.c_str());
#else
    setenv("TEST_REENTRY", plan.c_str(), 1);
#endif
}

// How the run ends for the actor: the program's tear-down (every vessel
// destroyed, then the modules unloaded), the actor deleted during the run
// first, or the module unloaded before the rest is destroyed.
enum class End { Program, DeleteActor, UnloadFirst };

struct Case {
    const char* when;    // where the module acts (see reentry_module.cpp)
    const char* action;  // what it does there
    End end;
    const char* refusal;  // the reason the host journals; "" when honoured
};

const Case kCases[] = {
    {"ovcInit", "delete-self", End::Program, ""},
    {"ovcInit", "create", End::Program, ""},
    {"ovcInit", "create-used", End::Program, ""},
    {"ovcInit", "delete-other", End::Program, ""},
    {"clbkSetClassCaps", "delete-self", End::Program, ""},
    {"clbkSetClassCaps", "create", End::Program, ""},
    {"clbkSetClassCaps", "create-used", End::Program, ""},
    {"clbkSetClassCaps", "delete-other", End::Program, ""},
    {"clbkPostCreation", "delete-self", End::Program, ""},
    {"clbkPostCreation", "create", End::Program, ""},
    {"clbkPostCreation", "create-used", End::Program, ""},
    {"clbkPostCreation", "delete-other", End::Program, ""},
    {"clbkPostStep", "delete-self", End::Program, ""},
    {"clbkPostStep", "create", End::Program, ""},
    {"clbkPostStep", "create-used", End::Program, ""},
    {"clbkPostStep", "delete-other", End::Program, ""},
    // Inside ovcExit the vessel is already gone from the world.
    {"ovcExit", "delete-self", End::DeleteActor, "no such vessel"},
    {"ovcExit", "create", End::DeleteActor, ""},
    {"ovcExit", "create-used", End::DeleteActor, ""},
    {"ovcExit", "delete-other", End::DeleteActor, ""},
    {"ovcExit", "delete-self", End::Program, "no such vessel"},
    {"ovcExit", "create", End::Program, "every vessel is being destroyed"},
    {"ovcExit", "create-used", End::Program, "every vessel is being destroyed"},
    {"ovcExit", "delete-other", End::Program, "no such vessel"},  // destroyed before
    {"ovcExit", "create", End::UnloadFirst, "a module is being unloaded"},
    {"ovcExit", "create-used", End::UnloadFirst, "a module is being unloaded"},
    {"ovcExit", "delete-other", End::UnloadFirst, "no such vessel"},  // destroyed before
    // The library's entry point: no vessel of its own yet, or any more.
    {"attach", "create", End::Program, "a module is being loaded"},
    {"attach", "create-used", End::Program, "a module is being loaded"},
    {"attach", "delete-other", End::Program, ""},
    {"detach", "create", End::UnloadFirst, "a module is being unloaded"},
    {"detach", "create-used", End::UnloadFirst, "a module is being unloaded"},
    {"detach", "delete-other", End::UnloadFirst, ""},
};

class ReentryTest : public HostTest {
  protected:
    void TearDown() override {
        SetPlan("");
        HostTest::TearDown();
    }
};

// The refusal (or none) of each host call that the module made.
std::vector<std::string> ModuleCalls(const vhost::Journal& journal, std::string* ops) {
    std::vector<std::string> errors;
    for (const vhost::Entry& e : journal.Entries()) {
        if (e.kind != EntryKind::Call) continue;
        if (e.op != "oapiCreateVesselEx" && e.op != "oapiDeleteVessel") continue;
        // oapiDeleteVessel answers whether the vessel was known.
        std::string error = e.error;
        if (error.empty() && e.op == "oapiCreateVesselEx" && e.result &&
            std::holds_alternative<std::nullptr_t>(*e.result)) {
            error = "created nothing";
        }
        errors.push_back(error);
        *ops += e.op + " ";
    }
    return errors;
}

// Every case with deletions carried out during the call and at the end of
// the step: a vessel deleted in its own ovcInit goes at once either way.
TEST_F(ReentryTest, EveryHostCallFromEveryCallbackLeavesTheHostConsistent) {
    for (const vhost::DeleteMode mode :
         {vhost::DeleteMode::DuringCall, vhost::DeleteMode::EndOfStep}) {
        for (const Case& c : kCases) {
            const std::string label =
                std::string(c.when) + " " + c.action + " (end " +
                std::to_string(static_cast<int>(c.end)) + ", deletion " +
                (mode == vhost::DeleteMode::EndOfStep ? "at the step's end" : "during the call") +
                ")";
            host.Reset();
            host.settings.deletion = mode;
            SetPlan(std::string(c.when) + " " + c.action);
            host.AddPlainClass("plain");
            const bool entry = std::string(c.when) == "attach" || std::string(c.when) == "detach";
            vhost::Module* m = nullptr;
            if (entry) {
                // Loaded on first use, as the program does; "other" is plain.
                host.BindClass("reentry", std::string(TEST_REENTRY_PATH));
                ASSERT_NE(Create("other", "plain"), nullptr) << label;
            } else {
                m = Load(TEST_REENTRY_PATH);
                ASSERT_NE(m, nullptr) << label;
                host.BindClass("reentry", m);
                ASSERT_NE(Create("other", "reentry"), nullptr) << label;
            }
            const StatusRecord status = vhost::MakeStatus({0, 0, 0});
            const VesselHandle actor = host.CreateVessel("actor", "reentry", &status);
            ASSERT_NE(actor, nullptr) << label;
            if (!m) m = host.FindModule("test_reentry");
            ASSERT_NE(m, nullptr) << label;
            host.Step(0, 0.1, 51544.5);

            // Consistent: each live vessel has its object, one of the module's
            // for each vessel it serves.
            long served = 0;
            for (const vhost::Vessel* v : host.Vessels()) {
                EXPECT_NE(v->object, nullptr) << label << ": " << v->name;
                EXPECT_TRUE(v->module == m || v->className == "plain") << label << ": " << v->name;
                served += v->module == m;
            }
            EXPECT_EQ(m->objects, served) << label;
            // What a callback asked for during the creation and the step is done.
            const std::string when = c.when, action = c.action;
            const bool during = !entry && when != "ovcExit";
            if (during && action == "delete-self") {
                EXPECT_EQ(host.Find(actor), nullptr) << label;
            }
            if ((during || when == "attach") && action == "delete-other") {
                EXPECT_EQ(host.FindByName("other"), nullptr) << label;
            }
            if (during && action == "create") {
                EXPECT_NE(host.FindByName("fresh"), nullptr) << label;
            }

            if (during && action == "delete-self" && when == "ovcInit") {
                // Gone before the host called it back: no callback but its ovcExit.
                for (const vhost::Entry& e : host.journal.Entries()) {
                    if (e.kind != EntryKind::Callback || e.vesselId != host.IdOfVessel(actor))
                        continue;
                    EXPECT_TRUE(e.op == "ovcInit" || e.op == "ovcExit") << label << ": " << e.op;
                }
            }

            if (c.end == End::DeleteActor) {
                EXPECT_TRUE(host.DeleteVessel(actor)) << label;
                host.EndStep();  // as the step it was asked in would end
            }
            if (c.end == End::UnloadFirst) {
                EXPECT_TRUE(host.UnloadModule(m)) << label;
                m = nullptr;
            }
            host.DestroyAll();
            EXPECT_EQ(host.VesselCount(), 0u) << label;
            if (m) {
                EXPECT_EQ(m->objects, 0) << label;
                EXPECT_TRUE(host.UnloadModule(m)) << label;
            }
            EXPECT_TRUE(host.Modules().empty()) << label;
            EXPECT_FALSE(vhost::platform::IsLoaded(TEST_REENTRY_PATH)) << label;

            std::string ops;
            const std::vector<std::string> errors = ModuleCalls(host.journal, &ops);
            ASSERT_FALSE(errors.empty()) << label << ": the module made no call";
            for (const std::string& error : errors) {
                EXPECT_EQ(error, c.refusal) << label << ": " << ops;
            }
            // Each creation honoured made one vessel.
            const auto created = host.journal.Find(EntryKind::Host, "CreateVessel");
            if (std::string(c.refusal).empty()) {
                if (action == "create" || action == "create-used") {
                    const std::string name = action == "create" ? "fresh" : "other";
                    long made = 0;
                    for (const vhost::Entry* e : created) {
                        made += e->error.empty() && std::get<std::string>(e->args[0]) == name;
                    }
                    EXPECT_EQ(made, action == "create" ? 1 : 2) << label;
                }
            }
            host.Reset();
            EXPECT_EQ(host.VesselCount(), 0u) << label;
        }
    }
}

// A module each of whose vessels creates another in its own ovcInit: the
// creations nest as deep as the host allows (maxCreationDepth, 8 unless set),
// the outermost one counted, and the next is refused with its reason.
TEST_F(ReentryTest, NestedCreationsStopAtTheirDepth) {
    for (const int depth : {0, 3}) {
        host.Reset();
        if (depth) host.settings.maxCreationDepth = depth;
        const int allowed = depth ? depth : 8;
        SetPlan("ovcInit-any create");
        vhost::Module* m = Load(TEST_REENTRY_PATH);
        ASSERT_NE(m, nullptr);
        host.BindClass("reentry", m);
        const StatusRecord status = vhost::MakeStatus({0, 0, 0});
        ASSERT_NE(host.CreateVessel("actor", "reentry", &status), nullptr);
        EXPECT_EQ(host.VesselCount(), static_cast<std::size_t>(allowed)) << allowed;
        EXPECT_EQ(m->objects, allowed);
        long refused = 0;
        for (const vhost::Entry* e : host.journal.Find(EntryKind::Host, "CreateVessel")) {
            refused += e->error == "creations nested too deep";
        }
        EXPECT_EQ(refused, 1) << allowed;
    }
}

}  // namespace
