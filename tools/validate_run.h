// The validator's checks, each run inside a child process. A check writes its
// results as lines to a file descriptor that the parent reads:
//   C <check> <0|1> <detail>     one check applied, failed (0) or passed (1)
//   N <figure> <value>           a figure to add up
#pragma once

#include <cstdint>
#include <string>

#include "validate.h"

namespace vtool::validate {

class Report {
  public:
    explicit Report(int fd) : fd_(fd) {}
    void Check(const std::string& id, bool ok, const std::string& detail = {});
    void Figure(const std::string& id, long value);

  private:
    int fd_;
};

// Loads, uses and unloads the module options.loadCycles times, the host's
// answers drawn from the seed.
void LoadCycles(const std::string& path, std::uint64_t seed, const Options& options,
                Report& report);

// Creates options.vessels vessels of the module's class, then destroys them
// in another order.
void ManyVessels(const std::string& path, std::uint64_t seed, const Options& options,
                 Report& report);

// One seeded random run of host actions and callbacks. With failAt >= 0 the
// module's allocation of that number fails (and every later one too with
// failAfter). Reports the module's allocations as figure "allocations".
void RandomRun(const std::string& path, std::uint64_t seed, long failAt, bool failAfter,
               const Options& options, Report& report);

}  // namespace vtool::validate
