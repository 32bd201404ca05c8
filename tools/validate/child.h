// The child runner: each part of a validation runs in a child process of its
// own, so that a crash, a hang or a stray process there is reported, with the
// run that caused it, instead of ending the validator.
#pragma once

#include <functional>
#include <string>

#include "report.h"

namespace vtool::validate {

// Runs `body` in a child process in a process group of its own, reads its
// report until it exits or `timeout` seconds pass, then ends whatever is left
// of the group. Adds the child's results and the checks of every child (no
// exception, no crash or hang, no process left behind) to `results`; `what`
// names the run (and its seed) in every failure.
Child InChild(const std::function<void(Report&)>& body, const std::string& what, int timeout,
              Results& results);

}  // namespace vtool::validate
