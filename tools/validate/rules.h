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

enum class Rule { Destroyed, AfterDelete, Objects, Finite, Complete };

struct RuleInfo {
    Rule rule;
    const char* title;
};

inline constexpr RuleInfo kRules[] = {
    {Rule::Destroyed, "journal: no call on a vessel after it was destroyed"},
    {Rule::AfterDelete, "journal: no call after a deletion request within the same callback"},
    {Rule::Objects, "journal: every object that ovcInit returned freed by ovcExit"},
    {Rule::Finite, "journal: every double handed to the host finite, unless NaN came in"},
    {Rule::Complete, "journal: complete, its end marker counting the entries before it"},
};

constexpr const char* TitleOf(Rule rule) {
    return kRules[static_cast<int>(rule)].title;
}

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

// The entry of the host's journal, as the rules read it, into `seen`, whose
// room is used again.
void SeenOf(const vhost::Entry& entry, long index, Seen& seen);

// What the entry is, for messages: "SetSize on v3".
std::string Describe(const Seen& entry);

class Rules {
  public:
    // Hears of each violation as it is found: the rule, where (the entry's
    // `at`) and what.
    using Sink = std::function<void(Rule, long at, const std::string& what)>;
    explicit Rules(Sink sink) : sink_(std::move(sink)) {}

    // The next entry of the journal.
    void Add(const Seen& entry);
    // The journal ends here; `marked`: it must end with its end marker, as a
    // finished trace does. Objects not freed by now are violations, unless
    // the journal was cut short.
    void End(bool marked);

    long Calls() const { return calls_; }
    long Entries() const { return entries_; }

  private:
    struct Open {           // a callback that has not returned yet
        long last;          // the ordinal of its last entry inside; -1: unknown
        std::uint64_t vid;  // its vessel's
        std::string where;  // for messages
        long at;
        std::optional<long> request;  // where it asked for its own vessel's deletion
    };
    Sink sink_;
    long entries_ = 0;
    long calls_ = 0;
    long lastAt_ = 0;
    std::vector<Open> open_;                                         // innermost last
    std::map<std::uint64_t, std::pair<long, std::string>> objects_;  // by vid
    std::optional<long> marker_;                                     // where the end marker stood
    bool markerRight_ = false;
};

}  // namespace vtool::validate
