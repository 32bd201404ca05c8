// The validator's checks: one registry, in the order of CheckId, that the
// children's reports name by key and the parent prints by title.
#pragma once

#include <cstddef>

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
};

inline constexpr CheckInfo kChecks[] = {
    {CheckId::Load, "load", "loads, with the exports ovcInit, ovcExit and GetModuleVersion"},
    {CheckId::Unload, "unload", "unloads: the library leaves the process each time"},
    {CheckId::Fresh, "fresh",
     "each load starts afresh: the entry glue runs, the version is asked anew"},
    {CheckId::Version, "version",
     "version kept once non-zero, asked again while Date2Int answers 0"},
    {CheckId::Growth, "growth", "heap in use steady over the load and unload cycles"},
    {CheckId::Many, "many", "many vessels of its class at once, destroyed in another order"},
    {CheckId::Slots, "slots", "every one of the 28 callbacks driven"},
    {CheckId::AllocFail, "allocfail",
     "each allocation of the module made to fail in turn, and all at once"},
    {CheckId::Destroyed, "destroyed", TitleOf(Rule::Destroyed)},
    {CheckId::AfterDelete, "afterdelete", TitleOf(Rule::AfterDelete)},
    {CheckId::Objects, "objects", TitleOf(Rule::Objects)},
    {CheckId::Finite, "finite", TitleOf(Rule::Finite)},
    {CheckId::Memory, "memory", "every allocation of the module freed, and by the module"},
    {CheckId::Exceptions, "exceptions", "no exception leaves the module"},
    {CheckId::Crash, "crash", "no crash and no hang"},
    {CheckId::Processes, "processes", "leaves no process behind"},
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

}  // namespace vtool::validate
