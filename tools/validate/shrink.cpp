#include "shrink.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <memory>

namespace vtool::validate {

namespace {

using Clock = std::chrono::steady_clock;
using Actions = std::vector<Action>;

}  // namespace

long FailedAt(const Child& c, CheckId id) {
    const std::string key = std::string("at.") + Info(id).key;
    for (const auto& [fact, text] : c.facts) {
        long at = -1;
        if (fact == key &&
            std::from_chars(text.data(), text.data() + text.size(), at).ec == std::errc()) {
            return at;
        }
    }
    if (!c.clean && !c.acted.empty()) return c.acted.back().index;
    return -1;
}

namespace {

// What sets a run up rather than acts in it: without these, what an action
// acts on is not there.
bool SetsUp(const Action& a) {
    using K = Action::Kind;
    return a.kind == K::Create || a.kind == K::PostCreation || a.kind == K::Deletion ||
           a.kind == K::Model || a.kind == K::Answers || a.kind == K::Failing;
}

}  // namespace

bool FailedCheck(const Child& c, CheckId id) {
    return std::find(c.failedChecks.begin(), c.failedChecks.end(), id) != c.failedChecks.end();
}

Smallest Shrink(const Failing& failing, const RunJob& run) {
    Smallest s;
    const Clock::time_point start = Clock::now();
    const auto seconds = [&start] {
        return std::chrono::duration<double>(Clock::now() - start).count();
    };
    // Each try in what is left of the time, and at least a second.
    auto tryJob = [&](Job job) {
        ++s.tries;
        job.forkBelow = 0;
        return run(job, std::max(1, static_cast<int>(std::ceil(kShrinkSeconds - seconds()))));
    };

    // The actions, and where the check failed: those of the job, or of the
    // run once more, each action recorded as it goes.
    Actions list;
    long at = failing.at;
    if (failing.job.actions && at >= 0) {
        list = *failing.job.actions;
    } else {
        Job recorded = failing.job;
        recorded.record = true;
        const Child first = tryJob(recorded);
        if (!FailedCheck(first, failing.check)) {
            s.why = "it did not fail \"" + std::string(Info(failing.check).title) +
                    "\" when it ran once more";
            s.seconds = seconds();
            return s;
        }
        if (failing.job.actions) {
            list = *failing.job.actions;
        } else {
            for (const Recorded& r : first.acted) {
                if (const std::optional<Action> a = Decode(r.encoded)) list.push_back(*a);
            }
        }
        at = FailedAt(first, failing.check);
    }
    s.from = static_cast<long>(list.size());

    // A try of fewer actions: whether they still fail the check, while the
    // bound allows.
    auto fails = [&](const Actions& candidate) {
        if (s.tries >= kShrinkTries || seconds() > kShrinkSeconds) {
            s.bounded = true;
            return false;
        }
        Job job = failing.job;
        job.actions = std::make_shared<const Actions>(candidate);
        job.record = false;
        return FailedCheck(tryJob(job), failing.check);
    };

    // What follows the action where it failed plays no part.
    if (at >= 0 && at < static_cast<long>(list.size())) {
        list.resize(static_cast<std::size_t>(at) + 1);
        // That action alone, after what sets the run up.
        Actions few;
        for (std::size_t i = 0; i + 1 < list.size(); ++i) {
            if (SetsUp(list[i])) few.push_back(list[i]);
        }
        few.push_back(list.back());
        if (few.size() < list.size() && fails(few)) list = few;
    }
    // One part after another left out, the parts ever smaller, until no
    // single action can go.
    for (std::size_t n = 2; list.size() >= 2 && !s.bounded;) {
        const std::size_t chunk = (list.size() + n - 1) / n;
        bool shorter = false;
        for (std::size_t from = 0; from < list.size() && !s.bounded; from += chunk) {
            Actions rest(list.begin(), list.begin() + static_cast<std::ptrdiff_t>(from));
            rest.insert(
                rest.end(),
                list.begin() + static_cast<std::ptrdiff_t>(std::min(from + chunk, list.size())),
                list.end());
            if (fails(rest)) {
                list = std::move(rest);
                n = std::max<std::size_t>(n - 1, 2);
                shorter = true;
                break;
            }
        }
        if (shorter) continue;
        if (n >= list.size()) break;
        n = std::min(2 * n, list.size());
    }

    // A scenario can hold it, where the actions no scenario holds can go.
    for (std::size_t i = list.size(); i-- > 0 && !s.bounded;) {
        if (NotInScenario(list[i]).empty() || list.size() < 2) continue;
        Actions rest = list;
        rest.erase(rest.begin() + static_cast<std::ptrdiff_t>(i));
        if (fails(rest)) list = std::move(rest);
    }

    // The last try says what each action did.
    Job last = failing.job;
    last.actions = std::make_shared<const Actions>(list);
    last.record = true;
    const Child described = tryJob(last);
    for (const Action& a : list) s.said.push_back(Describe(a));
    for (const Recorded& r : described.acted) {
        if (r.index >= 0 && r.index < static_cast<long>(s.said.size()) && !r.text.empty()) {
            s.said[static_cast<std::size_t>(r.index)] = r.text;
        }
    }
    s.actions = std::move(list);
    s.seconds = seconds();
    return s;
}

}  // namespace vtool::validate
