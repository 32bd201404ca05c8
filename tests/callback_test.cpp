// The 28 callback slots: which of them reach the host's defaults and which
// each class answers itself, and what the host's defaults journal.
#include <functional>
#include <set>

#include "callbacks.h"
#include "host_fixture.h"

using vhost::EntryKind;
using vhost::Slot;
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
    Slot slot;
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
        {Slot::SetClassCaps, [p](VESSEL2& v) { v.clbkSetClassCaps(p); }, {opaque("cfg")}},
        {Slot::SaveState, [p](VESSEL2& v) { v.clbkSaveState(p); }, {opaque("scenario")}},
        {Slot::LoadStateEx,
         [p](VESSEL2& v) { v.clbkLoadStateEx(p, nullptr); },
         {opaque("scenario"), nullptr}},
        {Slot::SetStateEx, [p](VESSEL2& v) { v.clbkSetStateEx(p); }, {opaque("status")}},
        {Slot::PostCreation, [](VESSEL2& v) { v.clbkPostCreation(); }, {}},
        {Slot::FocusChanged,
         [&in](VESSEL2& v) { v.clbkFocusChanged(true, in.other, nullptr); },
         {true, other, nullptr}},
        {Slot::PreStep,
         [](VESSEL2& v) { v.clbkPreStep(10.5, 0.25, 51544.5); },
         {10.5, 0.25, 51544.5}},
        {Slot::PostStep,
         [](VESSEL2& v) { v.clbkPostStep(11.5, 0.125, 51545.5); },
         {11.5, 0.125, 51545.5}},
        {Slot::PlaybackEvent,
         [](VESSEL2& v) { v.clbkPlaybackEvent(2.5, 1.25, "THRUST", "0.5"); },
         {2.5, 1.25, std::string("THRUST"), std::string("0.5")}},
        {Slot::VisualCreated,
         [p](VESSEL2& v) { v.clbkVisualCreated(p, 3); },
         {opaque("visual"), I{3}}},
        {Slot::VisualDestroyed,
         [p](VESSEL2& v) { v.clbkVisualDestroyed(p, 4); },
         {opaque("visual"), I{4}}},
        {Slot::DrawHUD,
         [p](VESSEL2& v) {
             v.clbkDrawHUD(5, static_cast<const HUDPAINTSPEC*>(p), reinterpret_cast<HDC>(p));
         },
         {I{5}, opaque("hud paint"), opaque("hdc")}},
        {Slot::RCSMode, [](VESSEL2& v) { v.clbkRCSMode(2); }, {I{2}}},
        {Slot::ADCtrlMode, [](VESSEL2& v) { v.clbkADCtrlMode(0x80000007u); }, {U{0x80000007u}}},
        {Slot::HUDMode, [](VESSEL2& v) { v.clbkHUDMode(6); }, {I{6}}},
        {Slot::MFDMode, [](VESSEL2& v) { v.clbkMFDMode(1, 7); }, {I{1}, I{7}}},
        {Slot::NavMode, [](VESSEL2& v) { v.clbkNavMode(8, true); }, {I{8}, true}},
        {Slot::DockEvent, [&in](VESSEL2& v) { v.clbkDockEvent(9, in.other); }, {I{9}, other}},
        {Slot::Animate, [](VESSEL2& v) { v.clbkAnimate(12.75); }, {12.75}},
        {Slot::ConsumeDirectKey,
         [&in](VESSEL2& v) { v.clbkConsumeDirectKey(in.keys); },
         {opaque("keyState")}},
        {Slot::ConsumeBufferedKey,
         [&in](VESSEL2& v) { v.clbkConsumeBufferedKey(3, false, in.keys); },
         {U{3}, false, opaque("keyState")}},
        {Slot::LoadGenericCockpit, [](VESSEL2& v) { v.clbkLoadGenericCockpit(); }, {}},
        {Slot::LoadPanel, [](VESSEL2& v) { v.clbkLoadPanel(10); }, {I{10}}},
        {Slot::PanelMouseEvent,
         [](VESSEL2& v) { v.clbkPanelMouseEvent(11, 12, 13, 14); },
         {I{11}, I{12}, I{13}, I{14}}},
        {Slot::PanelRedrawEvent,
         [p](VESSEL2& v) { v.clbkPanelRedrawEvent(15, 16, p); },
         {I{15}, I{16}, opaque("surface")}},
        {Slot::LoadVC, [](VESSEL2& v) { v.clbkLoadVC(17); }, {I{17}}},
        {Slot::VCMouseEvent,
         [&in](VESSEL2& v) { v.clbkVCMouseEvent(18, 19, in.point); },
         {I{18}, I{19}, in.point}},
        {Slot::VCRedrawEvent,
         [p](VESSEL2& v) { v.clbkVCRedrawEvent(20, 21, p); },
         {I{20}, I{21}, opaque("surface")}},
    };
}

// The call of a slot among the calls, or null.
const SlotCall* CallOf(const std::vector<SlotCall>& calls, Slot slot) {
    for (const SlotCall& c : calls) {
        if (c.slot == slot) return &c;
    }
    return nullptr;
}

// The slots each class overrides; every other slot keeps the host's default.
// An override replaces the default outright and never calls it.
const std::set<Slot> kOwnOfStack = {Slot::SetClassCaps, Slot::PostCreation, Slot::PostStep,
                                    Slot::ConsumeBufferedKey};
const std::set<Slot> kOwnOfModule = {Slot::SetClassCaps, Slot::PostCreation, Slot::PostStep,
                                     Slot::ConsumeBufferedKey};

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
    ASSERT_EQ(calls.size(), static_cast<std::size_t>(vhost::kCallbackSlots));
    for (int number = 0; number < vhost::kCallbackSlots; ++number) {
        const Slot slot = static_cast<Slot>(number);
        const char* name = vhost::kCallbackNames[number];
        const SlotCall* call = CallOf(calls, slot);
        ASSERT_NE(call, nullptr) << "no call of " << name;
        for (const auto& [cls, own] :
             {std::pair{"tavrin_stack", &kOwnOfStack}, std::pair{"tavrin_dov", &kOwnOfModule}}) {
            SCOPED_TRACE(std::string(cls) + " " + name);
            const std::string vessel = std::string(cls) + "." + std::to_string(number);
            VesselHandle h = host.CreateVessel(vessel, cls, nullptr, false);
            ASSERT_NE(host.Find(h), nullptr);
            const std::size_t mark = Mark();
            call->call(*host.Callbacks(*host.Find(h)));
            const std::vector<std::string> expected =
                own->count(slot) ? std::vector<std::string>{} : std::vector<std::string>{name};
            EXPECT_EQ(DefaultsOf(vessel, mark), expected);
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
    for (int number = 0; number < vhost::kCallbackSlots; ++number) {
        const char* name = vhost::kCallbackNames[number];
        SCOPED_TRACE(name);
        const SlotCall* call = CallOf(calls, static_cast<Slot>(number));
        ASSERT_NE(call, nullptr) << "no call of " << name;
        const std::size_t mark = Mark();
        call->call(*host.Callbacks(*probe));
        const auto entries = Since(mark);
        ASSERT_EQ(entries.size(), 1u);
        const vhost::Entry& e = *entries[0];
        EXPECT_EQ(e.kind, EntryKind::Default);
        EXPECT_EQ(e.op, name);
        EXPECT_EQ(e.vessel, std::optional<std::string>("probe"));
        EXPECT_TRUE(HasArgs(e, call->journaled));
        EXPECT_FALSE(e.result.has_value());
        EXPECT_TRUE(e.error.empty()) << e.error;
    }
}
