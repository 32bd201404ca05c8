// The replay page of a run (`run --report`): one HTML file that works opened
// from disk with no network. It holds the plot, the track thinned as the plot
// has it, three.js (a copy of the parts it uses, in tools/replay/vendor) and
// the page's script, which draws the body, each vessel's path and each vessel
// at the time of a slider, with play, pause and speed, a camera that orbits,
// zooms and follows any vessel, the run's events on the timeline and a
// legend of the vessels and their classes.
#pragma once

#include <string>

#include "track.h"

namespace vtool {

std::string ReplayPage(const Track& track, const std::string& plotSvg);

}  // namespace vtool
