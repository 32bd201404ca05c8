#include "parts.h"

#include <algorithm>

#include "callbacks.h"

namespace vtool::validate {

namespace {

long FigureOf(const Child& child, const char* figure) {
    const auto it = child.figures.find(figure);
    return it == child.figures.end() ? 0 : it->second;
}

using C = CheckId;

}  // namespace

const Part kParts[4] = {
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
     .body = [](const Plan& p, const Job& j,
                Report& r) { LoadCycles(p.path, j.seed, p.options, r); }},
    {.name = "many vessels",
     .checks = {C::Load, C::Unload, C::Many, C::Destroyed, C::AfterDelete, C::Objects, C::Finite,
                C::Memory, C::Exceptions, C::Crash, C::Processes, C::Reports},
     .jobs =
         [](const Plan& p) {
             Job job{"many vessels, seed " + std::to_string(p.seed), p.seed};
             job.expect.failures = 0;
             return std::vector<Job>{job};
         },
     .body = [](const Plan& p, const Job& j,
                Report& r) { ManyVessels(p.path, j.seed, p.options, r); }},
    {.name = "random runs",
     .checks = {C::Load, C::Unload, C::Slots, C::Destroyed, C::AfterDelete, C::Objects, C::Finite,
                C::Memory, C::Exceptions, C::Crash, C::Processes, C::Reports},
     .jobs =
         [](const Plan& p) {
             std::vector<Job> jobs;
             for (int i = 0; i < p.options.runs; ++i) {
                 const std::uint64_t seed = p.seed + static_cast<std::uint64_t>(i);
                 Job job{"random run, seed " + std::to_string(seed), seed};
                 job.expect.actions = p.options.actions;
                 job.expect.failures = 0;
                 jobs.push_back(job);
             }
             return jobs;
         },
     .none = "--runs 0",
     .body = [](const Plan& p, const Job& j, Report& r) { RandomRun(p.path, j, p.options, r); },
     .after =
         [](const Child& c, const Job& j, Plan& p, Results&) {
             if (j.seed == p.seed) p.allocations = FigureOf(c, "allocations");
         },
     // Every slot driven in some run.
     .end =
         [](Plan& p, Results& results) {
             std::string never;
             for (int slot = 0; slot < vhost::kCallbackSlots; ++slot) {
                 const long n = results.figures["slot" + std::to_string(slot)];
                 p.callbacks += n;
                 if (n == 0) {
                     never += std::string(never.empty() ? "never driven: " : ", ") +
                              vhost::kCallbackNames[slot];
                 }
             }
             results.Add(C::Slots, never.empty(), never);
         }},
    // The first random run again, a grandchild forked at each of its module
    // allocations to carry on with that one failing; then the run with all
    // of them failing.
    {.name = "allocation failures",
     .checks = {C::Load, C::Unload, C::AllocFail, C::Destroyed, C::AfterDelete, C::Objects,
                C::Finite, C::Memory, C::Exceptions, C::Crash, C::Processes, C::Reports},
     .jobs =
         [](const Plan& p) {
             std::vector<Job> jobs;
             if (p.options.runs == 0) return jobs;
             const long failing = std::min<long>(p.allocations, p.options.maxAllocFailures);
             const std::string s = "random run, seed " + std::to_string(p.seed);
             if (failing > 0) {
                 Job each{
                     s + ", its first " + std::to_string(failing) + " allocations failing in turn",
                     p.seed};
                 each.forkBelow = failing;
                 each.expect.actions = p.options.actions;
                 each.expect.failures = 0;
                 each.expect.forks = s + ", allocation ";
                 jobs.push_back(each);
             }
             Job all{s + ", every allocation failing", p.seed, 0, true};
             all.expect.actions = p.options.actions;
             jobs.push_back(all);
             return jobs;
         },
     .none = "--runs 0",
     .body = [](const Plan& p, const Job& j, Report& r) { RandomRun(p.path, j, p.options, r); },
     .after =
         [](const Child& c, const Job& j, Plan& p, Results& results) {
             if (j.forkBelow == 0) {
                 p.injected += FigureOf(c, "allocfailed");
                 results.Add(C::AllocFail, c.failed == 0, j.what);
                 return;
             }
             // One grandchild for each allocation, each its own verdict; the
             // allocations the run did not reach were never made to fail.
             long next = 0;
             for (const Child& f : c.forks) {
                 if (f.index != next) break;
                 ++next;
                 p.injected += FigureOf(f, "allocfailed");
                 results.Add(C::AllocFail, f.failed == 0, f.what);
             }
             if (next < j.forkBelow) {
                 results.Add(C::AllocFail, false,
                             j.what + ": allocations " + std::to_string(next) + " to " +
                                 std::to_string(j.forkBelow - 1) +
                                 " never made to fail: the run ended before them");
             }
         }},
};

std::string How(CheckId id) {
    std::string how;
    for (const Part& part : kParts) {
        if (std::find(part.checks.begin(), part.checks.end(), id) == part.checks.end()) continue;
        how += std::string(how.empty() ? "" : ", ") + part.name;
    }
    return how;
}

}  // namespace vtool::validate
