// The files a run's track goes to: the CSV (--track) row by row as the run
// goes, the plot (--plot) and the replay page (--report) drawn from the
// finished track at its end. Each file is opened as the run begins, so that
// one that cannot be written fails before a long run rather than after it,
// and each is checked whole before it is reported written (output.h).
#pragma once

#include <optional>

#include "commands.h"
#include "output.h"
#include "track.h"

namespace vtool {

class TrackFiles {
  public:
    // Throws InputError when a file cannot be opened.
    explicit TrackFiles(const FlightOptions& options);

    // Whether the vessels' lines are drawn: for a plot or a page.
    bool Drawn() const { return !options_.plot.empty() || !options_.page.empty(); }
    // Where a tracker's rows go: to the CSV, or nowhere without one.
    std::function<void(const TrackRow&)> Rows();

    // Closes the CSV, then draws the plot and the page of the finished track
    // and writes them. Throws InputError naming each file not written whole,
    // or the vessel of --plot-relative when none of that name flew.
    void Write(const Track& track);

  private:
    void Row(const TrackRow& row);

    const FlightOptions& options_;
    std::optional<OutputStream> csv_;
};

}  // namespace vtool
