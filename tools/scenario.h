// Scenario files: the vessels to create, the steps to run and the key events
// to deliver, in TOML (the format is described in the README).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "flight.h"
#include "oapi.h"

namespace vtool {

struct ScenarioVessel {
    std::string name;
    std::string className;
    VECTOR3 position{};         // m, relative to the reference body
    VECTOR3 velocity{};         // m/s
    VECTOR3 orientation{};      // degrees about x, y, z
    VECTOR3 angularVelocity{};  // degrees per second about the vessel's axes
    bool landed = false;
    std::string where;  // "file:line", for messages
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
    std::string where;
};

struct Scenario {
    std::string file;
    int steps = 10;
    double stepSize = 0.1;     // s
    double mjd = 51544.5;      // date of the first step
    std::string timeWhere;     // "file:line" of step_size (or mjd), for messages
    vhost::flight::Body body;  // [body]: the central body and its atmosphere
    std::vector<ScenarioVessel> vessels;
    std::vector<CreateEvent> creates;
    std::vector<KeyEvent> keys;
};

// Parses a scenario; throws InputError naming the file and line.
Scenario ParseScenario(std::string_view text, const std::string& file);
Scenario LoadScenario(const std::string& path);

// A key event given on the command line as VESSEL:STEP:CODE[:press|release].
KeyEvent ParseKeyOption(const std::string& text);

// Checks what the command line may have changed: the key events and the
// creations against the number of steps, and that the time stays finite over
// all of them. Throws InputError.
void CheckRun(const Scenario& scenario);

}  // namespace vtool
