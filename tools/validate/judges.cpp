// The judges of the checks (checks.h), one for each: what passes, what fails
// and how a failure is said, from the evidence alone (evidence.h).
#include "checks.h"

#include <algorithm>

#include "callbacks.h"
#include "evidence.h"

namespace vtool::validate {

namespace {

// A failure of a load cycle names its cycle.
std::string At(const Evidence& e, const std::string& what) {
    return e.cycle < 0 ? what : "cycle " + std::to_string(e.cycle) + ": " + what;
}

std::string N(long n) {
    return std::to_string(n);
}

bool Failed(const Child& c, CheckId id) {
    return std::find(c.failedChecks.begin(), c.failedChecks.end(), id) != c.failedChecks.end();
}

// A child that allocation failures made fail: a fault of its own, or where
// each check it failed fails as well in the run without any failing, a
// consequence of the first of them.
Verdict OfFailing(const Child& c, const PartSeen& part) {
    if (c.failed == 0) return Pass();
    for (CheckId id : c.failedChecks) {
        if (std::find(part.plainFailed.begin(), part.plainFailed.end(), id) ==
            part.plainFailed.end()) {
            return Fail(c.what);
        }
    }
    if (c.failedChecks.empty()) return Fail(c.what);
    const std::vector<CheckId>& causes = c.ownFailed.empty() ? c.failedChecks : c.ownFailed;
    return Consequence(causes.front(),
                       c.what + ": fails as " + part.plain + " does, with no allocation failing");
}

// A failure of a run that an exception ended, of what the exception may
// have left behind, is its consequence.
Verdict AfterThrow(const Evidence& e, std::string what) {
    if (e.thrown && !e.thrown->empty()) return Consequence(CheckId::Exceptions, std::move(what));
    return Fail(std::move(what));
}

}  // namespace

void Fold(const Evidence& cycle, std::array<std::optional<Verdict>, kCheckCount>& over) {
    for (const CheckInfo& c : kChecks) {
        std::optional<Verdict>& kept = over[IndexOf(c.id)];
        // A check that has failed keeps its first failure.
        if (!c.judge.run || (kept && kept->failed())) continue;
        if (std::optional<Verdict> v = c.judge.run(cycle)) kept = std::move(v);
    }
}

namespace judge {

std::optional<Verdict> Load(const Evidence& e) {
    if (!e.load) return std::nullopt;
    if (e.load->loaded) return Pass();
    return Fail(At(e, e.load->error));
}

std::optional<Verdict> Unload(const Evidence& e) {
    if (!e.unloaded) return std::nullopt;
    if (*e.unloaded) return Pass();
    return Fail(At(e, "the library stayed in the process"));
}

// A leak on each load or unload would add at least one smallest chunk of the
// heap (32 bytes) every cycle; the host's containers settling add far less.
std::optional<Verdict> Growth(const Evidence& e) {
    if (!e.heap) return std::nullopt;
    const Evidence::Heap& h = *e.heap;
    const long span = h.cycles - 1 - h.warm;
    if (span < kHeapCycles) {
        return Skip("only " + N(std::max(span, 0L)) + " of " + N(h.cycles) +
                    " load cycles measured, " + N(kHeapCycles) + " needed: --load-cycles " +
                    N(2 * kHeapCycles + 1) + " or more");
    }
    if (h.growth < 16 * span) return Pass();
    return Fail("heap in use " + N(h.growth) + " bytes larger after cycle " + N(h.cycles) +
                " than after cycle " + N(h.warm + 1));
}

std::optional<Verdict> Many(const Evidence& e) {
    if (!e.many) return std::nullopt;
    const Evidence::Many& m = *e.many;
    if (m.failed >= 0) return Fail("creation " + N(m.failed) + " failed");
    if (m.alive != m.vessels) {
        return Fail(N(m.alive) + " objects alive after " + N(m.vessels) + " creations");
    }
    for (const Evidence::Many::Destruction& d : m.destroyed) {
        const std::string which = "destroying vessel " + std::to_string(d.vessel);
        if (d.after != d.before - 1) {
            return Fail(which + " left " + N(d.after) + " of " + N(d.before) + " objects");
        }
        if (d.objectLeft) return Fail(which + " left the object its ovcInit returned unfreed");
    }
    return Pass();
}

// Every slot driven in some run; where a run ended early, by a crash or an
// exception, what it did not drive follows from that.
std::vector<Verdict> Slots(const PartSeen& part) {
    std::string never;
    for (int slot = 0; slot < vhost::kCallbackSlots; ++slot) {
        const auto it = part.figures.find("slot" + std::to_string(slot));
        if (it == part.figures.end() || it->second == 0) {
            never +=
                std::string(never.empty() ? "never driven: " : ", ") + vhost::kCallbackNames[slot];
        }
    }
    if (never.empty()) return {Pass()};
    for (const PartSeen::Ran& ran : part.ran) {
        for (CheckId cause : {CheckId::Crash, CheckId::Exceptions}) {
            if (Failed(ran.child, cause)) {
                return {Consequence(cause, never + ", with " + ran.child.what + " ended early")};
            }
        }
    }
    return {Fail(never)};
}

// A verdict for each run with allocations failing: the run with every one
// failing, and each grandchild with one; the allocations a run did not reach
// were never made to fail.
std::vector<Verdict> AllocFail(const PartSeen& part) {
    std::vector<Verdict> verdicts;
    for (const PartSeen::Ran& ran : part.ran) {
        const Child& c = ran.child;
        if (ran.forkBelow == 0) {
            verdicts.push_back(OfFailing(c, part));
            continue;
        }
        long next = 0;
        for (const Child& f : c.forks) {
            if (f.index != next) break;
            ++next;
            verdicts.push_back(OfFailing(f, part));
        }
        if (next < ran.forkBelow) {
            verdicts.push_back(Fail(c.what + ": allocations " + N(next) + " to " +
                                    N(ran.forkBelow - 1) +
                                    " never made to fail: the run ended before them"));
        }
    }
    return verdicts;
}

template <Rule R>
std::optional<Verdict> JournalRule(const Evidence& e) {
    if (!e.journal) return std::nullopt;
    const Evidence::Violation& first = (*e.journal)[static_cast<std::size_t>(R)];
    if (first.what.empty()) return Pass();
    if (first.cause) {
        if (const std::optional<CheckId> cause = CheckOf(*first.cause)) {
            return Consequence(*cause, first.what);
        }
    }
    return Fail(first.what);
}
template std::optional<Verdict> JournalRule<Rule::Destroyed>(const Evidence&);
template std::optional<Verdict> JournalRule<Rule::AfterDelete>(const Evidence&);
template std::optional<Verdict> JournalRule<Rule::Finite>(const Evidence&);
template std::optional<Verdict> JournalRule<Rule::Lift>(const Evidence&);

// The journal's rule, the host's count, and the objects that ovcExit left
// allocated.
std::optional<Verdict> Objects(const Evidence& e) {
    if (!e.left) return std::nullopt;
    if (!e.created) return Fail(At(e, "creation failed"));
    if (e.journal) {
        const std::string& unfreed = (*e.journal)[static_cast<std::size_t>(Rule::Objects)].what;
        if (!unfreed.empty()) return AfterThrow(e, unfreed);
    }
    const Evidence::Left& l = *e.left;
    if (l.objects > 0) {
        return AfterThrow(e, At(e, N(l.objects) + " objects never handed to ovcExit" +
                                       (e.cycle < 0 ? " by the host's count" : "")));
    }
    if (l.kept > 0) {
        return AfterThrow(
            e, At(e, l.firstKept + (l.kept > 1 ? " (and " + N(l.kept - 1) + " more objects)"
                                               : std::string())));
    }
    return Pass();
}

// What the module allocated and did not free, or freed outside it. Where
// objects were left, their allocations are among those not freed.
std::optional<Verdict> Memory(const Evidence& e) {
    if (!e.left) return std::nullopt;
    if (!e.unwatched.empty()) return Fail(At(e, e.unwatched));
    const alloc::Stats& a = e.left->allocations;
    // Past what the watch can track, what it saw freed says nothing.
    if (a.live == 0 && a.freedOutside == 0 && !a.overflow) return Pass();
    const std::string untracked = a.overflow ? ", too many to track" : "";
    // A load cycle is told by what it left, a run with what it made.
    const std::string what =
        e.cycle >= 0 ? At(e, N(a.live) + " allocations not freed, " + N(a.freedOutside) +
                                 " freed outside the module" + untracked)
                     : N(a.made) + " allocations, " + N(a.live) + " not freed, " +
                           N(a.freedOutside) + " freed outside the module" + untracked;
    const std::optional<Verdict> objects = judge::Objects(e);
    if (a.freedOutside == 0 && !a.overflow && objects && objects->failed()) {
        return Consequence(CheckId::Objects, what + ", among them the objects left");
    }
    return AfterThrow(e, what);
}

std::optional<Verdict> Exceptions(const Evidence& e) {
    if (!e.thrown) return std::nullopt;
    if (e.thrown->empty()) return Pass();
    return Fail(*e.thrown);
}

std::optional<Verdict> Crash(const Child& c) {
    if (c.clean) return Pass();
    return Fail(c.what + ": " + c.ended);
}

std::optional<Verdict> Processes(const Child& c) {
    if (!c.seen) return std::nullopt;
    if (c.left.empty()) return Pass();
    std::string processes;
    for (const std::string& l : c.left) processes += (processes.empty() ? "" : ", ") + l;
    return Fail(c.what + ": " + processes + " outlived it, killed");
}

// A report that ended as the child meant it to is believed or not; that of a
// crash is incomplete, which the crash says.
std::optional<Verdict> Reports(const Child& c) {
    if (!c.seen || (!c.exited0 && c.doubt.empty())) return std::nullopt;
    if (c.trusted) return Pass();
    // With nothing amiss but its end, the report is cut short by how the
    // child ended, which "no crash and no hang" says.
    if (c.doubt.empty()) {
        return Consequence(CheckId::Crash, c.what + ": it ended without its last line");
    }
    return Fail(c.what + ": " + c.doubt);
}

// A freshly mapped library runs its entry glue and has no version yet.
std::optional<Verdict> Fresh(const Evidence& e) {
    if (!e.fresh) return std::nullopt;
    if (e.fresh->inits == 1 && e.fresh->asks == 1) return Pass();
    return Fail(At(e, N(e.fresh->inits) + " InitLib and " + N(e.fresh->asks) +
                          " Date2Int calls at load, 1 each expected"));
}

// A version is what Date2Int answered at load; an answer of 0 is asked again
// at the next call, and a non-zero one kept.
std::optional<Verdict> Version(const Evidence& e) {
    if (!e.version) return std::nullopt;
    const Evidence::Version& v = *e.version;
    if (v.given != v.answered) return Fail(At(e, "version is not what Date2Int answered"));
    if (v.answered == 0) {
        if (v.again[0] == v.date && v.again[1] == v.date && v.asks == 2) return Pass();
        return Fail(At(e, "after an answer of 0 the version was not asked again once"));
    }
    if (v.again[0] == v.answered && v.asks == 1) return Pass();
    return Fail(At(e, "a non-zero version was not kept"));
}

}  // namespace judge

}  // namespace vtool::validate
