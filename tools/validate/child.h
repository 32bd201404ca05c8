// The child runner: each part of a validation runs in a child process of its
// own, so that a crash, a hang or a stray process there is reported, with the
// run that caused it, instead of ending the validator. A child may fork
// grandchildren of its own (ForkHere), each a child in its own right.
#pragma once

#include <functional>
#include <string>

#include "protocol.h"

namespace vtool::validate {

// Makes this process the reaper of every process started below it, so that a
// process that leaves its parent, its group or its session still comes back
// to it when its parent ends. The validating process calls it once; each
// child and grandchild does so itself.
void BecomeReaper();

// Runs `body` in a child process in a process group of its own, reads its
// report until it exits or `timeout` seconds pass, then ends whatever is left
// of the group and kills and reaps every process the child left behind.
// Judges the report against `expect` and adds it to `results` (Judge); `what`
// names the run (and its seed) in every failure. `module` is the library
// whose code must have left the child before the child is sent its secret.
Child InChild(const std::function<void(Report&)>& body, const std::string& what,
              const Expect& expect, const std::string& module, int timeout, Results& results);

// Inside a child: forks a grandchild that carries on from here as a child of
// its own, reporting to a pipe of its own; true in the grandchild. In the
// child it waits for the grandchild as the parent waits for a child, relays
// its report and how it ended as grandchild `index`, and returns false.
bool ForkHere(Report& report, long index, const std::string& module, int timeout);

}  // namespace vtool::validate
