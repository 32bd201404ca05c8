// The validator's checks, each run inside a child process. A check writes its
// results as lines to a file descriptor that the parent reads:
//   C <check> <0|1> <detail>     one check applied, failed (0) or passed (1)
//   S <check> <reason>           a check that could not run, and why
//   I <key> <text>               a fact for the person reading ("loaded")
//   N <figure> <value>           a figure to add up
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "options.h"
#include "rules.h"

namespace vtool::validate {

// Every check of the validator. Each has one entry in kChecks, in this order;
// the parent prints every entry for every module: passed, failed or skipped.
enum class CheckId {
    Load,
    Unload,
    Fresh,
    Version,
    Growth,
    Many,
    Slots,
    AllocFail,
    Destroyed,
    AfterDelete,
    Objects,
    Finite,
    Memory,
    Exceptions,
    Crash,
    Processes,
};

struct CheckInfo {
    CheckId id;
    const char* key;    // in the child's report lines
    const char* title;  // printed with pass, FAIL or skip
    const char* how;    // the part of the validation that applies it
};

inline constexpr CheckInfo kChecks[] = {
    {CheckId::Load, "load", "loads, with the exports ovcInit, ovcExit and GetModuleVersion",
     "every part"},
    {CheckId::Unload, "unload", "unloads: the library leaves the process each time",
     "load cycles, and the end of every run"},
    {CheckId::Fresh, "fresh",
     "each load starts afresh: the entry glue runs, the version is asked anew", "load cycles"},
    {CheckId::Version, "version",
     "version kept once non-zero, asked again while Date2Int answers 0", "load cycles"},
    {CheckId::Growth, "growth", "heap in use steady over the load and unload cycles",
     "the second half of the load cycles, at least 100 of them"},
    {CheckId::Many, "many", "many vessels of its class at once, destroyed in another order",
     "many vessels"},
    {CheckId::Slots, "slots", "every one of the 28 callbacks driven", "random runs"},
    {CheckId::AllocFail, "allocfail",
     "each allocation of the module made to fail in turn, and all at once",
     "the first random run again, with allocations failing"},
    {CheckId::Destroyed, "destroyed", TitleOf(Rule::Destroyed), "the journal of every run"},
    {CheckId::AfterDelete, "afterdelete", TitleOf(Rule::AfterDelete), "the journal of every run"},
    {CheckId::Objects, "objects", TitleOf(Rule::Objects), "load cycles and every run"},
    {CheckId::Finite, "finite", TitleOf(Rule::Finite), "the journal of every run"},
    {CheckId::Memory, "memory", "every allocation of the module freed, and by the module",
     "load cycles and every run"},
    {CheckId::Exceptions, "exceptions", "no exception leaves the module", "every child process"},
    {CheckId::Crash, "crash", "no crash and no hang", "every child process"},
    {CheckId::Processes, "processes", "leaves no process behind", "every child process"},
};

inline constexpr std::size_t kCheckCount = sizeof kChecks / sizeof kChecks[0];

constexpr bool ChecksInOrder() {
    for (std::size_t i = 0; i < kCheckCount; ++i) {
        if (static_cast<std::size_t>(kChecks[i].id) != i) return false;
    }
    return kCheckCount == static_cast<std::size_t>(CheckId::Processes) + 1;
}
static_assert(ChecksInOrder(), "kChecks holds every CheckId once, in order");

constexpr const CheckInfo& Info(CheckId id) {
    return kChecks[static_cast<std::size_t>(id)];
}

// The check that applies a journal rule.
constexpr CheckId CheckOf(Rule rule) {
    switch (rule) {
        case Rule::Destroyed:
            return CheckId::Destroyed;
        case Rule::AfterDelete:
            return CheckId::AfterDelete;
        case Rule::Objects:
            return CheckId::Objects;
        case Rule::Finite:
        case Rule::Complete:
            break;
    }
    return CheckId::Finite;
}

class Report {
  public:
    explicit Report(int fd) : fd_(fd) {}
    void Check(CheckId id, bool ok, const std::string& detail = {});
    void Skip(CheckId id, const std::string& reason);
    void Fact(const std::string& key, const std::string& text);
    void Figure(const std::string& id, long value);

  private:
    int fd_;
};

// Loads, uses and unloads the module options.loadCycles times, the host's
// answers drawn from the seed.
void LoadCycles(const std::string& path, std::uint64_t seed, const Options& options,
                Report& report);

// Creates options.vessels vessels of the module's class, then destroys them
// in another order.
void ManyVessels(const std::string& path, std::uint64_t seed, const Options& options,
                 Report& report);

// One seeded random run of host actions and callbacks. With failAt >= 0 the
// module's allocation of that number fails (and every later one too with
// failAfter). Reports the module's allocations as figure "allocations".
void RandomRun(const std::string& path, std::uint64_t seed, long failAt, bool failAfter,
               const Options& options, Report& report);

}  // namespace vtool::validate
