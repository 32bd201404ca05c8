// `vessel-host validate MODULE...`: runs each vessel module through load and
// unload cycles, many vessels at once, seeded random callbacks, allocation
// failures and the host's faults, each in a child process, checks the journal
// against the rules the host relies on, and prints every check with pass or
// fail.
#pragma once

#include "options.h"
#include "session.h"

namespace vtool::validate {

// Validates every module; 0 when every check passed, 1 otherwise.
int Run(const Options& options);

}  // namespace vtool::validate

namespace vtool {

// The `validate` subcommand of vessel-host. Of the common options it takes
// --config (the class configurations) and refuses the others.
Command AddValidateCommand(CLI::App& app, const CommonOptions& common);

}  // namespace vtool
