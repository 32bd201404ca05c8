// The smallest failing run: a run of actions that failed a check, shrunk to
// the fewest of its actions that still fail that check, each try in a child
// of its own, within a bound of tries and of time.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "actions.h"
#include "evidence.h"
#include "parts.h"

namespace vtool::validate {

// At most this many tries, and no new one after this many seconds.
inline constexpr long kShrinkTries = 150;
inline constexpr double kShrinkSeconds = 5;

// A run of actions that failed: its job as it ran, the check it failed of
// its own (the first in the registry's order), and the action during which
// that check first failed, where its report said (-1: not known).
struct Failing {
    Job job;
    CheckId check{};
    long at = -1;
    bool hung = false;  // it failed by not answering
};

// The action during which a child's check first failed, as its report said
// ("at.<key>"), or for a child that ended without a report, the last it said
// it began; -1: not known.
long FailedAt(const Child& child, CheckId id);

struct Smallest {
    std::string why;  // why it was not shrunk; empty: it was
    std::vector<Action> actions;
    std::vector<std::string> said;  // each action as the last try of it did it
    long from = 0;                  // the actions of the run it was shrunk from
    long tries = 0;                 // the children run
    double seconds = 0;
    bool bounded = false;  // the bound stopped it: it may shrink further
};

// Runs a job in a child, given at most `timeout` seconds, and tells what
// became of it.
using RunJob = std::function<Child(const Job&, int timeout)>;

// Shrinks the failing run: its actions (the job's own, or those a run of it
// records), cut to the action where the check first failed, then to those a
// scenario can hold where those alone still fail, then one part after
// another left out while the rest still fails. The last try records each
// action as it did it.
Smallest Shrink(const Failing& failing, const RunJob& run);

// Whether a child failed a check, of its own or as a consequence.
bool FailedCheck(const Child& child, CheckId id);

}  // namespace vtool::validate
