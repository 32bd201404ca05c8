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
    {"load cycles",
     {C::Load, C::Unload, C::Fresh, C::Version, C::Growth, C::Objects, C::Memory, C::Exceptions,
      C::Crash, C::Processes},
     [](const Plan& p) {
         return std::vector<Job>{{"load cycles, seed " + std::to_string(p.seed), p.seed}};
     },
     "",
     [](const Plan& p, const Job& j, Report& r) { LoadCycles(p.path, j.seed, p.options, r); },
     nullptr,
     nullptr},
    {"many vessels",
     {C::Load, C::Unload, C::Many, C::Destroyed, C::AfterDelete, C::Objects, C::Finite, C::Memory,
      C::Exceptions, C::Crash, C::Processes},
     [](const Plan& p) {
         return std::vector<Job>{{"many vessels, seed " + std::to_string(p.seed), p.seed}};
     },
     "",
     [](const Plan& p, const Job& j, Report& r) { ManyVessels(p.path, j.seed, p.options, r); },
     nullptr,
     nullptr},
    {"random runs",
     {C::Load, C::Unload, C::Slots, C::Destroyed, C::AfterDelete, C::Objects, C::Finite, C::Memory,
      C::Exceptions, C::Crash, C::Processes},
     [](const Plan& p) {
         std::vector<Job> jobs;
         for (int i = 0; i < p.options.runs; ++i) {
             const std::uint64_t seed = p.seed + static_cast<std::uint64_t>(i);
             jobs.push_back({"random run, seed " + std::to_string(seed), seed});
         }
         return jobs;
     },
     "--runs 0",
     [](const Plan& p, const Job& j, Report& r) {
         RandomRun(p.path, j.seed, -1, false, p.options, r);
     },
     [](const Child& c, const Job& j, Plan& p, Results&) {
         if (j.seed == p.seed) p.allocations = FigureOf(c, "allocations");
     },
     // Every slot driven in some run.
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
    // The first random run again, with each of its module allocations failing
    // in turn, then with all of them failing.
    {"allocation failures",
     {C::Load, C::Unload, C::AllocFail, C::Destroyed, C::AfterDelete, C::Objects, C::Finite,
      C::Memory, C::Exceptions, C::Crash, C::Processes},
     [](const Plan& p) {
         std::vector<Job> jobs;
         if (p.options.runs == 0) return jobs;
         const long failing = std::min<long>(p.allocations, p.options.maxAllocFailures);
         const std::string s = "random run, seed " + std::to_string(p.seed);
         for (long k = 0; k <= failing; ++k) {
             const bool all = k == failing;
             jobs.push_back({s + (all ? ", every allocation failing"
                                      : ", allocation " + std::to_string(k) + " failing"),
                             p.seed, all ? 0 : k, all});
         }
         return jobs;
     },
     "--runs 0",
     [](const Plan& p, const Job& j, Report& r) {
         RandomRun(p.path, j.seed, j.failAt, j.failAfter, p.options, r);
     },
     [](const Child& c, const Job& j, Plan& p, Results& results) {
         p.injected += FigureOf(c, "allocfailed");
         results.Add(C::AllocFail, c.failed == 0, j.what);
     },
     nullptr},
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
