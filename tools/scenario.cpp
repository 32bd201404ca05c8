/*
 * Turns the TOML text of a scenario, or a key event given on the command line, into checked values
 * that a run can use without looking at the text again. The text is first measured without
 * parsing, to bound the parser's memory; then the body is read, then the vessels, creations and
 * keys, because states in geodetic or orbital form are converted with the body. Faults are thrown
 * as errors that carry the file and line, or the option, they come from. Angles are in degrees in
 * the text; attitudes, elements and geodetic states are stored in radians, while orientation and
 * angular velocity stay in degrees until StatusAt() builds the status of a vessel. CheckRun() is
 * for afterwards, when the command line may have changed the steps or added keys.
 */
#include "scenario.h"

#include <toml++/toml.h>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <functional>
#include <limits>
#include <numbers>
#include <set>

#include "error.h"
#include "numeric.h"
#include "status.h"
#include "text.h"
#include "textfile.h"

namespace vtool {

namespace {

// A scenario of tens of thousands of vessels fits well within these.
constexpr TextLimits kScenarioLimits{64 << 20, 1 << 16};

// Tests the elapsed time in seconds and the date in days, each with twice the span. A step size of
// 1e300 s over 1e9 steps overflows to infinity in the product and is refused.
bool TimeStaysFinite(const Scenario& sc) {
    // The run adds the step size to the time once a step; twice the product
    // leaves room for the rounding of that sum.
    const double span = sc.stepSize * static_cast<double>(sc.steps);
    return vhost::Finite(2 * span) && vhost::Finite(sc.mjd + 2 * (span / 86400));
}

// Led by timeWhere, which names whatever set the time last: the file, a line in it or an option.
std::string TimeFault(const Scenario& sc) {
    return sc.timeWhere + ": " + std::to_string(sc.steps) + " step(s) of " +
           vhost::Shortest(sc.stepSize) + " s from mjd " + vhost::Shortest(sc.mjd) +
           " take the time past the largest finite number";
}

// Where a table of the file lies. The items of one file share its name.
Where WhereIn(const std::string& file, const toml::node& node) {
    // The last file name is kept between calls and shared, so that tens of thousands of items do
    // not each hold a copy of it. A different name makes a new string; items made earlier keep
    // theirs alive.
    static std::shared_ptr<const std::string> name;
    if (!name || *name != file) name = std::make_shared<const std::string>(file);
    return Where(name, static_cast<long>(node.source().begin.line));
}

// Being noreturn, it lets the readers below test a pointer, call Fail() and then use the pointer
// without an else.
[[noreturn]] void Fail(const std::string& file, const toml::node& node, const std::string& why) {
    throw InputError(At(file, static_cast<long>(node.source().begin.line), why));
}

// Fails on any key of a table that is not among the known ones: a misspelt
// key would otherwise be ignored without a word.
void OnlyKeys(const std::string& file, const toml::table& t,
              std::initializer_list<const char*> known, const char* what) {
    for (const auto& [key, node] : t) {
        bool ok = false;
        for (const char* k : known) ok = ok || key.str() == k;
        if (!ok) {
            std::string list;
            for (const char* k : known) list += std::string(list.empty() ? "" : ", ") + k;
            Fail(file, node,
                 "unknown key \"" + std::string(key.str()) + "\" in " + what + " (known: " + list +
                     ")");
        }
    }
}

// The reference points into the table and lasts as long as it. A missing key has no line of its
// own, so the error points at the table.
const toml::node& Required(const std::string& file, const toml::table& t, const char* key,
                           const char* what) {
    const toml::node* n = t.get(key);
    if (!n) Fail(file, t, std::string(what) + " has no " + key);
    return *n;
}

std::string String(const std::string& file, const toml::node& n, const char* key) {
    const auto* s = n.as_string();
    if (!s) Fail(file, n, std::string(key) + " must be a string");
    // An empty string is refused as well, so that names, classes and the like are known to hold
    // text from here on.
    if (s->get().empty()) Fail(file, n, std::string(key) + " is empty");
    return s->get();
}

// Whole numbers are taken too, so `altitude = 120000` works as well as `120000.0`. TOML can write
// inf and nan as floats; they are refused here, which is why callers check ranges alone.
double Number(const std::string& file, const toml::node& n, const char* key) {
    if (const auto* i = n.as_integer()) return static_cast<double>(i->get());
    const auto* f = n.as_floating_point();
    if (!f) Fail(file, n, std::string(key) + " must be a number");
    if (!vhost::Finite(f->get())) Fail(file, n, std::string(key) + " must be a finite number");
    return f->get();
}

// A float is refused even when its value is whole: 3.0 is no step number.
long long Integer(const std::string& file, const toml::node& n, const char* key) {
    const auto* i = n.as_integer();
    if (!i) Fail(file, n, std::string(key) + " must be a whole number");
    return i->get();
}

// Whole and floating numbers may be mixed in the array; a bad element is reported at its own
// place.
VECTOR3 Vector(const std::string& file, const toml::node& n, const char* key) {
    const auto* a = n.as_array();
    if (!a || a->size() != 3) Fail(file, n, std::string(key) + " must be an array of 3 numbers");
    return {Number(file, (*a)[0], key), Number(file, (*a)[1], key), Number(file, (*a)[2], key)};
}

// The state keys of a vessel: its position and velocity in one of three forms
// (position and velocity, geodetic, orbit), orientation, angular velocity,
// landed.
constexpr const char* kStateKeys[] = {"position",    "velocity",         "geodetic", "orbit",
                                      "orientation", "angular_velocity", "landed"};

// A state the flight model cannot fly is refused at the key that makes it so.
void CheckState(const std::string& file, const toml::table& t, const ScenarioVessel& v) {
    const double k = vhost::kRadiansPerDegree;
    vhost::flight::State s;
    s.position = {v.position.x, v.position.y, v.position.z};
    s.orientation =
        vhost::flight::FromAngles({v.orientation.x * k, v.orientation.y * k, v.orientation.z * k});
    // A landed vessel is at rest, whatever its velocity says.
    if (!v.landed) {
        s.velocity = {v.velocity.x, v.velocity.y, v.velocity.z};
        s.angularVelocity = {v.angularVelocity.x * k, v.angularVelocity.y * k,
                             v.angularVelocity.z * k};
    }
    const vhost::flight::Fault fault = vhost::flight::CheckState(s);
    const std::string quantity = fault.quantity;
    if (quantity.empty()) return;
    // Position and velocity may have been worked out from a geodetic or orbit table, in which case
    // the user never wrote those keys.
    const char* form = t.get("geodetic") ? "geodetic" : t.get("orbit") ? "orbit" : nullptr;
    const char* key = quantity == "position" || quantity == "distance" ? "position"
                      : quantity == "velocity" || quantity == "speed"  ? "velocity"
                      : quantity == "orientation"                      ? "orientation"
                                                                       : "angular_velocity";
    // The first letter tells position and velocity from the other keys. A speed the model refuses
    // in a vessel given by its orbit is thus reported at `orbit`, while a bad orientation keeps
    // its own key.
    if (form && (key[0] == 'p' || key[0] == 'v')) key = form;
    // The key may be absent, the value being a default; the error then points at the whole table.
    const toml::node* n = t.get(key);
    Fail(file, n ? *n : static_cast<const toml::node&>(t),
         "vessel \"" + v.name + "\" cannot fly: " + fault.what);
}

// A distance for a message, to ten digits.
std::string Metres(double x) {
    // Room enough: a sign, ten digits, a point and an exponent such as e+308 need 17 characters.
    char b[32];
    std::snprintf(b, sizeof b, "%.10g", x);
    return b;
}

// A number of an inline table of a state's form, within [lo, hi] (degrees
// for an angle); `fallback` where it is not given (NaN: it must be).
double FormNumber(const std::string& file, const toml::table& form, const char* table,
                  const char* key, double lo, double hi, double fallback) {
    const toml::node* n = form.get(key);
    if (!n) {
        // NaN can serve as the mark for "required" because Number() lets no NaN in from the file.
        if (std::isnan(fallback)) {
            Fail(file, form, std::string(table) + " has no " + key);
        }
        return fallback;
    }
    const double x = Number(file, *n, key);
    // A value below the range is worded by its upper end. A speed of -1, with the range from 0 to
    // infinity, "must not be negative"; an eccentricity of -1 "must lie between 0 and 1". A lower
    // end of minus infinity cannot fail here.
    if (!(x >= lo)) {
        Fail(file, *n,
             std::string(key) + (std::isinf(hi) ? " must not be negative"
                                                : " must lie between " + vhost::Shortest(lo) +
                                                      " and " + vhost::Shortest(hi)));
    }
    if (!(x <= hi)) {
        Fail(file, *n,
             std::string(key) + " must lie between " + vhost::Shortest(lo) + " and " +
                 vhost::Shortest(hi));
    }
    return x;
}

// The example is put into the message, so that a user who wrote a plain value sees the form
// expected.
const toml::table& FormTable(const std::string& file, const toml::node& n, const char* key,
                             const char* example) {
    const auto* t = n.as_table();
    if (!t) Fail(file, n, std::string(key) + " must be a table such as " + example);
    return *t;
}

// geodetic = { latitude, longitude, altitude, speed, flight_path_angle,
// heading }: degrees, m, m/s, relative to the (turning) surface.
vhost::flight::Geodetic ParseGeodetic(const std::string& file, const toml::node& n,
                                      const vhost::flight::Body& body) {
    const toml::table& g =
        FormTable(file, n, "geodetic",
                  "{ latitude = 0.0, longitude = 0.0, altitude = 120000.0, speed = 7500.0, "
                  "flight_path_angle = -5.0, heading = 90.0 }");
    OnlyKeys(file, g,
             {"latitude", "longitude", "altitude", "speed", "flight_path_angle", "heading"},
             "geodetic");
    const double nan = std::nan(""), inf = std::numeric_limits<double>::infinity();
    const double k = vhost::kRadiansPerDegree;
    const double latitude = FormNumber(file, g, "geodetic", "latitude", -90, 90, nan);
    const double longitude = FormNumber(file, g, "geodetic", "longitude", -360, 360, nan);
    const double altitude = FormNumber(file, g, "geodetic", "altitude", -inf, inf, nan);
    // The distance from the centre is the radius plus the altitude and must be above 0. Altitudes
    // below the surface but above the centre pass this test.
    if (!(altitude > -body.radius)) {
        Fail(file, *g.get("altitude"), "altitude must lie above the body's centre");
    }
    const double speed = FormNumber(file, g, "geodetic", "speed", 0, inf, 0);
    const double path = FormNumber(file, g, "geodetic", "flight_path_angle", -90, 90, 0);
    // A heading is needed where the velocity has a part along the surface,
    // and has no meaning at a pole, where north has no direction.
    const bool along = speed > 0 && std::fabs(path) < 90;
    if (along && std::fabs(latitude) == 90) {
        Fail(file, g,
             "at a pole a velocity along the surface has no heading: fly it with "
             "flight_path_angle = 90 or -90, or give position and velocity");
    }
    // The heading is required exactly when it has an effect. With speed 7500 and a path angle of
    // -5 its absence is an error; at rest, or going straight up or down, it defaults to 0.
    const double heading = FormNumber(file, g, "geodetic", "heading", -360, 360, along ? nan : 0);
    vhost::flight::Geodetic out;
    out.latitude = latitude * k;
    out.longitude = longitude * k;
    out.altitude = altitude;
    out.speed = speed;
    out.flightPathAngle = path * k;
    out.heading = heading * k;
    return out;
}

// orbit = { periapsis_altitude, apoapsis_altitude (or semi_major_axis,
// eccentricity), inclination, raan, argument_of_periapsis, true_anomaly }: m
// above the body's radius (m from its centre) and degrees, inertial.
vhost::flight::Elements ParseOrbit(const std::string& file, const toml::node& n,
                                   const vhost::flight::Body& body) {
    const toml::table& o =
        FormTable(file, n, "orbit",
                  "{ periapsis_altitude = 400000.0, apoapsis_altitude = 400000.0, inclination = "
                  "51.6, raan = 0.0, argument_of_periapsis = 0.0, true_anomaly = 0.0 }");
    OnlyKeys(file, o,
             {"periapsis_altitude", "apoapsis_altitude", "semi_major_axis", "eccentricity",
              "inclination", "raan", "argument_of_periapsis", "true_anomaly"},
             "orbit");
    const double nan = std::nan(""), inf = std::numeric_limits<double>::infinity();
    const double k = vhost::kRadiansPerDegree;
    // One key of a pair is enough to choose that form; the missing partner is then refused by
    // FormNumber().
    const bool altitudes = o.get("periapsis_altitude") || o.get("apoapsis_altitude");
    const bool shape = o.get("semi_major_axis") || o.get("eccentricity");
    if (altitudes && shape) {
        // The complaint is placed at whichever key of the second pair is there, so the pointer is
        // not null.
        const toml::node* second =
            o.get(o.get("semi_major_axis") ? "semi_major_axis" : "eccentricity");
        Fail(file, *second,
             "an orbit's size is given by periapsis_altitude and apoapsis_altitude, or by "
             "semi_major_axis and eccentricity: not both");
    }
    vhost::flight::Elements e;
    // The key to blame if the periapsis turns out to lie inside the body: the one in this form
    // that sets the size or the low point.
    const char* lowKey = "periapsis_altitude";
    if (shape) {
        e.semiMajorAxis = FormNumber(file, o, "orbit", "semi_major_axis", 0, inf, nan);
        // FormNumber() admits the ends of its range, so 0 has to be refused separately here, and
        // an eccentricity of exactly 1 below.
        if (!(e.semiMajorAxis > 0)) {
            Fail(file, *o.get("semi_major_axis"), "semi_major_axis must be a positive number");
        }
        e.eccentricity = FormNumber(file, o, "orbit", "eccentricity", 0, 1, nan);
        if (!(e.eccentricity < 1)) {
            Fail(file, *o.get("eccentricity"),
                 "eccentricity must lie below 1: an open orbit has no apoapsis to fly by");
        }
        lowKey = "semi_major_axis";
    } else {
        const double low = FormNumber(file, o, "orbit", "periapsis_altitude", -inf, inf, nan);
        const double high = FormNumber(file, o, "orbit", "apoapsis_altitude", -inf, inf, nan);
        // Equal altitudes are allowed and give a circle.
        if (!(high >= low)) {
            Fail(file, *o.get("apoapsis_altitude"),
                 "apoapsis_altitude " + Metres(high) + " m lies below periapsis_altitude " +
                     Metres(low) + " m");
        }
        // Altitudes become distances from the centre. With a radius of 6371000 m and altitudes of
        // 200000 and 400000 m, rp is 6571000 and ra 6771000; the semi-major axis is 6671000 and
        // the eccentricity 200000 / 13342000, about 0.015.
        const double rp = body.radius + low, ra = body.radius + high;
        e.semiMajorAxis = (rp + ra) / 2;
        e.eccentricity = (ra - rp) / (ra + rp);
    }
    // Worked out from the elements, so that one test serves both forms. The negated comparison
    // also catches a NaN, which the eccentricity becomes as 0 / 0 when both altitudes equal minus
    // the radius.
    const double periapsis = e.semiMajorAxis * (1 - e.eccentricity);
    if (!(periapsis >= body.radius)) {
        Fail(file, *o.get(lowKey),
             "the periapsis lies " + Metres(body.radius - periapsis) +
                 " m below the surface: the orbit passes through the body (fly an entry in "
                 "geodetic form)");
    }
    // The angles are optional and 0 unless given. They are converted on the spot, so the elements
    // leave here wholly in radians.
    e.inclination = FormNumber(file, o, "orbit", "inclination", 0, 180, 0) * k;
    e.raan = FormNumber(file, o, "orbit", "raan", -360, 360, 0) * k;
    e.argumentOfPeriapsis = FormNumber(file, o, "orbit", "argument_of_periapsis", -360, 360, 0) * k;
    e.trueAnomaly = FormNumber(file, o, "orbit", "true_anomaly", -360, 360, 0) * k;
    return e;
}

VECTOR3 Vector3(const vhost::flight::Vec3& v) {
    return {v[0], v[1], v[2]};
}

// Reads the state keys of a vessel or of a [[create]] state into `v`. Whatever form the position
// and velocity came in, they end up as vectors, so that CheckState() has one thing to judge.
void ParseState(const std::string& file, const toml::table& t, const vhost::flight::Body& body,
                ScenarioVessel& v) {
    // One form of the position and velocity: refused at the later of two.
    const toml::node* forms[] = {t.get("position") ? t.get("position") : t.get("velocity"),
                                 t.get("geodetic"), t.get("orbit")};
    const toml::node* seen = nullptr;
    for (const toml::node* n : forms) {
        if (!n) continue;
        if (seen) {
            // The table does not keep the order of the file, so the source lines decide which form
            // is the later. On the same line the one further down the list of forms is blamed.
            const toml::node* later =
                n->source().begin.line >= seen->source().begin.line ? n : seen;
            Fail(file, *later,
                 "a second form of the state: give position and velocity, geodetic or orbit, "
                 "one of them");
        }
        seen = n;
    }
    if (const auto* n = t.get("position")) v.position = Vector(file, *n, "position");
    if (const auto* n = t.get("velocity")) v.velocity = Vector(file, *n, "velocity");
    if (const auto* n = t.get("geodetic")) {
        // The geodetic form is kept beside the vectors, because where it lies in inertial space
        // depends on when the vessel is created. The vectors here hold for a turn of 0 and serve
        // the check; StatusAt() converts again for the actual time.
        v.geodetic = ParseGeodetic(file, *n, body);
        vhost::flight::Vec3 r, u;
        vhost::flight::FromGeodetic(body, *v.geodetic, 0, r, u);
        v.position = Vector3(r);
        v.velocity = Vector3(u);
    }
    if (const auto* n = t.get("orbit")) {
        vhost::flight::Vec3 r, u;
        // Orbital elements are inertial, so one conversion holds for any time of creation and the
        // elements need not be kept.
        vhost::flight::FromElements(body, ParseOrbit(file, *n, body), r, u);
        v.position = Vector3(r);
        v.velocity = Vector3(u);
    }
    if (const auto* n = t.get("orientation")) v.orientation = Vector(file, *n, "orientation");
    if (const auto* n = t.get("angular_velocity")) {
        v.angularVelocity = Vector(file, *n, "angular_velocity");
    }
    if (const auto* n = t.get("landed")) {
        const auto* b = n->as_boolean();
        if (!b) Fail(file, *n, "landed must be true or false");
        v.landed = b->get();
    }
    // Comes last, since it needs the position, orientation, angular velocity and landed flag
    // together.
    CheckState(file, t, v);
}

// attitude = "inertial" (the default) or "airflow"; hold = { aoa, sideslip,
// bank } in degrees, each 0 unless given, which implies "airflow".
void ParseAttitude(const std::string& file, const toml::table& t, ScenarioVessel& v) {
    using Mode = vhost::flight::Attitude::Mode;
    const toml::node* mode = t.get("attitude");
    const toml::node* hold = t.get("hold");
    if (mode) {
        const std::string m = String(file, *mode, "attitude");
        if (m == "inertial") {
            v.attitude.mode = Mode::Inertial;
        } else if (m == "airflow") {
            v.attitude.mode = Mode::Airflow;
        } else {
            Fail(file, *mode, "attitude must be \"inertial\" or \"airflow\", not \"" + m + "\"");
        }
    }
    if (!hold) return;
    // An attitude written out as "inertial" contradicts a hold and is refused. With no attitude
    // key the hold itself chooses "airflow", set below.
    if (mode && v.attitude.mode != Mode::Airflow) {
        Fail(file, *hold, "hold belongs to attitude = \"airflow\"");
    }
    const auto* h = hold->as_table();
    if (!h)
        Fail(file, *hold,
             "hold must be a table such as { aoa = 20.0, sideslip = 0.0, bank = 0.0 }");
    OnlyKeys(file, *h, {"aoa", "sideslip", "bank"}, "hold");
    v.attitude.mode = Mode::Airflow;
    const double k = vhost::kRadiansPerDegree;
    if (const auto* n = h->get("aoa")) {
        const double a = Number(file, *n, "aoa");
        // Negated so that a value that fails to compare is refused as well; both ends of the range
        // are allowed.
        if (!(a >= -180 && a <= 180)) Fail(file, *n, "aoa must lie between -180 and 180 degrees");
        v.attitude.aoa = a * k;
    }
    if (const auto* n = h->get("sideslip")) {
        const double b = Number(file, *n, "sideslip");
        if (!(b >= -90 && b <= 90)) Fail(file, *n, "sideslip must lie between -90 and 90 degrees");
        v.attitude.sideslip = b * k;
    }
    if (const auto* n = h->get("bank")) {
        const double b = Number(file, *n, "bank");
        if (!(b >= -180 && b <= 180)) Fail(file, *n, "bank must lie between -180 and 180 degrees");
        v.attitude.bank = b * k;
    }
}

// The body must be complete before this is called, since the state is converted with it.
ScenarioVessel ParseVessel(const std::string& file, const toml::table& t,
                           const vhost::flight::Body& body) {
    OnlyKeys(file, t,
             {"name", "class", "position", "velocity", "geodetic", "orbit", "orientation",
              "angular_velocity", "landed", "attitude", "hold"},
             "[[vessel]]");
    ScenarioVessel v;
    v.where = WhereIn(file, t);
    v.name = String(file, Required(file, t, "name", "[[vessel]]"), "name");
    v.className = String(file, Required(file, t, "class", "[[vessel]]"), "class");
    ParseState(file, t, body, v);
    ParseAttitude(file, t, v);
    return v;
}

// The step an event is due at; steps count from 1.
int StepOf(const std::string& file, const toml::table& t, const char* table) {
    const toml::node& step = Required(file, t, "step", table);
    const long long s = Integer(file, step, "step");
    // The upper bound fits an int, so the cast below keeps the value.
    if (s < 1 || s > 1000000000) Fail(file, step, "step must be 1 or more");
    return static_cast<int>(s);
}

CreateEvent ParseCreate(const std::string& file, const toml::table& t,
                        const vhost::flight::Body& body) {
    OnlyKeys(file, t, {"name", "class", "step", "state", "attitude", "hold"}, "[[create]]");
    CreateEvent c;
    // A reference into the event: what is read into `v` is the event's own vessel.
    ScenarioVessel& v = c.vessel;
    v.where = WhereIn(file, t);
    v.name = String(file, Required(file, t, "name", "[[create]]"), "name");
    v.className = String(file, Required(file, t, "class", "[[create]]"), "class");
    c.step = StepOf(file, t, "[[create]]");
    ParseAttitude(file, t, v);
    const toml::node& state = Required(file, t, "state", "[[create]]");
    // A string names a vessel whose state is taken when the event is due. Whether that vessel
    // exists cannot be known yet, as a module may create it during the flight, so the run checks
    // it then.
    if (state.is_string()) {
        c.stateOf = String(file, state, "state");
    } else if (const auto* st = state.as_table()) {
        // The keys are written out one by one because OnlyKeys() takes a braced list. A key added
        // to kStateKeys must be added here too, and to the list in ParseVessel().
        OnlyKeys(file, *st,
                 {kStateKeys[0], kStateKeys[1], kStateKeys[2], kStateKeys[3], kStateKeys[4],
                  kStateKeys[5], kStateKeys[6]},
                 "a [[create]] state");
        ParseState(file, *st, body, v);
    } else {
        Fail(file, state,
             "state must be a table such as { position = [...], velocity = [...] } or the name "
             "of a vessel whose state to take");
    }
    return c;
}

double Positive(const std::string& file, const toml::node& n, const char* key) {
    const double x = Number(file, n, key);
    if (!(x > 0)) Fail(file, n, std::string(key) + " must be a positive number");
    return x;
}

// Keys that are not given leave the defaults of Body in place, so a [body] table may change one
// figure alone. The body is then judged as a whole.
vhost::flight::Body ParseBody(const std::string& file, const toml::table& t) {
    OnlyKeys(file, t,
             {"mu", "radius", "rotation_period", "j2", "atmosphere", "rho0", "scale_height"},
             "[body]");
    using vhost::flight::AtmosphereKind;
    vhost::flight::Body b;
    if (const auto* n = t.get("mu")) b.mu = Positive(file, *n, "mu");
    if (const auto* n = t.get("radius")) b.radius = Positive(file, *n, "radius");
    // A sidereal period of turn eastwards about +z.
    if (const auto* n = t.get("rotation_period")) {
        // Radians per second from a period in seconds: 86164 s gives about 7.292e-5. The period
        // must be positive, so a body without turn or one turning westwards cannot be written this
        // way.
        b.rotationRate = 2 * std::numbers::pi / Positive(file, *n, "rotation_period");
    }
    if (const auto* n = t.get("j2")) b.j2 = Number(file, *n, "j2");
    if (const auto* n = t.get("atmosphere")) {
        const std::string a = String(file, *n, "atmosphere");
        if (a == "us1976") {
            b.atmosphere.kind = AtmosphereKind::US1976;
        } else if (a == "exponential") {
            b.atmosphere.kind = AtmosphereKind::Exponential;
        } else if (a == "none") {
            b.atmosphere.kind = AtmosphereKind::None;
        } else {
            Fail(file, *n,
                 "atmosphere must be \"us1976\", \"exponential\" or \"none\", not \"" + a + "\"");
        }
    }
    // Runs after the atmosphere's kind has been settled, as these two keys have a meaning for the
    // exponential one alone. They are refused elsewhere so that they are not silently ignored.
    for (const char* key : {"rho0", "scale_height"}) {
        const auto* n = t.get(key);
        if (!n) continue;
        if (b.atmosphere.kind != AtmosphereKind::Exponential) {
            Fail(file, *n, std::string(key) + " belongs to atmosphere = \"exponential\"");
        }
        (key[0] == 'r' ? b.atmosphere.rho0 : b.atmosphere.scaleHeight) = Positive(file, *n, key);
    }
    const vhost::flight::Fault fault = vhost::flight::CheckBody(b);
    // An empty quantity means no fault. Otherwise it is looked up as a key of the table, and the
    // table itself is blamed if the user did not write that key.
    if (*fault.quantity) {
        const toml::node* n = t.get(fault.quantity);
        Fail(file, n ? *n : static_cast<const toml::node&>(t),
             std::string("[body] cannot be flown about: ") + fault.what);
    }
    return b;
}

// Shared by the file and the command line, which differ in the error they throw. `fail` is
// expected to throw; if it returned, a code out of range would be cut to 32 bits.
std::uint32_t KeyCode(long long code, const std::function<void(const std::string&)>& fail) {
    if (code < 0 || code > 0xFFFFFFFFll) fail("key code must lie between 0 and 4294967295");
    return static_cast<std::uint32_t>(code);
}

bool Action(const std::string& action, const std::function<void(const std::string&)>& fail) {
    if (action == "press") return true;
    if (action == "release") return false;
    fail("action must be \"press\" or \"release\", not \"" + action + "\"");
    // For the compiler: both callers pass a `fail` that throws.
    return false;
}

KeyEvent ParseKey(const std::string& file, const toml::table& t) {
    OnlyKeys(file, t, {"vessel", "step", "code", "action"}, "[[key]]");
    KeyEvent k;
    k.where = WhereIn(file, t);
    k.vessel = String(file, Required(file, t, "vessel", "[[key]]"), "vessel");
    k.step = StepOf(file, t, "[[key]]");
    const toml::node& code = Required(file, t, "code", "[[key]]");
    k.code =
        KeyCode(Integer(file, code, "code"), [&](const std::string& w) { Fail(file, code, w); });
    // Without an action, KeyEvent's own default for `down` stands.
    if (const auto* n = t.get("action")) {
        k.down =
            Action(String(file, *n, "action"), [&](const std::string& w) { Fail(file, *n, w); });
    }
    return k;
}

// Hands each table of an array of tables to `f`, with room made in `out`
// for all of them at once.
template <class Item, class F>
void EachTable(const std::string& file, const toml::node& n, const char* what,
               std::vector<Item>& out, F f) {
    const auto* arr = n.as_array();
    // A single [vessel] table or an array of plain values is refused here, which is what lets the
    // loop below use each element as a table without a test.
    if (!arr || !arr->is_array_of_tables()) {
        Fail(file, n, std::string("write each ") + what + " as a [[" + what + "]] table");
    }
    out.reserve(out.size() + arr->size());
    for (const auto& e : *arr) f(*e.as_table());
}

}  // namespace

// The nodes are counted from above without parsing: one for the root; one
// for each '=' (the value of a key), each '.' between the parts of a key (a
// table), each '[' (a header's table or array, an array's first element)
// and each ',' (the next element or key). Strings and comments make
// none, nor does a '.' in a value (a number, a date). The depth is that of
// the current place: a header's parts, then a key's parts, its value, and
// each array or inline table around. What the count takes for structure the
// parser takes for the same or refuses, before it has made more nodes than
// counted.
ScenarioShape MeasureScenario(std::string_view text, const ScenarioBounds& bounds) {
    ScenarioShape shape;
    // These two are other names for fields of the result, so the counts are up to date wherever
    // the scan stops.
    std::size_t& parts = shape.parts;
    long& line = shape.line;
    parts = 1;
    line = 1;
    // Each array ('[') or inline table ('{') around, innermost last, with
    // the depth of its elements.
    std::vector<std::pair<char, std::size_t>> nest;
    // Tells whether a '.' separates key parts or stands in a number, and whether a '[' opens a
    // header or an array.
    bool key = true;        // within a key or a header, not a value
    bool header = false;    // on a header's line
    std::size_t base = 0;   // the depth of the last header's table
    std::size_t depth = 0;  // the depth of the current place
    const std::size_t n = text.size();
    // Reads past the end as '\0', so that the looks ahead need no bounds test of their own.
    auto at = [&](std::size_t i) { return i < n ? text[i] : '\0'; };
    for (std::size_t i = 0; i < n; ++i) {
        const char c = text[i];
        if (c == '"' || c == '\'') {
            // Three quotes open a multi-line string. An empty string, two quotes, does not match
            // and is closed by the next turn of the loop below.
            const bool multi = at(i + 1) == c && at(i + 2) == c;
            if (multi) i += 2;
            // To the closing quote(s); a single-line string ends at its line.
            for (++i; i < n; ++i) {
                const char d = text[i];
                if (d == '\n') {
                    ++line;
                    if (!multi) break;
                } else if (d == '\\' && c == '"') {
                    // A backslash escapes in double-quoted strings alone. The character after it
                    // is skipped, so an escaped quote does not close the string; a skipped line
                    // end must still be counted.
                    if (at(i + 1) == '\n') ++line;
                    ++i;
                } else if (d == c && (!multi || (at(i + 1) == c && at(i + 2) == c))) {
                    if (multi) {
                        // Moves onto the last of three closing quotes. Further quotes belong to
                        // the text, as in one that ends with a quote before the closing three, and
                        // are passed over below.
                        i += 2;
                        while (at(i + 1) == c) ++i;  // quotes that end the text
                    }
                    break;
                }
            }
            continue;
        }
        if (c == '#') {
            while (i + 1 < n && text[i + 1] != '\n') ++i;
            continue;
        }
        if (c == '\n') {
            ++line;
            // A line end inside an array or inline table changes nothing but the line count.
            // Outside, it ends the key or value, and the next line starts again at the depth of
            // the last header's table.
            if (nest.empty()) {
                if (header) base = depth;
                key = true;
                header = false;
                depth = base;
            }
            continue;
        }
        const char inner = nest.empty() ? '\0' : nest.back().first;
        // As an example, `[a.b]` followed by `c = [1, 2]`: from 1 for the root, the header's '['
        // makes 2 parts and its '.' 3, at depth 2. The '=' makes 4 at depth 3, the array's '[' 5
        // at depth 4, the ',' 6. Those are the root, a, b, c and the two elements. The ']' brings
        // the depth back to 3.
        switch (c) {
            case '=':
                ++parts;
                ++depth;
                key = false;
                break;
            case '.':
                if (key) ++parts, ++depth;
                break;
            case '[':
                ++parts;
                // For `[[vessel]]` the first bracket restarts the depth at 1 and the second, now
                // on a header's line, takes it to 2: the array, then its newest table. A key below
                // it lies at depth 3.
                if (key && nest.empty() && !header) {
                    header = true;  // a header's tables lie from the root on
                    depth = 1;
                } else if (key) {
                    ++depth;  // the second [ of an array of tables' header
                } else {
                    nest.emplace_back('[', ++depth);
                }
                break;
            case '{':  // the table itself is counted as a value or an element
                // The depth kept is that of the table itself, and each '=' inside goes one deeper.
                // In `p = { x = 1, y = 2 }` x and y both lie at depth 2, and the ',' returns to 1
                // between them. It counts 5 parts for 4 nodes, which errs on the high side.
                nest.emplace_back('{', depth);
                key = true;
                break;
            case ',':
                ++parts;
                if (inner == '{') key = true;
                // Guards nest.back(), which must not be called on an empty stack when a stray ','
                // stands outside.
                if (inner) depth = nest.back().second;
                break;
            case ']':
            case '}':
                // A bracket that does not match the innermost one is left alone, for the parser to
                // refuse. A header's ']' finds the stack empty and has no effect either.
                if (inner == (c == ']' ? '[' : '{')) {
                    depth = nest.back().second - (inner == '[' ? 1 : 0);
                    nest.pop_back();
                    key = false;
                }
                break;
            default:
                break;
        }
        shape.depth = std::max(shape.depth, depth);
        // Stopping here spares the rest of an oversized text and leaves `line` at the place where
        // the bound was passed, which the error then names.
        if (parts > bounds.parts || depth > bounds.depth) break;
    }
    return shape;
}

// Throws InputError on the first fault, so a scenario that is returned has been checked
// throughout, except for what depends on the flight, such as whether a key's vessel exists when
// its step comes.
Scenario ParseScenario(std::string_view text, const std::string& file,
                       const ScenarioBounds& bounds) {
    // The parser's memory is bounded by what it is given to parse.
    const ScenarioShape shape = MeasureScenario(text, bounds);
    if (shape.parts > bounds.parts) {
        throw InputError(At(file, shape.line,
                            "more than the " + std::to_string(bounds.parts) +
                                " keys, tables, values and array elements a scenario may hold"));
    }
    if (shape.depth > bounds.depth) {
        throw InputError(
            At(file, shape.line,
               "tables and arrays nested more than " + std::to_string(bounds.depth) + " deep"));
    }
    Scenario sc;
    sc.file = file;
    // Until a [simulation] table gives a better place, errors about the time name the file alone.
    sc.timeWhere = file;
    toml::table root;
    try {
        root = toml::parse(text, file);
    } catch (const toml::parse_error& e) {
        const auto& b = e.source().begin;
        throw InputError(file + ":" + std::to_string(b.line) + ":" + std::to_string(b.column) +
                         ": " + std::string(e.description()));
    }
    OnlyKeys(file, root, {"simulation", "body", "vessel", "create", "key"}, "the scenario");
    // Read before the vessels wherever it stands in the file: their altitudes and orbits are
    // measured against this body.
    if (const auto* n = root.get("body")) {
        const auto* body = n->as_table();
        if (!body) Fail(file, *n, "body must be a [body] table");
        sc.body = ParseBody(file, *body);
    }
    if (const auto* n = root.get("simulation")) {
        const auto* sim = n->as_table();
        if (!sim) Fail(file, *n, "simulation must be a [simulation] table");
        OnlyKeys(file, *sim,
                 {"steps", "step_size", "mjd", "absolute_tolerance", "relative_tolerance"},
                 "[simulation]");
        for (const bool relative : {false, true}) {
            const char* key = relative ? "relative_tolerance" : "absolute_tolerance";
            const toml::node* n = sim->get(key);
            if (!n) continue;
            const double x = Number(file, *n, key);
            // The place and the key are joined into one text, since CheckTolerance() also serves
            // the command line and knows nothing of files.
            CheckTolerance(x, relative, At(file, static_cast<long>(n->source().begin.line), key));
            (relative ? sc.relativeTolerance : sc.absoluteTolerance) = x;
        }
        if (const auto* s = sim->get("steps")) {
            const long long steps = Integer(file, *s, "steps");
            if (steps < 0 || steps > 1000000000) Fail(file, *s, "steps must be 0 or more");
            sc.steps = static_cast<int>(steps);
        }
        if (const auto* s = sim->get("step_size")) {
            sc.stepSize = Number(file, *s, "step_size");
            if (!(sc.stepSize > 0))
                Fail(file, *s, "step_size must be a positive number of seconds");
        }
        if (const auto* s = sim->get("mjd")) sc.mjd = Number(file, *s, "mjd");
        // The time can go wrong through several keys; the error is placed at the step size if
        // given, else at the date, else at the table.
        const toml::node* at = sim->get("step_size") ? sim->get("step_size") : sim->get("mjd");
        sc.timeWhere = file + ":" + std::to_string((at ? at->source() : sim->source()).begin.line);
        if (!TimeStaysFinite(sc)) throw InputError(TimeFault(sc));
    }
    // Shared by [[vessel]] and [[create]] entries, so a vessel created later cannot take the name
    // of one the scenario starts with, even if that one would be gone by then.
    std::set<std::string> names;
    // Without a position a vessel starts at the body's centre, where it is
    // landed in its first step: allowed, but hardly ever meant.
    auto placed = [&](const toml::table& state, const ScenarioVessel& v) {
        if (state.get("position") || state.get("geodetic") || state.get("orbit")) return;
        sc.warnings.push_back(v.where + ": vessel \"" + v.name +
                              "\" has no position: it starts at the body's centre and is landed "
                              "there in its first step");
    };
    if (const auto* n = root.get("vessel")) {
        EachTable(file, *n, "vessel", sc.vessels, [&](const toml::table& t) {
            ScenarioVessel v = ParseVessel(file, t, sc.body);
            // insert() reports false in `second` when the name was there already.
            if (!names.insert(v.name).second) {
                Fail(file, t, "a second vessel named \"" + v.name + "\"");
            }
            // The warning needs the vessel's name and place, so it comes before the move.
            placed(t, v);
            sc.vessels.push_back(std::move(v));
        });
    }
    if (const auto* n = root.get("create")) {
        EachTable(file, *n, "create", sc.creates, [&](const toml::table& t) {
            CreateEvent c = ParseCreate(file, t, sc.body);
            if (!names.insert(c.vessel.name).second) {
                Fail(file, t, "a second vessel named \"" + c.vessel.name + "\"");
            }
            // A state taken from another vessel brings a position with it, so the warning is for
            // states written as a table.
            if (const auto* state = t.get("state"); state && state->is_table()) {
                placed(*state->as_table(), c.vessel);
            }
            sc.creates.push_back(std::move(c));
        });
    }
    if (sc.vessels.empty() && sc.creates.empty()) {
        throw InputError(file + ": the scenario has no [[vessel]] and no [[create]]");
    }
    if (const auto* n = root.get("key")) {
        EachTable(file, *n, "key", sc.keys,
                  [&](const toml::table& t) { sc.keys.push_back(ParseKey(file, t)); });
    }
    return sc;
}

StatusRecord StatusAt(const ScenarioVessel& v, const vhost::flight::Body& body, double simt) {
    const double k = vhost::kRadiansPerDegree;
    VECTOR3 position = v.position, velocity = v.velocity;
    // Between time 0 and simt the surface has turned, so the vectors made while parsing no longer
    // fit. After half a turn the same latitude and longitude lie on the other side of the body's
    // axis in inertial space. At time 0 nothing changes.
    if (v.geodetic) {
        vhost::flight::Vec3 r, u;
        vhost::flight::FromGeodetic(body, *v.geodetic, body.TurnAt(simt), r, u);
        position = Vector3(r);
        velocity = Vector3(u);
    }
    const VECTOR3& o = v.orientation;
    const StatusRecord r =
        vhost::MakeStatus(position, velocity, {o.x * k, o.y * k, o.z * k}, v.landed);
    // MakeStatus() takes no angular velocity, so the record is opened into its host form, the
    // rates are set in radians per second, and it is packed again.
    vhost::HostStatus h = vhost::ToHost(r);
    const VECTOR3& w = v.angularVelocity;
    h.angularVelocity = {w.x * k, w.y * k, w.z * k};
    return vhost::ToRecord(h);
}

Scenario LoadScenario(const std::string& path) {
    return ParseScenario(ReadText(path, "scenario", kScenarioLimits), path);
}

KeyEvent ParseKeyOption(const std::string& text) {
    const std::string where = "--key " + text;
    // Faults of the option are usage errors and quote the whole text of the option, not a file and
    // line.
    auto fail = [&](const std::string& why) -> void { throw UsageError(where + ": " + why); };
    std::vector<std::string> parts;
    std::size_t start = 0;
    // Splits at each ':': "ship:12:65:press" gives four parts, the last one added after the loop.
    // A vessel whose name holds a ':' cannot be named here; it needs a [[key]] table.
    for (std::size_t colon; (colon = text.find(':', start)) != std::string::npos;
         start = colon + 1) {
        parts.push_back(text.substr(start, colon - start));
    }
    parts.push_back(text.substr(start));
    if (parts.size() < 3 || parts.size() > 4 || parts[0].empty()) {
        fail("expected VESSEL:STEP:CODE or VESSEL:STEP:CODE:press|release");
    }
    auto whole = [&](const std::string& s, const char* what) {
        long long n = 0;
        auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
        // The whole part must be used up, so "12x" and "0x41" are refused: codes are decimal. A
        // number too large for long long sets an error code and is refused as well.
        if (s.empty() || ec != std::errc() || ptr != s.data() + s.size()) {
            fail(std::string(what) + " \"" + s + "\" is no whole number");
        }
        return n;
    };
    KeyEvent k;
    k.where = where;
    k.vessel = parts[0];
    const long long step = whole(parts[1], "step");
    if (step < 1 || step > 1000000000) fail("step must be 1 or more");
    k.step = static_cast<int>(step);
    k.code = KeyCode(whole(parts[2], "key code"), fail);
    if (parts.size() == 4) k.down = Action(parts[3], fail);
    return k;
}

void CheckTolerance(double x, bool relative, const std::string& where) {
    // The first test is negated so that it refuses NaN too; the second refuses infinity.
    if (!(x > 0) || !vhost::Finite(x)) {
        throw InputError(where + " must be a positive number");
    }
    // Only a relative tolerance has fixed bounds, both allowed themselves; an absolute one depends
    // on the units and needs just to be positive and finite.
    if (relative && !(x >= kFinestTolerance && x <= 1)) {
        throw InputError(where + " must lie between " + vhost::Shortest(kFinestTolerance) +
                         " (about the precision of a double) and 1");
    }
}

void CheckRun(const Scenario& sc) {
    // Repeated after ParseScenario(), because --steps or --step-size may have stretched the time
    // since.
    if (!TimeStaysFinite(sc)) throw InputError(TimeFault(sc));
    for (const CreateEvent& c : sc.creates) {
        // An event at the last step itself is still carried out, so with 50 steps, step 50 passes
        // and 51 is refused. Without this, an event beyond the end would be dropped without a
        // word.
        if (c.step > sc.steps) {
            throw InputError(c.vessel.where + ": step " + std::to_string(c.step) +
                             " lies beyond the scenario's " + std::to_string(sc.steps) + " steps");
        }
    }
    for (const KeyEvent& k : sc.keys) {
        if (k.step > sc.steps) {
            throw InputError(k.where + ": step " + std::to_string(k.step) +
                             " lies beyond the scenario's " + std::to_string(sc.steps) + " steps");
        }
    }
}

}  // namespace vtool
