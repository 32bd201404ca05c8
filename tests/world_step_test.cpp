// The flight model inside the host: every vessel flies in every step, and its
// status record is its flown state.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "flight.h"
#include "host_fixture.h"
#include "module_code.h"
#include "rotations.h"
#include "status.h"
#include "world_step.h"

using vhost::flight::AtmosphereKind;

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kMu = 3.986004418e14;
constexpr double kRadius = 6371000.0;

class WorldStepTest : public HostTest {
  protected:
    StatusRecord Read(vhost::Vessel* v) {
        StatusRecord r{};
        r.version = 2;
        v->object->GetStatusEx(&r);
        return r;
    }
};

VECTOR3 Sub(const VECTOR3& a, const VECTOR3& b) {
    return {a.x - b.x, a.y - b.y, a.z - b.z};
}

}  // namespace

// A stack in a circular orbit in vacuum, its axis along the velocity: after
// one period the three vessels of its split are back where they started,
// their offsets from the module unchanged within a millimetre. One-second
// steps keep the test fast; the last step ends the period exactly.
TEST_F(WorldStepTest, StackSplitInVacuumKeepsItsOffsetsAfterOneOrbit) {
    LoadBoth();
    host.journal.enabled = false;
    host.settings.body.atmosphere.kind = AtmosphereKind::None;
    const double a = kRadius + 400000, v = std::sqrt(kMu / a);
    const double period = 2 * kPi * std::sqrt(a * a * a / kMu);
    Create("stack", "tavrin_stack", vhost::MakeStatus({a, 0, 0}, {0, v, 0}, {-kPi / 2, 0, 0}));
    vhost::Vessel* parts[] = {host.FindByName("tavrin_qel"), host.FindByName("tavrin_dov"),
                              host.FindByName("tavrin")};
    for (auto* p : parts) ASSERT_NE(p, nullptr);
    const VECTOR3 mid = vhost::ToHost(parts[1]->Status()).position;
    VECTOR3 offsets[3];
    for (int i = 0; i < 3; ++i) offsets[i] = Sub(vhost::ToHost(parts[i]->Status()).position, mid);
    EXPECT_NEAR(offsets[0].y, -6, 1e-6);
    EXPECT_NEAR(offsets[2].y, 10, 1e-6);
    double t = 0;
    const long steps = static_cast<long>(period);
    double aftAtHalf = 0, mainAtHalf = 0;
    for (long i = 0; i < steps; ++i, t += 1) {
        host.Step(t, 1.0, 51544.5);
        if (i + 1 == steps / 2) {
            const VECTOR3 m = vhost::ToHost(Read(parts[1])).position;
            const VECTOR3 a = Sub(vhost::ToHost(Read(parts[0])).position, m);
            const VECTOR3 b = Sub(vhost::ToHost(Read(parts[2])).position, m);
            aftAtHalf = std::hypot(a.x, a.y, a.z);
            mainAtHalf = std::hypot(b.x, b.y, b.z);
        }
    }
    host.Step(t, period - steps, 51544.5);
    // Half an orbit on, the same inertial velocity at points d = 6 m and
    // 10 m apart along the track has drawn them 3 d apart (Clohessy and
    // Wiltshire: the offset gives a radial velocity n d in the orbiting frame,
    // and the along-track distance d + 2 d (cos nt - 1) is -3 d at nt = pi):
    // the README's 18 m and 30 m.
    EXPECT_NEAR(aftAtHalf, 18.0, 0.05);
    EXPECT_NEAR(mainAtHalf, 30.0, 0.05);
    const VECTOR3 now = vhost::ToHost(Read(parts[1])).position;
    EXPECT_LT(std::hypot(now.x - mid.x, now.y - mid.y, now.z - mid.z), 1.0);
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        const VECTOR3 off = Sub(vhost::ToHost(Read(parts[i])).position, now);
        EXPECT_LT(std::hypot(off.x - offsets[i].x, off.y - offsets[i].y, off.z - offsets[i].z),
                  1e-3);
    }
}

// What GetStatusEx gives in a later step is the state that the flight model
// integrates, bit for bit: here integrated again beside the host, through the
// same lift function, from the same record.
TEST_F(WorldStepTest, StatusInALaterStepIsTheIntegratedState) {
    LoadBoth();
    const StatusRecord start = vhost::MakeStatus({kRadius + 70000, 1000, -2000}, {-300, 7200, 40},
                                                 {0.1, -0.2, 0.3}, false);
    vhost::HostStatus h = vhost::ToHost(start);
    h.angularVelocity = {0.01, -0.02, 0.005};
    vhost::Vessel* dov = Create("dov", "tavrin_dov", vhost::ToRecord(h));
    ASSERT_NE(dov, nullptr);
    ASSERT_NE(dov->caps.liftCoeff, nullptr);
    host.settings.integration.minSteps = 3;
    vhost::flight::State expected = vhost::StateOfRecord(vhost::ToRecord(h), host.settings.body);
    const vhost::flight::Airframe airframe = vhost::AirframeOf(host, *dov);
    for (int step = 0; step < 20; ++step) {
        host.Step(step * 0.1, 0.1, 51544.5);
        vhost::flight::Advance(host.settings.body, airframe, expected, 0.1,
                               host.settings.integration);
    }
    const StatusRecord got = Read(dov);
    const vhost::HostStatus s = vhost::ToHost(got);
    EXPECT_EQ(std::memcmp(&s.position, expected.position.data(), 24), 0);
    EXPECT_EQ(std::memcmp(&s.velocity, expected.velocity.data(), 24), 0);
    EXPECT_EQ(std::memcmp(&s.angularVelocity, expected.angularVelocity.data(), 24), 0);
    const vhost::flight::Vec3 o = vhost::flight::ToAngles(expected.orientation);
    EXPECT_EQ(std::memcmp(&s.orientation, o.data(), 24), 0);
    EXPECT_EQ(s.version, 2u);
    EXPECT_EQ(s.landed, 0u);
    EXPECT_EQ(s.body, 0u);
    // The point beneath: longitude and latitude of the position.
    EXPECT_DOUBLE_EQ(s.longitude, std::atan2(s.position.y, s.position.x));
    EXPECT_DOUBLE_EQ(s.latitude, std::atan2(s.position.z, std::hypot(s.position.x, s.position.y)));
    const double zero[4] = {};
    EXPECT_EQ(std::memcmp(s.reserved1, zero, sizeof zero), 0);
    // It moved, and the air slowed it: drag is at work at 70 km.
    EXPECT_GT(std::hypot(s.position.x - (kRadius + 70000), s.position.y - 1000), 10000);
    EXPECT_LT(std::hypot(s.velocity.x, s.velocity.y, s.velocity.z),
              std::hypot(-300.0, 7200.0, 40.0));

    // Local2Rel: the current position plus the point turned by the current
    // orientation.
    VECTOR3 rel{};
    dov->object->Local2Rel({1, 2, 3}, rel);
    const vhost::flight::Vec3 d = expected.orientation * vhost::flight::Vec3(1, 2, 3);
    EXPECT_NEAR(rel.x, expected.position[0] + d[0], 1e-6);
    EXPECT_NEAR(rel.y, expected.position[1] + d[1], 1e-6);
    EXPECT_NEAR(rel.z, expected.position[2] + d[2], 1e-6);
}

// A record set on a vessel is read back as set, and the next step flies the
// state it describes; a record set and then set back to the flight's own
// leaves the flight's state as it was (reading it from the record would
// not: the record keeps the orientation as angles). Steps whose records
// nobody reads change nothing of this.
TEST_F(WorldStepTest, ARecordSetIsFlownAndOneSetBackIsTheFlightsOwn) {
    LoadBoth();
    host.journal.enabled = false;
    const StatusRecord start = vhost::MakeStatus({kRadius + 80000, 1000, -2000}, {-300, 7200, 40},
                                                 {0.1, -0.2, 0.3}, false);
    vhost::Vessel* same = Create("same", "tavrin_dov", start);
    vhost::Vessel* back = Create("back", "tavrin_dov", start);
    vhost::Vessel* moved = Create("moved", "tavrin_dov", start);
    ASSERT_TRUE(same && back && moved);
    for (int step = 0; step < 3; ++step) host.Step(step * 0.1, 0.1, 51544.5);
    const StatusRecord own = back->Status();
    const StatusRecord elsewhere = vhost::MakeStatus({kRadius + 90000, 0, 0}, {0, 7000, 0});
    back->SetStatus(elsewhere);
    EXPECT_EQ(std::memcmp(&back->Status(), &elsewhere, sizeof elsewhere), 0);
    back->SetStatus(own);
    moved->SetStatus(elsewhere);
    const StatusRecord read = Read(moved);
    EXPECT_EQ(std::memcmp(&read, &elsewhere, sizeof elsewhere), 0);
    const vhost::flight::State reread = vhost::StateOfRecord(own, host.settings.body);
    const vhost::flight::State flown = host.StateOf(*same);
    ASSERT_NE(
        std::memcmp(reread.orientation.coeffs().data(), flown.orientation.coeffs().data(), 32), 0);

    vhost::flight::State expected = vhost::StateOfRecord(elsewhere, host.settings.body);
    expected.step = host.StateOf(*moved).step;
    for (int step = 3; step < 10; ++step) {
        host.Step(step * 0.1, 0.1, 51544.5);
        vhost::flight::Advance(host.settings.body, vhost::AirframeOf(host, *moved), expected, 0.1,
                               host.settings.integration);
    }
    const StatusRecord rb = Read(back), rs = Read(same), rm = Read(moved);
    EXPECT_EQ(std::memcmp(&rb, &rs, sizeof rb), 0);
    const vhost::flight::State a = host.StateOf(*same), b = host.StateOf(*back);
    EXPECT_EQ(std::memcmp(a.orientation.coeffs().data(), b.orientation.coeffs().data(), 32), 0);
    EXPECT_EQ(std::memcmp(a.position.data(), b.position.data(), 24), 0);
    const StatusRecord re = vhost::RecordOfState(expected);
    EXPECT_EQ(std::memcmp(&rm, &re, sizeof rm), 0);
}

// The flight model's calls of a lift function are journaled as the host's
// own when asked: one for each evaluation of the forces (the flight model
// flown beside the host counts them), none otherwise.
TEST_F(WorldStepTest, LiftCallsAreJournaledWhenAsked) {
    LoadBoth();
    vhost::Vessel* dov =
        Create("dov", "tavrin_dov", vhost::MakeStatus({kRadius + 50000, 0, 0}, {0, 7000, 0}));
    ASSERT_NE(dov, nullptr);
    auto lifts = [&](std::size_t from) {
        long n = 0;
        const auto& e = host.journal.Entries();
        for (std::size_t i = from; i < e.size(); ++i) {
            if (e[i].kind == vhost::EntryKind::Host && e[i].op == "LiftCoeff") ++n;
        }
        return n;
    };
    std::size_t mark = Mark();
    host.Step(0, 0.1, 51544.5);
    EXPECT_EQ(lifts(mark), 0);
    host.settings.journalLift = true;
    host.settings.integration.minSteps = 2;
    vhost::flight::State beside = dov->flight.state;
    const vhost::flight::Outcome flown = vhost::flight::Advance(
        host.settings.body, vhost::AirframeOf(host, *dov), beside, 0.1, host.settings.integration);
    ASSERT_GE(flown.steps, 2);
    mark = Mark();
    host.Step(0.1, 0.1, 51544.5);
    EXPECT_EQ(lifts(mark), flown.evaluations);
    // Dormand-Prince: six evaluations a try, and one at the start.
    EXPECT_EQ(flown.evaluations, 1 + 6 * (flown.steps + flown.rejected));
    bool found = false;
    const auto& entries = host.journal.Entries();
    for (std::size_t i = mark; i < entries.size(); ++i) {
        const vhost::Entry& e = entries[i];
        if (e.op != "LiftCoeff") continue;
        EXPECT_EQ(e.kind, vhost::EntryKind::Host);
        EXPECT_EQ(e.vessel, std::optional<std::string>("dov"));
        ASSERT_EQ(e.args.size(), 1u);
        ASSERT_TRUE(std::holds_alternative<double>(e.args[0]));
        ASSERT_TRUE(e.result && std::holds_alternative<double>(*e.result));
        // The coefficient journaled is what the function gives for the angle.
        EXPECT_EQ(std::get<double>(*e.result), dov->caps.liftCoeff(std::get<double>(e.args[0])));
        found = true;
    }
    EXPECT_TRUE(found);
}

// A plain vessel dropped in vacuum touches down, is told of, and stays.
TEST_F(WorldStepTest, TouchdownIsJournaledAndReported) {
    host.AddPlainClass("box");
    host.settings.body.atmosphere.kind = AtmosphereKind::None;
    int told = 0;
    double when = 0;
    host.settings.onTouchdown = [&](const vhost::Vessel& v, const vhost::flight::Touchdown& d,
                                    double simt) {
        EXPECT_EQ(v.name, "box");
        ++told;
        when = simt + d.time;
    };
    vhost::Vessel* box = Create("box", "box", vhost::MakeStatus({0, kRadius + 20, 0}));
    ASSERT_NE(box, nullptr);
    for (int i = 0; i < 40; ++i) host.Step(i * 0.1, 0.1, 51544.5);
    EXPECT_EQ(told, 1);
    EXPECT_NEAR(when, std::sqrt(2 * 20 / (kMu / (kRadius * kRadius))), 1e-4);
    const vhost::HostStatus s = vhost::ToHost(Read(box));
    EXPECT_EQ(s.landed, 1u);
    EXPECT_DOUBLE_EQ(s.position.y, kRadius);
    EXPECT_DOUBLE_EQ(s.longitude, kPi / 2);
    // Journaled once, at the time told: its first argument.
    const auto touchdowns = host.journal.Find(vhost::EntryKind::Host, "Touchdown");
    ASSERT_EQ(touchdowns.size(), 1u);
    ASSERT_FALSE(touchdowns[0]->args.empty());
    EXPECT_TRUE(vhost_test::SameValue(touchdowns[0]->args[0], when))
        << vhost::Journal::ToJson(*touchdowns[0]);
}

// An attached child rides with its parent: its pose in the parent's frame
// stays as it was when attached, while the parent orbits and turns.
TEST_F(WorldStepTest, AttachedChildRidesWithItsParent) {
    LoadBoth();
    host.settings.body.atmosphere.kind = AtmosphereKind::None;
    const double a = kRadius + 400000;
    vhost::HostStatus ps = vhost::ToHost(vhost::MakeStatus({a, 0, 0}, {0, std::sqrt(kMu / a), 0}));
    ps.angularVelocity = {0.02, 0.01, -0.03};
    vhost::Vessel* parent = Create("tavrin", "tavrin", vhost::ToRecord(ps));
    vhost::Vessel* child = Create("dov", "tavrin_dov", vhost::MakeStatus({a, 0, 0}));
    ASSERT_NE(parent, nullptr);
    ASSERT_NE(child, nullptr);
    const AttachmentHandle point =
        host.AddAttachment(*parent, false, {0, 0, -9}, {0, 0, -1}, {0, 1, 0}, "TAVATTCH", false);
    ASSERT_FALSE(child->points[vhost::kChildSide].empty());
    std::string why;
    ASSERT_TRUE(host.Attach(*parent, child->handle, point,
                            vhost::HandleOfAttachment(child->points[vhost::kChildSide][0]), &why))
        << why;
    for (int i = 0; i < 100; ++i) host.Step(i * 0.1, 0.1, 51544.5);
    // The child's own point lies on the parent's point.
    const vhost::Attachment* cp =
        host.FindAttachment(vhost::HandleOfAttachment(child->points[vhost::kChildSide][0]));
    const VECTOR3 at = vhost::LocalToRel(vhost::ToHost(Read(parent)), {0, 0, -9});
    const VECTOR3 mine = vhost::LocalToRel(vhost::ToHost(Read(child)), cp->pos);
    EXPECT_NEAR(at.x, mine.x, 1e-6);
    EXPECT_NEAR(at.y, mine.y, 1e-6);
    EXPECT_NEAR(at.z, mine.z, 1e-6);
    const vhost::HostStatus p = vhost::ToHost(Read(parent)), c = vhost::ToHost(Read(child));
    EXPECT_GT(p.position.y, 7000);  // moved along the orbit
    // Attached unrotated to an unrotated parent, it turns with the parent.
    EXPECT_NEAR(c.orientation.x, p.orientation.x, 1e-12);
    EXPECT_NEAR(c.orientation.y, p.orientation.y, 1e-12);
    EXPECT_NEAR(c.orientation.z, p.orientation.z, 1e-12);
    EXPECT_NEAR(c.velocity.y, p.velocity.y, 1.0);
}

// On a turning body a status record gives the longitude in the body's own
// frame, counted from where its meridian 0 lies at the state's time: here of
// a vessel created 1,000 s into a run, after a step of 10 s, atan2(y, x) -
// W (1000 + 10) of its position (the latitude and the position as they
// are).
TEST_F(WorldStepTest, ARecordGivesTheLongitudeInTheBodysFrame) {
    LoadBoth();
    host.settings.body.atmosphere.kind = AtmosphereKind::None;
    host.settings.body.rotationRate = 7.292115e-5;
    const double a = kRadius + 400000;
    vhost::Vessel* v =
        Create("tavrin", "tavrin", vhost::MakeStatus({a, 0, 1000}, {0, std::sqrt(kMu / a), 100}));
    ASSERT_NE(v, nullptr);
    host.Step(1000, 10, 51544.5);
    const vhost::HostStatus s = vhost::ToHost(Read(v));
    const double expected = std::remainder(
        std::atan2(s.position.y, s.position.x) - host.settings.body.rotationRate * 1010, 2 * kPi);
    EXPECT_NEAR(s.longitude, expected, 1e-12);
    EXPECT_NEAR(s.latitude, std::atan2(s.position.z, std::hypot(s.position.x, s.position.y)),
                1e-15);
}

// A child rides landed with a landed parent: attached to one that rests on
// the surface, it reads as landed at once; hung on one that falls, it reads
// as landed from the step in which its parent touches down; and on a turning
// body both rest on the surface, moving at W x r.
TEST_F(WorldStepTest, AChildIsLandedWithItsParent) {
    LoadBoth();
    host.settings.body.atmosphere.kind = AtmosphereKind::None;
    host.settings.body.rotationRate = 7.292115e-5;
    const double w = host.settings.body.rotationRate;
    auto attach = [&](vhost::Vessel* parent, vhost::Vessel* child) {
        const AttachmentHandle point = host.AddAttachment(*parent, false, {0, 0, -9}, {0, 0, -1},
                                                          {0, 1, 0}, "TAVATTCH", false);
        std::string why;
        ASSERT_TRUE(host.Attach(*parent, child->handle, point,
                                vhost::HandleOfAttachment(child->points[vhost::kChildSide][0]),
                                &why))
            << why;
    };
    vhost::Vessel* pad =
        Create("pad", "tavrin", vhost::MakeStatus({kRadius, 0, 0}, {0, 0, 0}, {0, 0, 0}, true));
    vhost::Vessel* rider = Create("dov", "tavrin_dov", vhost::MakeStatus({kRadius + 1e5, 0, 0}));
    ASSERT_NE(pad, nullptr);
    ASSERT_NE(rider, nullptr);
    host.Step(0, 1, 51544.5);
    attach(pad, rider);
    EXPECT_EQ(vhost::ToHost(Read(rider)).landed, 1u);
    for (int i = 1; i <= 3; ++i) {
        host.Step(i, 1, 51544.5);
        const vhost::HostStatus c = vhost::ToHost(Read(rider));
        EXPECT_EQ(c.landed, 1u);
        EXPECT_NEAR(c.velocity.x, -w * c.position.y, 1e-9);
        EXPECT_NEAR(c.velocity.y, w * c.position.x, 1e-9);
        EXPECT_NEAR(c.velocity.z, 0, 1e-9);
    }

    host.Reset();
    LoadBoth();
    host.settings.body.atmosphere.kind = AtmosphereKind::None;
    vhost::Vessel* faller = Create("tavrin", "tavrin", vhost::MakeStatus({kRadius + 20, 0, 0}));
    vhost::Vessel* child = Create("dov", "tavrin_dov", vhost::MakeStatus({kRadius + 20, 0, 0}));
    ASSERT_NE(faller, nullptr);
    ASSERT_NE(child, nullptr);
    attach(faller, child);
    // 20 m falls in about 2 s.
    for (int i = 0; i < 10; ++i) {
        host.Step(i * 0.5, 0.5, 51544.5);
        EXPECT_EQ(vhost::ToHost(Read(child)).landed, vhost::ToHost(Read(faller)).landed);
    }
    EXPECT_EQ(vhost::ToHost(Read(faller)).landed, 1u);
}

// A lift function registered for a plain vessel (through its interface, as a
// module may) goes with its library: the flight model never calls into a
// module that is gone.
TEST_F(WorldStepTest, LiftFunctionOfAnUnloadedModuleIsDropped) {
    LoadBoth();
    vhost::Vessel* dov = Create("dov", "tavrin_dov");
    vhost::Vessel* plain =
        Create("tavrin", "tavrin", vhost::MakeStatus({kRadius + 50000, 0, 0}, {0, 7000, 0}));
    ASSERT_NE(dov, nullptr);
    ASSERT_NE(plain, nullptr);
    const LiftCoeffFunc lift = dov->caps.liftCoeff;
    ASSERT_NE(lift, nullptr);
    plain->object->SetLiftCoeffFunc(lift);
    plain->caps.emptyMass = 1000;
    plain->caps.crossSections = VECTOR3{1, 1, 1};
    host.Step(0, 0.1, 51544.5);
    EXPECT_EQ(plain->caps.liftCoeff, lift);
    host.UnloadModule(dov->module);
    EXPECT_EQ(plain->caps.liftCoeff, nullptr);
    host.Step(0.1, 0.1, 51544.5);  // flies without it
    EXPECT_GT(vhost::ToHost(Read(plain)).position.y, 1000);
}

// The module's own lift profile through the host: at its breakpoints and
// where it gives 0, the lift is q * S_y * CL(alpha) of the profile's table,
// normal to the airflow towards the vessel's +y.
TEST_F(WorldStepTest, ModuleLiftProfileGivesTheLift) {
    LoadBoth();
    vhost::Vessel* dov = Create("dov", "tavrin_dov");
    ASSERT_NE(dov, nullptr);
    host.settings.body.atmosphere = {AtmosphereKind::Exponential, 1.2, 8000.0};
    const vhost::flight::Airframe airframe = vhost::AirframeOf(host, *dov);
    ASSERT_EQ(airframe.crossSections[1], 1767.9);
    const double degToRad = 0.017453292519943278;
    // Angle in degrees, the profile's coefficient there.
    const struct {
        double degrees, cl;
    } table[] = {{-90, 0},     {-60, 0},  {-45, -0.05}, {-30, -0.1}, {-1, 0}, {0, 0.0125},
                 {10, 0.1375}, {15, 0.2}, {20, 0.25},   {25, 0.2},   {60, 0}, {90, 0}};
    const double v = 3000, altitude = 40000;
    const double q = 0.5 * 1.2 * std::exp(-altitude / 8000) * v * v;
    for (const auto& row : table) {
        SCOPED_TRACE(row.degrees);
        const double a = row.degrees * degToRad;
        vhost::flight::State s;
        s.position = {kRadius + altitude, 0, 0};
        s.velocity = {0, -v * std::sin(a), v * std::cos(a)};
        const vhost::flight::Aero aero = vhost::flight::AeroOf(host.settings.body, airframe, s);
        EXPECT_NEAR(aero.cl, row.cl, 1e-9);
        const double lift = q * 1767.9 * row.cl;
        EXPECT_NEAR(aero.lift[0], 0, 1e-6 * q);
        EXPECT_NEAR(aero.lift[1], lift * std::cos(a), 1e-6 * q);
        EXPECT_NEAR(aero.lift[2], lift * std::sin(a), 1e-6 * q);
    }
}

namespace {

// A lift function of the test's own that counts its calls.
long liftCalls = 0;
double CountedLift(double aoa) {
    ++liftCalls;
    return 0.1 + 0.01 * aoa;
}

}  // namespace

// The track's lift coefficient is the flight model's own: after a step the
// coefficient of its last evaluation, at the state flown to, with no further
// call into the lift function; before the first step one evaluation,
// journaled as the flight model's are; in vacuum none at all, the angles
// still those of the flight path.
TEST_F(WorldStepTest, TheTrackTakesTheFlightModelsOwnLiftCoefficient) {
    host.AddPlainClass("glider");
    host.settings.journalLift = true;
    vhost::Vessel* v =
        Create("glider", "glider", vhost::MakeStatus({kRadius + 30000, 0, 0}, {-50, 2000, 0}));
    ASSERT_NE(v, nullptr);
    v->caps.emptyMass = 1000;
    v->caps.crossSections = VECTOR3{1, 10, 1};
    v->caps.cw = {{0.5, 0.5, 0.5, 0.5}};
    v->caps.liftCoeff = CountedLift;
    auto journaled = [&](std::size_t from) {
        long n = 0;
        const auto& e = host.journal.Entries();
        for (std::size_t i = from; i < e.size(); ++i) n += e[i].op == "LiftCoeff";
        return n;
    };
    liftCalls = 0;
    std::size_t mark = Mark();
    const vhost::flight::Aero before = vhost::AeroNow(host, *v);
    EXPECT_EQ(liftCalls, 1);
    EXPECT_EQ(journaled(mark), 1);
    EXPECT_EQ(before.cl, CountedLift(before.aoa));
    for (int i = 0; i < 3; ++i) host.Step(i * 0.5, 0.5, 51544.5);
    liftCalls = 0;
    mark = Mark();
    const vhost::flight::Aero after = vhost::AeroNow(host, *v);
    EXPECT_EQ(liftCalls, 0);
    EXPECT_EQ(journaled(mark), 0);
    // The flight model's last call, at the state the record holds.
    const vhost::Entry* last = nullptr;
    for (const vhost::Entry& e : host.journal.Entries()) {
        if (e.op == "LiftCoeff") last = &e;
    }
    ASSERT_NE(last, nullptr);
    EXPECT_EQ(std::get<double>(last->args[0]), after.aoa);
    EXPECT_EQ(after.cl, std::get<double>(*last->result));
    EXPECT_GT(after.dynamicPressure, 0);
    // And the forces of that evaluation, which one made afresh repeats.
    const vhost::flight::Aero again =
        vhost::flight::AeroOf(host.settings.body, vhost::AirframeOf(host, *v), host.StateOf(*v));
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(after.lift[i], again.lift[i]);
        EXPECT_EQ(after.drag[i], again.drag[i]);
    }
    EXPECT_GT(std::hypot(after.drag[0], after.drag[1], after.drag[2]), 0);

    host.settings.body.atmosphere.kind = AtmosphereKind::None;
    host.Step(1.5, 0.5, 51544.5);
    liftCalls = 0;
    const vhost::flight::Aero vacuum = vhost::AeroNow(host, *v);
    EXPECT_EQ(liftCalls, 0);
    EXPECT_EQ(vacuum.cl, 0);
    EXPECT_EQ(vacuum.dynamicPressure, 0);
    // The angles from the record: the velocity in the vessel's frame, u =
    // R^T v, gives alpha = atan2(-u_y, u_z) and beta = asin(u_x / |u|).
    const vhost::HostStatus r = vhost::ToHost(Read(v));
    const vhost::Matrix3 m = vhost::RotationOf(r.orientation);
    double u[3];
    for (int i = 0; i < 3; ++i) {
        u[i] = m.m[0][i] * r.velocity.x + m.m[1][i] * r.velocity.y + m.m[2][i] * r.velocity.z;
    }
    EXPECT_NEAR(vacuum.aoa, std::atan2(-u[1], u[2]), 1e-12);
    EXPECT_NEAR(vacuum.sideslip, std::asin(u[0] / std::hypot(u[0], u[1], u[2])), 1e-12);
    EXPECT_NE(vacuum.aoa, 0);
}

namespace {

// Lift functions that fail: NaN for every angle, and a throw.
double NanLift(double) {
    return std::nan("");
}
double ThrowingLift(double) {
    throw std::runtime_error("no table");
}

}  // namespace

// What a lift function gets wrong is in the journal, and told: a coefficient
// that is not finite goes to onLiftNotFinite each time, and the vessel's
// first is journaled with an error even when the calls are not. A refused
// flight's entry carries an error too.
TEST_F(WorldStepTest, ALiftFunctionsFaultsAreMarkedInTheJournal) {
    host.AddPlainClass("glider");
    const StatusRecord air = vhost::MakeStatus({kRadius + 30000, 0, 0}, {-50, 2000, 0});
    vhost::Vessel* v = Create("glider", "glider", air);
    ASSERT_NE(v, nullptr);
    v->caps.emptyMass = 1000;
    v->caps.crossSections = VECTOR3{1, 10, 1};
    v->caps.liftCoeff = NanLift;
    std::vector<double> told;
    host.settings.onLiftNotFinite = [&](const vhost::Vessel& w, double aoa, double cl) {
        EXPECT_EQ(&w, v);
        EXPECT_TRUE(std::isnan(cl));
        told.push_back(aoa);
    };
    auto marked = [&](const char* op) {
        std::vector<const vhost::Entry*> found;
        for (const vhost::Entry* e : host.journal.Find(vhost::EntryKind::Host, op)) {
            if (!e->error.empty()) found.push_back(e);
        }
        return found;
    };
    for (int i = 0; i < 3; ++i) host.Step(i * 0.1, 0.1, 51544.5);
    ASSERT_GE(told.size(), 3u);
    const auto lifts = marked("LiftCoeff");
    ASSERT_EQ(lifts.size(), 1u);
    EXPECT_EQ(lifts[0]->error, "the lift coefficient is not finite; the flight counts it as 0");
    EXPECT_TRUE(vhost_test::HasArgs(*lifts[0], {told[0]}));
    ASSERT_TRUE(lifts[0]->result);
    EXPECT_TRUE(std::isnan(std::get<double>(*lifts[0]->result)));
    EXPECT_EQ(v->flight.liftNotFinite, static_cast<long>(told.size()));

    vhost::Vessel* fast =
        Create("fast", "glider", vhost::MakeStatus({kRadius + 1e6, 0, 0}, {0, 1e200, 0}));
    ASSERT_NE(fast, nullptr);
    v->caps.liftCoeff = nullptr;
    host.Step(0.4, 0.1, 51544.5);
    const auto refused = marked("FlightRefused");
    ASSERT_EQ(refused.size(), 1u);
    EXPECT_EQ(refused[0]->error.rfind("flight refused: ", 0), 0u) << refused[0]->error;
}

// A lift function that throws leaves its entry with the error, which names
// the function and the vessel, and the step ends in a ModuleFault.
TEST_F(WorldStepTest, ALiftFunctionThatThrowsLeavesItsEntry) {
#if defined(_WIN32) && !defined(_WIN64)
    // Each binary there carries a runtime of its own, and an exception does
    // not unwind out of one into another: a module's never reaches the host.
    GTEST_SKIP() << "on 32-bit Windows no exception passes from one binary into another";
#endif
    host.AddPlainClass("glider");
    vhost::Vessel* v =
        Create("glider", "glider", vhost::MakeStatus({kRadius + 30000, 0, 0}, {-50, 2000, 0}));
    ASSERT_NE(v, nullptr);
    v->caps.emptyMass = 1000;
    v->caps.crossSections = VECTOR3{1, 10, 1};
    v->caps.liftCoeff = ThrowingLift;
    EXPECT_THROW(host.Step(0, 0.1, 51544.5), vhost::ModuleFault);
    std::vector<const vhost::Entry*> lifts;
    for (const vhost::Entry* e : host.journal.Find(vhost::EntryKind::Host, "LiftCoeff")) {
        lifts.push_back(e);
    }
    ASSERT_EQ(lifts.size(), 1u);
    EXPECT_FALSE(lifts[0]->result);
    EXPECT_EQ(lifts[0]->error, "LiftCoeff of vessel \"glider\" let an exception out: no table");
}

// A vessel created landed is at rest on the surface: whatever velocity and
// angular velocity its record came with, the flight's state has none, and
// from its first step neither has its record.
TEST_F(WorldStepTest, ALandedVesselIsAtRest) {
    host.AddPlainClass("box");
    vhost::HostStatus h =
        vhost::ToHost(vhost::MakeStatus({kRadius, 0, 0}, {300, 0, 0}, {0.1, 0.2, 0.3}, true));
    h.angularVelocity = {0.1, 0.2, 0.3};
    vhost::Vessel* box = Create("box", "box", vhost::ToRecord(h));
    ASSERT_NE(box, nullptr);
    const vhost::flight::State before = host.StateOf(*box);
    EXPECT_TRUE(before.landed);
    EXPECT_EQ(before.velocity, (vhost::flight::Vec3{0, 0, 0}));
    EXPECT_EQ(before.angularVelocity, (vhost::flight::Vec3{0, 0, 0}));
    EXPECT_EQ(vhost::AeroNow(host, *box).speed, 0);
    for (int i = 0; i < 3; ++i) host.Step(i * 0.1, 0.1, 51544.5);
    const vhost::HostStatus s = vhost::ToHost(Read(box));
    EXPECT_EQ(s.landed, 1u);
    EXPECT_EQ(s.position.x, kRadius);
    EXPECT_EQ(s.velocity.x, 0);
    EXPECT_EQ(s.velocity.y, 0);
    EXPECT_EQ(s.velocity.z, 0);
    EXPECT_EQ(s.angularVelocity.x, 0);
    EXPECT_EQ(s.angularVelocity.y, 0);
    EXPECT_EQ(s.angularVelocity.z, 0);
}

// A child attached in flight moves and turns with its parent at once: its
// velocity is the parent's at its place, v + w x r (w and r in the reference
// frame), its angular velocity the parent's, about its own axes.
TEST_F(WorldStepTest, AChildAttachedInFlightTakesItsParentsMotion) {
    LoadBoth();
    const double a = kRadius + 400000;
    vhost::HostStatus ps = vhost::ToHost(
        vhost::MakeStatus({a, 100, -50}, {10, std::sqrt(kMu / a), -3}, {0.4, -0.3, 0.2}));
    ps.angularVelocity = {0.02, -0.01, 0.03};
    vhost::Vessel* parent = Create("tavrin", "tavrin", vhost::ToRecord(ps));
    vhost::Vessel* child =
        Create("dov", "tavrin_dov", vhost::MakeStatus({a, 0, 0}, {0, 0, 0}, {-0.2, 0.5, 0.1}));
    ASSERT_NE(parent, nullptr);
    ASSERT_NE(child, nullptr);
    const AttachmentHandle point =
        host.AddAttachment(*parent, false, {1, 2, -9}, {0, 0, -1}, {0, 1, 0}, "TAVATTCH", false);
    std::string why;
    ASSERT_TRUE(host.Attach(*parent, child->handle, point,
                            vhost::HandleOfAttachment(child->points[vhost::kChildSide][0]), &why))
        << why;
    const vhost::HostStatus c = vhost::ToHost(child->Status());
    const vhost::Matrix3 rp = vhost::RotationOf(ps.orientation);
    const vhost::Matrix3 rc = vhost::RotationOf(c.orientation);
    const VECTOR3 w = vhost::Rotate(rp, ps.angularVelocity);  // in the reference frame
    const VECTOR3 r = Sub(c.position, ps.position);
    const VECTOR3 expected{ps.velocity.x + w.y * r.z - w.z * r.y,
                           ps.velocity.y + w.z * r.x - w.x * r.z,
                           ps.velocity.z + w.x * r.y - w.y * r.x};
    EXPECT_NEAR(c.velocity.x, expected.x, 1e-9);
    EXPECT_NEAR(c.velocity.y, expected.y, 1e-9);
    EXPECT_NEAR(c.velocity.z, expected.z, 1e-9);
    // The transpose of the child's rotation takes w to its own axes.
    const double own[3] = {rc.m[0][0] * w.x + rc.m[1][0] * w.y + rc.m[2][0] * w.z,
                           rc.m[0][1] * w.x + rc.m[1][1] * w.y + rc.m[2][1] * w.z,
                           rc.m[0][2] * w.x + rc.m[1][2] * w.y + rc.m[2][2] * w.z};
    EXPECT_NEAR(c.angularVelocity.x, own[0], 1e-12);
    EXPECT_NEAR(c.angularVelocity.y, own[1], 1e-12);
    EXPECT_NEAR(c.angularVelocity.z, own[2], 1e-12);
}

// Seventy module vessels, each hung on one created after it, 2 m apart: each
// rides after its parent in every step, however deep the chain and whatever
// the order of creation, so every gap stays 2 m while the chain turns and
// flies 100 steps. An attachment that would close the chain into a loop is
// refused by AttachChild, with its reason journaled.
TEST_F(WorldStepTest, AttachmentsOfAnyDepthAndOrderKeepEveryGap) {
    LoadBoth();
    const double a = kRadius + 400000;
    const int n = 70;
    std::vector<vhost::Vessel*> chain;
    for (int i = 0; i < n; ++i) {
        vhost::HostStatus s =
            vhost::ToHost(vhost::MakeStatus({a, 0, -2.0 * i}, {0, std::sqrt(kMu / a), 0}));
        s.angularVelocity = {0.01, 0.02, -0.015};
        chain.push_back(Create("dov" + std::to_string(i), "tavrin_dov", vhost::ToRecord(s)));
        ASSERT_NE(chain.back(), nullptr);
    }
    // Each vessel's own point, and a parent-side point 2 m ahead of it.
    std::vector<AttachmentHandle> own, ahead;
    for (vhost::Vessel* v : chain) {
        own.push_back(vhost::HandleOfAttachment(v->points[vhost::kChildSide][0]));
        const VECTOR3 at = host.FindAttachment(own.back())->pos;
        ahead.push_back(host.AddAttachment(*v, false, {at.x, at.y, at.z + 2}, {0, 0, 1}, {0, 1, 0},
                                           "AHEAD", false));
    }
    std::string why;
    for (int i = 0; i + 1 < n; ++i) {
        ASSERT_TRUE(host.Attach(*chain[i + 1], chain[i]->handle, ahead[i + 1], own[i], &why))
            << i << ": " << why;
    }
    // The last, the root, closing the loop onto the first.
    const std::size_t mark = Mark();
    EXPECT_FALSE(chain[0]->object->AttachChild(chain[n - 1]->handle, ahead[0], own[n - 1]));
    bool refused = false;
    for (const vhost::Entry* e : Since(mark)) {
        refused = refused || (e->op == "AttachChild" && e->error == "attachment would make a loop");
    }
    EXPECT_TRUE(refused);

    host.journal.enabled = false;
    double worst = 0;
    for (int step = 0; step < 100; ++step) {
        host.Step(step * 0.1, 0.1, 51544.5);
        for (int i = 0; i + 1 < n; ++i) {
            const VECTOR3 d = Sub(vhost::ToHost(chain[i]->Status()).position,
                                  vhost::ToHost(chain[i + 1]->Status()).position);
            worst = std::max(worst, std::fabs(std::hypot(d.x, d.y, d.z) - 2));
        }
    }
    EXPECT_LT(worst, 1e-6);
    // The chain moved along its orbit and turned.
    const vhost::HostStatus root = vhost::ToHost(chain[n - 1]->Status());
    EXPECT_GT(root.position.y, 7000);
    EXPECT_NE(root.orientation.x, 0);
}

// The record's heading is that of the vessel's nose (+z) at the point
// beneath it, from north towards east, within [0, 2 pi): worked out here from
// the record's own position and angles, the nose being the third column of
// Rx(a) Ry(b) Rz(c), (sin b, -sin a cos b, cos a cos b). On the equator at
// longitude 0 (north +z, east +y) that heading is -a for small b: the cases
// point the nose to each quarter, west of north among them.
TEST_F(WorldStepTest, TheRecordsHeadingIsThatOfTheNoseFromNorthTowardsEast) {
    host.AddPlainClass("box");
    host.settings.body.atmosphere.kind = AtmosphereKind::None;
    const double a = kRadius + 400000, v = std::sqrt(kMu / a);
    const struct {
        VECTOR3 position, velocity, angles;
    } cases[] = {
        {{a, 0, 0}, {0, v, 0}, {-0.5, 0.1, 0}},  // east of north
        {{a, 0, 0}, {0, v, 0}, {0.5, 0.1, 0}},   // west of north
        {{a, 0, 0}, {0, v, 0}, {2.5, -0.2, 0.3}},
        {{a, 0, 0}, {0, v, 0}, {-2.5, 0.2, -1}},
        {{-0.4 * a, 0.7 * a, 0.5916 * a}, {v, 0, 0}, {0.3, -1.1, 2}},
    };
    std::vector<vhost::Vessel*> boxes;
    for (const auto& c : cases) {
        boxes.push_back(Create("box" + std::to_string(boxes.size()), "box",
                               vhost::MakeStatus(c.position, c.velocity, c.angles)));
        ASSERT_NE(boxes.back(), nullptr);
    }
    for (int i = 0; i < 3; ++i) host.Step(i * 0.1, 0.1, 51544.5);
    double westmost = 0;
    for (vhost::Vessel* box : boxes) {
        SCOPED_TRACE(box->name);
        const vhost::HostStatus s = vhost::ToHost(Read(box));
        const VECTOR3 p = s.position, o = s.orientation;
        const double lon = std::atan2(p.y, p.x), lat = std::atan2(p.z, std::hypot(p.x, p.y));
        const double north[3] = {-std::sin(lat) * std::cos(lon), -std::sin(lat) * std::sin(lon),
                                 std::cos(lat)};
        const double east[3] = {-std::sin(lon), std::cos(lon), 0};
        const double nose[3] = {std::sin(o.y), -std::sin(o.x) * std::cos(o.y),
                                std::cos(o.x) * std::cos(o.y)};
        double heading = std::atan2(nose[0] * east[0] + nose[1] * east[1] + nose[2] * east[2],
                                    nose[0] * north[0] + nose[1] * north[1] + nose[2] * north[2]);
        if (heading < 0) heading += 2 * kPi;
        EXPECT_NEAR(s.heading, heading, 1e-12);
        EXPECT_GE(s.heading, 0);
        EXPECT_LT(s.heading, 2 * kPi);
        EXPECT_DOUBLE_EQ(s.longitude, lon);
        EXPECT_DOUBLE_EQ(s.latitude, lat);
        westmost = std::max(westmost, s.heading);
    }
    EXPECT_GT(westmost, kPi) << "no case points west of north";
}

// A vessel flies from the angles and rates its record was created with: in
// vacuum, after t its rotation is Rx Ry Rz of those angles times the turn
// Rot(n, |w| t) about its own axis n = w / |w| (Rodrigues' formula), and its
// angular velocity is still w, all read back from its record.
TEST_F(WorldStepTest, AVesselTurnsFromItsRecordsAnglesAtItsRecordsRates) {
    host.AddPlainClass("box");
    host.settings.body.atmosphere.kind = AtmosphereKind::None;
    host.journal.enabled = false;
    const double a = kRadius + 400000;
    vhost::HostStatus h =
        vhost::ToHost(vhost::MakeStatus({a, 0, 0}, {0, std::sqrt(kMu / a), 0}, {0.4, -0.3, 1.2}));
    h.angularVelocity = {0.3, 0.4, -0.2};
    vhost::Vessel* box = Create("box", "box", vhost::ToRecord(h));
    ASSERT_NE(box, nullptr);
    for (int i = 0; i < 10; ++i) host.Step(i * 0.1, 0.1, 51544.5);
    const vhost::HostStatus s = vhost::ToHost(Read(box));
    EXPECT_NEAR(s.angularVelocity.x, 0.3, 1e-15);
    EXPECT_NEAR(s.angularVelocity.y, 0.4, 1e-15);
    EXPECT_NEAR(s.angularVelocity.z, -0.2, 1e-15);
    const double rate = std::sqrt(0.3 * 0.3 + 0.4 * 0.4 + 0.2 * 0.2);
    // Rx(0.4) Ry(-0.3) Rz(1.2), then the turn of 1 s about the rates' axis.
    const rotations::Matrix start =
        rotations::Product(rotations::Product(rotations::AboutX(0.4), rotations::AboutY(-0.3)),
                           rotations::AboutZ(1.2));
    const rotations::Matrix expected = rotations::Product(
        start, rotations::AboutAxis({0.3 / rate, 0.4 / rate, -0.2 / rate}, rate * 1.0));
    const vhost::Matrix3 got = vhost::RotationOf(s.orientation);
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) EXPECT_NEAR(got.m[i][j], expected[i][j], 1e-9) << i << j;
    }
}

// Each class capability reaches the flight model as its own field, by
// literal values; those that are not finite count as 0, and a size that is
// not a positive number as 1 m.
TEST_F(WorldStepTest, EachCapabilityReachesItsAirframeField) {
    host.AddPlainClass("box");
    vhost::Vessel* v = Create("box", "box");
    ASSERT_NE(v, nullptr);
    const vhost::flight::Airframe unset = vhost::AirframeOf(host, *v);
    EXPECT_EQ(unset.size, 1);
    EXPECT_EQ(unset.emptyMass, 0);
    EXPECT_EQ(unset.lift, nullptr);
    v->caps.size = 5;
    v->caps.emptyMass = 1234;
    v->caps.wingAspect = 7;
    v->caps.wingEffectiveness = 0.8;
    v->caps.cw = {{0.1, 0.2, 0.3, 0.4}};
    v->caps.crossSections = VECTOR3{11, 22, 33};
    v->caps.rotDrag = VECTOR3{1, 2, 3};
    v->caps.liftCoeff = CountedLift;
    const vhost::flight::Airframe f = vhost::AirframeOf(host, *v);
    EXPECT_EQ(f.size, 5);
    EXPECT_EQ(f.emptyMass, 1234);
    EXPECT_EQ(f.wingAspect, 7);
    EXPECT_EQ(f.wingEffectiveness, 0.8);
    EXPECT_EQ(f.cw, (std::array<double, 4>{0.1, 0.2, 0.3, 0.4}));
    EXPECT_EQ(f.crossSections, (vhost::flight::Vec3{11, 22, 33}));
    EXPECT_EQ(f.rotDrag, (vhost::flight::Vec3{1, 2, 3}));
    EXPECT_EQ(f.lift, CountedLift);
    const double inf = std::numeric_limits<double>::infinity(), nan = std::nan("");
    for (const double size : {0.0, -3.0, nan, inf}) {
        SCOPED_TRACE(size);
        v->caps.size = size;
        EXPECT_EQ(vhost::AirframeOf(host, *v).size, 1);
    }
    v->caps.emptyMass = nan;
    v->caps.cw = {{0.1, inf, 0.3, -inf}};
    v->caps.crossSections = VECTOR3{nan, 22, 33};
    const vhost::flight::Airframe bad = vhost::AirframeOf(host, *v);
    EXPECT_EQ(bad.emptyMass, 0);
    EXPECT_EQ(bad.cw, (std::array<double, 4>{0.1, 0, 0.3, 0}));
    EXPECT_EQ(bad.crossSections, (vhost::flight::Vec3{0, 22, 33}));
}

namespace {

// The record's rotation (Rx Ry Rz of its angles) and its transpose applied.
VECTOR3 TurnBack(const vhost::Matrix3& r, const VECTOR3& v) {
    return {r.m[0][0] * v.x + r.m[1][0] * v.y + r.m[2][0] * v.z,
            r.m[0][1] * v.x + r.m[1][1] * v.y + r.m[2][1] * v.z,
            r.m[0][2] * v.x + r.m[1][2] * v.y + r.m[2][2] * v.z};
}

VECTOR3 CrossOf(const VECTOR3& a, const VECTOR3& b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}

}  // namespace

// An attached child keeps its pose in its parent's frame while the parent
// flies and turns, whether parent and child are turned and whether it was
// attached before the first step or after one: its offset r and its
// rotation Q in the parent's frame stay as they were at the attachment, its
// velocity is the parent's at its place, v + R (w x r) (R the parent's
// rotation, w its angular velocity about its own axes), and its angular
// velocity about its own axes is Q^T w. Everything from the records.
TEST_F(WorldStepTest, AChildKeepsItsPoseInItsParentsFrame) {
    host.AddPlainClass("box");
    host.settings.body.atmosphere.kind = AtmosphereKind::None;
    const double a = kRadius + 400000, v = std::sqrt(kMu / a);
    const struct {
        const char* label;
        VECTOR3 parent, child;  // orientation angles
        int stepsBefore;        // steps flown before the attachment
    } cases[] = {
        {"neither turned", {0, 0, 0}, {0, 0, 0}, 0},
        {"parent turned", {0.4, -0.3, 0.2}, {0, 0, 0}, 0},
        {"both turned", {0.4, -0.3, 0.2}, {-0.2, 0.5, 0.1}, 0},
        {"both turned, after a step", {0.4, -0.3, 0.2}, {-0.2, 0.5, 0.1}, 1},
        {"both turned, after three steps", {-1.2, 0.7, 2.5}, {0.9, -0.4, -1.5}, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        host.Reset();
        host.AddPlainClass("box");
        host.settings.body.atmosphere.kind = AtmosphereKind::None;
        host.journal.enabled = false;
        vhost::HostStatus ps = vhost::ToHost(vhost::MakeStatus({a, 0, 0}, {0, v, 0}, c.parent));
        ps.angularVelocity = {0.02, -0.01, 0.03};
        vhost::HostStatus cs = vhost::ToHost(vhost::MakeStatus({a, 5, -3}, {1, v, 0}, c.child));
        cs.angularVelocity = {0.5, 0.5, 0.5};  // taken over by the parent's
        vhost::Vessel* parent = Create("parent", "box", vhost::ToRecord(ps));
        vhost::Vessel* child = Create("child", "box", vhost::ToRecord(cs));
        ASSERT_NE(parent, nullptr);
        ASSERT_NE(child, nullptr);
        const AttachmentHandle pp =
            host.AddAttachment(*parent, false, {1, 2, -9}, {0, 0, -1}, {0, 1, 0}, "P", false);
        const AttachmentHandle cp =
            host.AddAttachment(*child, true, {0.5, -1, 3}, {0, 0, 1}, {0, 1, 0}, "C", false);
        double t = 0;
        for (int i = 0; i < c.stepsBefore; ++i, t += 0.1) host.Step(t, 0.1, 51544.5);
        std::string why;
        ASSERT_TRUE(host.Attach(*parent, child->handle, pp, cp, &why)) << why;
        auto pose = [&](VECTOR3* r, vhost::Matrix3* q) {
            const vhost::HostStatus p = vhost::ToHost(Read(parent)), k = vhost::ToHost(Read(child));
            const vhost::Matrix3 rp = vhost::RotationOf(p.orientation);
            const vhost::Matrix3 rc = vhost::RotationOf(k.orientation);
            *r = TurnBack(rp, Sub(k.position, p.position));
            for (int i = 0; i < 3; ++i) {
                const VECTOR3 column = TurnBack(rp, {rc.m[0][i], rc.m[1][i], rc.m[2][i]});
                q->m[0][i] = column.x;
                q->m[1][i] = column.y;
                q->m[2][i] = column.z;
            }
        };
        VECTOR3 r0;
        vhost::Matrix3 q0;
        pose(&r0, &q0);
        for (int i = 0; i < 20; ++i, t += 0.1) host.Step(t, 0.1, 51544.5);
        VECTOR3 r1;
        vhost::Matrix3 q1;
        pose(&r1, &q1);
        EXPECT_NEAR(r1.x, r0.x, 1e-6);
        EXPECT_NEAR(r1.y, r0.y, 1e-6);
        EXPECT_NEAR(r1.z, r0.z, 1e-6);
        for (int i = 0; i < 3; ++i) {
            for (int j = 0; j < 3; ++j) EXPECT_NEAR(q1.m[i][j], q0.m[i][j], 1e-9) << i << j;
        }
        const vhost::HostStatus p = vhost::ToHost(Read(parent)), k = vhost::ToHost(Read(child));
        const vhost::Matrix3 rp = vhost::RotationOf(p.orientation);
        const VECTOR3 spin = vhost::Rotate(rp, CrossOf(p.angularVelocity, r0));
        EXPECT_NEAR(k.velocity.x, p.velocity.x + spin.x, 1e-6);
        EXPECT_NEAR(k.velocity.y, p.velocity.y + spin.y, 1e-6);
        EXPECT_NEAR(k.velocity.z, p.velocity.z + spin.z, 1e-6);
        const VECTOR3 own = TurnBack(q0, p.angularVelocity);
        EXPECT_NEAR(k.angularVelocity.x, own.x, 1e-9);
        EXPECT_NEAR(k.angularVelocity.y, own.y, 1e-9);
        EXPECT_NEAR(k.angularVelocity.z, own.z, 1e-9);
        // The parent flew and turned meanwhile.
        EXPECT_GT(p.position.y, 15000);
        EXPECT_GT(std::hypot(spin.x, spin.y, spin.z), 0.1);
    }
}
