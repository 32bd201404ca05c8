// The journal rules applied to a run's journal as the host closes its
// entries, so that the journal need not be kept: what a run of the validator
// gathers of its journal.
#pragma once

#include <array>
#include <optional>
#include <string>

#include "callbacks.h"
#include "evidence.h"
#include "protocol.h"
#include "rules.h"

namespace vtool::validate {

// The journal rules applied to a run's journal in one pass, entry by entry
// as the host closes them, so that the journal need not be kept: the first
// violation of each rule and the action during which it came, and what the
// journal holds (its entries, the host calls checked, the module's vessels,
// the callbacks driven slot by slot, each rule's violations).
class JournalCheck {
  public:
    // `acting`: the action being done, which each first violation notes.
    explicit JournalCheck(const long& acting);

    void Add(const vhost::Entry& e);

    // The journal has closed: the first violation of each rule goes to the
    // evidence, the figures to the report (the callbacks by slot only of the
    // runs drawn from a seed, which the slots' check counts).
    void End(Evidence& evidence, Report& report, bool drawn);

  private:
    const long& acting_;
    std::array<Evidence::Violation, std::size(kRules)> first_;
    long broken_[std::size(kRules)] = {};
    Rules rules_;
    Seen seen_;
    long entries_ = 0, vessels_ = 0;
    long slots_[vhost::kCallbackSlots] = {};
};

}  // namespace vtool::validate
