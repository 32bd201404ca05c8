// The parts of a validation: what runs in each of their child processes, and
// the checks each applies. ValidateModule walks the table; a check that did
// not run names the parts that apply it.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "actions.h"
#include "child.h"
#include "evidence.h"
#include "options.h"

namespace vhost {
struct Module;
}

namespace vtool::validate {

struct Part;

// One child of a part: what names it in failures, its seed, for the
// allocation failures which of the module's allocations fail, and what its
// report must hold (the checks of its part, which ValidateModule adds).
struct Job {
    Job() = default;
    Job(std::string name, std::uint64_t from) : what(std::move(name)), seed(from) {}

    std::string what;  // "random run, seed 7"
    std::uint64_t seed = 0;
    long failAt = -1;  // -1: none
    bool failAfter = false;
    // A grandchild forked at each of the module's allocations numbered below
    // this, carrying on with that allocation failing.
    long forkBelow = 0;
    Expect expect{};
    // The actions to run, in place of those drawn from the seed (the
    // systematic pass, a run replayed); null: drawn.
    std::shared_ptr<const std::vector<Action>> actions;
    // Reports each action as it begins it (Child::acted).
    bool record = false;
    // Flies as `run` flies a scenario: the flight on, every vessel in orbit.
    bool flying = false;
    const Part* part = nullptr;  // its part, which ValidateModule sets
    // Of the systematic pass: what its figures count ("keys", "callbacks",
    // "steps", "deletions", "lift"); empty: none.
    std::string covers;
};

// One module's validation as the parts see it, and what they add up.
struct Plan {
    std::string path;
    std::uint64_t seed = 0;
    const Options& options;
    long allocations = 0;  // the module's, in the first random run
    long injected = 0;     // allocation failures made
    long callbacks = 0;    // callbacks driven in the random runs
    // The first random run, which the allocation failures repeat: the checks
    // it failed with no allocation failing.
    std::vector<CheckId> plainFailed;
};

struct Part {
    const char* name;
    std::initializer_list<CheckId> checks;  // every check it applies
    // Its children for this validation; none is said with `none`.
    std::vector<Job> (*jobs)(const Plan& plan);
    const char* none = "";
    // What runs in one child: its run, which gathers the evidence its checks
    // are judged on, and the figures and facts it reports.
    void (*body)(const Plan& plan, const Job& job, Evidence& evidence, Report& report);
    // What the plan takes of one child once it has ended, and of the part
    // once all have; either may be null. The checks the parent applies are
    // judged apart (kChecks).
    void (*after)(const Child& child, const Job& job, Plan& plan) = nullptr;
    void (*end)(Plan& plan, Results& results) = nullptr;
    // Its children run lists of actions (actions.h), which a failing one is
    // shrunk over.
    bool ofActions = false;
};

extern const Part kParts[5];

// The parts that apply a check, for a check that did not run.
std::string How(CheckId id);

// The bodies of the parts, each in a child.
//
// Loads, uses and unloads the module options.loadCycles times, the host's
// answers drawn from the seed.
void LoadCycles(const std::string& path, std::uint64_t seed, const Options& options,
                Evidence& evidence, Report& report);

// Creates options.vessels vessels of the module's class, then destroys them
// in another order.
void ManyVessels(const std::string& path, std::uint64_t seed, const Options& options,
                 Evidence& evidence, Report& report);

// One run of host actions: the job's own (the systematic pass, a run
// replayed), or a seeded random run of options.actions actions drawn one by
// one. With failAt >= 0 the module's allocation of that number fails (and
// every later one too with failAfter). With forkBelow > 0, at each of the
// module's allocations numbered below it a grandchild carries on with that
// allocation failing (ForkHere) while the run goes on. Reports the module's
// allocations as figure "allocations", each action as it begins where the
// job records, and where each check first failed ("at.<key>").
void RunActions(const std::string& path, const Job& job, const Options& options, Evidence& evidence,
                Report& report);

// The class the module serves: as a class configuration binds it, or named as
// the module.
std::string ClassOf(const vhost::Module& module, const Options& options);

}  // namespace vtool::validate
