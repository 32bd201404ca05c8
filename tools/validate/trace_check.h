// `vessel-host check TRACE.jsonl`: the validator's journal rules applied to a
// trace that `run --trace` wrote. Each violation is printed with its line;
// exit 0 when every rule holds, 1 when one fails, 2 when the file is no trace.
#pragma once

#include <iosfwd>
#include <string>

#include "session.h"

namespace vtool::validate {

// Reads the trace and applies the rules, printing each violation to `out`;
// the exit status. Throws InputError, naming the file and line, where the
// file is not a trace.
int CheckTrace(const std::string& file, std::ostream& out);

}  // namespace vtool::validate

namespace vtool {

// The `check` subcommand of vessel-host. It takes none of the common options.
Command AddCheckCommand(CLI::App& app);

}  // namespace vtool
