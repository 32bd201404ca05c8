/*
 * Turns a list of host actions into a TOML scenario plus command-line options, and turns a
 * scenario with its options back into the actions that flying it performs. Both directions share
 * one convention: an event carries the number of the step it comes before, counted from 1. A run
 * that a scenario cannot express yields a reason and no text. The rest maps a failed check to the
 * journal rule that shows it, and writes a file under a temporary name until it is renamed into
 * place.
 */
#include "reproduce.h"

#include <fcntl.h>
#include <unistd.h>

#include <toml++/toml.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <map>
#include <sstream>

#include "error.h"
#include "scenario.h"

namespace vtool::validate {

namespace {

using K = Action::Kind;

// A vector of the scenario: whole numbers written as such, the rest as
// doubles.
toml::array Vector(std::initializer_list<double> xs) {
    toml::array a;
    for (double x : xs) {
        // Below 1e15 a double holds whole numbers exactly and the cast fits, so 6771000.0 is
        // written as 6771000 while 7672.6 stays a double. NaN and infinity fail the test and stay
        // doubles too.
        if (x == std::floor(x) && std::abs(x) < 1e15) {
            a.push_back(static_cast<std::int64_t>(x));
        } else {
            a.push_back(x);
        }
    }
    return a;
}

// Position lies along x and velocity along y, at right angles as a circular orbit needs. Every
// vessel gets the same state.
toml::table VesselTable(const std::string& name, const std::string& cls) {
    toml::table t;
    t.insert("name", name);
    t.insert("class", cls);
    t.insert("position", Vector({kOrbitRadius, 0, 0}));
    t.insert("velocity", Vector({0, kOrbitSpeed, 0}));
    return t;
}

std::string Reason(int err) {
    return err ? std::string(" (") + std::strerror(err) + ")" : std::string();
}

}  // namespace

// Walks the actions once, keeping the number of the coming step. On a refusal out.why is set and
// out.toml stays empty, so callers must look at why first.
ScenarioText ToScenario(const std::vector<Action>& actions, const std::string& cls) {
    ScenarioText out;
    std::optional<std::int64_t> deletion, model;
    std::optional<bool> nullState;
    toml::array vessels, creates, keys;
    int step = 1;         // the step the next event comes before
    int lastEvent = 0;    // the step the last event came before
    bool loading = true;  // before anything but the scenario's own vessels
    std::vector<std::string> loaded;
    // Deletion mode and flight model are options for a whole run, so one value must hold
    // throughout. Repeating the same value is fine; a different one records a reason, which is
    // acted on only after the loop, and a reason found later by another action replaces it.
    auto once = [&out](std::optional<std::int64_t>& kept, std::int64_t value, const char* what) {
        if (kept && *kept != value && out.why.empty()) {
            out.why = std::string("the ") + what + " changes within the run, an option of run's";
        }
        kept = value;
    };
    for (const Action& a : actions) {
        if (const std::string why = NotInScenario(a); !why.empty()) {
            out.why = why;
            return out;
        }
        switch (a.kind) {
            case K::Create:
                // For a creation, down tells one made during a step from one made while loading.
                // The continue below skips the end of the loop, so loading stays true and further
                // vessels can follow.
                if (!a.down && loading) {
                    vessels.push_back(VesselTable(a.vessel, cls));
                    loaded.push_back(a.vessel);
                    continue;
                }
                if (!a.down) {
                    out.why = Describe(a) + ": a scenario's vessels are all created as it loads";
                    return out;
                } else {
                    toml::table t;
                    t.insert("name", a.vessel);
                    t.insert("class", cls);
                    t.insert("step", step);
                    // The state is taken from the same table as a loaded vessel's, so a vessel
                    // created later starts in the same orbit.
                    toml::table state = VesselTable(a.vessel, cls);
                    toml::table s;
                    s.insert("position", *state["position"].as_array());
                    s.insert("velocity", *state["velocity"].as_array());
                    t.insert("state", std::move(s));
                    creates.push_back(std::move(t));
                    lastEvent = step;
                }
                break;
            case K::PostCreation:
                // run tells each of the scenario's vessels, once all are made.
                if (std::find(loaded.begin(), loaded.end(), a.vessel) != loaded.end()) continue;
                out.why = Describe(a) + ": run tells only the scenario's own vessels so";
                return out;
            case K::EndStep:
                continue;
            case K::Step:
                // Events seen from here on belong before the next step: after one Step action, a
                // key is written with step 2.
                ++step;
                break;
            case K::Key: {
                // The keyboard state is one option for the whole run, so the first key event
                // settles it and any later one must agree.
                const bool none = a.state == KeyState::None;
                if (nullState && *nullState != none) {
                    out.why =
                        "its key events come with a keyboard state and without, which "
                        "run gives all alike (--null-key-state)";
                    return out;
                }
                nullState = none;
                toml::table t;
                t.insert("vessel", a.vessel);
                t.insert("step", step);
                t.insert("code", a.value);
                t.insert("action", a.down ? "press" : "release");
                keys.push_back(std::move(t));
                lastEvent = step;
                break;
            }
            case K::Deletion:
                once(deletion, a.value, "deletion mode");
                continue;
            case K::Model:
                once(model, a.value, "flight model");
                continue;
            default:
                break;
        }
        // Reached only by actions that break out of the switch: a step, a key event or a creation
        // during a step. Those that continue, such as a deletion mode, do not end loading.
        loading = false;
    }
    if (!out.why.empty()) return out;
    // Events after the last step come before one more.
    const int steps = std::max({step - 1, lastEvent, 1});
    toml::table root;
    toml::table simulation;
    simulation.insert("steps", steps);
    simulation.insert("step_size", 0.1);
    root.insert("simulation", std::move(simulation));
    // An empty array is left out, so the scenario has no empty sections.
    if (!vessels.empty()) root.insert("vessel", std::move(vessels));
    if (!creates.empty()) root.insert("create", std::move(creates));
    if (!keys.empty()) root.insert("key", std::move(keys));
    // Only values that differ from deletion mode 0 and flight model 1 are spelled out as options.
    if (deletion && *deletion) out.options.insert(out.options.end(), {"--delete", "end-of-step"});
    if (model && *model != 1)
        out.options.insert(out.options.end(), {"--flight-model", std::to_string(*model)});
    if (nullState && *nullState) out.options.push_back("--null-key-state");
    std::ostringstream text;
    // Its numbers (the orbit, the step) read back the same in few digits;
    // the run's reading of the file is what the validator flies again.
    text << toml::toml_formatter(root, toml::toml_formatter::default_flags |
                                           toml::format_flags::relaxed_float_precision)
         << "\n";
    out.toml = text.str();
    return out;
}

// Settings come first, so that they are in force before the first vessel is created. An option
// that takes a value is ignored if it stands last with none after it.
std::vector<Action> AsFlown(const Scenario& sc, const std::vector<std::string>& options) {
    std::vector<Action> flown;
    bool nullState = false;
    for (std::size_t i = 0; i < options.size(); ++i) {
        if (options[i] == "--delete" && i + 1 < options.size()) {
            Action a;
            a.kind = K::Deletion;
            a.value = options[++i] == "end-of-step" ? 1 : 0;
            flown.push_back(a);
        } else if (options[i] == "--flight-model" && i + 1 < options.size()) {
            Action a;
            a.kind = K::Model;
            a.value = std::atoll(options[++i].c_str());
            flown.push_back(a);
        } else if (options[i] == "--null-key-state") {
            nullState = true;
        }
    }
    // down means a creation during a step for Create, and a press for Key.
    auto make = [](K kind, const std::string& vessel, bool down = false) {
        Action a;
        a.kind = kind;
        a.vessel = vessel;
        a.down = down;
        return a;
    };
    for (const ScenarioVessel& v : sc.vessels) flown.push_back(make(K::Create, v.name));
    for (const ScenarioVessel& v : sc.vessels) flown.push_back(make(K::PostCreation, v.name));
    flown.push_back(make(K::EndStep, ""));
    // Groups events by step and keeps their order within each step. The pointers refer into sc,
    // which outlives these maps. Events with a step outside 1 to sc.steps are not flown.
    std::map<int, std::vector<const CreateEvent*>> creates;
    std::map<int, std::vector<const KeyEvent*>> keys;
    for (const CreateEvent& c : sc.creates) creates[c.step].push_back(&c);
    for (const KeyEvent& k : sc.keys) keys[k.step].push_back(&k);
    for (int step = 1; step <= sc.steps; ++step) {
        // Creations go before key events, so a key can reach a vessel created at the same step.
        for (const CreateEvent* c : creates[step]) {
            flown.push_back(make(K::Create, c->vessel.name, true));
        }
        for (const KeyEvent* k : keys[step]) {
            Action a = make(K::Key, k->vessel, k->down);
            a.value = k->code;
            a.state = nullState ? KeyState::None : KeyState::Run;
            flown.push_back(a);
        }
        flown.push_back(make(K::Step, ""));
    }
    return flown;
}

// Exactly one half of the answer is filled: a rule with an empty reason, or no rule and the
// reason.
InTrace TraceOf(CheckId check, bool hung) {
    switch (check) {
        case CheckId::Destroyed:
            return {Rule::Destroyed, {}};
        case CheckId::AfterDelete:
            return {Rule::AfterDelete, {}};
        case CheckId::Objects:
            return {Rule::Objects, {}};
        case CheckId::Finite:
            return {Rule::Finite, {}};
        case CheckId::Lift:
            return {Rule::Lift, {}};
        case CheckId::Exceptions:
            return {Rule::Clean, {}};
        case CheckId::Crash:
            if (hung) return {std::nullopt, "a hang: its trace stops as any killed run's does"};
            // A run that crashed stops writing before its end marker, which is what the Complete
            // rule looks for.
            return {Rule::Complete, {}};
        case CheckId::Memory:
            return {std::nullopt, "the module's own memory is not in the journal"};
        case CheckId::Processes:
            return {std::nullopt, "a process the module started is not in the journal"};
        case CheckId::Reports:
            return {std::nullopt, "the validator's report is not in the journal"};
        default:
            return {std::nullopt, "it is not a check of a run of actions"};
    }
}

PendingFile::PendingFile(std::string path, std::string option, const std::string& text)
    : path_(std::move(path)), option_(std::move(option)) {
    // The temporary file sits in the same directory as path, so the later rename stays within one
    // file system and replaces the target in one step. mkstemp fills in the X characters in place,
    // so name then holds the real file name.
    std::string name = path_ + ".XXXXXX";
    errno = 0;
    const int fd = mkstemp(name.data());
    if (fd < 0) {
        throw InputError(option_ + " " + path_ + ": cannot write the file" + Reason(errno));
    }
    temp_ = name;
    std::size_t done = 0;
    int err = 0;
    while (done < text.size()) {
        const ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        // A write that returns 0 counts as a failure too, since trying again might never end.
        if (n <= 0) {
            err = errno;
            break;
        }
        done += static_cast<std::size_t>(n);
    }
    // close can report a write error that was held back until then. An earlier error is kept, as
    // it is nearer the cause.
    if (close(fd) != 0 && err == 0) err = errno;
    if (done < text.size() || err != 0) {
        // A constructor that throws gets no destructor call, so the temporary file must be removed
        // here.
        unlink(temp_.c_str());
        temp_.clear();
        throw InputError(option_ + " " + path_ + ": cannot write the file" + Reason(err) +
                         "; the scenario (" + std::to_string(text.size()) + " bytes) is lost");
    }
}

PendingFile::~PendingFile() {
    if (!temp_.empty()) unlink(temp_.c_str());
}

// After success temp_ is empty and the destructor removes nothing. After a failed rename it is
// still set, so the destructor deletes the temporary file and the target stays as it was.
void PendingFile::Keep() {
    if (std::rename(temp_.c_str(), path_.c_str()) != 0) {
        // Saved at once, because building the message may change errno.
        const int err = errno;
        throw InputError(option_ + " " + path_ + ": cannot write the file" + Reason(err));
    }
    temp_.clear();
}

}  // namespace vtool::validate
