// The module vessel: its attachment point, its key handler and its attach
// operation.
#include "host_fixture.h"
#include "module_vessel.h"

using vhost::EntryKind;
using vhost::Vessel;

namespace {

// Checks the vessel's points on both sides, then looks the point up again through its handle, so a
// caller also learns that the handle resolves in the host. The result refers to the host's own
// record, not a copy.
const vhost::Attachment& OnlyPoint(vhost::Host& host, const Vessel& v) {
    // EXPECT rather than ASSERT, because an ASSERT returns without a value and so needs a void
    // function. The checks therefore carry on after a failure, and at(0) below throws on an empty
    // list instead of reading past its end.
    EXPECT_EQ(v.points[vhost::kParentSide].size(), 0u) << "no parent-side point";
    EXPECT_EQ(v.points[vhost::kChildSide].size(), 1u) << "exactly one child-side point";
    return *host.FindAttachment(vhost::HandleOfAttachment(v.points[vhost::kChildSide].at(0)));
}

}  // namespace

// The base fixture is set up first, since LoadBoth works on its host. The tests here can then
// create vessels of the classes "tavrin_dov" and "tavrin_stack" by name.
class ModuleTest : public HostTest {
  protected:
    void SetUp() override {
        HostTest::SetUp();
        LoadBoth();
    }
};

// Nothing removes the vessels between rounds, so the integer goes into the name: the journal
// filter below goes by name and must not pick up entries of an earlier round.
TEST_F(ModuleTest, ConstructionCreatesExactlyItsPointWhateverTheInteger) {
    for (int model : vhost_test::kOvcInitIntegers) {
        host.settings.flightModel = model;
        // Two strings: a literal plus a temporary trips a false -Wrestrict of
        // GCC 12 when optimising for Windows.
        Vessel* v = Create(std::string("m") + std::to_string(model), "tavrin_dov");
        ASSERT_NE(v, nullptr);
        const vhost::Attachment& a = OnlyPoint(host, *v);
        // A point with toParent set is listed on the child side: through it the vessel hangs under
        // a parent.
        EXPECT_TRUE(a.toParent);
        EXPECT_EQ(a.pos.x, 0.0);
        EXPECT_EQ(a.pos.y, 0.0);
        // Exact comparison is intended: the position goes through no arithmetic on its way to the
        // host, so the double must be the one that the literal 1.01 gives.
        EXPECT_EQ(a.pos.z, 1.01);
        EXPECT_EQ(a.dir.x, 0.0);
        EXPECT_EQ(a.dir.y, 0.0);
        EXPECT_EQ(a.dir.z, 1.0);
        EXPECT_EQ(a.rot.x, 0.0);
        EXPECT_EQ(a.rot.y, 1.0);
        EXPECT_EQ(a.rot.z, 0.0);
        EXPECT_EQ(a.ident, "TAVATTCH");
        EXPECT_TRUE(a.loose);
        // The point is made in the constructor, before the class capabilities.
        const auto& e = host.journal.Entries();
        std::vector<std::string> order;
        for (const auto& entry : e) {
            // Entries that concern no vessel hold an empty optional, which never equals a name, so
            // they drop out here. Other operations of this vessel are left out too, so the list
            // shows just the relative order of the three.
            if (entry.vessel == v->name &&
                (entry.op == "VESSEL2" || entry.op == "CreateAttachment" ||
                 entry.op == "clbkSetClassCaps")) {
                order.push_back(entry.op);
            }
        }
        EXPECT_EQ(order,
                  (std::vector<std::string>{"VESSEL2", "CreateAttachment", "clbkSetClassCaps"}));
        // The object keeps the handle the host returned.
        const auto* object = static_cast<const ModuleVessel*>(v->object);
        // The cast above is unchecked and relies on the class "tavrin_dov" making ModuleVessel
        // objects.
        EXPECT_EQ(object->ParentAttachment(),
                  vhost::HandleOfAttachment(v->points[vhost::kChildSide][0]));
    }
}

// The handler's answer depends on the key and the down flag alone: a null kstate gives the same
// result as a real one, and a release of key 2 gives 0.
TEST_F(ModuleTest, KeyHandlerConsumesThePressOfKeyTwoOnly) {
    Vessel* v = Create("m", "tavrin_dov");
    char kstate[256] = {};
    struct Case {
        std::uint32_t key;
        bool down;
        char* kstate;
        int expected;
    };
    // 0x102 and 0xFFFFFF02 both have 2 as their lowest byte, so a handler that narrowed the key to
    // eight bits would answer 1 for them. Expecting 0 pins the comparison to all 32 bits.
    const Case cases[] = {
        {2, true, kstate, 1},           {2, false, kstate, 0},         {2, true, nullptr, 1},
        {2, false, nullptr, 0},         {3, true, kstate, 0},          {0, true, kstate, 0},
        {0x102, true, kstate, 0},       {0xFFFFFF02, true, kstate, 0}, {1, true, nullptr, 0},
        {0xFFFFFFFF, true, nullptr, 0},
    };
    // Taken after the creation, whose own host calls would otherwise show up in the check that the
    // handler makes none.
    const std::size_t mark = Mark();
    for (const Case& c : cases) {
        EXPECT_EQ(host.DeliverKey(*v, c.key, c.down, c.kstate), c.expected)
            << "key " << c.key << (c.down ? " down" : " up");
    }
    // Repeated presses without a release between them are each consumed, so the handler must not
    // latch or toggle on the first.
    for (int i = 0; i < 5; ++i) EXPECT_EQ(host.DeliverKey(*v, 2, true, kstate), 1);
    EXPECT_EQ(Ops(EntryKind::Call, mark), std::vector<std::string>{});
    // A Default entry records a callback that fell through to the base class. There is none even
    // for the keys answered with 0, so the module's override gives that answer itself. The search
    // covers the whole journal, not just what follows the mark.
    EXPECT_TRUE(host.journal.Find(EntryKind::Default, "clbkConsumeBufferedKey").empty());
    OnlyPoint(host, *v);  // unchanged
}

TEST_F(ModuleTest, PostCreationAndPostStepMakeNoHostCall) {
    // With false as the last argument the post-creation callback is left to the explicit call
    // below, so the mark can stand between the two and the calls made by construction are not
    // counted.
    VesselHandle h = host.CreateVessel("m", "tavrin_dov", nullptr, false);
    std::size_t mark = Mark();
    host.PostCreation(h);
    EXPECT_EQ(Ops(EntryKind::Call, mark), std::vector<std::string>{});
    mark = Mark();
    host.Step(0.0, 0.02, 51544.5);
    EXPECT_EQ(Ops(EntryKind::Callback, mark),
              (std::vector<std::string>{"clbkPreStep", "clbkPostStep"}));
    EXPECT_EQ(Ops(EntryKind::Call, mark), std::vector<std::string>{});
    // Both step callbacks are delivered but just clbkPreStep reaches the base class, which shows
    // that the module overrides clbkPostStep and leaves clbkPreStep alone.
    EXPECT_EQ(Ops(EntryKind::Default, mark), std::vector<std::string>{"clbkPreStep"});
    EXPECT_TRUE(host.journal.Find(EntryKind::Default, "clbkPostCreation").empty());
}

// Each stack splits on creation into several vessels, one of them a module, so two stacks must
// leave two modules. The other parts are skipped by class name.
TEST_F(ModuleTest, EveryModuleFromASplitCarriesItsPoint) {
    host.CreateVessel("stack1", "tavrin_stack", nullptr);
    host.CreateVessel("stack2", "tavrin_stack", nullptr);
    int modules = 0;
    for (Vessel* v : host.Vessels()) {
        if (v->className != "tavrin_dov") continue;
        ++modules;
        EXPECT_EQ(OnlyPoint(host, *v).ident, "TAVATTCH");
    }
    EXPECT_EQ(modules, 2);
}

// The attach operation, on an object of the class built here on a host vessel.
class AttachTest : public HostTest {
  protected:
    void SetUp() override {
        HostTest::SetUp();
        host.AddPlainClass("tavrin");
        host.AddPlainClass("carrier");
        // The vessel has the module's name but a plain class, so the host makes no ModuleVessel
        // for it. The test builds and owns that object itself, on the vessel's handle.
        module = Create("tavrin_dov", "carrier");
        object = std::make_unique<ModuleVessel>(module->handle, 1);
    }
    // The object stands on a host vessel, so it is destroyed before the base fixture tears down.
    // Left to the unique_ptr, it would go only with the fixture itself, after TearDown.
    void TearDown() override {
        object.reset();
        HostTest::TearDown();
    }

    // Puts a vessel named "tavrin" at z = 100. It gets a child-side point in either case, so "no
    // parent-side point" never means "no points at all". mainPoint is set only when
    // withParentPoint is true; otherwise it keeps its former value.
    Vessel* MainVehicle(bool withParentPoint) {
        Vessel* main = Create("tavrin", "tavrin", vhost::MakeStatus({0, 0, 100}));
        host.AddAttachment(*main, true, {0, 0, 5}, {0, 0, 1}, {0, 1, 0}, "OTHER", false);
        if (withParentPoint) {
            mainPoint = host.AddAttachment(*main, false, {0, 0, -4}, {0, 0, -1}, {0, 1, 0},
                                           "TAVATTCH", true);
        }
        return main;
    }

    Vessel* module = nullptr;
    std::unique_ptr<ModuleVessel> object;
    AttachmentHandle mainPoint = nullptr;
};

TEST_F(AttachTest, HangsTheModuleUnderTheMainVehicle) {
    Vessel* main = MainVehicle(true);
    const std::size_t mark = Mark();
    EXPECT_TRUE(object->AttachToMainVehicle());
    EXPECT_EQ(module->parent, main->handle);
    // The link is recorded in four places that must agree: the module's parent, the main vehicle's
    // children, and the attached field of the point at each end.
    EXPECT_EQ(main->children, std::vector<VesselHandle>{module->handle});
    EXPECT_EQ(host.FindAttachment(mainPoint)->attached, module->handle);
    EXPECT_EQ(host.FindAttachment(object->ParentAttachment())->attached, main->handle);
    // The points meet: the module's point at (0, 0, 1.01) lies on the main
    // vehicle's at 100 - 4.
    EXPECT_DOUBLE_EQ(vhost::ToHost(module->Status()).position.z, 96 - 1.01);
    // What passes: the main vehicle found by name, its first parent-side point,
    // and the module's own handle and point.
    const vhost::Value mainSide = std::make_shared<const vhost::AttachmentRef>(
        vhost::AttachmentRef{"tavrin", false, 0, "TAVATTCH"});
    // Indices count within one side, so both points have index 0, although the main vehicle's
    // child-side point was added before its parent-side one.
    const vhost::Value ownSide = std::make_shared<const vhost::AttachmentRef>(
        vhost::AttachmentRef{"tavrin_dov", true, 0, "TAVATTCH"});
    // The calls in their required order. The vessel is the one whose interface is called, so
    // AttachChild stands under "tavrin", the parent, and the free oapi functions have none.
    const struct {
        const char* op;
        std::optional<std::string> vessel;
        std::vector<vhost::Value> args;
        vhost::Value result;
    } expected[] = {
        {"oapiGetVesselByName", std::nullopt, {std::string("tavrin")}, vhost::VesselRef{"tavrin"}},
        {"oapiGetVesselInterface",
         std::nullopt,
         {vhost::VesselRef{"tavrin"}},
         vhost::Opaque{"VESSEL of tavrin"}},
        {"GetAttachmentHandle", "tavrin", {false, std::uint64_t{0}}, mainSide},
        {"GetHandle", "tavrin_dov", {}, vhost::VesselRef{"tavrin_dov"}},
        {"AttachChild", "tavrin", {vhost::VesselRef{"tavrin_dov"}, mainSide, ownSide}, true},
    };
    const auto calls = Since(mark);
    // Must be an ASSERT: the loop indexes expected by the number of calls, and a surplus call
    // would read past the table's end.
    ASSERT_EQ(calls.size(), std::size(expected));
    for (std::size_t i = 0; i < calls.size(); ++i) {
        SCOPED_TRACE(expected[i].op);
        EXPECT_EQ(calls[i]->kind, EntryKind::Call);
        EXPECT_EQ(calls[i]->op, expected[i].op);
        EXPECT_EQ(calls[i]->vessel, expected[i].vessel);
        EXPECT_TRUE(vhost_test::HasArgs(*calls[i], expected[i].args));
        EXPECT_TRUE(vhost_test::HasResult(*calls[i], expected[i].result));
    }
}

TEST_F(AttachTest, StopsWithoutAHandleToPassOn) {
    // main says whether a vessel named "tavrin" exists and point whether it has a parent-side
    // point; point has no effect when main is false. calls ends with the lookup that came back
    // empty, so neither GetHandle nor AttachChild may follow.
    struct Case {
        const char* label;
        bool main;
        bool point;
        std::vector<std::string> calls;
    };
    const Case cases[] = {
        {"no vessel named tavrin", false, false, {"oapiGetVesselByName"}},
        {"no parent-side point",
         true,
         false,
         {"oapiGetVesselByName", "oapiGetVesselInterface", "GetAttachmentHandle"}},
    };
    for (const Case& c : cases) {
        // The cases share one host, so a main vehicle left by an earlier case is removed before
        // the next begins.
        if (Vessel* old = host.FindByName("tavrin")) host.DestroyVessel(*old);
        if (c.main) MainVehicle(c.point);
        const std::size_t mark = Mark();
        EXPECT_FALSE(object->AttachToMainVehicle()) << c.label;
        EXPECT_EQ(Ops(EntryKind::Call, mark), c.calls) << c.label;
        EXPECT_EQ(module->parent, nullptr);
    }
}

TEST_F(AttachTest, GoesByTheNameWhateverTheClass) {
    // A module vessel named "tavrin": its only point is child-side, so there is
    // nothing to hang on.
    host.BindClass("tavrin_dov", Load(TAVRIN_DOV_PATH));
    Vessel* other = Create("tavrin", "tavrin_dov");
    ASSERT_NE(other, nullptr);
    std::size_t mark = Mark();
    EXPECT_FALSE(object->AttachToMainVehicle());
    EXPECT_EQ(Ops(EntryKind::Call, mark),
              (std::vector<std::string>{"oapiGetVesselByName", "oapiGetVesselInterface",
                                        "GetAttachmentHandle"}));
    EXPECT_TRUE(other->children.empty());
    // The host accepts a name already in use, so this vessel must go before the freighter takes
    // the name, or the lookup could find either one.
    host.DestroyVessel(*other);

    // A plain vessel of another class with a parent-side point takes the module.
    host.AddPlainClass("freighter");
    Vessel* freighter = Create("tavrin", "freighter");
    // The identifier differs from the module's "TAVATTCH" on purpose: the operation takes the
    // first parent-side point, whatever its identifier.
    host.AddAttachment(*freighter, false, {0, 0, -3}, {0, 0, -1}, {0, 1, 0}, "DOCK", false);
    EXPECT_TRUE(object->AttachToMainVehicle());
    EXPECT_EQ(module->parent, freighter->handle);
}

TEST_F(AttachTest, HostRefusesAttachmentsOfTheWrongSideOrVessel) {
    Vessel* main = MainVehicle(true);
    AttachmentHandle own = object->ParentAttachment();
    AttachmentHandle mainChildSide = vhost::HandleOfAttachment(main->points[vhost::kChildSide][0]);
    // caller is the would-be parent, the vessel on whose interface AttachChild is called; child
    // and the two points are its arguments.
    struct Case {
        const char* label;
        const VESSEL* caller;
        VesselHandle child;
        AttachmentHandle attachment, childAttachment;
    };
    // An interface of the test's own on the main vehicle's handle, so that AttachChild can be
    // called with arguments the attach operation would never pass.
    VESSEL mainInterface(main->handle);
    // The valid combination is mainInterface, the module's handle, mainPoint and own. The rows
    // from "child-side point as parent point" to "no child" each change one argument of it, so a
    // refusal can be put down to that argument.
    const Case cases[] = {
        // The module adopting the main vehicle through its own child-side point.
        {"module as parent", object.get(), main->handle, own, mainPoint},
        {"parent point of another vessel", object.get(), main->handle, mainPoint, mainChildSide},
        {"child-side point as parent point", &mainInterface, module->handle, mainChildSide, own},
        {"parent-side point as child point", &mainInterface, module->handle, mainPoint, mainPoint},
        {"child point of another vessel", &mainInterface, module->handle, mainPoint, mainChildSide},
        {"no child", &mainInterface, nullptr, mainPoint, own},
        {"null points", &mainInterface, module->handle, nullptr, nullptr},
        {"itself", &mainInterface, main->handle, mainPoint, mainChildSide},
    };
    for (const Case& c : cases) {
        EXPECT_FALSE(c.caller->AttachChild(c.child, c.attachment, c.childAttachment)) << c.label;
        EXPECT_EQ(module->parent, nullptr) << c.label;
        EXPECT_EQ(main->parent, nullptr) << c.label;
        EXPECT_TRUE(main->children.empty()) << c.label;
        EXPECT_EQ(host.FindAttachment(mainPoint)->attached, nullptr) << c.label;
        // Reads the last entry, so nothing that writes to the journal may come between the refused
        // call and this check.
        EXPECT_FALSE(host.journal.Entries().back().error.empty()) << c.label;
    }
    // Once attached, a second attach is refused and changes nothing.
    EXPECT_TRUE(object->AttachToMainVehicle());
    EXPECT_FALSE(object->AttachToMainVehicle());
    EXPECT_EQ(main->children.size(), 1u);
}

TEST_F(AttachTest, DestroyingEitherEndReleasesTheAttachment) {
    Vessel* main = MainVehicle(true);
    ASSERT_TRUE(object->AttachToMainVehicle());
    // From here main and mainPoint refer to something destroyed; the checks below go through the
    // module's side alone.
    host.DestroyVessel(*main);
    EXPECT_EQ(module->parent, nullptr);
    // The module's own point outlives the link: its handle still resolves, and only its attached
    // field is cleared.
    EXPECT_EQ(host.FindAttachment(object->ParentAttachment())->attached, nullptr);
    // The main vehicle is looked up by name on every attempt, so the earlier success leaves
    // nothing behind to attach to.
    EXPECT_FALSE(object->AttachToMainVehicle()) << "no vessel named tavrin any more";
}
