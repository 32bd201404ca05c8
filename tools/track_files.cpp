/*
 * Streams one CSV line per track row while a run goes on, then draws an SVG from the finished
 * track, writes it as the plot and hands it to the page. The constructor opens the files the
 * options name, Rows gives out the function that feeds the CSV, and Write comes last, closing the
 * CSV before it draws.
 */
#include "track_files.h"

#include "error.h"
#include "plot.h"
#include "replay.h"
#include "text.h"

namespace vtool {

namespace {

using vhost::Shortest;

// A field with a comma, quote or line break is wrapped in quotes and its inner quotes are doubled,
// so a"b becomes "a""b"; others pass unchanged.
std::string CsvField(std::string_view s) {
    if (s.find_first_of(",\"\r\n") == std::string::npos) return std::string(s);
    std::string out = "\"";
    for (char c : s) out += c == '"' ? std::string("\"\"") : std::string(1, c);
    return out + "\"";
}

}  // namespace

TrackFiles::TrackFiles(const FlightOptions& options) : options_(options) {
    if (!options_.track.empty()) {
        csv_.emplace(options_.track, "--track", "the track");
        csv_->out() << "t,vessel,x,y,z,vx,vy,vz,altitude,speed,aoa,cl,q,"
                       "latitude,longitude,downrange,sideslip\n";
    }
    // Opened now to fail now; written at the end.
    if (!options_.plot.empty()) OutputStream(options_.plot, "--plot", "the plot");
    if (!options_.page.empty()) OutputStream(options_.page, "--report", "the page");
}

// The returned function holds this object and writes through csv_, so it may be called only until
// Write, which resets csv_. Without a CSV it is empty, and calling it would throw.
std::function<void(const TrackRow&)> TrackFiles::Rows() {
    if (!csv_) return nullptr;
    return [this](const TrackRow& row) { Row(row); };
}

void TrackFiles::Row(const TrackRow& r) {
    const vhost::flight::Vec3 &at = r.state.position, &u = r.state.velocity;
    const vhost::flight::Aero& a = r.aero;
    // The fields must keep the order of the header line the constructor writes.
    csv_->out() << Shortest(r.t) << ',' << CsvField(r.vessel) << ',' << Shortest(at[0]) << ','
                << Shortest(at[1]) << ',' << Shortest(at[2]) << ',' << Shortest(u[0]) << ','
                << Shortest(u[1]) << ',' << Shortest(u[2]) << ',' << Shortest(a.altitude) << ','
                << Shortest(a.speed) << ',' << Shortest(a.aoa) << ',' << Shortest(a.cl) << ','
                << Shortest(a.dynamicPressure) << ',' << Shortest(r.latitude) << ','
                << Shortest(r.longitude) << ',' << Shortest(r.downrange) << ','
                << Shortest(a.sideslip) << '\n';
}

void TrackFiles::Write(const Track& track) {
    if (csv_) {
        csv_->Close();
        csv_.reset();
    }
    if (!Drawn()) return;
    if (!options_.plotRelative.empty() && track.reference.empty()) {
        throw InputError("--plot-relative " + options_.plotRelative +
                         ": no vessel of that name flew");
    }
    const std::string svg = PlotSvg(track);
    std::vector<Output> outputs;
    if (!options_.plot.empty()) outputs.push_back({options_.plot, "--plot", "the plot", svg});
    if (!options_.page.empty()) {
        outputs.push_back({options_.page, "--report", "the page", ReplayPage(track, svg)});
    }
    WriteOutputs(outputs);
}

}  // namespace vtool
