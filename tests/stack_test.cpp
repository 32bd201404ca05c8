// The stack vessel: its split into three vessels and its self-deletion.
#include <cmath>
#include <cstring>

#include "host_fixture.h"

using vhost::EntryKind;
using vhost::Vessel;

namespace {

struct Expected {
    const char* name;
    double offset;  // along the stack's own z axis
};
const Expected kElements[] = {{"tavrin_qel", -6}, {"tavrin_dov", 0}, {"tavrin", 10}};

std::vector<std::string> Names(const std::vector<Vessel*>& vessels) {
    std::vector<std::string> out;
    for (const Vessel* v : vessels) out.push_back(v->name);
    return out;
}

// One whole split of the vessel "stack", as its own calls.
const std::vector<std::string> kSplit = {
    "GetStatusEx on stack", "Local2Rel on stack", "oapiCreateVesselEx",  // aft element
    "GetStatusEx on stack", "Local2Rel on stack", "oapiCreateVesselEx",  // module
    "GetStatusEx on stack", "Local2Rel on stack", "oapiCreateVesselEx",  // main vehicle
    "oapiDeleteVessel",
};

// A version-2 record at (1, 2, 3), level, with every other byte non-zero and
// different from its neighbours.
StatusRecord Patterned() {
    StatusRecord r;
    auto* bytes = reinterpret_cast<unsigned char*>(&r);
    for (std::size_t i = 0; i < sizeof r; ++i) bytes[i] = static_cast<unsigned char>(i * 37 + 11);
    r.version = 2;
    r.position = {1, 2, 3};
    std::memset(bytes + offsetof(vhost::HostStatus, orientation), 0, sizeof(VECTOR3));
    return r;
}

// The bytes of a record that the host's layout leaves reserved.
bool Reserved(std::size_t byte) {
    const std::size_t r0 = offsetof(vhost::HostStatus, reserved0);
    const std::size_t r1 = offsetof(vhost::HostStatus, reserved1);
    return (byte >= r0 && byte < r0 + sizeof(vhost::HostStatus::reserved0)) ||
           (byte >= r1 && byte < r1 + sizeof(vhost::HostStatus::reserved1));
}

// Fills a stretch of the call stack below the caller with a non-zero byte, so
// that a record on the stack of a callee that the callee never zero-fills
// holds that byte rather than zeros left by chance.
[[gnu::noinline]] void DirtyTheStack() {
    volatile unsigned char junk[64 * 1024];
    for (auto& b : junk) b = 0xA5;
}

// The overridden callbacks never run the host's default.
const char* const kOverridden[] = {"clbkSetClassCaps", "clbkPostCreation", "clbkPostStep",
                                   "clbkConsumeBufferedKey"};

}  // namespace

class StackTest : public HostTest {
  protected:
    void SetUp() override {
        HostTest::SetUp();
        LoadBoth();
    }

    // The stack's own calls from entry `from` on: those on its interface and the
    // host functions it calls from its own callback, not the module vessel's
    // calls nested inside a creation. *deletion: the entry of its last deletion
    // request.
    std::vector<std::string> OwnCalls(const std::string& stack, std::size_t from,
                                      std::size_t* deletion = nullptr) const {
        std::vector<std::string> calls;
        const auto& e = host.journal.Entries();
        int nested = 0;
        for (std::size_t i = from; i < e.size(); ++i) {
            if (e[i].kind == EntryKind::Callback && e[i].op == "ovcInit") ++nested;
            if (e[i].kind == EntryKind::Callback && e[i].op == "clbkPostCreation" &&
                e[i].vessel != stack) {
                --nested;
                continue;
            }
            if (e[i].kind != EntryKind::Call || nested) continue;
            if (e[i].op == "oapiDeleteVessel" && deletion) *deletion = i;
            calls.push_back(e[i].op + (e[i].vessel ? " on " + *e[i].vessel : ""));
        }
        return calls;
    }

    void ExpectNoDefaultOfAnOverride() const {
        for (const char* op : kOverridden) {
            EXPECT_TRUE(host.journal.Find(EntryKind::Default, op).empty()) << op;
        }
    }
};

TEST_F(StackTest, TheRoadOfOneStack) {
    for (vhost::DeleteMode mode : {vhost::DeleteMode::DuringCall, vhost::DeleteMode::EndOfStep}) {
        host.Reset();
        LoadBoth();
        host.settings.deletion = mode;
        const StatusRecord status =
            vhost::MakeStatus({1000, -2000, 3000}, {10, 20, 30}, {0, 0, 0}, false);
        VesselHandle stack = host.CreateVessel("stack", "tavrin_stack", &status);
        ASSERT_NE(stack, nullptr);
        if (mode == vhost::DeleteMode::EndOfStep) {
            EXPECT_NE(host.Find(stack), nullptr) << "deleted before the end of the step";
            EXPECT_EQ(tmp->objects, 1);
            host.EndStep();
        }
        EXPECT_EQ(host.Find(stack), nullptr);
        EXPECT_EQ(tmp->objects, 0) << "the stack's object was not freed";
        ASSERT_EQ(Names(host.Vessels()),
                  (std::vector<std::string>{"tavrin_qel", "tavrin_dov", "tavrin"}));
        for (const Expected& e : kElements) {
            Vessel* v = host.FindByName(e.name);
            ASSERT_NE(v, nullptr);
            EXPECT_EQ(v->className, e.name);
            StatusRecord expected = status;
            expected.position = {1000, -2000, 3000 + e.offset};
            EXPECT_EQ(std::memcmp(&v->Status(), &expected, sizeof expected), 0) << e.name;
            EXPECT_EQ(v->creator, host.IdOfVessel(stack)) << "created in the stack's callback";
        }
        EXPECT_EQ(host.FindAny(stack)->creator, 0u) << "created by the host itself";
        Vessel* module = host.FindByName("tavrin_dov");
        EXPECT_EQ(module->module, dov);
        EXPECT_EQ(module->caps.emptyMass, 3000.0);
        EXPECT_EQ(module->meshes.size(), 1u);
        ASSERT_EQ(module->points[vhost::kChildSide].size(), 1u) << "the module carries its point";
        EXPECT_EQ(
            host.FindAttachment(vhost::HandleOfAttachment(module->points[vhost::kChildSide][0]))
                ->ident,
            "TAVATTCH");
        EXPECT_EQ(host.FindByName("tavrin")->module, nullptr);
        EXPECT_EQ(host.FindByName("tavrin_qel")->module, nullptr);
        ExpectNoDefaultOfAnOverride();
    }
}

TEST_F(StackTest, EveryByteButThePositionPassesThrough) {
    const StatusRecord pattern = Patterned();
    const auto* bytes = reinterpret_cast<const unsigned char*>(&pattern);
    host.CreateVessel("stack", "tavrin_stack", &pattern);

    const auto creations = host.journal.Find(EntryKind::Call, "oapiCreateVesselEx");
    ASSERT_EQ(creations.size(), 3u);
    for (std::size_t k = 0; k < 3; ++k) {
        const auto& rec = *std::get<vhost::StatusBytes>(creations[k]->args[2]).bytes;
        StatusRecord handed;
        std::memcpy(&handed, rec.data(), sizeof handed);
        EXPECT_EQ(handed.version, 2u);
        for (std::size_t i = 0; i < sizeof pattern; ++i) {
            if (i >= 24 && i < 48) continue;
            ASSERT_EQ(rec[i], bytes[i]) << "byte " << i << " of creation " << k;
        }
        EXPECT_EQ(handed.position.z, 3 + kElements[k].offset);
    }
}

// A host whose status read writes only the fields of its layout: the bytes it
// leaves alone reach the creations as the split made them, zero.
TEST_F(StackTest, RecordsHandedToCreationAreZeroWhereTheHostWritesNothing) {
    host.settings.statusFieldsOnly = true;
    const StatusRecord pattern = Patterned();
    const auto* bytes = reinterpret_cast<const unsigned char*>(&pattern);
    VesselHandle stack = host.CreateVessel("stack", "tavrin_stack", &pattern, false);
    DirtyTheStack();
    host.PostCreation(stack);
    const auto creations = host.journal.Find(EntryKind::Call, "oapiCreateVesselEx");
    ASSERT_EQ(creations.size(), 3u);
    for (std::size_t k = 0; k < 3; ++k) {
        const auto& rec = *std::get<vhost::StatusBytes>(creations[k]->args[2]).bytes;
        for (std::size_t i = 0; i < sizeof pattern; ++i) {
            if (i >= 24 && i < 48) continue;  // the position
            ASSERT_EQ(rec[i], Reserved(i) ? 0 : bytes[i]) << "byte " << i << " of creation " << k;
        }
    }
}

// The host's status read fills a version-2 record only: any other version is
// refused, journaled as an error, and the record left as it was. In the mode
// that writes only the layout's fields the reserved bytes stay as found. The
// split's three reads all pass that check.
TEST_F(StackTest, StatusReadTakesVersionTwoOnlyAndTheSplitWritesIt) {
    host.AddPlainClass("carrier");
    const StatusRecord state = Patterned();
    const auto* stateBytes = reinterpret_cast<const unsigned char*>(&state);
    const VESSEL carrier(Create("carrier", "carrier", state)->handle);
    const struct {
        std::uint32_t version;
        bool fieldsOnly;
        bool filled;
    } cases[] = {
        {0, false, false}, {1, false, false}, {3, false, false}, {0xFFFFFFFF, false, false},
        {1, true, false},  {2, false, true},  {2, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("version " + std::to_string(c.version) +
                     (c.fieldsOnly ? ", fields only" : ""));
        host.settings.statusFieldsOnly = c.fieldsOnly;
        StatusRecord rec;
        std::memset(&rec, 0xEE, sizeof rec);
        rec.version = c.version;
        const StatusRecord before = rec;
        const std::size_t mark = Mark();
        carrier.GetStatusEx(&rec);
        const auto entries = Since(mark);
        ASSERT_EQ(entries.size(), 1u);
        EXPECT_EQ(entries[0]->error.empty(), c.filled) << entries[0]->error;
        const auto* got = reinterpret_cast<const unsigned char*>(&rec);
        const auto* was = reinterpret_cast<const unsigned char*>(&before);
        for (std::size_t i = 0; i < sizeof rec; ++i) {
            const unsigned char expected = !c.filled                     ? was[i]
                                           : c.fieldsOnly && Reserved(i) ? 0xEE
                                                                         : stateBytes[i];
            ASSERT_EQ(got[i], expected) << "byte " << i;
        }
    }

    host.settings.statusFieldsOnly = false;
    host.CreateVessel("stack", "tavrin_stack", &state);
    std::vector<const vhost::Entry*> reads;
    for (const vhost::Entry* e : host.journal.Find(EntryKind::Call, "GetStatusEx")) {
        if (e->vessel == "stack") reads.push_back(e);
    }
    ASSERT_EQ(reads.size(), 3u);
    for (const vhost::Entry* e : reads) {
        EXPECT_TRUE(e->error.empty()) << e->error;
        EXPECT_TRUE(e->result.has_value());
    }
}

TEST_F(StackTest, ElementsLieAlongTheStacksOwnAxis) {
    const VECTOR3 origin = {7.5e6, -1.25e5, 3.0e4};
    const VECTOR3 turn = {0.3, -1.1, 2.0};
    const StatusRecord status = vhost::MakeStatus(origin, {0, 0, 0}, turn);
    host.CreateVessel("stack", "tavrin_stack", &status);
    // The stack's +z axis in the reference frame.
    const VECTOR3 axis = vhost::Rotate(vhost::RotationOf(turn), {0, 0, 1});
    ASSERT_LT(std::fabs(axis.z), 0.9) << "the orientation must turn the axis away from z";
    for (const Expected& e : kElements) {
        const VECTOR3 p = vhost::ToHost(host.FindByName(e.name)->Status()).position;
        EXPECT_NEAR(p.x, origin.x + e.offset * axis.x, 1e-6) << e.name;
        EXPECT_NEAR(p.y, origin.y + e.offset * axis.y, 1e-6) << e.name;
        EXPECT_NEAR(p.z, origin.z + e.offset * axis.z, 1e-6) << e.name;
    }
    // The module lies exactly at the stack's origin.
    const VECTOR3 m = vhost::ToHost(host.FindByName("tavrin_dov")->Status()).position;
    EXPECT_EQ(m.x, origin.x);
    EXPECT_EQ(m.y, origin.y);
    EXPECT_EQ(m.z, origin.z);
}

TEST_F(StackTest, ReadConvertCreateThriceThenDeleteAndNothingAfter) {
    VesselHandle stack = host.CreateVessel("stack", "tavrin_stack", nullptr, false);
    const std::size_t mark = Mark();
    host.PostCreation(stack);
    std::size_t deletion = 0;
    EXPECT_EQ(OwnCalls("stack", mark, &deletion), kSplit);
    ASSERT_NE(deletion, 0u);
    const auto& e = host.journal.Entries();
    // Its own handle, and a null one as the second argument.
    EXPECT_TRUE(vhost_test::HasArgs(e[deletion], {vhost::VesselRef{"stack"}, nullptr}));
    // After the request only the host's destruction of the stack follows.
    std::vector<std::string> after;
    for (std::size_t i = deletion + 1; i < e.size(); ++i) after.push_back(e[i].op);
    EXPECT_EQ(after, (std::vector<std::string>{"DestroyVessel", "ovcExit"}));
}

// The class keeps no guard: every call of its post-creation callback runs the
// whole split, a second one too while the stack's deletion waits for the end
// of the step.
TEST_F(StackTest, EveryPostCreationRunsTheWholeSplit) {
    host.settings.deletion = vhost::DeleteMode::EndOfStep;
    VesselHandle stack = host.CreateVessel("stack", "tavrin_stack", nullptr, false);
    for (int call = 1; call <= 3; ++call) {
        SCOPED_TRACE("call " + std::to_string(call));
        const std::size_t mark = Mark();
        host.PostCreation(stack);
        EXPECT_EQ(OwnCalls("stack", mark), kSplit);
        ASSERT_NE(host.Find(stack), nullptr);
    }
    EXPECT_EQ(host.journal.Find(EntryKind::Host, "CreateVessel").size(), 1u + 3 * 3);
    host.EndStep();
    EXPECT_EQ(host.Find(stack), nullptr);
    EXPECT_EQ(tmp->objects, 0);
    EXPECT_EQ(host.journal.Find(EntryKind::Callback, "ovcExit").size(), 1u);
}

TEST_F(StackTest, TwoStacksEachDeleteOnlyThemselves) {
    const StatusRecord a = vhost::MakeStatus({0, 0, 0});
    const StatusRecord b = vhost::MakeStatus({500, 0, 0});
    VesselHandle first = host.CreateVessel("first", "tavrin_stack", &a, false);
    VesselHandle second = host.CreateVessel("second", "tavrin_stack", &b, false);
    host.PostCreation(second);
    EXPECT_NE(host.Find(first), nullptr);
    EXPECT_EQ(host.Find(second), nullptr);
    host.PostCreation(first);
    EXPECT_EQ(host.Find(first), nullptr);

    const auto deletions = host.journal.Find(EntryKind::Call, "oapiDeleteVessel");
    ASSERT_EQ(deletions.size(), 2u);
    EXPECT_EQ(std::get<vhost::VesselRef>(deletions[0]->args[0]).name, "second");
    EXPECT_EQ(std::get<vhost::VesselRef>(deletions[1]->args[0]).name, "first");
    // Both split under the same three names.
    EXPECT_EQ(Names(host.Vessels()),
              (std::vector<std::string>{"tavrin_qel", "tavrin_dov", "tavrin", "tavrin_qel",
                                        "tavrin_dov", "tavrin"}));
    EXPECT_EQ(tmp->objects, 0);
}

TEST_F(StackTest, FailedCreationsStillDeleteTheStack) {
    struct Case {
        const char* label;
        std::function<bool(std::string_view, std::string_view)> fail;
        std::vector<std::string> survivors;
    };
    const Case cases[] = {
        {"every creation", [](std::string_view n, std::string_view) { return n != "stack"; }, {}},
        {"the module only",
         [](std::string_view n, std::string_view) { return n == "tavrin_dov"; },
         {"tavrin_qel", "tavrin"}},
    };
    for (const Case& c : cases) {
        host.Reset();
        LoadBoth();
        host.settings.failCreation = c.fail;
        VesselHandle stack = host.CreateVessel("stack", "tavrin_stack", nullptr);
        EXPECT_EQ(host.Find(stack), nullptr) << c.label;
        EXPECT_EQ(host.journal.Find(EntryKind::Call, "oapiCreateVesselEx").size(), 3u) << c.label;
        EXPECT_EQ(Names(host.Vessels()), c.survivors) << c.label;
    }
    // A class the host cannot serve is the same to the split as a failure.
    host.Reset();
    tmp = Load(TAVRIN_TMP_PATH);
    host.BindClass("tavrin_stack", tmp);
    VesselHandle stack = host.CreateVessel("stack", "tavrin_stack", nullptr);
    EXPECT_EQ(host.Find(stack), nullptr);
    EXPECT_EQ(host.VesselCount(), 0u);
}

TEST_F(StackTest, KeysAndStepsDoNothing) {
    VesselHandle stack = host.CreateVessel("stack", "tavrin_stack", nullptr, false);
    Vessel* v = host.Find(stack);
    char kstate[256] = {};
    const std::size_t mark = Mark();
    for (std::uint32_t key : {0u, 1u, 2u, 3u, 0x102u, 0xFFFFFFFFu}) {
        for (bool down : {true, false}) {
            EXPECT_EQ(host.DeliverKey(*v, key, down, kstate), 0) << key;
            EXPECT_EQ(host.DeliverKey(*v, key, down, nullptr), 0) << key;
        }
    }
    host.Step(1.0, 0.1, 51544.5);
    host.Step(1.1, 0.1, 51544.5);
    EXPECT_EQ(Ops(EntryKind::Call, mark), std::vector<std::string>{});
    // The host's pre-step default runs; nothing of the stack's own chains to one.
    EXPECT_EQ(Ops(EntryKind::Default, mark),
              (std::vector<std::string>{"clbkPreStep", "clbkPreStep"}));
    EXPECT_NE(host.Find(stack), nullptr);
    ExpectNoDefaultOfAnOverride();
}
