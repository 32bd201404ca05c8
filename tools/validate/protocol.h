// The report protocol between a child and the process that waits for it. A
// child writes its results as lines to a pipe that its parent reads:
//   C <check> <0|1> <detail>     one check applied, failed (0) or passed (1)
//   F <check> <cause> <detail>   one check failed as a consequence of another
//   S <check> <reason>           a check that could not run, and why
//   I <key> <text>               a fact for the person reading ("loaded")
//   N <figure> <value>           a figure to add up
//   P <process>                  a process it started, found alive at its end
//   A <index> <action> <text>    an action it begins (actions.h), as data and in words
//   U                            done, the module unloaded: asks for its secret
//   D <secret>                   the last line: the secret its parent answered
// and, for each grandchild k that a child forked (an allocation failure
// carried on from where the child stood), relays as its parent:
//   G <k> <line>                 a line of the grandchild's report
//   L <k> <process>              a process left by the grandchild
//   X <k> <status> <hung> <timeout> <secret> <distrust>   how it ended
// Fields are separated by tabs. The writer and the reader are both here.
//
// The secret is made by the parent for each child and sent to it only once
// the child says it is done and the module's library has left the child's
// address space (the parent looks at its mappings): a module that writes
// report lines and ends its process early, or answers for the child while
// its code is still loaded, has no secret to close the report with.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "checks.h"
#include "evidence.h"

namespace vtool::validate {

// Writes all of `text` to `fd` with write(2), again after an interruption; a
// reader gone is not an error here (its parent judges what arrived).
void WriteAll(int fd, const std::string& text);

// The writer, in the child: a report that is to give a verdict on each of
// `checks` (which outlive it), once.
class Report {
  public:
    Report(int fd, const std::vector<CheckId>& checks) : fd_(fd), checks_(&checks) {}
    const std::vector<CheckId>& checks() const { return *checks_; }
    // A check's verdict, given once: written as a C line, or an S line for
    // a skip.
    void Give(CheckId id, const Verdict& verdict);
    bool Gave(CheckId id) const { return gave_[IndexOf(id)]; }
    void Fact(const std::string& key, const std::string& text);
    void Figure(const std::string& id, long value);
    void LeftBehind(const std::string& process);
    // An action as it begins, written at once: a crash in it leaves the line.
    void Began(long index, const std::string& encoded, const std::string& text);
    // A whole line of the protocol, as it stands.
    void Line(const std::string& line);
    // Lines are kept until they are flushed, so that the parent is woken
    // once for a report rather than for each line.
    void Flush();
    int fd() const { return fd_; }
    // A grandchild writes to a pipe of its own, and nothing of its parent's;
    // what its parent gave before it was forked stays given.
    void Redirect(int fd) {
        fd_ = fd;
        pending_.clear();
    }

  private:
    void Put(const std::string& text);
    int fd_;
    const std::vector<CheckId>* checks_;
    std::array<bool, kCheckCount> gave_{};
    std::string pending_;
};

// How a child ended, as the process that waited for it saw it.
struct Outcome {
    std::string text;      // what the child wrote
    int status = 0;        // from waitpid
    bool hung = false;     // killed at the deadline
    int timeout = 0;       // its deadline, in seconds
    std::string secret;    // the one it was sent, the one its last line must carry
    std::string distrust;  // why its report is not to be trusted; empty: no reason known
    std::vector<std::string> leftovers;  // processes of its own, alive once it had ended
};

// What a child's report must hold: every check the child applies, each once,
// and what bounds its figures.
struct Expect {
    std::vector<CheckId> checks;
    long actions = 0;      // host actions of its run: they bound the callbacks
    long failures = -1;    // allocations it must have made to fail; -1: any number
    long loadCycles = -1;  // -1: none
    // The name of the grandchildren it forks, less their number; empty: none.
    std::string forks;
};

// The reader, in the parent: judges how a child ended and what it wrote, each
// failure named by `what` (the run and its seed): what its report gave, and
// whether it is to be trusted; the same of each grandchild it relayed. Of a
// report that is not to be trusted, only the failures count: a check passes
// only on the word of a child that finished.
Child Judge(const Outcome& outcome, const std::string& what, const Expect& expect);

}  // namespace vtool::validate
