// The report protocol between a child and the parent. A child writes its
// results as lines to a file descriptor that the parent reads:
//   C <check> <0|1> <detail>     one check applied, failed (0) or passed (1)
//   S <check> <reason>           a check that could not run, and why
//   I <key> <text>               a fact for the person reading ("loaded")
//   N <figure> <value>           a figure to add up
//   D                            the child is done
// Fields are separated by tabs. The writer and the reader are both here.
#pragma once

#include <map>
#include <string>

#include "checks.h"

namespace vtool::validate {

// The writer, in the child.
class Report {
  public:
    explicit Report(int fd) : fd_(fd) {}
    void Check(CheckId id, bool ok, const std::string& detail = {});
    void Skip(CheckId id, const std::string& reason);
    void Fact(const std::string& key, const std::string& text);
    void Figure(const std::string& id, long value);

  private:
    int fd_;
};

// What the parent gathers of every child of one module.
struct Tally {
    long applied = 0;
    long failed = 0;
    std::string first;    // the first failure
    std::string skipped;  // why it did not run, where it did not
};

struct Results {
    Tally checks[kCheckCount];
    std::map<std::string, long> figures;
    std::map<std::string, std::string> facts;

    Tally& operator[](CheckId id) { return checks[static_cast<std::size_t>(id)]; }
    void Add(CheckId id, bool ok, const std::string& detail) {
        Tally& t = (*this)[id];
        ++t.applied;
        if (!ok) {
            if (t.failed == 0) t.first = detail;
            ++t.failed;
        }
    }
    void Skip(CheckId id, const std::string& reason) {
        Tally& t = (*this)[id];
        if (t.skipped.empty()) t.skipped = reason;
    }
    // The number of checks that failed at least once.
    long Failed() const {
        long n = 0;
        for (const Tally& t : checks) n += t.failed > 0;
        return n;
    }
};

// What one child reported.
struct Child {
    std::map<std::string, long> figures;
    long failed = 0;
    bool done = false;  // its last line came
};

// The reader, in the parent: adds what a child wrote to the results, each
// failure named by `what` (the run and its seed). A line that is no line of
// the protocol counts against the child, as a crash.
Child ReadReport(const std::string& text, const std::string& what, Results& results);

}  // namespace vtool::validate
