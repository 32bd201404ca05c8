// The flight model inside the host: every vessel flies in every step, and its
// status record is its flown state.
#include <cmath>
#include <cstring>

#include "flight.h"
#include "host_fixture.h"
#include "status.h"
#include "world_flight.h"

using vhost::flight::AtmosphereKind;

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kMu = 3.986004418e14;
constexpr double kRadius = 6371000.0;

class FlightHostTest : public HostTest {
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
TEST_F(FlightHostTest, StackSplitInVacuumKeepsItsOffsetsAfterOneOrbit) {
    LoadBoth();
    host.journal.enabled = false;
    host.settings.body.atmosphere.kind = AtmosphereKind::None;
    const double a = kRadius + 400000, v = std::sqrt(kMu / a);
    const double period = 2 * kPi * std::sqrt(a * a * a / kMu);
    Create("stack", "tavrin_stack", vhost::MakeStatus({a, 0, 0}, {0, v, 0}, {-kPi / 2, 0, 0}));
    vhost::Vessel* parts[] = {host.FindByName("tavrin_qel"), host.FindByName("tavrin_dov"),
                              host.FindByName("tavrin")};
    for (auto* p : parts) ASSERT_NE(p, nullptr);
    const VECTOR3 mid = vhost::ToHost(parts[1]->status).position;
    VECTOR3 offsets[3];
    for (int i = 0; i < 3; ++i) offsets[i] = Sub(vhost::ToHost(parts[i]->status).position, mid);
    EXPECT_NEAR(offsets[0].y, -6, 1e-6);
    EXPECT_NEAR(offsets[2].y, 10, 1e-6);
    double t = 0;
    const long steps = static_cast<long>(period);
    for (long i = 0; i < steps; ++i, t += 1) host.Step(t, 1.0, 51544.5);
    host.Step(t, period - steps, 51544.5);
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
TEST_F(FlightHostTest, StatusInALaterStepIsTheIntegratedState) {
    LoadBoth();
    const StatusRecord start = vhost::MakeStatus({kRadius + 70000, 1000, -2000}, {-300, 7200, 40},
                                                 {0.1, -0.2, 0.3}, false);
    vhost::HostStatus h = vhost::ToHost(start);
    h.angularVelocity = {0.01, -0.02, 0.005};
    vhost::Vessel* dov = Create("dov", "tavrin_dov", vhost::ToRecord(h));
    ASSERT_NE(dov, nullptr);
    ASSERT_NE(dov->caps.liftCoeff, nullptr);
    host.settings.integration.minSteps = 3;
    vhost::flight::State expected = vhost::StateOfRecord(vhost::ToRecord(h));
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
    const vhost::flight::Vec3 d = vhost::flight::RotateToReference(expected.orientation, {1, 2, 3});
    EXPECT_NEAR(rel.x, expected.position[0] + d[0], 1e-6);
    EXPECT_NEAR(rel.y, expected.position[1] + d[1], 1e-6);
    EXPECT_NEAR(rel.z, expected.position[2] + d[2], 1e-6);
}

// The flight model's calls of a lift function are journaled as the host's
// own when asked: one for each evaluation of the forces (the flight model
// flown beside the host counts them), none otherwise.
TEST_F(FlightHostTest, LiftCallsAreJournaledWhenAsked) {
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
TEST_F(FlightHostTest, TouchdownIsJournaledAndReported) {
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
    long touchdowns = 0;
    for (const auto& e : host.journal.Entries()) touchdowns += e.op == "Touchdown";
    EXPECT_EQ(touchdowns, 1);
}

// An attached child rides with its parent: its pose in the parent's frame
// stays as it was when attached, while the parent orbits and turns.
TEST_F(FlightHostTest, AttachedChildRidesWithItsParent) {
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

// A lift function registered for a plain vessel (through its interface, as a
// module may) goes with its library: the flight model never calls into a
// module that is gone.
TEST_F(FlightHostTest, LiftFunctionOfAnUnloadedModuleIsDropped) {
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
TEST_F(FlightHostTest, ModuleLiftProfileGivesTheLift) {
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
