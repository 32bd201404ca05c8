// What shapes a validation: the modules, the seed, how many runs and
// actions, and the classes the host serves beside the module's own.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "classcfg.h"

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
    std::vector<vtool::ClassConfig> configs;  // read from it, or from Config beside the program
    std::string configDir;                    // where they were read from; empty: none were
    // Where to write the smallest failing run as a scenario (--reproduce);
    // empty: nowhere.
    std::string reproduce;
    // The class of the module being validated; empty: named as the module.
    std::string moduleClass;
};

}  // namespace vtool::validate
