// The journal rules: what the host relies on of a module, judged from the
// journal alone. The validator applies them to the journal of each of its
// runs, `vessel-host check` to a trace that `run --trace` wrote; both feed
// the entries, in order, to one Rules.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "journal.h"

namespace vtool::validate {

enum class Rule { Destroyed, AfterDelete, Objects, Finite, Lift, Clean, Complete };

struct RuleInfo {
    Rule rule;
    const char* title;
    // Where the rule has nothing to check in a journal (nothing of its kind
    // there): what that is, and how a run shows it. Empty: it always has.
    const char* nothing;
    // check only: the validator sees how its runs end by its own checks.
    bool traceOnly = false;
};

inline constexpr RuleInfo kRules[] = {
    {Rule::Destroyed, "journal: no call on a vessel after it was destroyed", "no host call"},
    {Rule::AfterDelete, "journal: no call after a deletion request within the same callback",
     "no callback asked for its own vessel's deletion"},
    {Rule::Objects, "journal: every object that ovcInit returned freed by ovcExit",
     "no object from ovcInit"},
    {Rule::Finite, "journal: every double handed to the host finite",
     "no double handed to the host"},
    {Rule::Lift, "journal: every lift coefficient finite, unless its angle was NaN",
     "no LiftCoeff entries (run with --journal-lift)"},
    {Rule::Clean, "journal: the run ended as the host ends a clean run", "", true},
    {Rule::Complete, "journal: complete, its end marker counting the entries before it", "", true},
};

constexpr const RuleInfo& InfoOf(Rule rule) {
    return kRules[static_cast<int>(rule)];
}
constexpr const char* TitleOf(Rule rule) {
    return InfoOf(rule).title;
}

constexpr bool RulesInOrder() {
    for (std::size_t i = 0; i < std::size(kRules); ++i) {
        if (static_cast<std::size_t>(kRules[i].rule) != i) return false;
    }
    return std::size(kRules) == static_cast<std::size_t>(Rule::Complete) + 1;
}
static_assert(RulesInOrder(), "kRules holds every Rule once, in order");

// One journal entry as the rules read it: from the host's journal in memory
// or from a line of a trace.
struct Seen {
    long at = 0;  // where it stands, for messages: its index, or its line
    vhost::EntryKind kind = vhost::EntryKind::Call;
    std::string op;
    std::optional<std::string> vessel;
    std::uint64_t vid = 0;  // 0: none
    std::string error;
    long span = -1;               // a callback's: the entries inside it; -1: not known (still open)
    bool object = false;          // a result that is an object (ovcInit's), not null
    std::vector<double> doubles;  // every double among the arguments
    std::optional<double> result;       // the result, when it is a double
    std::optional<std::int64_t> count;  // EndOfJournal's argument
};

// The doubles of a whole status record, every field of the host's layout
// that is one (host/status.h), in order.
void AddStatusDoubles(const StatusRecord& record, std::vector<double>& out);

// The entry of the host's journal, as the rules read it, into `seen`, whose
// room is used again.
void SeenOf(const vhost::Entry& entry, long index, Seen& seen);

// What the entry is, for messages: "SetSize on v3".
std::string Describe(const Seen& entry);

class Rules {
  public:
    // Hears of each violation as it is found: the rule, where (the entry's
    // `at`) and what. One entry may break more than one rule for one fault (a
    // call refused as "vessel destroyed" after its own vessel's deletion in
    // the same callback); then the first is the cause and each other rule's
    // violation names it as `cause`.
    using Sink =
        std::function<void(Rule, long at, const std::string& what, std::optional<Rule> cause)>;
    explicit Rules(Sink sink) : sink_(std::move(sink)) {}

    // The next entry of the journal.
    void Add(const Seen& entry);
    // The journal ends here; `marked`: it must end with its end marker, as a
    // finished trace does. Objects not freed by now are violations, unless
    // the journal was cut short.
    void End(bool marked);

    long Calls() const { return calls_; }
    long Entries() const { return entries_; }
    // Why a rule had nothing to check in the journal so far; empty: it had.
    std::string NotChecked(Rule rule) const;

  private:
    struct Open {           // a callback that has not returned yet
        long last;          // the ordinal of its last entry inside; -1: unknown
        std::uint64_t vid;  // its vessel's
        std::string where;  // for messages
        long at;
        std::optional<long> request;  // where it asked for its own vessel's deletion
    };
    struct Found {  // a violation of the entry being read
        Rule rule;
        std::string what;
    };
    void Report(long at, std::vector<Found>& found);

    Sink sink_;
    long entries_ = 0;
    long calls_ = 0;
    long lastAt_ = 0;
    // What each rule has had to check: the requests for a callback's own
    // vessel's deletion, the objects from ovcInit, the doubles of the calls,
    // the LiftCoeff entries.
    long requests_ = 0, objectsMade_ = 0, doubles_ = 0, lifts_ = 0;
    bool cut_ = false;                                               // ended without its end marker
    std::vector<Open> open_;                                         // innermost last
    std::map<std::uint64_t, std::pair<long, std::string>> objects_;  // by vid
    std::optional<long> marker_;                                     // where the end marker stood
    std::vector<Found> found_;                                       // room for Add's use
};

}  // namespace vtool::validate
