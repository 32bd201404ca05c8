// Scenario files: the vessels to create, the steps to run and the key events
// to deliver, in TOML (the format is described in the README).
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "flight.h"
#include "oapi.h"

namespace vtool {

// Where an item of a scenario was given, for messages: "file:line", or the
// text of an item given on the command line. Every item of a file shares one
// copy of the file's name, so that a long path costs once, not per vessel.
class Where {
  public:
    Where() = default;
    Where(std::string text) : file_(std::make_shared<const std::string>(std::move(text))) {}
    Where(std::shared_ptr<const std::string> file, long line)
        : file_(std::move(file)), line_(line) {}
    std::string str() const {
        if (!file_) return {};
        return line_ > 0 ? *file_ + ":" + std::to_string(line_) : *file_;
    }
    friend std::string operator+(const Where& w, const std::string& s) { return w.str() + s; }
    friend std::string operator+(const Where& w, const char* s) { return w.str() + s; }
    friend std::string operator+(const std::string& s, const Where& w) { return s + w.str(); }
    friend std::string operator+(const char* s, const Where& w) { return s + w.str(); }

  private:
    std::shared_ptr<const std::string> file_;
    long line_ = 0;
};

struct ScenarioVessel {
    std::string name;
    std::string className;
    // The position and velocity in the reference frame, at t = 0 for a state
    // in geodetic form (which turns with the body: see StatusAt).
    VECTOR3 position{};  // m, relative to the reference body
    VECTOR3 velocity{};  // m/s
    std::optional<vhost::flight::Geodetic> geodetic;
    VECTOR3 orientation{};      // degrees about x, y, z
    VECTOR3 angularVelocity{};  // degrees per second about the vessel's axes
    bool landed = false;
    // How its attitude is kept: inertial (the default), or held against the
    // airflow at an angle of attack, sideslip and bank (radians here; the
    // scenario gives degrees).
    vhost::flight::Attitude attitude;
    Where where;
};

// A vessel created before a given step runs, with a state of its own or the
// state that another vessel has then.
struct CreateEvent {
    ScenarioVessel vessel;  // name, class and (unless stateOf) the state
    int step = 1;
    std::string stateOf;  // a vessel's name: take its state at that step
};

struct KeyEvent {
    std::string vessel;
    int step = 1;  // delivered before that step runs; steps count from 1
    std::uint32_t code = 0;
    bool down = true;  // press; false: release
    Where where;
};

struct Scenario {
    std::string file;
    int steps = 10;
    double stepSize = 0.1;  // s
    double mjd = 51544.5;   // date of the first step
    std::string timeWhere;  // "file:line" of step_size (or mjd), for messages
    // The integrator's tolerances, when the scenario sets them.
    std::optional<double> absoluteTolerance, relativeTolerance;
    vhost::flight::Body body;  // [body]: the central body and its atmosphere
    std::vector<ScenarioVessel> vessels;
    std::vector<CreateEvent> creates;
    std::vector<KeyEvent> keys;
    std::vector<std::string>
        warnings;  // "file:line: ...": what is allowed but likely meant otherwise
};

// What a scenario may hold, counted before it is parsed: its parts (keys,
// tables, values and array elements) and how deep they nest. These bound the
// memory its reading takes, whatever its shape (the README gives the figure).
struct ScenarioBounds {
    std::size_t parts = 2400000;
    std::size_t depth = 256;
};

// How much a scenario's text holds, counted from above before it is parsed:
// the nodes the TOML parser may make of it and how deep they may nest; the
// count stops once past a bound, at `line`.
struct ScenarioShape {
    std::size_t parts = 0;
    std::size_t depth = 0;
    long line = 0;
};
ScenarioShape MeasureScenario(std::string_view text, const ScenarioBounds& bounds = {});

// Parses a scenario; throws InputError naming the file and line. A body or a
// vessel's state that the flight model cannot fly (flight::CheckBody,
// flight::CheckState: an escape speed or a speed not below the speed of
// light, and the like) is refused here.
Scenario ParseScenario(std::string_view text, const std::string& file,
                       const ScenarioBounds& bounds = {});
Scenario LoadScenario(const std::string& path);

// The status record a vessel of the scenario is created with at simulation
// time simt: its state in the reference frame (a geodetic state where the
// turning body then has it), its angles in radians.
StatusRecord StatusAt(const ScenarioVessel& vessel, const vhost::flight::Body& body, double simt);

// A key event given on the command line as VESSEL:STEP:CODE[:press|release].
KeyEvent ParseKeyOption(const std::string& text);

// The tolerances' bounds: a relative tolerance nearer to the precision of a
// double than kFinestTolerance can never be met.
constexpr double kFinestTolerance = 1e-14;
// Throws InputError, naming `where`, when a tolerance is out of bounds.
void CheckTolerance(double value, bool relative, const std::string& where);

// Checks what the command line may have changed: the key events and the
// creations against the number of steps, and that the time stays finite over
// all of them. Throws InputError.
void CheckRun(const Scenario& scenario);

}  // namespace vtool
