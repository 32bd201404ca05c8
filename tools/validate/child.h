// The child runner: each part of a validation runs in a child process of its
// own, so that a crash, a hang or a stray process there is reported, with the
// run that caused it, instead of ending the validator. A child may fork
// grandchildren of its own (ForkHere), each a child in its own right.
#pragma once

#include <functional>
#include <map>
#include <string>

#include "evidence.h"
#include "protocol.h"

namespace vtool::validate {

// What the parent gathers of every child of one module: each check's
// verdicts added up, and the children's figures and facts.
struct Tally {
    long applied = 0;
    long failed = 0;      // failures of its own
    std::string first;    // the first of them
    std::string skipped;  // why it did not run, where it did not
    // Failures that follow from another check's, the first of them and its
    // cause.
    long consequences = 0;
    std::string firstConsequence;
    CheckId cause{};
};

struct Results {
    Tally checks[kCheckCount];
    std::map<std::string, long> figures;
    std::map<std::string, std::string> facts;

    Tally& operator[](CheckId id) { return checks[IndexOf(id)]; }
    void Add(CheckId id, const Verdict& v) {
        Tally& t = (*this)[id];
        if (v.kind == Verdict::kSkip) {
            if (t.skipped.empty()) t.skipped = v.detail;
            return;
        }
        ++t.applied;
        if (v.failed() && v.cause) {
            if (t.consequences == 0) {
                t.firstConsequence = v.detail;
                t.cause = *v.cause;
            }
            ++t.consequences;
        } else if (v.failed()) {
            if (t.failed == 0) t.first = v.detail;
            ++t.failed;
        }
    }
};

// Makes this process the reaper of every process started below it, so that a
// process that leaves its parent, its group or its session still comes back
// to it when its parent ends. The validating process calls it once; each
// child and grandchild does so itself.
void BecomeReaper();

// Runs `body` in a child process in a process group of its own, reads its
// report until it exits or `timeout` seconds pass, then ends whatever is left
// of the group and kills and reaps every process the child left behind. The
// body gathers the evidence of its run; the child then gives each check of
// `expect` its verdict on it (Settle), and on whether an exception left the
// body. Judges the report against `expect` (Judge) and adds it, with the
// verdicts on how the child ended, to `results`; `what` names the run (and
// its seed) in every failure. `module` is the library whose code must have
// left the child before the child is sent its secret.
Child InChild(const std::function<void(Evidence&, Report&)>& body, const std::string& what,
              const Expect& expect, const std::string& module, int timeout, Results& results);

// Gives each check of the report that has no verdict yet its verdict on the
// evidence, where the evidence can tell.
void Settle(const Evidence& evidence, Report& report);

// Inside a child: forks a grandchild that carries on from here as a child of
// its own, reporting to a pipe of its own; true in the grandchild. What the
// evidence can tell by now is the child's, settled before the fork. In the
// child it waits for the grandchild as the parent waits for a child, relays
// its report and how it ended as grandchild `index`, and returns false.
bool ForkHere(Report& report, const Evidence& evidence, long index, const std::string& module,
              int timeout);

}  // namespace vtool::validate
