// The scoped journal entry through which every host operation and callback
// journals itself.
#pragma once

#include <string>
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
    long index_;
    bool callback_ = false;  // a callback into a vessel: the host knows it runs
};

}  // namespace vhost
