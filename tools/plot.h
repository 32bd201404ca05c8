// The plot of a run: one SVG of panels stacked one above the other, each with
// its axes, units and legend. Altitude against time and against downrange;
// when vessels came from a split, their offsets from the reference vessel in
// its orbital frame; speed and deceleration when a vessel flew through air;
// the ground track with a cross at each touchdown. The panels are one table
// (kPanels in plot.cpp): each one's id, when it is shown and what draws it;
// the picture is as tall as the panels shown.
#pragma once

#include <string>

#include "track.h"

namespace vtool {

std::string PlotSvg(const Track& track);

// The colour of the i-th vessel, the same in the plot and the page.
const char* ColourOf(std::size_t i);

}  // namespace vtool
