// Class capabilities and lift profile, as the host receives them.
#include <climits>
#include <cmath>
#include <cstring>
#include <limits>
#include <numbers>

#include "airframe.h"
#include "alloc_hook.h"
#include "host_fixture.h"

using vhost::EntryKind;

namespace {

// The calls of one class's clbkSetClassCaps, in order, as "op args -> result".
using Calls = std::vector<std::string>;

// Order counts, since the whole vector is compared. The GetFlightModel result of 1 is Make's
// default model; WithFlightModel rewrites that row for other models.
const Calls kStackCalls = {
    "SetSize [5.0]",
    "SetEmptyMass [10000.0]",
    "SetCW [0.3,0.3,0.6,0.9]",
    "SetWingAspect [0.7]",
    "SetWingEffectiveness [2.5]",
    "SetCrossSections [[403.0,1767.9,323.7]]",
    "SetRotDrag [[5.0,1.5,1.5]]",
    "GetFlightModel [] -> 1",
    "SetPitchMomentScale [5e-05]",
    "SetBankMomentScale [5e-05]",
    "SetPMI [[15.5,22.1,7.7]]",
    "SetTrimScale [0.05]",
    "SetCameraOffset [[-0.25,1.67,18.5]]",
    "SetCameraDefaultDirection [[0.0,0.0,1.0]]",
    "SetCameraRotationRange [6.28318530717958,6.28318530717958,1.2217304763960295,"
    "1.2217304763960295]",
    "SetCameraShiftRange [[0.0,0.0,0.1],[-0.2,0.0,0.0],[0.0,0.0,0.0]]",
    "SetLiftCoeffFunc [\"function in tavrin_tmp\"]",
    "SetDockParams [[0.0,0.0,-13.794],[0.0,-1.0,0.0],[0.0,0.0,-1.0]]",
    "SetTouchdownPoints [[0.0,-5.73,10.0],[-10.0,-5.73,-10.0],[10.0,-5.73,-10.0]]",
};

// Differs from the stack's list in the empty mass, the camera offset and the module named in the
// lift function row; it has no SetDockParams row and ends with two mesh rows. The 0 that AddMesh
// returns is the index SetMeshVisibilityMode then uses.
const Calls kModuleCalls = {
    "SetSize [5.0]",
    "SetEmptyMass [3000.0]",
    "SetCW [0.3,0.3,0.6,0.9]",
    "SetWingAspect [0.7]",
    "SetWingEffectiveness [2.5]",
    "SetCrossSections [[403.0,1767.9,323.7]]",
    "SetRotDrag [[5.0,1.5,1.5]]",
    "GetFlightModel [] -> 1",
    "SetPitchMomentScale [5e-05]",
    "SetBankMomentScale [5e-05]",
    "SetPMI [[15.5,22.1,7.7]]",
    "SetTrimScale [0.05]",
    "SetCameraOffset [[0.0,3.8,-3.1]]",
    "SetCameraDefaultDirection [[0.0,0.0,1.0]]",
    "SetCameraRotationRange [6.28318530717958,6.28318530717958,1.2217304763960295,"
    "1.2217304763960295]",
    "SetCameraShiftRange [[0.0,0.0,0.1],[-0.2,0.0,0.0],[0.0,0.0,0.0]]",
    "SetLiftCoeffFunc [\"function in tavrin_dov\"]",
    "SetTouchdownPoints [[0.0,-5.73,10.0],[-10.0,-5.73,-10.0],[10.0,-5.73,-10.0]]",
    "AddMesh [\"tavrin_dov\",null] -> 0",
    "SetMeshVisibilityMode [0,3]",
};

// Cuts the arguments, and the result if there is one, out of the entry's JSON: SetSize with args
// [5.0] becomes "SetSize [5.0]", and a call that returned 1 gets " -> 1" appended.
std::string Describe(const vhost::Entry& e) {
    // The journal's own JSON of the arguments and result, so that every double
    // is compared in shortest round-trip form, that is bit for bit.
    const std::string json = vhost::Journal::ToJson(e);
    // 7 is the length of the quoted key with its colon; the result key below, with its leading
    // comma, takes 10.
    const auto args = json.find("\"args\":") + 7;
    std::string out = e.op + " ";
    // The host's own verdict on the call ("error") is no part of what was passed.
    const auto error = json.find(",\"error\":", args);
    // With no error field the text runs up to the closing brace, the JSON's last character.
    const auto stop = error == std::string::npos ? json.size() - 1 : error;
    const auto result = json.find(",\"result\":", args);
    // A result found beyond stop lies behind the error field and is left out.
    if (result == std::string::npos || result > stop) {
        out += json.substr(args, stop - args);
    } else {
        out += json.substr(args, result - args) + " -> " +
               json.substr(result + 10, stop - (result + 10));
    }
    return out;
}

// The tests here take a journal mark, make one callback and compare the calls journaled after the
// mark, so that entries from loading and creation stay out of the comparison.
class AirframeTest : public HostTest {
  protected:
    // A vessel object of the module's class on a plain host vessel, driven
    // directly, so that the test makes every callback itself.
    struct Direct {
        vhost::Module* module;
        VESSEL* object;
        // ovcInit returns the base type VESSEL, while the callbacks are reached through VESSEL2.
        // The downcast holds because the classes driven here derive from VESSEL2.
        VESSEL2* callbacks() const { return static_cast<VESSEL2*>(object); }
    };

    // The flight model goes both into the host's settings and to ovcInit, so the two agree. The
    // object belongs to the module that made it: each test hands it back through that module's
    // ovcExit.
    Direct Make(const char* path, int flightModel = 1) {
        vhost::Module* m = Load(path);
        host.AddPlainClass("carrier");
        vhost::Vessel* v = Create("carrier", "carrier");
        host.settings.flightModel = flightModel;
        return {m, m->ovcInit(v->handle, flightModel)};
    }

    // The host calls made from entry `from` on.
    Calls CallsSince(std::size_t from) const {
        // Keeps entries of kind Call and skips the host's own entries and its callback defaults.
        Calls out;
        const auto& e = host.journal.Entries();
        for (std::size_t i = from; i < e.size(); ++i) {
            if (e[i].kind == EntryKind::Call) out.push_back(Describe(e[i]));
        }
        return out;
    }

    Calls SetClassCaps(const Direct& d, OpaquePointer cfg = nullptr) {
        const std::size_t mark = Mark();
        d.callbacks()->clbkSetClassCaps(cfg);
        return CallsSince(mark);
    }
};

// Works on its own copy, so the shared expected lists stay unchanged. The space after the op makes
// the whole name match: a longer op that merely begins with the same letters is kept.
Calls Without(Calls calls, std::initializer_list<const char*> ops) {
    std::erase_if(calls, [&](const std::string& c) {
        for (const char* op : ops) {
            if (c.rfind(std::string(op) + " ", 0) == 0) return true;
        }
        return false;
    });
    return calls;
}

Calls WithFlightModel(Calls calls, int model) {
    for (std::string& c : calls) {
        if (c.rfind("GetFlightModel", 0) == 0) c = "GetFlightModel [] -> " + std::to_string(model);
    }
    return calls;
}

}  // namespace

// The handle passed here is a non-null pointer that merely stands for a configuration. The empty
// search for Default entries shows that the override does not call the host's default as well.
TEST_F(AirframeTest, EachClassMakesItsWholeSequenceAndNoDefault) {
    struct Case {
        const char* path;
        const Calls* expected;
    };
    for (const Case& c :
         {Case{TAVRIN_TMP_PATH, &kStackCalls}, Case{TAVRIN_DOV_PATH, &kModuleCalls}}) {
        host.Reset();
        Direct d = Make(c.path);
        EXPECT_EQ(SetClassCaps(d, &host), *c.expected) << c.path;
        EXPECT_TRUE(host.journal.Find(EntryKind::Default, "clbkSetClassCaps").empty());
        d.module->ovcExit(d.object);
    }
}

// Here the host itself creates the vessel and makes the callback, so the test reads what the host
// stored and not what the journal says was passed.
TEST_F(AirframeTest, TheHostKeepsExactlyTheValuesHandedToIt) {
    LoadBoth();
    vhost::Vessel* m = Create("m", "tavrin_dov");
    ASSERT_NE(m, nullptr);
    const vhost::Caps& caps = m->caps;
    EXPECT_EQ(*caps.emptyMass, 3000.0);
    EXPECT_EQ((*caps.cameraRotationRange)[0], 6.28318530717958);
    // 70 degrees times the conversion factor 0.017453292519943278, which comes from the same
    // shortened pi.
    EXPECT_EQ((*caps.cameraRotationRange)[2], 1.2217304763960295);
    EXPECT_NE((*caps.cameraRotationRange)[0], 2 * std::numbers::pi)
        << "the host sees pi as 3.14159265358979";
    EXPECT_EQ(caps.touchdownPoints->at(1).x, -10.0);
    EXPECT_FALSE(caps.dockParams.has_value());
    ASSERT_NE(caps.liftCoeff, nullptr);
    // Angle 0 lies 1 degree into the 16 degree segment from -1 to 15, over which the coefficient
    // climbs from 0 to 0.2: 0.2 / 16 = 0.0125.
    EXPECT_EQ(caps.liftCoeff(0.0), 0.0125);
    ASSERT_EQ(m->meshes.size(), 1u);
    EXPECT_EQ(m->meshes[0].name, "tavrin_dov");
    EXPECT_FALSE(m->meshes[0].offset.has_value());
    EXPECT_EQ(m->meshes[0].visibility, 3);
}

TEST_F(AirframeTest, FlightModelDecidesTheMomentScalesOnly) {
    for (const char* path : {TAVRIN_TMP_PATH, TAVRIN_DOV_PATH}) {
        const Calls& full = std::string(path) == TAVRIN_TMP_PATH ? kStackCalls : kModuleCalls;
        // The values straddle the threshold of 1. -1 shows that a nonzero model is not enough, 2
        // that the test is not for equality with 1, and the two extremes that no arithmetic on the
        // model overflows into the other case.
        for (int model : {INT_MIN, -1, 0, 1, 2, INT_MAX}) {
            host.Reset();
            Direct d = Make(path, model);
            Calls expected = WithFlightModel(full, model);
            // Below 1 the two moment scale calls disappear, while the GetFlightModel call that
            // decides it still shows in the list.
            if (model < 1)
                expected = Without(expected, {"SetPitchMomentScale", "SetBankMomentScale"});
            EXPECT_EQ(SetClassCaps(d), expected) << path << " flight model " << model;
            d.module->ovcExit(d.object);
        }
    }
}

// Whatever index AddMesh answers must come back in SetMeshVisibilityMode, even 0xFFFFFFFF, which
// the journal writes as 4294967295.
TEST_F(AirframeTest, MeshIndexGoesBackUnexamined) {
    for (unsigned int index : {0u, 1u, 7u, 0xFFFFFFFFu}) {
        host.Reset();
        host.settings.meshIndex = index;
        Direct d = Make(TAVRIN_DOV_PATH);
        const Calls calls = SetClassCaps(d);
        // Guards the size() - 2 below, which would wrap round to a huge index on a shorter list.
        ASSERT_GE(calls.size(), 2u);
        EXPECT_EQ(calls[calls.size() - 2],
                  "AddMesh [\"tavrin_dov\",null] -> " + std::to_string(index));
        EXPECT_EQ(calls.back(), "SetMeshVisibilityMode [" + std::to_string(index) + ",3]");
        d.module->ovcExit(d.object);
    }
}

TEST_F(AirframeTest, ClassSpecificRowsStayWithTheirClass) {
    Direct stack = Make(TAVRIN_TMP_PATH);
    const Calls s = SetClassCaps(stack);
    // Filtering changes nothing exactly when the list holds none of the named calls.
    EXPECT_EQ(Without(s, {"AddMesh", "SetMeshVisibilityMode"}), s);
    stack.module->ovcExit(stack.object);

    Direct module = Make(TAVRIN_DOV_PATH);
    const Calls m = SetClassCaps(module);
    EXPECT_EQ(Without(m, {"SetDockParams"}), m);
    module.module->ovcExit(module.object);
}

TEST_F(AirframeTest, EveryCallMakesTheWholeSequenceAgainWhateverTheHandle) {
    for (const char* path : {TAVRIN_TMP_PATH, TAVRIN_DOV_PATH}) {
        host.Reset();
        // A fixed index makes AddMesh answer the same both times; with the host's own numbering
        // the second list would differ from the first.
        host.settings.meshIndex = 0;
        Direct d = Make(path);
        const Calls first = SetClassCaps(d, &host);
        const Calls second = SetClassCaps(d, nullptr);
        EXPECT_EQ(second, first) << "a second call, with a null handle, changes nothing";
        d.module->ovcExit(d.object);
    }
    // Without a fixed answer the host numbers the module's meshes: each call adds one.
    host.Reset();
    LoadBoth();
    vhost::Vessel* m = Create("m", "tavrin_dov");
    // Creation already ran this callback once, so this second run brings the mesh count to 2.
    host.Callbacks(*m)->clbkSetClassCaps(nullptr);
    ASSERT_EQ(m->meshes.size(), 2u);
    EXPECT_EQ(m->meshes[1].visibility, 3);
}

// ---- the lift profile ----

TEST(LiftProfile, DerivedTablesAreExact) {
    // Breakpoints are degrees times DegToRad, and a slope is the coefficient difference over the
    // radian difference to the next breakpoint: from 15 to 20 degrees, 0.05 / 0.0872665 =
    // 0.5729578. The last point has no next one, so its slope is 0. Comparison is exact, because a
    // last-bit change here would show up in the lift values.
    const double radians[] = {-3.14159265358979,     -1.0471975511965967, -0.5235987755982984,
                              -0.017453292519943278, 0.2617993877991492,  0.34906585039886556,
                              0.43633231299858194,   1.0471975511965967,  3.14159265358979};
    const double slopes[] = {0,
                             -0.1909859317102746,
                             0.19757165349338754,
                             0.7161972439135298,
                             0.5729577951308238,
                             -0.5729577951308238,
                             -0.32740445436047066,
                             0,
                             0};
    for (int i = 0; i < LiftProfile::kPoints; ++i) {
        EXPECT_EQ(kLiftProfile.radians[i], radians[i]) << i;
        EXPECT_EQ(kLiftProfile.slopes[i], slopes[i]) << i;
    }
    EXPECT_EQ(DegToRad, 0.017453292519943278);
    // The coefficient step from 15 to 20 degrees is not quite 0.05 in double arithmetic, and the
    // slope of that segment is computed from this rounded difference.
    EXPECT_EQ(0.25 - 0.2, 0.04999999999999999);
}

namespace {

// The profile's formula written out independently: each operation rounded to
// double in the order (a - r) * s + c.
double Reference(double a) {
    const double deg[] = {-180, -60, -30, -1, 15, 20, 25, 60, 180};
    const double coeff[] = {0, 0, -0.1, 0, 0.2, 0.25, 0.2, 0, 0};
    double rad[9];
    for (int i = 0; i < 9; ++i) rad[i] = deg[i] * 0.017453292519943278;
    // The strict comparison puts an angle that equals a breakpoint in the segment ending there: at
    // 15 degrees i stops at 3, and the value is 16 degrees' worth of slope from -1, giving 0.2.
    // Angles below -180 degrees stay at i = 0 and those above 180 reach i = 8, both with slope 0.
    int i = 0;
    while (i < 8 && rad[i + 1] < a) ++i;
    const double slope = i < 8 ? (coeff[i + 1] - coeff[i]) / (rad[i + 1] - rad[i]) : 0.0;
    // Volatile makes each step a stored double, so the compiler can neither fuse the
    // multiplication and addition nor carry extra precision, either of which could change the last
    // bit.
    volatile double d = a - rad[i];
    volatile double p = d * slope;
    volatile double r = p + coeff[i];
    return r;
}

std::vector<LiftCoeffFunc> RegisteredLiftFunctions(vhost::Host& host) {
    std::vector<LiftCoeffFunc> out;
    for (const auto& v : host.Vessels()) out.push_back(v->caps.liftCoeff);
    return out;
}

}  // namespace

class LiftTest : public HostTest {
  protected:
    // The lift function each deliverable registers with the host.
    std::vector<LiftCoeffFunc> Functions() {
        LoadBoth();
        // Creation is refused for classes other than these two. The false passed for the stack
        // ends its creation at the class capabilities, before the post-creation callback that
        // would split it, so two vessels and thus two functions are expected.
        host.settings.failCreation = [](std::string_view, std::string_view cls) {
            return cls != "tavrin_dov" && cls != "tavrin_stack";
        };
        host.CreateVessel("m", "tavrin_dov", nullptr);
        host.CreateVessel("s", "tavrin_stack", nullptr, false);
        auto f = RegisteredLiftFunctions(host);
        EXPECT_EQ(f.size(), 2u);
        return f;
    }
};

TEST_F(LiftTest, ValuesAtAndBetweenAndBeyondTheBreakpoints) {
    struct Case {
        double aoa;
        double expected;
        double tolerance;  // 0: exactly
    };
    const double d = DegToRad;
    // This is 2^-57, the spacing of doubles between 2^-5 and 2^-4, the range 0.05 lies in.
    const double ulp = 6.938893903907228e-18;  // at 0.05
    // The values between breakpoints follow by proportion: 10 degrees is 11/16 of the way from -1
    // to 15, so 0.2 * 11/16 = 0.1375, and 40 degrees is 15/35 of the way from 25 to 60, so 0.2 *
    // 20/35 = 0.1142857.
    const Case cases[] = {
        {0.0, 0.0125, 0},
        // at the breakpoints: each gives its own coefficient
        {-180 * d, 0, 0},
        {-60 * d, 0, 0},
        {-30 * d, -0.1, 0},
        {-1 * d, 0, 0},
        {15 * d, 0.2, 0},
        {20 * d, 0.25, 0},
        {25 * d, 0.2, 0},
        {60 * d, 0, 0},
        {180 * d, 0, 0},
        // between them
        {10 * d, 0.1375, 0},
        {17.5 * d, 0.225, 0},
        {22.5 * d, 0.225, 0},
        {-45 * d, -0.05, ulp},
        {-10 * d, -0.0310345, 1e-7},
        {40 * d, 0.1142857, 1e-7},
        // beyond them
        {-4.0, 0, 0},
        {-3.14159265358979, 0, 0},
        {3.14159265358979, 0, 0},
        {4.0, 0, 0},
        {90 * d, 0, 0},
        {-1e300, 0, 0},
        {1e300, 0, 0},
    };
    for (LiftCoeffFunc f : Functions()) {
        for (const Case& c : cases) {
            const double got = f(c.aoa);
            // Compared twice: with the reference formula to the last bit, and with a value worked
            // out by hand, which would expose an error common to both formulas.
            EXPECT_EQ(got, Reference(c.aoa)) << "aoa " << c.aoa;
            if (c.tolerance == 0) {
                EXPECT_EQ(got, c.expected) << "aoa " << c.aoa;
            } else {
                EXPECT_NEAR(got, c.expected, c.tolerance) << "aoa " << c.aoa;
            }
        }
    }
}

TEST_F(LiftTest, NanGivesNanAndSoDoesInfinity) {
    // An infinite angle lands in an outer segment, where (inf - r) * 0 is NaN.
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    for (LiftCoeffFunc f : Functions()) {
        // NaN of either sign passes through the subtraction, product and sum, so the result is NaN
        // whichever segment the search picks.
        for (double a : {nan, -nan, inf, -inf}) EXPECT_TRUE(std::isnan(f(a))) << a;
    }
}

TEST_F(LiftTest, SameBitsAsTheFormulaOverASweep) {
    for (LiftCoeffFunc f : Functions()) {
        // From -4 to 4 radians in steps of 0.001, which runs past 180 degrees (about 3.1416) on
        // both sides and so crosses all segments. The angle is computed from i rather than summed
        // up, so no rounding error accumulates.
        for (int i = -4000; i <= 4000; ++i) {
            const double a = i * 0.001;
            ASSERT_EQ(f(a), Reference(a)) << a;
        }
    }
}

TEST_F(LiftTest, AllocatesNothingAndCallsNothing) {
    // Fetched before the counter and the mark are read, since loading the modules and filling the
    // vector allocate and journal.
    const auto fs = Functions();
    const long allocations = alloc_hook::g_count;
    const std::size_t mark = Mark();
    // The volatile sink keeps the compiler from dropping calls whose results would otherwise go
    // unused.
    volatile double sink = 0;
    for (LiftCoeffFunc f : fs) {
        for (int i = -200; i <= 200; ++i) sink = sink + f(i * 0.01);
    }
    // Where alloc_hook::kReachesModules is false, this count covers the test program's own
    // allocations and not those inside the modules.
    EXPECT_EQ(alloc_hook::g_count, allocations);
    EXPECT_EQ(Mark(), mark);
}
