// The host's journal: every call a module makes into the host, every callback
// the host makes into a module, and every host default callback that runs.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "oapi.h"

namespace vhost {

// A vessel handle, written as the vessel's name.
struct VesselRef {
    std::string name;
};

// An attachment point, written by its vessel, side, index and identifier.
struct AttachmentRef {
    std::string vessel;
    bool toParent;
    std::uint32_t index;
    std::string id;
};

// A whole status record, copied when journaled. Held by pointer, as the
// attachment below: a journal keeps many values, and each is as large as its
// largest alternative.
struct StatusBytes {
    explicit StatusBytes(const void* record);
    std::shared_ptr<const std::array<unsigned char, sizeof(StatusRecord)>> bytes;
};

// A pointer the host cannot name otherwise (an object, a function, a file).
struct Opaque {
    std::string what;
};

using Value =
    std::variant<std::nullptr_t, bool, std::int64_t, std::uint64_t, double, std::string, VECTOR3,
                 VesselRef, std::shared_ptr<const AttachmentRef>, StatusBytes, Opaque>;

enum class EntryKind {
    Call,      // a module called the host
    Callback,  // the host called into a module
    Default,   // a host default callback ran
    Host,      // the host did something of its own (load, unload, destroy)
};

struct Entry {
    EntryKind kind;
    std::string op;
    std::optional<std::string> vessel;  // the vessel acted on, if any
    std::vector<Value> args;
    std::optional<Value> result;
    std::string error;  // set when the host refused or ignored the call
    // The unique id of the vessel the entry concerns (the vessel acted on, or
    // the one a host function names or makes); 0 for none.
    std::uint64_t vesselId = 0;
    // A callback's entries journaled inside it before it returned; -1 while
    // open, or when not known.
    long span = -1;
};

// The journal. Entries are opened in order and closed later, nested: an entry
// opened while another is open lies inside it, and closing an entry closes
// every entry opened after it. Each entry can be kept in memory (Entries(),
// Find()), streamed to a writer once it and every earlier entry are closed,
// both, or neither; only what is kept or still open is held.
class Journal {
  public:
    // Off: nothing is journaled at all, and Add answers -1.
    bool enabled = true;

    // Keeps every entry in memory (the default): Entries() then holds them all.
    void Keep(bool keep);
    // Writes each entry, once closed, as one JSON line to `out` (null: none).
    void StreamTo(std::ostream* out);
    // Hands each entry to `observer` (null: none) when it goes to the stream:
    // once it and every earlier entry are closed, in order. An observer that
    // throws is dropped, as a stream that fails is.
    void ObserveWith(std::function<void(const Entry&)> observer);

    // Opens an entry and returns its index, counted from the first entry
    // since the last Clear; -1 when the journal is off.
    long Add(Entry entry);
    // The result and the error of an entry still held (open, or kept).
    void SetResult(long index, Value result);
    void SetError(long index, std::string error);
    void SetVesselId(long index, std::uint64_t id);
    // Closes the entry and every entry opened after it; each callback among
    // them gets its span, unless `spanned` is false (the entries that follow
    // it did not run inside it).
    void Close(long index, bool spanned = true);

    // Entries opened since the last Clear.
    long Count() const { return next_; }

    // Closes every open entry.
    void CloseAll();
    // Sets the error of the innermost open entry, if one is open.
    void FailInnermost(std::string error);

    // Makes ready, before control passes into module code, the lines that a
    // crash there must still leave in the trace after what the stream holds:
    // each entry not yet streamed, in order, a closed one as it will stand,
    // an open one as it stands (without its span). CrashTail() gives them to
    // a fatal signal's handler, which may only write them out; empty when
    // nothing is streamed, or while the host itself changes them.
    void Guard() noexcept;
    std::string_view CrashTail() const noexcept;
    // Closes every open entry and adds the last one, "EndOfJournal", whose
    // argument is the number of entries before it.
    void Finish();
    // Why the stream stopped taking entries (an entry that could not be
    // written); empty while all is well. What the stream itself did is for
    // its owner to check.
    const std::string& Failure() const { return lost_ ? kLost : failure_; }

    using Entries_t = std::deque<Entry>;
    // The entries kept; all of them while keeping.
    const Entries_t& Entries() const { return held_; }
    // Forgets every entry, open or kept; the stream and keeping stay as set.
    void Clear();

    // The entries of one kind and operation name, in order (of those kept).
    std::vector<const Entry*> Find(EntryKind kind, const std::string& op) const;

    // One JSON object per line, of the entries kept.
    void WriteJsonLines(std::ostream& out) const;
    static std::string ToJson(const Entry& entry);

  private:
    void Release() noexcept;          // writes and drops what is closed at the front
    void Stale(long index) noexcept;  // the crash tail no longer holds entries from index on
    void Fail(long index) noexcept;   // inside a handler: the stream lost this entry
    static inline const std::string kLost = "out of memory";

    bool keep_ = true;
    std::ostream* out_ = nullptr;
    std::function<void(const Entry&)> observer_;
    // Entries from index base_ on; closed_ in step with them. A deque: a long
    // run's journal grows without moving what it holds.
    Entries_t held_;
    std::deque<bool> closed_;
    std::deque<std::string> texts_;  // a closed entry's line, until it is streamed
    // The crash tail: the lines of the entries from written_ on, and where
    // each begins; what a handler may write, published once whole.
    std::string tail_;
    std::vector<std::size_t> tailAt_;
    std::atomic<const char*> crashData_{nullptr};
    std::atomic<std::size_t> crashSize_{0};
    long base_ = 0;
    long next_ = 0;           // the index of the next entry
    long written_ = 0;        // entries before this index have gone to the stream
    std::vector<long> open_;  // open entries, innermost last
    std::string failure_;
    bool lost_ = false;
};

const char* KindName(EntryKind kind);

}  // namespace vhost
