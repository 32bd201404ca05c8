/*
 * Builds the table of child processes a validation runs: the checks each kind of run answers for,
 * its jobs, the body a child executes and what the result adds to the plan. The plan is the state
 * the entries share. The first random run leaves its allocation count and failed checks there, and
 * the allocation failures are sized from that count, so their jobs must be asked for after that
 * run's hook has been called. How reads the table back to name the parts behind a check.
 */
#include "parts.h"

#include <algorithm>

#include "callbacks.h"
#include "systematic.h"

namespace vtool::validate {

namespace {

// A figure the child did not report counts as 0. Judge copies figures only from a report it
// trusts, so an untrusted first random run yields 0 allocations and no job that fails them in
// turn.
long FigureOf(const Child& child, const char* figure) {
    const auto it = child.figures.find(figure);
    return it == child.figures.end() ? 0 : it->second;
}

using C = CheckId;

}  // namespace

const Part kParts[5] = {
    {.name = "load cycles",
     .checks = {C::Load, C::Unload, C::Fresh, C::Version, C::Growth, C::Objects, C::Memory,
                C::Exceptions, C::Crash, C::Processes, C::Reports},
     .jobs =
         [](const Plan& p) {
             // No cycle checks nothing: its checks are skipped, not passed.
             if (p.options.loadCycles == 0) return std::vector<Job>{};
             Job job{"load cycles, seed " + std::to_string(p.seed), p.seed};
             job.expect.loadCycles = p.options.loadCycles;
             job.expect.failures = 0;
             return std::vector<Job>{job};
         },
     .none = "--load-cycles 0",
     .body = [](const Plan& p, const Job& j, Evidence& e,
                Report& r) { LoadCycles(p.path, j.seed, p.options, e, r); }},
    {.name = "many vessels",
     .checks = {C::Load, C::Unload, C::Many, C::Destroyed, C::AfterDelete, C::Objects, C::Finite,
                C::Lift, C::Memory, C::Exceptions, C::Crash, C::Processes, C::Reports},
     .jobs =
         [](const Plan& p) {
             Job job{"many vessels, seed " + std::to_string(p.seed), p.seed};
             job.expect.failures = 0;
             return std::vector<Job>{job};
         },
     .body = [](const Plan& p, const Job& j, Evidence& e,
                Report& r) { ManyVessels(p.path, j.seed, p.options, e, r); }},
    {.name = "systematic pass",
     .checks = {C::Load, C::Unload, C::Destroyed, C::AfterDelete, C::Objects, C::Finite, C::Lift,
                C::Memory, C::Exceptions, C::Crash, C::Processes, C::Reports},
     .jobs = SystematicJobs,
     .body = [](const Plan& p, const Job& j, Evidence& e,
                Report& r) { RunActions(p.path, j, p.options, e, r); },
     .ofActions = true},
    {.name = "random runs",
     .checks = {C::Load, C::Unload, C::Slots, C::Destroyed, C::AfterDelete, C::Objects, C::Finite,
                C::Lift, C::Memory, C::Exceptions, C::Crash, C::Processes, C::Reports},
     .jobs =
         [](const Plan& p) {
             std::vector<Job> jobs;
             for (int i = 0; i < p.options.runs; ++i) {
                 // Each run is named by its own seed: with seed 7 and 3 runs they are 7, 8 and 9.
                 const std::uint64_t seed = p.seed + static_cast<std::uint64_t>(i);
                 Job job{"random run, seed " + std::to_string(seed), seed};
                 job.expect.actions = p.options.actions;
                 job.expect.failures = 0;
                 jobs.push_back(job);
             }
             return jobs;
         },
     .none = "--runs 0",
     .body = [](const Plan& p, const Job& j, Evidence& e,
                Report& r) { RunActions(p.path, j, p.options, e, r); },
     .after =
         [](const Child& c, const Job& j, Plan& p) {
             // Only the run with i = 0 has the plan's own seed, and it is the one the allocation
             // failures repeat.
             if (j.seed != p.seed) return;
             p.allocations = FigureOf(c, "allocations");
             p.plainFailed = c.failedChecks;
         },
     .end =
         [](Plan& p, Results& results) {
             for (int slot = 0; slot < vhost::kCallbackSlots; ++slot) {
                 p.callbacks += results.figures["slot" + std::to_string(slot)];
             }
         },
     .ofActions = true},
    // The first random run again, a grandchild forked at each of its module
    // allocations to carry on with that one failing; then the run with all
    // of them failing.
    {.name = "allocation failures",
     .checks = {C::Load, C::Unload, C::AllocFail, C::Destroyed, C::AfterDelete, C::Objects,
                C::Finite, C::Lift, C::Memory, C::Exceptions, C::Crash, C::Processes, C::Reports},
     .jobs =
         [](const Plan& p) {
             std::vector<Job> jobs;
             if (p.options.runs == 0) return jobs;
             // 80 allocations under a limit of 500 give 80 grandchildren, 1200 give 500. With 0,
             // only the run with every allocation failing is left.
             const long failing = std::min<long>(p.allocations, p.options.maxAllocFailures);
             const std::string s = "random run, seed " + std::to_string(p.seed);
             if (failing > 0) {
                 Job each{
                     s + ", its first " + std::to_string(failing) + " allocations failing in turn",
                     p.seed};
                 each.forkBelow = failing;
                 each.expect.actions = p.options.actions;
                 // The run that forks fails no allocation itself; Judge asks for exactly one in
                 // each grandchild.
                 each.expect.failures = 0;
                 // A prefix only: Judge adds the number and the ending, as in "random run, seed 7,
                 // allocation 3 failing".
                 each.expect.forks = s + ", allocation ";
                 jobs.push_back(each);
             }
             Job all(s + ", every allocation failing", p.seed);
             // Failing from number 0 onwards takes in every allocation. How many the run will
             // attempt is not known beforehand, so no count of failures is demanded here.
             all.failAt = 0;
             all.failAfter = true;
             all.expect.actions = p.options.actions;
             jobs.push_back(all);
             return jobs;
         },
     .none = "--runs 0",
     .body = [](const Plan& p, const Job& j, Evidence& e,
                Report& r) { RunActions(p.path, j, p.options, e, r); },
     .after =
         [](const Child& c, const Job& j, Plan& p) {
             if (j.forkBelow == 0) {
                 p.injected += FigureOf(c, "allocfailed");
                 return;
             }
             // The failures injected by the grandchildren, one each, in turn.
             long next = 0;
             // Judge lists the forks by rising number, so the first gap ends the count, as in
             // AllocFail: of 0, 1 and 3 only 0 and 1 are added.
             for (const Child& f : c.forks) {
                 if (f.index != next) break;
                 ++next;
                 p.injected += FigureOf(f, "allocfailed");
             }
         },
     .ofActions = true},
};

// Joins the names in table order: Destroyed gives "many vessels, systematic pass, random runs,
// allocation failures". A check in no part's list gives an empty string.
std::string How(CheckId id) {
    std::string how;
    for (const Part& part : kParts) {
        if (std::find(part.checks.begin(), part.checks.end(), id) == part.checks.end()) continue;
        how += std::string(how.empty() ? "" : ", ") + part.name;
    }
    return how;
}

}  // namespace vtool::validate
