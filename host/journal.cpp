/*
 * Turns host entries into JSON lines and releases them in index order, though nested entries close
 * before the ones around them. Add puts an entry on the open stack, the setters fill it in while
 * it is held, and Close seals it with the entries still open inside it. Release then hands the
 * stream and the observer the unbroken run of closed entries from written_ on. Since an open outer
 * entry holds back those inside it, Guard keeps their lines in a ready buffer that CrashTail can
 * return. Indices run from base_ (oldest held) through written_ (next to release) to next_.
 */
#include "journal.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <nlohmann/json.hpp>
#include <ostream>
#include <string_view>

#include "status.h"
#include "text.h"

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
    // Reached only by a value outside the four enumerators, such as one made by a cast.
    return "?";
}

// Takes a snapshot of sizeof(StatusRecord) bytes, so later changes to the caller's record do not
// alter the entry. The pointer must lead to that many readable bytes. Copies of the value share
// the one array.
StatusBytes::StatusBytes(const void* record) {
    auto copy = std::make_shared<std::array<unsigned char, sizeof(StatusRecord)>>();
    std::memcpy(copy->data(), record, copy->size());
    bytes = std::move(copy);
}

void Journal::Keep(bool keep) {
    keep_ = keep;
    // Turning keeping off drops the entries already released at once, rather than at the next
    // Close.
    Release();
}

void Journal::ObserveWith(std::function<void(const Entry&)> observer) {
    observer_ = std::move(observer);
}

// The stream is borrowed and must outlive its use here. It receives the entries released from now
// on, not earlier ones. Passing null leaves the last failure readable; a new stream clears it.
void Journal::StreamTo(std::ostream* out) {
    out_ = out;
    if (out) {
        failure_.clear();
        lost_ = false;
    }
}

// Returns the entry's index, or -1 when the journal is off; the setters and Close ignore -1, so
// callers need not test for it. The held entries, closed flags and texts grow together and share
// the position index - base_.
long Journal::Add(Entry entry) {
    if (!enabled) return -1;
    held_.push_back(std::move(entry));
    closed_.push_back(false);
    texts_.emplace_back();
    open_.push_back(next_);
    return next_++;
}

// An index already dropped from memory is ignored. On an entry that is released but kept, the
// result changes only the copy in memory, as its line has gone out.
void Journal::SetResult(long index, Value result) {
    if (index >= base_ && index < next_) {
        Stale(index);
        held_[static_cast<std::size_t>(index - base_)].result = std::move(result);
    }
}

void Journal::SetError(long index, std::string error) {
    if (index >= base_ && index < next_) {
        Stale(index);
        held_[static_cast<std::size_t>(index - base_)].error = std::move(error);
    }
}

void Journal::SetVesselId(long index, std::uint64_t id) {
    if (index >= base_ && index < next_) {
        Stale(index);
        held_[static_cast<std::size_t>(index - base_)].vesselId = id;
    }
}

void Journal::Close(long index, bool spanned) {
    // An entry closed earlier along with an outer one is no longer on the stack, so closing it
    // again does nothing.
    if (index < 0 || std::find(open_.begin(), open_.end(), index) == open_.end()) return;
    Stale(index);
    // The stack is ascending because Add pushes growing indices. With 3, 5 and 6 open, Close(5)
    // closes 6, then 5, and leaves 3.
    while (!open_.empty() && open_.back() >= index) {
        const long i = open_.back();
        if (i >= base_) {
            const auto at = static_cast<std::size_t>(i - base_);
            closed_[at] = true;
            // The span counts the entries added after the callback's own: for a callback at 5 with
            // next_ at 9 it is 9 - 1 - 5 = 3, entries 6 to 8. It must be set before the line is
            // made below.
            if (spanned && held_[at].kind == EntryKind::Callback) held_[at].span = next_ - 1 - i;
            // Its line as it will stand in the trace, made once.
            if (out_) {
                try {
                    texts_[at] = ToJson(held_[at]);
                } catch (...) {
                    out_ = nullptr;
                    Fail(i);
                }
            }
        }
        open_.pop_back();
    }
    Release();
    // Inside an entry still open: the lines of the entries closed in it
    // are kept ready for a crash.
    if (!open_.empty()) Guard();
}

// Stops at the first open entry, so the stream keeps index order. With 4 open and 5 and 6 closed
// nothing goes out; closing 4 releases all three.
void Journal::Release() noexcept {
    const long before = written_;
    while (written_ < next_ && closed_[static_cast<std::size_t>(written_ - base_)]) {
        if (out_) {
            const auto at = static_cast<std::size_t>(written_ - base_);
            try {
                // The text is still empty if no stream was set when the entry closed.
                if (texts_[at].empty()) texts_[at] = ToJson(held_[at]);
                *out_ << texts_[at] << '\n';
            } catch (...) {
                // The stream stops here; what is kept in memory stays whole.
                out_ = nullptr;
                Fail(written_);
            }
            // Swapping with a temporary gives the memory back now, which matters when the entry
            // itself is kept.
            std::string().swap(texts_[at]);
        }
        if (observer_) {
            try {
                observer_(held_[static_cast<std::size_t>(written_ - base_)]);
            } catch (...) {
                // An observer that throws is dropped and hears of no later entry; the stream goes
                // on.
                observer_ = nullptr;
                Fail(written_);
            }
        }
        ++written_;
    }
    // The tail's offsets count from written_, so once that has moved the whole tail is invalid.
    if (written_ != before) Stale(before);
    if (keep_) return;
    while (base_ < written_) {
        held_.pop_front();
        closed_.pop_front();
        texts_.pop_front();
        ++base_;
    }
}

// Cuts the crash tail back to just before the given entry, whose line is about to change. With
// written_ at 10 and offsets 0, 80, 200, index 12 gives k = 2: the tail keeps 200 characters and
// two offsets. It only shrinks, so it needs no memory.
void Journal::Stale(long index) noexcept {
    const long k = std::max(0L, index - written_);
    if (k >= static_cast<long>(tailAt_.size())) return;
    // The size goes to zero before the buffer is touched, so a signal handler interrupting the
    // change sees an empty tail. The fence stops the compiler from reordering the two; it does not
    // order anything between threads.
    crashSize_.store(0, std::memory_order_relaxed);
    std::atomic_signal_fence(std::memory_order_seq_cst);
    // Entries released since the tail was made are no longer in it either.
    tail_.resize(index < written_ ? 0 : tailAt_[static_cast<std::size_t>(k)]);
    tailAt_.resize(index < written_ ? 0 : static_cast<std::size_t>(k));
}

// Extends the tail to cover each unreleased entry, making only the lines that Stale removed or
// that are new, then publishes it.
void Journal::Guard() noexcept {
    if (!out_) return;
    const long held = next_ - written_;
    if (static_cast<long>(tailAt_.size()) < held) {
        crashSize_.store(0, std::memory_order_relaxed);
        std::atomic_signal_fence(std::memory_order_seq_cst);
        try {
            for (long k = static_cast<long>(tailAt_.size()); k < held; ++k) {
                const auto at = static_cast<std::size_t>(written_ + k - base_);
                tailAt_.push_back(tail_.size());
                // A closed entry's line as it will stand; an open one's as it
                // stands now, without its span.
                tail_ += closed_[at] && !texts_[at].empty() ? texts_[at] : ToJson(held_[at]);
                tail_ += '\n';
            }
        } catch (...) {
            // Without memory for the lines, the tail stays empty and its published size zero.
            tail_.clear();
            tailAt_.clear();
            return;
        }
    }
    // The pointer is stored before the size, as appending may have moved the buffer; a nonzero
    // size thus goes with the current pointer.
    crashData_.store(tail_.data(), std::memory_order_relaxed);
    std::atomic_signal_fence(std::memory_order_seq_cst);
    crashSize_.store(tail_.size(), std::memory_order_relaxed);
}

// Reads only the two atomics and allocates nothing. The view points into the tail's own buffer, so
// it holds only until the journal next changes.
std::string_view Journal::CrashTail() const noexcept {
    const std::size_t size = crashSize_.load(std::memory_order_relaxed);
    std::atomic_signal_fence(std::memory_order_seq_cst);
    return {crashData_.load(std::memory_order_relaxed), size};
}

void Journal::CloseAll() {
    // Closing the outermost entry closes every other one, as all of them lie above it on the
    // stack.
    if (!open_.empty()) Close(open_.front());
}

void Journal::FailInnermost(std::string error) {
    if (!open_.empty()) SetError(open_.back(), std::move(error));
}

// Must be called from inside a catch block: the bare throw below rethrows the exception being
// handled to get at its text.
void Journal::Fail(long index) noexcept {
    try {
        std::string why;
        try {
            throw;
        } catch (const std::exception& e) {
            why = e.what();
        } catch (...) {
            why = "unknown error";
        }
        failure_ = "entry " + std::to_string(index) + " could not be written: " + why;
    } catch (...) {
        failure_.clear();  // no memory left even for the text
        lost_ = true;
    }
}

void Journal::Finish() {
    if (!enabled) return;
    CloseAll();
    const long before = next_;
    // The argument is the number of entries before this one: after indices 0 to 11 it is 12. With
    // everything else closed, it is released at once.
    Close(Add(Entry{EntryKind::Host,
                    "EndOfJournal",
                    std::nullopt,
                    {static_cast<std::int64_t>(before)},
                    std::nullopt,
                    {}}));
}

// Numbering restarts at 0, so indices handed out earlier must not be used again. The stream, the
// observer and the keep setting stay.
void Journal::Clear() {
    crashSize_.store(0, std::memory_order_relaxed);
    tail_.clear();
    tailAt_.clear();
    held_.clear();
    closed_.clear();
    texts_.clear();
    open_.clear();
    base_ = next_ = written_ = 0;
    failure_.clear();
    lost_ = false;
}

// The pointers lead into the held entries and last only until those are dropped or cleared. With
// keeping off, released entries are not found.
std::vector<const Entry*> Journal::Find(EntryKind kind, const std::string& op) const {
    std::vector<const Entry*> found;
    for (const Entry& e : held_) {
        if (e.kind == kind && e.op == op) found.push_back(&e);
    }
    return found;
}

namespace {

// A text as a JSON string, losslessly for any bytes: valid UTF-8 stands as
// it is, each other byte becomes the four characters \xHH, and a backslash
// of the text is doubled so that the two cannot be confused.
void WriteText(std::string& out, std::string_view s) {
    static const char digits[] = "0123456789abcdef";
    out += '"';
    for (std::size_t i = 0; i < s.size();) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        const std::size_t n = Utf8Length(s, i);
        // A length of 0 marks a byte that is not valid UTF-8. A lone 0xE9 is written as \\xe9,
        // which a JSON parser reads back as the four characters \xe9.
        if (n == 0) {
            out += "\\\\x";  // the text's backslash, escaped for JSON
            out += digits[c >> 4];
            out += digits[c & 15];
            ++i;
            continue;
        }
        if (n > 1) {
            out.append(s.substr(i, n));
            i += n;
            continue;
        }
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                // Four backslashes in the output are two once parsed, the doubled form of the
                // text's one.
                out += "\\\\\\\\";
                break;
            case '\b':
                out += "\\b";
                break;
            case '\f':
                out += "\\f";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                if (c < 0x20) {
                    out += "\\u00";
                    out += digits[c >> 4];
                    out += digits[c & 15];
                } else {
                    out += static_cast<char>(c);
                }
        }
        ++i;
    }
    out += '"';
}

void WriteDouble(std::string& out, double d) {
    // JSON has no NaN or infinity: those are written as strings.
    if (d != d) {
        out += "\"nan\"";
    } else if (d > 1.7976931348623157e308) {
        out += "\"inf\"";
    } else if (d < -1.7976931348623157e308) {
        out += "\"-inf\"";
    } else {
        out += Json(d).dump();  // shortest round-trip form
    }
}

void WriteVector(std::string& out, const VECTOR3& v) {
    out += '[';
    WriteDouble(out, v.x);
    out += ',';
    WriteDouble(out, v.y);
    out += ',';
    WriteDouble(out, v.z);
    out += ']';
}

// Written by hand rather than through a JSON document: a document's
// destruction may itself allocate, and the journal must fail cleanly when
// memory runs out.
void WriteValue(std::string& out, const Value& value) {
    struct Visitor {
        std::string& out;
        void operator()(std::nullptr_t) const { out += "null"; }
        void operator()(bool b) const { out += b ? "true" : "false"; }
        void operator()(std::int64_t i) const { out += std::to_string(i); }
        void operator()(std::uint64_t u) const { out += std::to_string(u); }
        void operator()(double d) const { WriteDouble(out, d); }
        void operator()(const std::string& s) const { WriteText(out, s); }
        void operator()(const VECTOR3& v) const { WriteVector(out, v); }
        void operator()(const VesselRef& v) const { WriteText(out, v.name); }
        // The pointer must not be null, as it is followed unchecked.
        void operator()(const std::shared_ptr<const AttachmentRef>& p) const {
            const AttachmentRef& a = *p;
            out += "{\"vessel\":";
            WriteText(out, a.vessel);
            out += ",\"toparent\":";
            out += a.toParent ? "true" : "false";
            out += ",\"index\":" + std::to_string(a.index) + ",\"id\":";
            WriteText(out, a.id);
            out += '}';
        }
        void operator()(const StatusBytes& s) const {
            StatusRecord r;
            // Copied into a real record because the byte array need not be aligned for one. The
            // hex below gives the same bytes in memory order, two digits each.
            std::memcpy(&r, s.bytes->data(), sizeof r);
            static const char digits[] = "0123456789abcdef";
            out += "{\"version\":" + std::to_string(r.version) + ",\"pos\":";
            WriteVector(out, r.position);
            out += ",\"bytes\":\"";
            for (unsigned char b : *s.bytes) {
                out += digits[b >> 4];
                out += digits[b & 15];
            }
            out += "\"}";
        }
        void operator()(const Opaque& o) const { WriteText(out, o.what); }
    };
    std::visit(Visitor{out}, value);
}

}  // namespace

std::string Journal::ToJson(const Entry& e) {
    std::string out;
    out.reserve(128);
    out += "{\"kind\":\"";
    out += KindName(e.kind);
    out += "\",\"op\":";
    WriteText(out, e.op);
    out += ",\"vessel\":";
    if (e.vessel) {
        WriteText(out, *e.vessel);
    } else {
        out += "null";
    }
    out += ",\"vid\":";
    // Id 0 means no vessel and is written as null.
    out += e.vesselId ? std::to_string(e.vesselId) : "null";
    out += ",\"args\":[";
    for (std::size_t i = 0; i < e.args.size(); ++i) {
        if (i) out += ',';
        WriteValue(out, e.args[i]);
    }
    out += ']';
    // An absent result leaves the key out, whereas a result holding nullptr is written as null.
    if (e.result) {
        out += ",\"result\":";
        WriteValue(out, *e.result);
    }
    if (!e.error.empty()) {
        out += ",\"error\":";
        WriteText(out, e.error);
    }
    if (e.span >= 0) out += ",\"span\":" + std::to_string(e.span);
    out += '}';
    return out;
}

// Makes each line anew from what is held, open entries included, so results set after release do
// appear here.
void Journal::WriteJsonLines(std::ostream& out) const {
    for (const Entry& e : held_) out << ToJson(e) << '\n';
}

}  // namespace vhost
