#include "journal.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <nlohmann/json.hpp>
#include <ostream>

#include "status.h"

namespace vhost {

using Json = nlohmann::ordered_json;

const char* KindName(EntryKind kind) {
    switch (kind) {
        case EntryKind::Call:
            return "call";
        case EntryKind::Callback:
            return "callback";
        case EntryKind::Default:
            return "default";
        case EntryKind::Host:
            return "host";
    }
    return "?";
}

StatusBytes::StatusBytes(const void* record) {
    auto copy = std::make_shared<std::array<unsigned char, sizeof(StatusRecord)>>();
    std::memcpy(copy->data(), record, copy->size());
    bytes = std::move(copy);
}

void Journal::Keep(bool keep) {
    keep_ = keep;
    Release();
}

void Journal::StreamTo(std::ostream* out) {
    out_ = out;
    failure_.clear();
}

long Journal::Add(Entry entry) {
    if (!enabled) return -1;
    held_.push_back(std::move(entry));
    closed_.push_back(false);
    open_.push_back(next_);
    return next_++;
}

void Journal::SetResult(long index, Value result) {
    if (index >= base_ && index < next_) {
        held_[static_cast<std::size_t>(index - base_)].result = std::move(result);
    }
}

void Journal::SetError(long index, std::string error) {
    if (index >= base_ && index < next_) {
        held_[static_cast<std::size_t>(index - base_)].error = std::move(error);
    }
}

void Journal::Close(long index) {
    if (index < 0 || std::find(open_.begin(), open_.end(), index) == open_.end()) return;
    while (!open_.empty() && open_.back() >= index) {
        if (open_.back() >= base_) closed_[static_cast<std::size_t>(open_.back() - base_)] = true;
        open_.pop_back();
    }
    Release();
}

void Journal::Release() {
    while (written_ < next_ && closed_[static_cast<std::size_t>(written_ - base_)]) {
        if (out_) {
            try {
                *out_ << ToJson(held_[static_cast<std::size_t>(written_ - base_)]) << '\n';
            } catch (const std::exception& e) {
                // The stream stops here; what is kept in memory stays whole.
                failure_ =
                    "entry " + std::to_string(written_) + " could not be written: " + e.what();
                out_ = nullptr;
            }
        }
        ++written_;
    }
    if (keep_) return;
    while (base_ < written_) {
        held_.pop_front();
        closed_.pop_front();
        ++base_;
    }
}

void Journal::Finish() {
    if (!enabled) return;
    if (!open_.empty()) Close(open_.front());
    const long before = next_;
    Close(Add(Entry{EntryKind::Host,
                    "EndOfJournal",
                    std::nullopt,
                    {static_cast<std::int64_t>(before)},
                    std::nullopt,
                    {}}));
}

void Journal::Clear() {
    held_.clear();
    closed_.clear();
    open_.clear();
    base_ = next_ = written_ = 0;
}

std::vector<const Entry*> Journal::Find(EntryKind kind, const std::string& op) const {
    std::vector<const Entry*> found;
    for (const Entry& e : held_) {
        if (e.kind == kind && e.op == op) found.push_back(&e);
    }
    return found;
}

namespace {

Json ToJsonValue(const Value& value) {
    struct Visitor {
        Json operator()(std::nullptr_t) const { return nullptr; }
        Json operator()(bool b) const { return b; }
        Json operator()(std::int64_t i) const { return i; }
        Json operator()(std::uint64_t u) const { return u; }
        Json operator()(double d) const {
            // JSON has no NaN or infinity: those are written as strings.
            if (d != d) return "nan";
            if (d > 1.7976931348623157e308) return "inf";
            if (d < -1.7976931348623157e308) return "-inf";
            return d;
        }
        Json operator()(const std::string& s) const { return s; }
        Json operator()(const VECTOR3& v) const {
            return Json::array({(*this)(v.x), (*this)(v.y), (*this)(v.z)});
        }
        Json operator()(const VesselRef& v) const { return v.name; }
        Json operator()(const std::shared_ptr<const AttachmentRef>& p) const {
            const AttachmentRef& a = *p;
            return Json{
                {"vessel", a.vessel}, {"toparent", a.toParent}, {"index", a.index}, {"id", a.id}};
        }
        Json operator()(const StatusBytes& s) const {
            StatusRecord r;
            std::memcpy(&r, s.bytes->data(), sizeof r);
            std::string hex;
            hex.reserve(2 * s.bytes->size());
            static const char digits[] = "0123456789abcdef";
            for (unsigned char b : *s.bytes) {
                hex += digits[b >> 4];
                hex += digits[b & 15];
            }
            return Json{{"version", r.version}, {"pos", (*this)(r.position)}, {"bytes", hex}};
        }
        Json operator()(const Opaque& o) const { return o.what; }
    };
    return std::visit(Visitor{}, value);
}

}  // namespace

std::string Journal::ToJson(const Entry& e) {
    Json j;
    j["kind"] = KindName(e.kind);
    j["op"] = e.op;
    j["vessel"] = e.vessel ? Json(*e.vessel) : Json(nullptr);
    Json args = Json::array();
    for (const Value& v : e.args) args.push_back(ToJsonValue(v));
    j["args"] = std::move(args);
    if (e.result) j["result"] = ToJsonValue(*e.result);
    if (!e.error.empty()) j["error"] = e.error;
    return j.dump();
}

void Journal::WriteJsonLines(std::ostream& out) const {
    for (const Entry& e : held_) out << ToJson(e) << '\n';
}

}  // namespace vhost
