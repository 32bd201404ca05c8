// `vessel-host validate MODULE...`: runs each vessel module through load and
// unload cycles, many vessels at once, seeded random callbacks, allocation
// failures and the host's faults, each in a child process, checks the journal
// against the rules the host relies on, and prints every check with pass or
// fail.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "session.h"

namespace vtool::validate {

struct Options {
    std::vector<std::string> modules;
    std::optional<std::uint64_t> seed;  // unset: a fresh one, printed
    int runs = 100;                     // random runs per module, seeds seed, seed+1, ...
    int actions = 200;                  // host actions per random run
    int loadCycles = 1000;
    int vessels = 64;            // vessels of the module's class alive at once
    int maxAllocFailures = 500;  // allocations failed in turn, at most
    int timeout = 120;           // seconds a child may take
    // Classes the host serves as plain vessels, for the vessels a module
    // creates: from --plain-class and from the class configurations.
    std::vector<std::string> plainClasses;
    std::vector<std::string> givenPlainClasses;  // of them, those from --plain-class
    // The class configurations (--config): a class with no module is plain,
    // and so is one of another module; the one that names the module being
    // validated is its class.
    std::string config;
    // The class of the module being validated; empty: named as the module.
    std::string moduleClass;
};

// Validates every module; 0 when every check passed, 1 otherwise.
int Run(const Options& options);

}  // namespace vtool::validate

namespace vtool {

// The `validate` subcommand of vessel-host. Of the common options it takes
// --config (the class configurations) and refuses the others.
Command AddValidateCommand(CLI::App& app, const CommonOptions& common);

}  // namespace vtool
