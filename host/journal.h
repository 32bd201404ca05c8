// The host's journal: every call a module makes into the host, every callback
// the host makes into a module, and every host default callback that runs.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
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
};

class Journal {
  public:
    bool enabled = true;

    // Appends an entry and returns its index; -1 when the journal is off.
    long Add(Entry entry);
    void SetResult(long index, Value result);
    void SetError(long index, std::string error);

    using Entries_t = std::deque<Entry>;
    const Entries_t& Entries() const { return entries_; }
    void Clear() { entries_.clear(); }

    // The entries of one kind and operation name, in order.
    std::vector<const Entry*> Find(EntryKind kind, const std::string& op) const;

    // One JSON object per line.
    void WriteJsonLines(std::ostream& out) const;
    static std::string ToJson(const Entry& entry);

  private:
    // A deque: a long run's journal grows without moving what it holds.
    Entries_t entries_;
};

const char* KindName(EntryKind kind);

}  // namespace vhost
