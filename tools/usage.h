// What the program says of a command line that its option parser refused:
// the unknown subcommand with the list of those there are, a mistyped option
// with the nearest known one, and the exit statuses every subcommand keeps.
#pragma once

#include <CLI/CLI.hpp>
#include <string>

namespace vtool {

// The exit statuses of vessel-host, the same for every subcommand.
enum ExitStatus : int {
    kExitDone = 0,         // done (validate: no check failed)
    kExitFailure = 1,      // a failure or bad input: a file, a module, an output, a check
    kExitUsage = 2,        // a usage error: the command line itself
    kExitOutOfMemory = 3,  // out of memory
};

// The message for a refused command line, ending with where to find help.
std::string UsageMessage(CLI::App& app, const CLI::ParseError& error);

// The distance between two names: insertions, deletions, substitutions and
// swaps of neighbours, one each.
std::size_t EditDistance(const std::string& a, const std::string& b);

}  // namespace vtool
