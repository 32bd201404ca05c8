// The validator's checks: one registry, in the order of CheckId, that the
// children's reports name by key and the parent prints by title, each with
// a hint of what to change when it fails.
#pragma once

#include <cstddef>

#include "rules.h"

namespace vtool::validate {

// Every check of the validator. Each has one entry in kChecks, in this order;
// the parent prints every entry for every module: passed, failed or skipped.
// The checks of the host's contract come first, then those of this project's
// own module conventions.
enum class CheckId {
    Load,
    Unload,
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
    Reports,
    Fresh,
    Version,
};

// What a check holds a module to: the host's contract, or a convention of
// this project's modules (what its entry glue does), which a module of one's
// own may follow or not.
enum class Kind { Contract, Convention };

// Who applies a check: the child that ran the module, or the parent, from
// what it saw of its children from outside and what they reported.
enum class By { Child, Parent };

struct CheckInfo {
    CheckId id;
    const char* key;    // in the child's report lines
    const char* title;  // printed with pass, FAIL or skip
    const char* hint;   // what to change when it fails
    Kind kind = Kind::Contract;
    By by = By::Child;
};

inline constexpr CheckInfo kChecks[] = {
    {CheckId::Load, "load", "loads, with the exports ovcInit, ovcExit and GetModuleVersion",
     "build a shared library that exports the three with C linkage and loads on its own"},
    {CheckId::Unload, "unload", "unloads: the library leaves the process each time",
     "leave nothing that holds the library: no thread, atexit handler or RTLD_NODELETE"},
    {CheckId::Growth, "growth", "heap in use steady over the load and unload cycles",
     "free at unload what the library allocates at load"},
    {CheckId::Many, "many", "many vessels of its class at once, destroyed in another order",
     "keep each vessel's state in its own object and free that object in ovcExit"},
    {CheckId::Slots, "slots", "every one of the 28 callbacks driven",
     "drive more: raise --runs or --actions", Kind::Contract, By::Parent},
    {CheckId::AllocFail, "allocfail",
     "each allocation of the module made to fail in turn, and all at once",
     "handle a failed allocation: new (std::nothrow) checked, or std::bad_alloc caught",
     Kind::Contract, By::Parent},
    {CheckId::Destroyed, "destroyed", TitleOf(Rule::Destroyed),
     "forget a vessel's handle once it is deleted, or look it up anew"},
    {CheckId::AfterDelete, "afterdelete", TitleOf(Rule::AfterDelete),
     "return from the callback once it has asked for its own vessel's deletion"},
    {CheckId::Objects, "objects", TitleOf(Rule::Objects),
     "delete in ovcExit the object that ovcInit returned, with all it allocated"},
    {CheckId::Finite, "finite", TitleOf(Rule::Finite),
     "check values before handing them over; keep a lift function finite for finite angles"},
    {CheckId::Memory, "memory", "every allocation of the module freed, and by the module",
     "free what the module allocates, in the module, with the matching delete"},
    {CheckId::Exceptions, "exceptions", "no exception leaves the module",
     "catch exceptions inside each callback and ovcInit: none may reach the host"},
    {CheckId::Crash, "crash", "no crash and no hang",
     "replay the run with the seed printed, in a debugger or a sanitizer build", Kind::Contract,
     By::Parent},
    {CheckId::Processes, "processes", "leaves no process behind",
     "wait for every process the module starts before the callback returns", Kind::Contract,
     By::Parent},
    {CheckId::Reports, "reports",
     "every child's report its own: complete, closed with its secret, plausible",
     "write nothing to descriptors the module did not open, and never end the process",
     Kind::Contract, By::Parent},
    {CheckId::Fresh, "fresh",
     "each load starts afresh: the entry glue runs, the version is asked anew",
     "call InitLib once as the library loads, as the entry glue of add_vessel_module does",
     Kind::Convention},
    {CheckId::Version, "version",
     "version kept once non-zero, asked again while Date2Int answers 0",
     "answer GetModuleVersion with Date2Int of the build date, kept once non-zero, as the "
     "entry glue does",
     Kind::Convention},
};

inline constexpr std::size_t kCheckCount = sizeof kChecks / sizeof kChecks[0];

constexpr bool ChecksInOrder() {
    for (std::size_t i = 0; i < kCheckCount; ++i) {
        if (static_cast<std::size_t>(kChecks[i].id) != i) return false;
        // The conventions close the list.
        if (i > 0 && kChecks[i - 1].kind == Kind::Convention && kChecks[i].kind == Kind::Contract)
            return false;
    }
    return kCheckCount == static_cast<std::size_t>(CheckId::Version) + 1;
}
static_assert(ChecksInOrder(), "kChecks holds every CheckId once, in order, conventions last");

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

}  // namespace vtool::validate
