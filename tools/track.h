// What a run's vessels did, sampled as it goes: a row per vessel per sampled
// step, handed on as it is taken (for the CSV), and each vessel's line,
// thinned as it arrives, with the run's events, handed over at the end (for
// the plot and the replay page). Writing them is track_files.h's.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "host.h"

namespace vtool {

// What one sample of a vessel shows, beside its time and pose.
enum Quantity : int {
    kAltitude,      // m above the surface
    kDownrange,     // m along the surface
    kSpeed,         // m/s relative to the air
    kDeceleration,  // the aerodynamic force over the mass, in g0 (9.80665 m/s^2)
    kLatitude,      // degrees, in the body's own frame
    kLongitude,     // degrees, in the body's own frame
    kAlongTrack,    // m: the offset from the reference vessel in its orbital
    kRadial,        //    frame (NaN without a reference)
    kCrossTrack,
    kFlightPathAngle,  // degrees: of the velocity relative to the air above the horizontal
    kAngleOfAttack,    // degrees, as the flight model has it
    kBank,             // degrees: the lift's direction turned about the airflow from the
                       //    vertical plane (NaN where that plane or the lift is undefined)
    kDynamicPressure,  // Pa
    kQuantities
};

struct TrackPoint {
    double t = 0;  // s
    std::array<double, kQuantities> q{};
    vhost::flight::Vec3 position = vhost::flight::Vec3::Zero();  // m, in the reference frame
    vhost::flight::Vec3 velocity = vhost::flight::Vec3::Zero();  // m/s, in the reference frame
    vhost::flight::Quat orientation = vhost::flight::Quat::Identity();
};

// A vessel's samples, thinned as they arrive so that its memory stays bounded
// however long the run: the samples fall into buckets of equal counts, each
// keeping its first and last sample and those where a plotted quantity is
// highest or lowest, so that every line keeps its shape. When the buckets
// reach twice kBuckets, each two become one of twice the span.
class ThinnedLine {
  public:
    static constexpr std::size_t kBuckets = 256;

    void Add(const TrackPoint& p);
    // The kept samples in time order, the first and the last included.
    std::vector<TrackPoint> Points() const;
    bool Empty() const { return count_ == 0; }
    std::size_t Count() const { return count_; }  // samples added
    std::size_t Kept() const { return kept_.size() + open_.size(); }
    const TrackPoint& Last() const { return last_; }

  private:
    std::vector<TrackPoint> kept_;     // the closed buckets' samples, in time order
    std::vector<std::size_t> starts_;  // where each closed bucket begins in kept_
    std::vector<TrackPoint> open_;     // the open bucket's samples, thinned as it fills
    std::size_t span_ = 1;             // samples per bucket
    std::size_t inOpen_ = 0;           // samples the open bucket has taken
    std::size_t count_ = 0;
    TrackPoint last_;
};

// A vessel as the plot and the page show it.
struct VesselLine {
    std::uint64_t id = 0;
    std::string name, className;
    double size = 0;        // m, as its class capabilities set it (0: unset)
    std::string creator;    // the vessel it was created by, if any
    bool relative = false;  // shown in the panel of offsets from the reference
    bool gone = false;      // deleted before the end of the run
    ThinnedLine line;
};

// A moment worth seeing: "created", "split", "deleted", "touchdown",
// "attached", "detached".
struct TrackEvent {
    double t = 0;
    std::string kind, vessel, text;
    double latitude = 0, longitude = 0, downrange = 0;  // degrees, degrees, m (touchdown)
};

// Everything the plot and the page draw.
struct Track {
    std::string title;
    double radius = 0;              // m, the body's
    std::vector<VesselLine> lines;  // in creation order
    std::size_t leftOut = 0;        // vessels flown but not drawn
    std::vector<TrackEvent> events;
    std::string reference;  // the vessel the offsets are taken from; empty: none
    bool air = false;       // some vessel flew through air
};

// One vessel at one sample, as the CSV has it: every vessel, drawn or not.
struct TrackRow {
    double t = 0;  // s
    std::string_view vessel;
    // The flight state: a vessel created landed is at rest here before its
    // first step rewrites its record.
    const vhost::flight::State& state;
    const vhost::flight::Aero& aero;
    double latitude = 0, longitude = 0;  // degrees
    double downrange = 0;                // m
};

// What a tracker takes and whom it tells.
struct TrackOptions {
    bool lines = false;      // keep the vessels' lines and the run's events (for a drawing)
    std::string relativeTo;  // --plot-relative; empty: the first split's own vessel
    std::string title;
    std::function<void(const TrackRow&)> row;  // hears of every row; null: nobody
};

class Tracker {
  public:
    // At most this many vessels are drawn, the first ones created; the CSV
    // has every vessel.
    static constexpr std::size_t kMaxLines = 100;

    // The lift coefficient of each row is the flight model's own (see
    // vhost::AeroNow), so the host is not const: an evaluation it makes for a
    // row is journaled.
    Tracker(vhost::Host& host, TrackOptions options);

    // Samples every live vessel at simulation time t (s), or only those not
    // sampled before.
    void Sample(double t, bool onlyNew = false);
    // A vessel's touchdown at t, where (rad).
    void Touchdown(const vhost::Vessel& vessel, double t, double latitude, double longitude);
    // The run has ended: the lines of the vessels deleted by then are marked
    // gone, with an event each, the events put in time order, and the track
    // handed over.
    Track Finish();

    bool active() const { return options_.row || options_.lines; }

  private:
    // What the tracker keeps of every vessel it has sampled, by id - 1.
    struct Progress {
        bool seen = false;
        // Where it was last sampled, in the body's own frame.
        vhost::flight::Vec3 last = vhost::flight::Vec3::Zero();
        double downrange = 0;
        int line = -1;  // its index in track_.lines, if drawn
        VesselHandle parent = nullptr;
    };
    Progress& ProgressOf(std::uint64_t id);
    void ChooseReference(const std::vector<vhost::Vessel*>& fresh);
    // p: where the new vessel is, in the body's own frame.
    double DownrangeOfNew(const vhost::Vessel& v, const vhost::flight::Vec3& p);
    void Begin(const vhost::Vessel& v, double t, Progress& progress);

    vhost::Host& host_;
    TrackOptions options_;
    Track track_;
    std::vector<Progress> progress_;
    std::uint64_t sampledUpTo_ = 0;  // ids are handed out in order: the highest sampled
    bool origin_ = false;
    // Where downrange 0 lies, in the body's own frame.
    vhost::flight::Vec3 originDir_ = vhost::flight::Vec3::Zero();
    std::uint64_t reference_ = 0;  // id of the reference vessel
    std::uint64_t splitOf_ = 0;    // id of the vessel whose split the reference is of
};

}  // namespace vtool
