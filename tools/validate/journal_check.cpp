/*
 * Streams journal entries through the rules, which call back on each violation; Add keeps the
 * running counts, and End passes on the results after the last entry.
 */
#include "journal_check.h"

namespace vtool::validate {

using vhost::EntryKind;

JournalCheck::JournalCheck(const long& acting)
    : acting_(acting),
      rules_([this](Rule rule, long at, const std::string& what, std::optional<Rule> cause) {
          // Counted before the returns below, so that repeats and traceOnly rules still reach the
          // figures.
          ++broken_[static_cast<int>(rule)];
          // How a run ends the validator sees for itself.
          if (InfoOf(rule).traceOnly) return;
          Evidence::Violation& f = first_[static_cast<int>(rule)];
          if (!f.what.empty()) return;
          f.what = "entry " + std::to_string(at) + " " + what;
          f.action = acting_;
          // A traceOnly cause is dropped: no violation of it is stored in first_ to point to.
          if (cause && !InfoOf(*cause).traceOnly) f.cause = cause;
      }) {}

void JournalCheck::Add(const vhost::Entry& e) {
    // The first entry gets number 0, and entries_ ends as the total.
    SeenOf(e, entries_++, seen_);
    rules_.Add(seen_);
    if (e.kind != EntryKind::Callback) return;
    if (e.op == "ovcInit") {
        ++vessels_;
    } else if (const int slot = vhost::CallbackSlot(e.op); slot >= 0) {
        ++slots_[slot];
    }
}

void JournalCheck::End(Evidence& evidence, Report& report, bool drawn) {
    // Must precede the copy of first_, so that a violation reported while the rules end is
    // included.
    rules_.End(false);
    evidence.journal = first_;
    report.Figure("entries", entries_);
    report.Figure("hostcalls", rules_.Calls());
    report.Figure("vessels", vessels_);
    for (int slot = 0; slot < vhost::kCallbackSlots; ++slot) {
        report.Figure((drawn ? "slot" : "sysslot") + std::to_string(slot), slots_[slot]);
    }
    for (std::size_t r = 0; r < std::size(kRules); ++r) {
        if (broken_[r] > 0) report.Figure("rule" + std::to_string(r), broken_[r]);
    }
}

}  // namespace vtool::validate
