// The smallest failing run as a scenario that `vessel-host run` flies: its
// creations as vessels in orbit, its key events and its steps, with the
// options of `run` it needs; what `check` can find in the trace of it; and
// the file written whole or not at all.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "actions.h"
#include "checks.h"
#include "rules.h"

namespace vtool {
struct Scenario;
}

namespace vtool::validate {

// Where the scenario's vessels fly: a circular orbit 400 km up, above the
// air, where the flight model asks no lift.
inline constexpr double kOrbitRadius = 6771000.0, kOrbitSpeed = 7672.6;

struct ScenarioText {
    std::string why;                   // why a scenario cannot hold the run; empty: it can
    std::string toml;                  // the scenario
    std::vector<std::string> options;  // those of run it needs ("--delete", "end-of-step")
};

// The run as a scenario of vessels of class `cls`: its creations before the
// first step as the scenario's vessels (which run creates as a scenario
// loads, then tells each that creation is over), the later ones and the key
// events at the step they come before, and at least one step.
ScenarioText ToScenario(const std::vector<Action>& actions, const std::string& cls);

// What `run` does with a scenario and its options, as actions, in its order:
// the vessels created as a scenario loads, then each told that creation is
// over, the deletions left for the end of the step, then step after step its
// creations, its key events and the step.
std::vector<Action> AsFlown(const Scenario& scenario, const std::vector<std::string>& options);

// The journal rule `check` fails in the trace of a run that fails the check
// (`hung`: by not answering), or why the journal cannot show that.
struct InTrace {
    std::optional<Rule> rule;
    std::string why;
};
InTrace TraceOf(CheckId check, bool hung);

// A file written whole or not at all: made beside `path` under a name of its
// own, and put in its place only by Keep; until then, and if the program
// ends first, a file of that name stays as it was.
class PendingFile {
  public:
    // Writes `text`, flushed and checked; throws InputError naming `option`.
    PendingFile(std::string path, std::string option, const std::string& text);
    ~PendingFile();
    PendingFile(const PendingFile&) = delete;
    PendingFile& operator=(const PendingFile&) = delete;
    const std::string& written() const { return temp_; }
    // Puts it in the place of `path`; throws InputError.
    void Keep();

  private:
    std::string path_, option_, temp_;
};

}  // namespace vtool::validate
