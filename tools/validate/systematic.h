// The systematic pass: what a host can do to one vessel, done every time,
// before the random runs, so that a verdict does not hang on the seed. Each
// of its runs is a list of actions (actions.h) made here, run in a child of
// its own:
//   keys       every key code 0 to 255 and some above, pressed and released,
//              with and without a keyboard state, on a fresh vessel at each
//              stage of its life;
//   callbacks  each of the 28 callbacks, one argument at a time at each of
//              its boundary values (boundary.h), on a fresh vessel at each
//              stage, and the creation under each boundary flight model;
//   steps      one vessel through kSteps steps, and one made at step
//              kSecondAt through the rest;
//   deletions  a vessel deleted at each point where a host may delete one,
//              in both deletion modes, the vessel that stays driven after
//              each;
//   lift       the lift function over the whole circle, every 0.01 degrees,
//              and at NaN, the zeros and angles past the circle.
#pragma once

#include <cstdint>
#include <vector>

#include "parts.h"

namespace vtool::validate {

inline constexpr int kSteps = 5000, kSecondAt = 1000;

// The stages of a vessel's life at which keys and callbacks come: created,
// after a step, with its deletion asked for at the end of the step (keys
// alone), and created as a scenario loads, before its clbkPostCreation.
enum Stage { kCreated, kStepped, kPending, kLoading };
inline constexpr int kKeyStages = 4, kCallbackStages = 3;

// The points at which the deletions run deletes a vessel, in each deletion
// mode, and once more at the end of the run.
inline constexpr int kDeletionPoints = 2 * 8 + 1;

// The key codes the keys run delivers: 0 to 255, and above 255 some whose
// low byte is a code of its own.
std::vector<std::uint32_t> SystematicKeys();

// The runs of the systematic pass, each a job of its own actions.
std::vector<Job> SystematicJobs(const Plan& plan);

}  // namespace vtool::validate
