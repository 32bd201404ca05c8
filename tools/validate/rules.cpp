/*
 * Checks a journal entry by entry against a fixed set of rules and passes each breach to a sink.
 * An entry is first reduced to the few facts the rules need, then fed to Add in journal order,
 * since positions are counted and open callbacks are tracked on a stack. End must follow the last
 * entry: it reports what only the whole journal can show, and settles whether the journal was cut,
 * which NotChecked relies on. Breaches found on one entry are reported together, with one named as
 * the cause of the rest.
 */
#include "rules.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <variant>

#include "status.h"

namespace vtool::validate {

using vhost::EntryKind;

namespace {

// Collects the floating-point numbers inside a value; kinds without any, such as integers, add
// nothing.
void AddDoubles(const vhost::Value& value, std::vector<double>& out) {
    if (const auto* d = std::get_if<double>(&value)) {
        out.push_back(*d);
    } else if (const auto* v = std::get_if<VECTOR3>(&value)) {
        out.insert(out.end(), {v->x, v->y, v->z});
    } else if (const auto* s = std::get_if<vhost::StatusBytes>(&value)) {
        StatusRecord r;
        // Copied out because raw bytes need not be aligned for a StatusRecord. The buffer must
        // hold at least sizeof r bytes.
        std::memcpy(&r, s->bytes->data(), sizeof r);
        AddStatusDoubles(r, out);
    }
}

// Spelled out by hand so that a NaN reads the same whatever its sign bit.
std::string Text(double d) {
    if (std::isnan(d)) return "nan";
    if (std::isinf(d)) return d > 0 ? "inf" : "-inf";
    return std::to_string(d);
}

// Of the rules one entry breaks, the one that is the cause of the others
// comes first: a call after its own vessel's deletion is refused because the
// vessel is gone; a lift coefficient that is not finite is what marks the run.
constexpr Rule kCauseFirst[] = {Rule::AfterDelete, Rule::Destroyed, Rule::Finite, Rule::Lift,
                                Rule::Objects,     Rule::Complete,  Rule::Clean};

// The position in kCauseFirst, so a lower number is nearer the cause: AfterDelete gives 0, Clean
// gives 6.
int Precedence(Rule rule) {
    return static_cast<int>(std::find(std::begin(kCauseFirst), std::end(kCauseFirst), rule) -
                            std::begin(kCauseFirst));
}

}  // namespace

void AddStatusDoubles(const StatusRecord& record, std::vector<double>& out) {
    const vhost::HostStatus h = vhost::ToHost(record);
    for (const VECTOR3& v : {h.position, h.velocity, h.orientation, h.angularVelocity}) {
        out.insert(out.end(), {v.x, v.y, v.z});
    }
    out.insert(out.end(), {h.longitude, h.latitude, h.heading});
    out.insert(out.end(), std::begin(h.reserved1), std::end(h.reserved1));
}

// Fills a Seen that may be reused from entry to entry. Every field must be set or cleared here, or
// a value from the entry before would leak into this one. Strings are assigned in place to reuse
// their memory.
void SeenOf(const vhost::Entry& e, long index, Seen& s) {
    s.at = index;
    s.kind = e.kind;
    s.op.assign(e.op);
    if (!e.vessel) {
        s.vessel.reset();
    } else if (s.vessel) {
        s.vessel->assign(*e.vessel);
    } else {
        s.vessel.emplace(*e.vessel);
    }
    s.vid = e.vesselId;
    s.error.assign(e.error);
    s.span = e.span;
    s.doubles.clear();
    for (const vhost::Value& a : e.args) AddDoubles(a, s.doubles);
    s.result.reset();
    s.object = false;
    if (e.result) {
        if (const auto* d = std::get_if<double>(&*e.result)) s.result = *d;
        s.object = std::holds_alternative<vhost::Opaque>(*e.result);
    }
    s.count.reset();
    // The count is kept only if the marker has exactly one argument and it is an integer;
    // otherwise Add reports that it counts nothing.
    if (e.op == "EndOfJournal" && e.args.size() == 1) {
        if (const auto* n = std::get_if<std::int64_t>(&e.args[0])) s.count = *n;
    }
}

std::string Describe(const Seen& e) {
    return e.op + (e.vessel ? " on " + *e.vessel : "");
}

// Sorts the breaches of one entry by cause and sends them on. A call refused with "vessel
// destroyed" after its callback asked for deletion breaks two rules: AfterDelete goes out first
// with no cause, then Destroyed with AfterDelete as its cause. The stable sort keeps breaches of
// equal rank in the order found.
void Rules::Report(long at, std::vector<Found>& found) {
    if (found.empty()) return;
    std::stable_sort(found.begin(), found.end(), [](const Found& a, const Found& b) {
        return Precedence(a.rule) < Precedence(b.rule);
    });
    for (std::size_t i = 0; i < found.size(); ++i) {
        sink_(found[i].rule, at, found[i].what,
              i == 0 ? std::nullopt : std::optional<Rule>(found[0].rule));
    }
    found.clear();
}

void Rules::Add(const Seen& e) {
    // The number of entries before this one, so the first has ordinal 0. Spans and the end
    // marker's count are measured in it, while e.at is the position shown to the reader.
    const long ordinal = entries_++;
    lastAt_ = e.at;
    std::vector<Found>& found = found_;
    found.clear();
    if (marker_) {
        found.push_back({Rule::Complete, Describe(e) + " after the end marker"});
    }
    // The callbacks that have returned before this entry.
    while (!open_.empty() && open_.back().last >= 0 && open_.back().last < ordinal) {
        open_.pop_back();
    }
    // A call comes from module code, which runs inside the innermost open
    // callback.
    Open* within = open_.empty() ? nullptr : &open_.back();
    switch (e.kind) {
        case EntryKind::Call:
            ++calls_;
            doubles_ += static_cast<long>(e.doubles.size());
            if (e.error == "vessel destroyed" || e.error == "no such vessel") {
                found.push_back({Rule::Destroyed, Describe(e) + ": " + e.error});
            }
            for (double d : e.doubles) {
                if (!std::isfinite(d)) {
                    found.push_back(
                        {Rule::Finite, Describe(e) + ": " + Text(d) + " handed to the host"});
                    // One breach per entry is enough, even if several numbers are not finite.
                    break;
                }
            }
            // The request is tested before it is set, so the deleting call itself is no breach but
            // every later call directly within the same callback is. The request is forgotten when
            // that callback is popped.
            if (within && within->request) {
                found.push_back(
                    {Rule::AfterDelete, Describe(e) + " after the deletion request at " +
                                            std::to_string(*within->request) + " within " +
                                            within->where + " at " + std::to_string(within->at)});
            } else if (within && e.op == "oapiDeleteVessel" && e.vid != 0 && e.vid == within->vid) {
                within->request = e.at;
                ++requests_;
            }
            break;
        case EntryKind::Callback:
            // Remembers where each vessel's object came from until ovcExit removes it; what is
            // left at the end was never handed back.
            if (e.op == "ovcInit" && e.object) {
                objects_[e.vid] = {e.at, Describe(e)};
                ++objectsMade_;
            }
            if (e.op == "ovcExit") objects_.erase(e.vid);
            open_.push_back({e.span >= 0 ? ordinal + e.span : -1, e.vid, Describe(e), e.at, {}});
            break;
        case EntryKind::Host:
            if (e.op == "LiftCoeff") {
                ++lifts_;
                // An angle that is NaN already explains a bad coefficient, so only other angles
                // count: 0.1 giving nan is a breach, nan giving nan is not.
                if (e.result && !e.doubles.empty() && !std::isnan(e.doubles[0]) &&
                    !std::isfinite(*e.result)) {
                    found.push_back({Rule::Lift, Describe(e) + ": " + Text(*e.result) +
                                                     " for the angle " + Text(e.doubles[0])});
                }
            }
            if (e.op == "EndOfJournal" && e.vid == 0) {
                marker_ = e.at;
                // The marker must count the entries before it, which is its own ordinal: after
                // entries 0 to 41 it has to say 42.
                if (!e.count || *e.count != ordinal) {
                    found.push_back(
                        {Rule::Complete,
                         "the end marker counts " +
                             (e.count ? std::to_string(*e.count) : std::string("nothing")) +
                             " entries, " + std::to_string(ordinal) + " stand before it"});
                }
            }
            break;
        case EntryKind::Default:
            break;
    }
    // How the host marks what went wrong in a run: an error on an entry of
    // module code it called (a callback that let an exception out or ended
    // the program), or on an entry of its own (a lift function's fault, a
    // flight refused, ...). A creation it refused is an answer to whoever
    // asked, and an error on a call is the host's answer to the module.
    const bool marked = !e.error.empty() && (e.kind == EntryKind::Callback ||
                                             (e.kind == EntryKind::Host && e.op != "CreateVessel"));
    if (marked) found.push_back({Rule::Clean, Describe(e) + ": " + e.error});
    Report(e.at, found);
}

void Rules::End(bool marked) {
    // A missing marker counts only where the caller says the journal should have one.
    cut_ = marked && !marker_;
    if (cut_) {
        sink_(Rule::Complete, entries_ == 0 ? 1 : lastAt_,
              entries_ == 0 ? std::string("no entry at all")
                            : "the journal ends without its end marker: cut short after " +
                                  std::to_string(entries_) + " entries",
              std::nullopt);
    }
    if (cut_) return;  // what a cut journal has not freed yet says nothing
    for (const auto& [vid, object] : objects_) {
        sink_(Rule::Objects, object.first,
              "the object from " + object.second + " never handed to ovcExit", std::nullopt);
    }
    objects_.clear();
}

// Returns an empty string if the rule had something to look at, otherwise why it did not. Call it
// after End, which sets cut_.
std::string Rules::NotChecked(Rule rule) const {
    const RuleInfo& info = InfoOf(rule);
    // Clean and Complete apply to any journal, so they keep this 1 and always count as checked.
    long had = 1;
    switch (rule) {
        case Rule::Destroyed:
            had = calls_;
            break;
        case Rule::AfterDelete:
            had = requests_;
            break;
        case Rule::Objects:
            if (cut_ && objectsMade_ > 0) return "the journal is cut short before its objects' end";
            had = objectsMade_;
            break;
        case Rule::Finite:
            had = doubles_;
            break;
        case Rule::Lift:
            had = lifts_;
            break;
        case Rule::Clean:
        case Rule::Complete:
            break;
    }
    return had > 0 ? std::string() : info.nothing;
}

}  // namespace vtool::validate
