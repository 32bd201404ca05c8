// The validator's checks: one registry, in the order of CheckId, that the
// children's reports name by key and the parent prints by title, each with
// a hint of what to change when it fails and the one function that judges
// it (judges.cpp) from the evidence the runs gather (evidence.h). A new
// check is an entry here, its judge, and what its judge reads.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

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
    Lift,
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

// A check's verdict on what it was shown: passed, failed with what was
// found, or skipped with why it could not apply. A failure that follows from
// another check's failure in the same run (a call refused because the
// callback had deleted its vessel, a leak of what an exception abandoned)
// names that check as its cause: it is reported as its consequence, not as
// a fault of its own.
struct Verdict {
    enum Kind { kPass, kFail, kSkip };
    Kind kind = kPass;
    std::string detail;
    std::optional<CheckId> cause;

    bool failed() const { return kind == kFail; }
};

inline Verdict Pass() {
    return {};
}
inline Verdict Fail(std::string what) {
    return {Verdict::kFail, std::move(what), std::nullopt};
}
inline Verdict Consequence(CheckId cause, std::string what) {
    return {Verdict::kFail, std::move(what), cause};
}
inline Verdict Skip(std::string why) {
    return {Verdict::kSkip, std::move(why), std::nullopt};
}

struct Evidence;  // what a child saw of its run
struct Child;     // what the parent saw of a child
struct PartSeen;  // what the parent saw of a part's children

// The function that judges a check, from the evidence of the one who applies
// it: the child's, of its run; the parent's, of each child as it ended, or
// of each part once all its children had. It gives no verdict where the
// evidence cannot tell (a check of what the run never reached).
struct Judge {
    using OfRun = std::optional<Verdict> (*)(const Evidence&);
    using OfChild = std::optional<Verdict> (*)(const Child&);
    using OfPart = std::vector<Verdict> (*)(const PartSeen&);

    constexpr Judge(OfRun f) : of(kRun), run(f) {}
    constexpr Judge(OfChild f) : of(kChild), child(f) {}
    constexpr Judge(OfPart f) : of(kPart), part(f) {}

    enum Of { kRun, kChild, kPart } of;  // which of the three it is
    OfRun run = nullptr;
    OfChild child = nullptr;
    OfPart part = nullptr;
};

// The judges, one for each check (judges.cpp).
namespace judge {
std::optional<Verdict> Load(const Evidence&);
std::optional<Verdict> Unload(const Evidence&);
std::optional<Verdict> Growth(const Evidence&);
std::optional<Verdict> Many(const Evidence&);
std::vector<Verdict> Slots(const PartSeen&);
std::vector<Verdict> AllocFail(const PartSeen&);
// The journal rule's: its first violation in the run.
template <Rule R>
std::optional<Verdict> JournalRule(const Evidence&);
std::optional<Verdict> Objects(const Evidence&);
std::optional<Verdict> Memory(const Evidence&);
std::optional<Verdict> Exceptions(const Evidence&);
std::optional<Verdict> Crash(const Child&);
std::optional<Verdict> Processes(const Child&);
std::optional<Verdict> Reports(const Child&);
std::optional<Verdict> Fresh(const Evidence&);
std::optional<Verdict> Version(const Evidence&);
}  // namespace judge

struct CheckInfo {
    CheckId id;
    const char* key;    // in the child's report lines
    const char* title;  // printed with pass, FAIL or skip
    const char* hint;   // what to change when it fails
    Judge judge;
    Kind kind = Kind::Contract;
    By by = By::Child;
};

inline constexpr CheckInfo kChecks[] = {
    {.id = CheckId::Load,
     .key = "load",
     .title = "loads, with the exports ovcInit, ovcExit and GetModuleVersion",
     .hint = "build a shared library that exports the three with C linkage and loads on its own",
     .judge = judge::Load},
    {.id = CheckId::Unload,
     .key = "unload",
     .title = "unloads: the library leaves the process each time",
     .hint = "leave nothing that holds the library: no thread, atexit handler or RTLD_NODELETE",
     .judge = judge::Unload},
    {.id = CheckId::Growth,
     .key = "growth",
     .title = "heap in use steady over the load and unload cycles",
     .hint = "free at unload what the library allocates at load",
     .judge = judge::Growth},
    {.id = CheckId::Many,
     .key = "many",
     .title = "many vessels of its class at once, destroyed in another order",
     .hint = "keep each vessel's state in its own object and free that object in ovcExit",
     .judge = judge::Many},
    {.id = CheckId::Slots,
     .key = "slots",
     .title = "every one of the 28 callbacks driven",
     .hint = "drive more: raise --runs or --actions",
     .judge = judge::Slots,
     .by = By::Parent},
    {.id = CheckId::AllocFail,
     .key = "allocfail",
     .title = "each allocation of the module made to fail in turn, and all at once",
     .hint = "handle a failed allocation: new (std::nothrow) checked, or std::bad_alloc caught",
     .judge = judge::AllocFail,
     .by = By::Parent},
    {.id = CheckId::Destroyed,
     .key = "destroyed",
     .title = TitleOf(Rule::Destroyed),
     .hint = "forget a vessel's handle once it is deleted, or look it up anew",
     .judge = judge::JournalRule<Rule::Destroyed>},
    {.id = CheckId::AfterDelete,
     .key = "afterdelete",
     .title = TitleOf(Rule::AfterDelete),
     .hint = "return from the callback once it has asked for its own vessel's deletion",
     .judge = judge::JournalRule<Rule::AfterDelete>},
    {.id = CheckId::Objects,
     .key = "objects",
     .title = TitleOf(Rule::Objects),
     .hint = "delete in ovcExit the object that ovcInit returned, with all it allocated",
     .judge = judge::Objects},
    {.id = CheckId::Finite,
     .key = "finite",
     .title = TitleOf(Rule::Finite),
     .hint = "check values before handing them over",
     .judge = judge::JournalRule<Rule::Finite>},
    {.id = CheckId::Lift,
     .key = "lift",
     .title = TitleOf(Rule::Lift),
     .hint = "keep a lift function finite for every finite angle, over the whole circle",
     .judge = judge::JournalRule<Rule::Lift>},
    {.id = CheckId::Memory,
     .key = "memory",
     .title = "every allocation of the module freed, and by the module",
     .hint = "free what the module allocates, in the module, with the matching delete",
     .judge = judge::Memory},
    {.id = CheckId::Exceptions,
     .key = "exceptions",
     .title = "no exception leaves the module",
     .hint = "catch exceptions inside each callback and ovcInit: none may reach the host",
     .judge = judge::Exceptions},
    {.id = CheckId::Crash,
     .key = "crash",
     .title = "no crash and no hang",
     .hint = "replay the run with the seed printed, in a debugger or a sanitizer build",
     .judge = judge::Crash,
     .by = By::Parent},
    {.id = CheckId::Processes,
     .key = "processes",
     .title = "leaves no process behind",
     .hint = "wait for every process the module starts before the callback returns",
     .judge = judge::Processes,
     .by = By::Parent},
    {.id = CheckId::Reports,
     .key = "reports",
     .title = "every child's report its own: complete, closed with its secret, plausible",
     .hint = "write nothing to descriptors the module did not open, and never end the process",
     .judge = judge::Reports,
     .by = By::Parent},
    {.id = CheckId::Fresh,
     .key = "fresh",
     .title = "each load starts afresh: the entry glue runs, the version is asked anew",
     .hint = "call InitLib once as the library loads, as the entry glue of add_vessel_module does",
     .judge = judge::Fresh,
     .kind = Kind::Convention},
    {.id = CheckId::Version,
     .key = "version",
     .title = "version kept once non-zero, asked again while Date2Int answers 0",
     .hint = "answer GetModuleVersion with Date2Int of the build date, kept once non-zero, as the "
             "entry glue does",
     .judge = judge::Version,
     .kind = Kind::Convention},
};

inline constexpr std::size_t kCheckCount = sizeof kChecks / sizeof kChecks[0];

constexpr bool ChecksInOrder() {
    for (std::size_t i = 0; i < kCheckCount; ++i) {
        if (static_cast<std::size_t>(kChecks[i].id) != i) return false;
        // The conventions close the list.
        if (i > 0 && kChecks[i - 1].kind == Kind::Convention && kChecks[i].kind == Kind::Contract)
            return false;
        // A child judges its own run; the parent, its children.
        if ((kChecks[i].by == By::Child) != (kChecks[i].judge.of == Judge::kRun)) return false;
    }
    return kCheckCount == static_cast<std::size_t>(CheckId::Version) + 1;
}
static_assert(ChecksInOrder(),
              "kChecks holds every CheckId once, in order, conventions last, each judged by "
              "whoever applies it");

constexpr const CheckInfo& Info(CheckId id) {
    return kChecks[static_cast<std::size_t>(id)];
}

constexpr std::size_t IndexOf(CheckId id) {
    return static_cast<std::size_t>(id);
}

// The check of a journal rule the validator applies; none for the rules of a
// trace alone (how the run ended, its end marker).
constexpr std::optional<CheckId> CheckOf(Rule rule) {
    switch (rule) {
        case Rule::Destroyed:
            return CheckId::Destroyed;
        case Rule::AfterDelete:
            return CheckId::AfterDelete;
        case Rule::Objects:
            return CheckId::Objects;
        case Rule::Finite:
            return CheckId::Finite;
        case Rule::Lift:
            return CheckId::Lift;
        case Rule::Clean:
        case Rule::Complete:
            break;
    }
    return std::nullopt;
}

}  // namespace vtool::validate
