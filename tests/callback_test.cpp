// The 28 callback slots: which of them reach the host's defaults and which
// each class answers itself, and what the host's defaults journal.
#include <functional>

#include "callbacks.h"
#include "host_fixture.h"

using vhost::EntryKind;
using vhost::Value;
using vhost::Vessel;
using vhost_test::HasArgs;

namespace {

// What the driven callbacks are handed: harmless, and each distinct, so that
// a default's journal entry shows which argument went where.
struct Inputs {
    VesselHandle other = nullptr;  // a live vessel other than the one driven
    std::string otherName;
    char object[8] = {};  // what the opaque pointers point at
    char keys[256] = {};
    VECTOR3 point{1.5, -2.5, 3.5};
};

// One call of a slot through the VESSEL2 interface, as the host makes it, and
// the arguments the host's default journals for it.
struct SlotCall {
    std::function<void(VESSEL2&)> call;
    std::vector<Value> journaled;
};

std::vector<SlotCall> SlotCalls(Inputs& in) {
    void* p = in.object;
    const Value other = vhost::VesselRef{in.otherName};
    auto opaque = [](const char* what) { return Value(vhost::Opaque{what}); };
    using I = std::int64_t;
    using U = std::uint64_t;
    return {
        {[p](VESSEL2& v) { v.clbkSetClassCaps(p); }, {opaque("cfg")}},
        {[p](VESSEL2& v) { v.clbkSaveState(p); }, {opaque("scenario")}},
        {[p](VESSEL2& v) { v.clbkLoadStateEx(p, nullptr); }, {opaque("scenario"), nullptr}},
        {[p](VESSEL2& v) { v.clbkSetStateEx(p); }, {opaque("status")}},
        {[](VESSEL2& v) { v.clbkPostCreation(); }, {}},
        {[&in](VESSEL2& v) { v.clbkFocusChanged(true, in.other, nullptr); },
         {true, other, nullptr}},
        {[](VESSEL2& v) { v.clbkPreStep(10.5, 0.25, 51544.5); }, {10.5, 0.25, 51544.5}},
        {[](VESSEL2& v) { v.clbkPostStep(11.5, 0.125, 51545.5); }, {11.5, 0.125, 51545.5}},
        {[](VESSEL2& v) { v.clbkPlaybackEvent(2.5, 1.25, "THRUST", "0.5"); },
         {2.5, 1.25, std::string("THRUST"), std::string("0.5")}},
        {[p](VESSEL2& v) { v.clbkVisualCreated(p, 3); }, {opaque("visual"), I{3}}},
        {[p](VESSEL2& v) { v.clbkVisualDestroyed(p, 4); }, {opaque("visual"), I{4}}},
        {[p](VESSEL2& v) {
             v.clbkDrawHUD(5, static_cast<const HUDPAINTSPEC*>(p), reinterpret_cast<HDC>(p));
         },
         {I{5}, opaque("hud paint"), opaque("hdc")}},
        {[](VESSEL2& v) { v.clbkRCSMode(2); }, {I{2}}},
        {[](VESSEL2& v) { v.clbkADCtrlMode(0x80000007u); }, {U{0x80000007u}}},
        {[](VESSEL2& v) { v.clbkHUDMode(6); }, {I{6}}},
        {[](VESSEL2& v) { v.clbkMFDMode(1, 7); }, {I{1}, I{7}}},
        {[](VESSEL2& v) { v.clbkNavMode(8, true); }, {I{8}, true}},
        {[&in](VESSEL2& v) { v.clbkDockEvent(9, in.other); }, {I{9}, other}},
        {[](VESSEL2& v) { v.clbkAnimate(12.75); }, {12.75}},
        {[&in](VESSEL2& v) { v.clbkConsumeDirectKey(in.keys); }, {opaque("keyState")}},
        {[&in](VESSEL2& v) { v.clbkConsumeBufferedKey(3, false, in.keys); },
         {U{3}, false, opaque("keyState")}},
        {[](VESSEL2& v) { v.clbkLoadGenericCockpit(); }, {}},
        {[](VESSEL2& v) { v.clbkLoadPanel(10); }, {I{10}}},
        {[](VESSEL2& v) { v.clbkPanelMouseEvent(11, 12, 13, 14); }, {I{11}, I{12}, I{13}, I{14}}},
        {[p](VESSEL2& v) { v.clbkPanelRedrawEvent(15, 16, p); }, {I{15}, I{16}, opaque("surface")}},
        {[](VESSEL2& v) { v.clbkLoadVC(17); }, {I{17}}},
        {[&in](VESSEL2& v) { v.clbkVCMouseEvent(18, 19, in.point); }, {I{18}, I{19}, in.point}},
        {[p](VESSEL2& v) { v.clbkVCRedrawEvent(20, 21, p); }, {I{20}, I{21}, opaque("surface")}},
    };
}

enum Reach { kDefault, kOwn };

// Class x slot: the host's default, or the class's own override, which
// replaces the default outright and never calls it.
struct Expected {
    int slot;
    Reach stack, module;
};
const Expected kSlots[] = {
    {0, kOwn, kOwn},          {1, kDefault, kDefault},  {2, kDefault, kDefault},
    {3, kDefault, kDefault},  {4, kOwn, kOwn},          {5, kDefault, kDefault},
    {6, kDefault, kDefault},  {7, kOwn, kOwn},          {8, kDefault, kDefault},
    {9, kDefault, kDefault},  {10, kDefault, kDefault}, {11, kDefault, kDefault},
    {12, kDefault, kDefault}, {13, kDefault, kDefault}, {14, kDefault, kDefault},
    {15, kDefault, kDefault}, {16, kDefault, kDefault}, {17, kDefault, kDefault},
    {18, kDefault, kDefault}, {19, kDefault, kDefault}, {20, kOwn, kOwn},
    {21, kDefault, kDefault}, {22, kDefault, kDefault}, {23, kDefault, kDefault},
    {24, kDefault, kDefault}, {25, kDefault, kDefault}, {26, kDefault, kDefault},
    {27, kDefault, kDefault},
};
static_assert(std::size(kSlots) == vhost::kCallbackSlots);

}  // namespace

class CallbackTest : public HostTest {
  protected:
    void SetUp() override {
        HostTest::SetUp();
        LoadBoth();
        host.AddPlainClass("carrier");
        in.otherName = "other";
        in.other = Create(in.otherName, "carrier")->handle;
    }

    // The host's defaults that ran for the vessel from entry `from` on.
    std::vector<std::string> DefaultsOf(const std::string& vessel, std::size_t from) const {
        std::vector<std::string> ops;
        for (const vhost::Entry* e : Since(from)) {
            if (e->kind == EntryKind::Default && e->vessel == vessel) ops.push_back(e->op);
        }
        return ops;
    }

    Inputs in;
};

// Each slot is driven on a vessel of its own, made as a scenario load makes it
// (up to its class capabilities), so that the stack's split in its
// post-creation callback disturbs no other slot.
TEST_F(CallbackTest, EachSlotReachesTheDefaultOrTheClasssOwnOverride) {
    const std::vector<SlotCall> calls = SlotCalls(in);
    ASSERT_EQ(calls.size(), std::size(kSlots));
    for (const Expected& row : kSlots) {
        const char* slot = vhost::kCallbackNames[row.slot];
        for (const auto& [cls, reach] :
             {std::pair{"tavrin_stack", row.stack}, std::pair{"tavrin_dov", row.module}}) {
            SCOPED_TRACE(std::string(cls) + " " + slot);
            const std::string name = std::string(cls) + "." + std::to_string(row.slot);
            VesselHandle h = host.CreateVessel(name, cls, nullptr, false);
            ASSERT_NE(host.Find(h), nullptr);
            const std::size_t mark = Mark();
            calls[row.slot].call(*host.Callbacks(*host.Find(h)));
            const std::vector<std::string> expected =
                reach == kDefault ? std::vector<std::string>{slot} : std::vector<std::string>{};
            EXPECT_EQ(DefaultsOf(name, mark), expected);
        }
    }
}

// A vessel of a class that overrides nothing: every slot runs the host's
// default, which journals itself, and only itself, under the slot's name with
// the vessel and the arguments it was handed.
TEST_F(CallbackTest, EachDefaultJournalsItsSlotVesselAndArguments) {
    host.BindClass("probe", Load(TEST_NOUNLOAD_PATH));
    Vessel* probe = Create("probe", "probe");
    ASSERT_NE(probe, nullptr);
    const std::vector<SlotCall> calls = SlotCalls(in);
    ASSERT_EQ(calls.size(), static_cast<std::size_t>(vhost::kCallbackSlots));
    for (int slot = 0; slot < vhost::kCallbackSlots; ++slot) {
        SCOPED_TRACE(vhost::kCallbackNames[slot]);
        const std::size_t mark = Mark();
        calls[slot].call(*host.Callbacks(*probe));
        const auto entries = Since(mark);
        ASSERT_EQ(entries.size(), 1u);
        const vhost::Entry& e = *entries[0];
        EXPECT_EQ(e.kind, EntryKind::Default);
        EXPECT_EQ(e.op, vhost::kCallbackNames[slot]);
        EXPECT_EQ(e.vessel, std::optional<std::string>("probe"));
        EXPECT_TRUE(HasArgs(e, calls[slot].journaled));
        EXPECT_FALSE(e.result.has_value());
        EXPECT_TRUE(e.error.empty()) << e.error;
    }
}
