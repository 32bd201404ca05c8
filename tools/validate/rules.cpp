/*
 * Judges a journal in one pass, from its first entry to its last. SeenOf flattens a host entry
 * into a Seen; Rules::Add takes these one by one, keeping a stack of open callbacks, the objects
 * not yet freed and the place of the end marker, and tells the sink of each violation at once. End
 * reports what only the finished journal can show. Entries must come in order and without gaps,
 * because callback spans and the marker's count are compared with Add's own count.
 */
#include "rules.h"

#include <cmath>
#include <cstring>
#include <variant>

namespace vtool::validate {

using vhost::EntryKind;

namespace {

void AddDoubles(const vhost::Value& value, std::vector<double>& out) {
    if (const auto* d = std::get_if<double>(&value)) {
        out.push_back(*d);
    } else if (const auto* v = std::get_if<VECTOR3>(&value)) {
        out.insert(out.end(), {v->x, v->y, v->z});
    } else if (const auto* s = std::get_if<vhost::StatusBytes>(&value)) {
        StatusRecord r;
        // Copies sizeof(StatusRecord) bytes, so the buffer must hold at least that many; only the
        // position is used.
        std::memcpy(&r, s->bytes->data(), sizeof r);
        out.insert(out.end(), {r.position.x, r.position.y, r.position.z});
    }
}

std::string Text(double d) {
    if (std::isnan(d)) return "nan";
    if (std::isinf(d)) return d > 0 ? "inf" : "-inf";
    return std::to_string(d);
}

}  // namespace

// `s` still holds the entry before, so each field is set or reset here; one left out would leak
// into the next judgement.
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
    if (e.op == "EndOfJournal" && e.args.size() == 1) {
        if (const auto* n = std::get_if<std::int64_t>(&e.args[0])) s.count = *n;
    }
}

std::string Describe(const Seen& e) {
    return e.op + (e.vessel ? " on " + *e.vessel : "");
}

void Rules::Add(const Seen& e) {
    // Counts from 0, so it equals the number of entries before this one. `at` may be a line number
    // and serves for messages only.
    const long ordinal = entries_++;
    lastAt_ = e.at;
    if (marker_) {
        sink_(Rule::Complete, e.at, Describe(e) + " after the end marker");
    }
    // The callbacks that have returned before this entry.
    while (!open_.empty() && open_.back().last >= 0 && open_.back().last < ordinal) {
        // A callback at ordinal 10 with span 3 has last = 13 and is dropped when entry 14 comes.
        // With an unknown span it stays open, and so do those below it.
        open_.pop_back();
    }
    // A call comes from module code, which runs inside the innermost open
    // callback.
    Open* within = open_.empty() ? nullptr : &open_.back();
    switch (e.kind) {
        case EntryKind::Call:
            ++calls_;
            if (e.error == "vessel destroyed" || e.error == "no such vessel") {
                sink_(Rule::Destroyed, e.at, Describe(e) + ": " + e.error);
            }
            for (double d : e.doubles) {
                if (!std::isfinite(d)) {
                    sink_(Rule::Finite, e.at, Describe(e) + ": " + Text(d) + " handed to the host");
                    // One report per call is enough, however many of its doubles are not finite.
                    break;
                }
            }
            // Tested before the deletion itself, so a second request in the same callback is a
            // violation too. Only a request for the callback's own vessel sets the mark, and a
            // nested callback has its own.
            if (within && within->request) {
                sink_(Rule::AfterDelete, e.at,
                      Describe(e) + " after the deletion request at " +
                          std::to_string(*within->request) + " within " + within->where + " at " +
                          std::to_string(within->at));
            } else if (within && e.op == "oapiDeleteVessel" && e.vid != 0 && e.vid == within->vid) {
                within->request = e.at;
            }
            break;
        case EntryKind::Callback:
            if (e.op == "ovcInit" && e.object) objects_[e.vid] = {e.at, Describe(e)};
            if (e.op == "ovcExit") objects_.erase(e.vid);
            open_.push_back({e.span >= 0 ? ordinal + e.span : -1, e.vid, Describe(e), e.at, {}});
            break;
        case EntryKind::Host:
            // Only a NaN angle excuses the result; an infinite angle does not.
            if (e.op == "LiftCoeff" && e.result && !e.doubles.empty() &&
                !std::isnan(e.doubles[0]) && !std::isfinite(*e.result)) {
                sink_(
                    Rule::Finite, e.at,
                    Describe(e) + ": " + Text(*e.result) + " for the angle " + Text(e.doubles[0]));
            }
            if (e.op == "EndOfJournal" && e.vid == 0) {
                marker_ = e.at;
                // After five entries the marker has ordinal 5 and must count 5; it does not count
                // itself.
                markerRight_ = e.count && *e.count == ordinal;
                if (!markerRight_) {
                    sink_(Rule::Complete, e.at,
                          "the end marker counts " +
                              (e.count ? std::to_string(*e.count) : std::string("nothing")) +
                              " entries, " + std::to_string(ordinal) + " stand before it");
                }
            }
            break;
        // No rule applies, but the entry has been counted, as spans and the marker need.
        case EntryKind::Default:
            break;
    }
}

void Rules::End(bool marked) {
    const bool cut = marked && !marker_;
    if (cut) {
        // With no entry there is no last place to name, so 1 is given.
        sink_(Rule::Complete, entries_ == 0 ? 1 : lastAt_,
              entries_ == 0 ? std::string("no entry at all")
                            : "the journal ends without its end marker: cut short after " +
                                  std::to_string(entries_) + " entries");
    }
    if (cut) return;  // what a cut journal has not freed yet says nothing
    for (const auto& [vid, object] : objects_) {
        sink_(Rule::Objects, object.first,
              "the object from " + object.second + " never handed to ovcExit");
    }
    objects_.clear();
}

}  // namespace vtool::validate
