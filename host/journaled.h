// The scoped journal entry through which every host operation and callback
// journals itself.
#pragma once

#include <initializer_list>
#include <string>
#include <type_traits>
#include <vector>

#include "journal.h"
#include "oapi.h"

namespace vhost {

// One host operation in the journal: the entry opens when this is made and
// closes when it goes out of scope, so that what the operation leads to
// (callbacks, nested calls) lies inside it. Nothing is journaled while the
// journal is off.
class Journaled {
  public:
    Journaled(EntryKind kind, std::string op, VesselHandle vessel, std::vector<Value> args);
    // The same, with the name and the arguments copied into an entry only
    // when the journal is on: with it off, an entry costs no allocation.
    Journaled(EntryKind kind, const char* op, VesselHandle vessel,
              std::initializer_list<Value> args);
    // The same, the arguments made by `args()` only when the journal is on.
    template <class MakeArgs>
    requires std::is_invocable_r_v<std::vector<Value>, MakeArgs&> Journaled(EntryKind kind,
                                                                            const char* op,
                                                                            VesselHandle vessel,
                                                                            MakeArgs&& args)
        : Journaled(kind, vessel) {
        if (JournalOn()) Open(kind, op, vessel, args());
    }
    ~Journaled();
    Journaled(const Journaled&) = delete;
    Journaled& operator=(const Journaled&) = delete;

    // What the operation answered, and why it refused.
    void Result(Value result) const;
    void Refuse(std::string why) const;
    // The vessel the entry concerns, when it is not the one acted on.
    void Concerns(VesselHandle vessel) const;
    long Index() const { return index_; }

  private:
    // Enters the callback, if the entry is one, and opens nothing yet.
    Journaled(EntryKind kind, VesselHandle vessel);
    static bool JournalOn();
    void Open(EntryKind kind, std::string op, VesselHandle vessel, std::vector<Value> args);

    long index_ = -1;
    bool callback_ = false;  // a callback into a vessel: the host knows it runs
};

}  // namespace vhost
