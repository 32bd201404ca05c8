// What the checks are judged on (checks.h): the evidence a child gathers of
// its run as it goes, and what the parent saw of each child and each part.
// Each part of the evidence is set once what it holds is known, so that a run
// cut short has what it reached and nothing more, and a judge whose part is
// not there gives no verdict.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "alloc.h"
#include "checks.h"
#include "rules.h"

namespace vtool::validate {

// The load cycles the heap must be measured over to tell a leak of a chunk
// a cycle from the host's containers settling.
inline constexpr long kHeapCycles = 100;

// What a child saw of the module it ran: of a run of the world, or of one
// load cycle (and, once all have run, of the load cycles).
struct Evidence {
    // The load cycle this is of; -1: a run of the world.
    int cycle = -1;

    struct Load {
        bool loaded = false;
        std::string error;  // the loader's, where it did not load
    };
    std::optional<Load> load;
    std::string unwatched;  // why the module's allocations were not watched; empty: they were

    // At a load cycle's load: the entry glue's InitLib and the version's
    // Date2Int calls.
    struct Fresh {
        long inits = 0, asks = 0;
    };
    std::optional<Fresh> fresh;
    // A load cycle's version: what the module gave at load and what Date2Int
    // had answered, then what it gave when asked again, once where the answer
    // was not 0 and twice where it was (with `date` the first answer then),
    // and the Date2Int calls by the end.
    struct Version {
        int given = 0;
        std::int64_t answered = -1;  // -1: Date2Int was not called
        int date = 0;
        int again[2] = {};
        long asks = 0;
    };
    std::optional<Version> version;
    bool created = true;  // a load cycle's one vessel was created

    // The many vessels: how many were asked for, the first creation that
    // failed, the module's objects once all were made, and each destruction
    // in the order made.
    struct Many {
        int vessels = 0;
        int failed = -1;  // -1: none
        long alive = 0;
        struct Destruction {
            std::size_t vessel;
            long before, after;  // the module's objects
            bool objectLeft;     // the object its ovcInit returned still allocated
        };
        std::vector<Destruction> destroyed;
    };
    std::optional<Many> many;

    // Once the journal closed: the first violation of each rule, `what`
    // empty where it held, with the rule it follows from on its entry.
    struct Violation {
        std::string what;
        std::optional<Rule> cause;
        long action = -1;  // the action of the run during which it came; -1: not known
    };
    std::optional<std::array<Violation, std::size(kRules)>> journal;

    // Once every vessel was destroyed: the module's objects by the host's
    // count, the first of those that its ovcExit left allocated (and how many
    // did), and its allocations.
    struct Left {
        long objects = 0;
        alloc::Stats allocations;
        long kept = 0;
        std::string firstKept;
    };
    std::optional<Left> left;
    std::optional<bool> unloaded;

    // Over the load cycles: the heap's growth from the end of cycle `warm` to
    // the end of the last of `cycles`.
    struct Heap {
        long growth = 0;
        int cycles = 0, warm = 0;
    };
    std::optional<Heap> heap;
    // Once every load cycle has run: each check's verdict over them (Fold).
    std::optional<std::array<std::optional<Verdict>, kCheckCount>> overCycles;

    // Once the run has ended: the exception that left it; empty: none.
    std::optional<std::string> thrown;
};

// Judges one load cycle on every check that can tell from it, each verdict
// added to those over the cycles before it: a check's first failure is kept.
void Fold(const Evidence& cycle, std::array<std::optional<Verdict>, kCheckCount>& over);

// What the parent saw of one child: how it ended, what its report came to
// once judged, and its grandchildren's.
struct Child {
    std::string what;  // the run, as its failures name it
    // How it ended: for a person ("exited with status 0"), whether it exited
    // with 0, and whether also with its report closed with its secret.
    std::string ended;
    bool exited0 = false, clean = false;
    // Its ending was seen: false where it never started, or where its
    // parent ended before it said how this grandchild ended.
    bool seen = true;
    bool trusted = false;           // its report is complete, closed with its secret, plausible
    std::string doubt;              // why its report is not to be trusted; empty: no reason known
    std::vector<std::string> left;  // processes of its own, alive once it had ended
    // What its report gave: every failure, and where it is trusted the passes
    // and the skips too, each detail naming the run; its facts and figures.
    std::vector<std::pair<CheckId, Verdict>> verdicts;
    std::vector<std::pair<std::string, std::string>> facts;
    std::map<std::string, long> figures;
    long failed = 0;                    // of its verdicts and those on how it ended
    std::vector<CheckId> failedChecks;  // the checks of those failures, each once
    std::vector<CheckId> ownFailed;     // of them, those failed of their own
    long index = -1;                    // a grandchild's number
    std::vector<Child> forks;
    bool hung = false;  // killed at its deadline
    // The actions it said it began, in order, where it was to record them:
    // each as data and as it did it. A child that crashed has them up to the
    // crash.
    struct Recorded {
        long index = -1;
        std::string encoded, text;
    };
    std::vector<Recorded> acted;
};
using Recorded = Child::Recorded;

// What the parent saw of a part once all its children had ended: each child
// with the grandchildren it was to fork, and the figures that the module's
// children have added up so far.
struct PartSeen {
    struct Ran {
        Child child;
        long forkBelow = 0;  // 0: none
    };
    std::vector<Ran> ran;
    const std::map<std::string, long>& figures;
    // The run that the allocation failures repeat, as it went without any
    // allocation failing: what names it, and the checks it failed.
    std::string plain;
    std::vector<CheckId> plainFailed;
};

}  // namespace vtool::validate
