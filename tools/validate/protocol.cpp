/*
 * Carries a child's findings to its parent as lines of tab-separated fields and weighs them there.
 * In the child, Report queues lines that start with a kind letter, and Flush sends them. In the
 * parent, Judge has Parse take the text apart, then decides whether the report is complete and
 * plausible; failures count either way, passes and figures only if it is. Lines relayed for forked
 * grandchildren are gathered by number and go through Judge again. The letters and field counts
 * written by Report must match those Parse expects.
 */
#include "protocol.h"

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <optional>
#include <set>
#include <sstream>

namespace vtool::validate {

// A write may take only part of the text, so the loop goes on from where it stopped, and an
// interrupted one is repeated. On another error it gives up silently; the reader then sees a
// report cut short.
void WriteAll(int fd, const std::string& text) {
    const char* p = text.data();
    std::size_t left = text.size();
    while (left > 0) {
        const ssize_t n = write(fd, p, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        p += n;
        left -= static_cast<std::size_t>(n);
    }
}

namespace {

// A newline ends a report line and a tab ends a field, so either one inside free text would shift
// what Parse reads. "a\tb\nc" becomes "a b c".
std::string OneLine(std::string text) {
    std::replace(text.begin(), text.end(), '\n', ' ');
    std::replace(text.begin(), text.end(), '\t', ' ');
    return text;
}

}  // namespace

// Text stays in this process until Flush, so what is pending when the process dies is lost.
void Report::Put(const std::string& text) {
    pending_ += text;
}

void Report::Flush() {
    WriteAll(fd_, pending_);
    pending_.clear();
}

// Picks the line by the kind of verdict: S for a skip, F for a failure with the check that caused
// it, C for the rest with 1 for passed and 0 for failed.
void Report::Give(CheckId id, const Verdict& v) {
    if (v.kind == Verdict::kSkip) {
        Put(std::string("S\t") + Info(id).key + "\t" + OneLine(v.detail) + "\n");
    } else if (v.cause) {
        Put(std::string("F\t") + Info(id).key + "\t" + Info(*v.cause).key + "\t" +
            OneLine(v.detail) + "\n");
    } else {
        Put(std::string("C\t") + Info(id).key + "\t" + (v.failed() ? "0" : "1") + "\t" +
            OneLine(v.detail) + "\n");
    }
    gave_[IndexOf(id)] = true;
}

void Report::Fact(const std::string& key, const std::string& text) {
    Put("I\t" + key + "\t" + OneLine(text) + "\n");
}

// Parse adds up figures of the same name, so a figure may be reported in portions but a total must
// not be given twice.
void Report::Figure(const std::string& id, long value) {
    Put("N\t" + id + "\t" + std::to_string(value) + "\n");
}

void Report::LeftBehind(const std::string& process) {
    Put("P\t" + OneLine(process) + "\n");
}

// Sent at once, with all that was pending before it, so that an action that brings the process
// down is still on record.
void Report::Began(long index, const std::string& encoded, const std::string& text) {
    Put("A\t" + std::to_string(index) + "\t" + OneLine(encoded) + "\t" + OneLine(text) + "\n");
    Flush();
}

// Goes out as it is, without OneLine: tabs in it separate fields, and the caller must keep
// newlines out.
void Report::Line(const std::string& line) {
    Put(line + "\n");
}

namespace {

// The check of a key in a child's report line, if there is one.
std::optional<CheckId> CheckOf(const std::string& key) {
    for (const CheckInfo& c : kChecks) {
        if (key == c.key) return c.id;
    }
    return std::nullopt;
}

// The whole text must be one decimal number that fits a long: "12" and "-3" are taken; "12x",
// "+12", " 12" and an empty text are not.
std::optional<long> Number(const std::string& text) {
    long value = 0;
    const char* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, value);
    if (text.empty() || ec != std::errc() || ptr != end) return std::nullopt;
    return value;
}

// The first `n` tab-separated fields of a line, the last one holding the rest.
std::vector<std::string> Fields(const std::string& line, std::size_t n) {
    // A line with fewer tabs gives fewer fields, which callers must check before indexing. With n
    // = 4, "C\tk\t0\ta\tb" gives "C", "k", "0" and "a\tb", so tabs in the last field survive.
    std::vector<std::string> f;
    std::size_t at = 0;
    while (f.size() + 1 < n) {
        const std::size_t tab = line.find('\t', at);
        if (tab == std::string::npos) break;
        f.push_back(line.substr(at, tab - at));
        at = tab + 1;
    }
    f.push_back(line.substr(at));
    return f;
}

// Takes a status as wait reports it. A signal is looked for first, as an exit status means
// something only for a process that exited.
std::string Ended(int status) {
    if (WIFSIGNALED(status)) {
        const int sig = WTERMSIG(status);
        return "killed by signal " + std::to_string(sig) + " (" + strsignal(sig) + ")";
    }
    if (WIFEXITED(status)) return "exited with status " + std::to_string(WEXITSTATUS(status));
    return "ended abnormally";
}

// What a report says, line by line, before it is weighed.
struct Parsed {
    // Kept in the order reported and with repeats, which Implausible counts.
    std::vector<std::pair<CheckId, Verdict>> verdicts;
    std::vector<std::pair<std::string, std::string>> facts;
    std::map<std::string, long> figures;
    std::vector<std::string> leftovers;
    bool last = false;    // its last line came
    bool closed = false;  // and carried its secret
    std::string problem;  // the first reason not to believe it
    // Ordered by allocation number, which gives Judge's list of forks its rising order.
    std::map<long, Outcome> forks;
    std::set<long> ended;  // forks whose ending was relayed
    std::vector<Recorded> acted;
};

// A line that is understood ends in continue; whatever falls through to the bottom casts doubt on
// the report. Reading goes on after a doubt, so that later failures are still collected.
Parsed Parse(const Outcome& out) {
    Parsed p;
    auto doubt = [&p](const std::string& why) {
        if (p.problem.empty()) p.problem = why;
    };
    std::istringstream lines(out.text);
    for (std::string line; std::getline(lines, line);) {
        if (p.last) {
            doubt("a line after its last: " + line.substr(0, 200));
            continue;
        }
        // Without a tab, find gives npos and the kind is the whole line.
        const std::string kind = line.substr(0, line.find('\t'));
        if (kind == "C") {
            const auto f = Fields(line, 4);
            const auto id = f.size() >= 3 ? CheckOf(f[1]) : std::nullopt;
            if (id && (f[2] == "0" || f[2] == "1")) {
                const std::string detail = f.size() > 3 ? f[3] : "";
                p.verdicts.emplace_back(*id, f[2] == "1"
                                                 ? Verdict{Verdict::kPass, detail, std::nullopt}
                                                 : Fail(detail));
                continue;
            }
        } else if (kind == "F") {
            const auto f = Fields(line, 4);
            const auto id = f.size() >= 3 ? CheckOf(f[1]) : std::nullopt;
            const auto cause = f.size() >= 3 ? CheckOf(f[2]) : std::nullopt;
            if (id && cause) {
                p.verdicts.emplace_back(*id, Consequence(*cause, f.size() > 3 ? f[3] : ""));
                continue;
            }
        } else if (kind == "S") {
            const auto f = Fields(line, 3);
            const auto id = f.size() == 3 ? CheckOf(f[1]) : std::nullopt;
            if (id) {
                p.verdicts.emplace_back(*id, Skip(f[2]));
                continue;
            }
        } else if (kind == "I") {
            const auto f = Fields(line, 3);
            if (f.size() == 3) {
                p.facts.emplace_back(f[1], f[2]);
                continue;
            }
        } else if (kind == "N") {
            const auto f = Fields(line, 3);
            const auto n = f.size() == 3 ? Number(f[2]) : std::nullopt;
            if (n) {
                // Added, not assigned: a name reported twice with 3 and 4 stands at 7.
                p.figures[f[1]] += *n;
                continue;
            }
        } else if (kind == "A") {
            const auto f = Fields(line, 4);
            const auto index = f.size() == 4 ? Number(f[1]) : std::nullopt;
            if (index) {
                p.acted.push_back({*index, f[2], f[3]});
                continue;
            }
        } else if (kind == "P") {
            p.leftovers.push_back(Fields(line, 2).back());
            continue;
        } else if (line == "U") {
            continue;
        } else if (kind == "D") {
            const auto f = Fields(line, 2);
            p.last = true;  // what follows is no more its own
            // Closing is apart from doubt: a report with a bad line earlier can still be closed,
            // which Judge needs to tell a finished child from one cut off.
            p.closed = f.size() == 2 && !out.secret.empty() && f[1] == out.secret;
            if (!p.closed) doubt("its last line does not carry the secret it was sent");
            continue;
        } else if (kind == "G" || kind == "L" || kind == "X") {
            // G relays one line of a grandchild's report, L a process it left, X how it ended. As
            // the last field holds the rest, "G\t3\tN\tslot0\t5" adds the line "N\tslot0\t5" to
            // fork 3, ready to be parsed in its turn.
            const auto f = Fields(line, kind == "X" ? 7 : 3);
            const auto k = f.size() >= 3 ? Number(f[1]) : std::nullopt;
            if (k && *k >= 0) {
                Outcome& o = p.forks[*k];
                if (kind == "G") {
                    o.text += f[2] + "\n";
                    continue;
                }
                if (kind == "L") {
                    o.leftovers.push_back(f[2]);
                    continue;
                }
                const bool whole = f.size() == 7;
                // The field count is tested before each index, since an X line may have come with
                // as few as three fields.
                const auto status = whole ? Number(f[2]) : std::nullopt;
                const auto hung = whole ? Number(f[3]) : std::nullopt;
                const auto timeout = whole ? Number(f[4]) : std::nullopt;
                if (status && hung && timeout) {
                    o.status = static_cast<int>(*status);
                    o.hung = *hung != 0;
                    o.timeout = static_cast<int>(*timeout);
                    o.secret = f[5];
                    o.distrust = f[6];
                    // Only a complete X line marks the ending as known; until then the outcome's
                    // status must not be judged.
                    p.ended.insert(*k);
                    continue;
                }
            }
        }
        // Reached by an unknown kind, an unknown check key, a missing field or a bad number alike.
        doubt("a line not understood: " + line.substr(0, 200));
    }
    // getline hands over an unfinished line like any other, and it may even parse: "N\tslot3\t123"
    // cut to "N\tslot3\t12" reads as 12. The missing newline is the only sign of it.
    if (p.problem.empty() && !p.last && !out.text.empty() && out.text.back() != '\n') {
        doubt("its last line cut short");
    }
    return p;
}

long FigureOf(const std::map<std::string, long>& figures, const std::string& name) {
    const auto it = figures.find(name);
    return it == figures.end() ? 0 : it->second;
}

// Why a closed report cannot be what the child's run made, or empty: each
// check of its part once and no other, and figures within what the run was
// asked to do.
std::string Implausible(const Parsed& p, const Expect& expect) {
    std::map<CheckId, int> times;
    bool loadFailed = false;
    for (const auto& [id, v] : p.verdicts) {
        ++times[id];
        loadFailed |= id == CheckId::Load && v.failed();
    }
    // Looks for checks reported wrongly or more than once; the loop after it looks for those
    // missing.
    for (const auto& [id, n] : times) {
        if (std::find(expect.checks.begin(), expect.checks.end(), id) == expect.checks.end()) {
            return std::string("it reports \"") + Info(id).title +
                   "\", which its part never checks";
        }
        if (n > 1) {
            return std::string("it reports \"") + Info(id).title + "\" " + std::to_string(n) +
                   " times";
        }
    }
    for (CheckId id : expect.checks) {
        // A library that did not load leaves the rest unchecked.
        if (loadFailed && id != CheckId::Load && id != CheckId::Exceptions) continue;
        if (times.count(id) == 0) {
            return std::string("it does not report \"") + Info(id).title + "\"";
        }
    }
    for (const auto& [name, value] : p.figures) {
        // Counts are never below 0; the heap's growth over the load cycles
        // is a difference, and a heap may end a chunk smaller than it was.
        if (value < 0 && name != "heapgrowth") {
            return "its figure " + name + " is " + std::to_string(value);
        }
    }
    long callbacks = 0;
    for (const auto& [name, value] : p.figures) {
        // rfind from position 0 is a test for the prefix, so slot0, slot1 and so on are summed.
        if (name.rfind("slot", 0) == 0) callbacks += value;
    }
    const long entries = FigureOf(p.figures, "entries");
    const long calls = FigureOf(p.figures, "hostcalls");
    const long vessels = FigureOf(p.figures, "vessels");
    const long failed = FigureOf(p.figures, "allocfailed");
    const std::string said = std::to_string(callbacks) + " callbacks, " + std::to_string(calls) +
                             " host calls and " + std::to_string(vessels) + " vessels of the " +
                             "module in a journal of " + std::to_string(entries) + " entries";
    // Each callback and each host call is an entry of the journal checked.
    if (callbacks + calls > entries || vessels > entries) return said;
    // Each action drives one callback, makes one step of two callbacks per
    // vessel, or delivers one key; each vessel adds its creation's two.
    const double most = static_cast<double>(expect.actions) * (2.0 * vessels + 2) + 4.0 * vessels;
    // With 200 actions and 3 vessels the limit is 200 * (2 * 3 + 2) + 4 * 3 = 1612 callbacks. It
    // is computed in double, so a huge vessel count in the report cannot overflow it.
    if (static_cast<double>(callbacks) > most) {
        return said + ", more than " + std::to_string(expect.actions) + " actions can drive";
    }
    // A negative expectation means that no count was set; then only the next test, against the
    // allocations made, bounds the failures.
    if (expect.failures >= 0 && failed != expect.failures) {
        return std::to_string(failed) + " allocation failures, where " +
               std::to_string(expect.failures) + " were made";
    }
    if (failed > FigureOf(p.figures, "allocations")) {
        return std::to_string(failed) + " allocation failures of fewer allocations";
    }
    // A failed load lifts this demand, as it does that for the other checks.
    if (expect.loadCycles >= 0 && !loadFailed &&
        FigureOf(p.figures, "loadcycles") != expect.loadCycles) {
        return std::to_string(FigureOf(p.figures, "loadcycles")) + " load cycles, where " +
               std::to_string(expect.loadCycles) + " were asked for";
    }
    return {};
}

}  // namespace

// Turns a raw outcome into a Child in three steps: settle whether the report is believed, copy
// what that allows, then judge each fork by the same rules.
Child Judge(const Outcome& out, const std::string& what, const Expect& expect) {
    Child child;
    child.what = what;
    const Parsed p = Parse(out);
    child.exited0 = !out.hung && WIFEXITED(out.status) && WEXITSTATUS(out.status) == 0;
    // Says only that the child reached its end; a report that is clean in this sense can still be
    // doubted below.
    child.clean = child.exited0 && p.closed;
    const bool complete = p.closed && p.problem.empty();
    child.doubt = p.problem;
    // The first reason wins: what Parse found, then the distrust noted in the outcome, then
    // implausible content. The last two are weighed only for a complete report, so one merely cut
    // short keeps an empty doubt, which the Reports check blames on the crash.
    if (child.doubt.empty() && complete) child.doubt = out.distrust;
    if (child.doubt.empty() && complete) child.doubt = Implausible(p, expect);
    child.trusted = complete && child.exited0 && child.doubt.empty();

    for (const auto& [id, v] : p.verdicts) {
        // Only a failure counts on the word of a report not to be trusted.
        if (!child.trusted && !v.failed()) continue;
        Verdict named = v;
        // A failure then reads "random run, seed 7: ..." once verdicts of many children are
        // gathered. A skip keeps its bare reason.
        if (v.kind != Verdict::kSkip)
            named.detail = what + (v.detail.empty() ? "" : ": " + v.detail);
        child.verdicts.emplace_back(id, std::move(named));
    }
    // All or nothing: without trust the figures stay empty, and whoever looks one up finds it
    // absent.
    if (child.trusted) {
        child.facts = p.facts;
        child.figures = p.figures;
    }

    child.ended = out.hung ? "no answer within " + std::to_string(out.timeout) + " s, killed"
                           : Ended(out.status);
    // Exit status 0 alone would read like success, so the text becomes "exited with status 0
    // before its report was complete".
    if (child.exited0 && !p.closed) child.ended += " before its report was complete";
    child.left = p.leftovers;
    child.hung = out.hung;
    // Taken without regard to trust, since a run that crashed has no trusted report and its
    // actions are still wanted.
    child.acted = p.acted;
    child.left.insert(child.left.end(), out.leftovers.begin(), out.leftovers.end());

    for (const auto& [k, o] : p.forks) {
        const std::string name = expect.forks + std::to_string(k) + " failing";
        // It carries on from its parent, which had reported the load.
        Expect e = expect;
        // Left in, it would make Implausible refuse every grandchild for not reporting the load.
        e.checks.erase(std::remove(e.checks.begin(), e.checks.end(), CheckId::Load),
                       e.checks.end());
        e.failures = 1;
        // The prefix names this child's own forks, not any below them.
        e.forks.clear();
        Child f;
        // With no ending relayed there is no status to judge, so the text gathered for this fork
        // is dropped. Not being seen also keeps Processes and Reports from giving a verdict on it.
        if (p.ended.count(k) == 0) {
            f.what = name;
            f.seen = false;
            f.ended = "its parent ended before it said how this one ended";
        } else {
            f = Judge(o, name, e);
        }
        // Set in both cases, because AllocFail and the count of injected failures stop at the
        // first number missing.
        f.index = k;
        child.forks.push_back(std::move(f));
    }
    return child;
}

}  // namespace vtool::validate
