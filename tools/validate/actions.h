// The host actions of the validator's runs, as data: what a child is told to
// do (the systematic pass, a run replayed), what a random run records of what
// it did, what a failing run is shrunk over, and what a scenario is written
// from. A child's report carries them as lines of their own.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vtool::validate {

// The keyboard state handed with a key event.
enum class KeyState : char {
    None,   // a null pointer
    Run,    // as a run hands it: the byte of a pressed key's code set, every other 0
    Drawn,  // drawn from the action's seed
};

struct Action {
    enum class Kind : char {
        Create = 'c',        // a vessel of the module's class named `vessel`; `down`: with
                             // clbkPostCreation, else as a scenario loads it (`seed`: its
                             // status drawn from it; 0: in orbit)
        PostCreation = 'p',  // the host's clbkPostCreation of `vessel`
        Drive = 'd',         // callback `slot` of `vessel`, its arguments drawn from `seed`,
                             // or its boundary case `boundary` (>= 0)
        Step = 's',          // one step of every vessel
        EndStep = 'e',       // the deletions left for the end of the step, now
        Key = 'k',           // key `value` to `vessel`, pressed (`down`) or released
        Lift = 'l',          // `vessel`'s lift function at `angle`
        Delete = 'x',        // the host deletes `vessel`
        Deletion = 'm',      // from here on, deletions at the end of the step (`value` 1) or
                             // during the call (0)
        Model = 'f',         // from here on, the host's flight model is `value`
        Version = 'v',       // the module's version asked again
        Answers = 'a',       // the host's answers drawn anew from `seed`
        Failing = 'z',       // which creations fail, drawn anew from `seed`
        Named = 'n',         // a vessel named as a class, drawn from `seed`
    };
    Kind kind = Kind::Step;
    std::string vessel;
    int slot = -1;
    std::uint64_t seed = 0;
    int boundary = -1;
    std::int64_t value = 0;
    bool down = false;
    KeyState state = KeyState::None;
    double angle = 0;
};

// One line of text for an action, exact (names in hex, the angle to the
// bit), and back; nullopt for a line that is no action.
std::string Encode(const Action& action);
std::optional<Action> Decode(std::string_view line);

// Whether a scenario can hold the action, as `run` flies it: a creation of
// the module's class, a key event with no keyboard state or the one a run
// hands, a step, the deletion mode (--delete) and the flight model
// (--flight-model). Otherwise why not ("the host deletes v0: a scenario
// cannot ask for that").
std::string NotInScenario(const Action& action);

// The action in words, without what only the run knows (the drawn values).
std::string Describe(const Action& action);

}  // namespace vtool::validate
