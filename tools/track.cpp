#include "track.h"

#include <algorithm>
#include <cmath>
#include <optional>

#include "world_step.h"

namespace vtool {

namespace {

using vhost::flight::Vec3;

constexpr double kG0 = 9.80665;  // m/s^2, standard gravity
// Degrees in one radian: the host's angles are in radians, while the CSV and the track hold
// degrees.
constexpr double kDegrees = 180 / 3.14159265358979323846;

double Dot(const Vec3& a, const Vec3& b) {
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}

double Norm(const Vec3& a) {
    return std::sqrt(Dot(a, a));
}

Vec3 Minus(const Vec3& a, const Vec3& b) {
    return {a[0] - b[0], a[1] - b[1], a[2] - b[2]};
}

// A length of zero, or NaN, fails the test and gives the x axis, so nothing is divided by zero.
Vec3 Unit(const Vec3& a) {
    const double n = Norm(a);
    if (!(n > 0)) return {1, 0, 0};
    return {a[0] / n, a[1] / n, a[2] / n};
}

// The angle between two directions, accurate for small angles too.
double Angle(const Vec3& a, const Vec3& b) {
    const Vec3 u = Unit(a), v = Unit(b);
    const Vec3 c = u.cross(v);
    return std::atan2(Norm(c), Dot(u, v));
}

// The flight-path angle (rad) of a velocity relative to the air at a
// position: its angle above the local horizontal.
double FlightPathAngle(const Vec3& position, const Vec3& velocity) {
    const Vec3 up = Unit(position);
    const double vertical = velocity.dot(up);
    return std::atan2(vertical, (velocity - vertical * up).norm());
}

// The bank (rad) of a state with the velocity `v` relative to the air: the
// angle about the airflow from "up" (the radial direction's part normal to
// the airflow) to the lift's direction, (0, u.z, -u.y) of the vessel frame,
// positive towards up x airflow, as a held attitude counts it away from the
// vertical (where the reference its bank counts from is "up"). NaN where
// either direction is undefined: no airflow in the vessel's y-z plane, or a
// flight path along the vertical.
double Bank(const vhost::flight::State& s, const Vec3& v) {
    const double nan = std::nan("");
    const double speed = v.norm();
    if (!(speed > 0) || !(s.position.norm() > 0)) return nan;
    const Vec3 along = v / speed;
    const Vec3 radial = Unit(s.position);
    const Vec3 normal = radial - radial.dot(along) * along;
    const Vec3 u = s.orientation.conjugate() * v;  // in the vessel frame
    const double inPlane = std::hypot(u.y(), u.z());
    if (!(normal.norm() > 1e-12) || !(inPlane > 1e-12 * speed)) return nan;
    const Vec3 up = normal.normalized();
    const Vec3 lift = s.orientation * Vec3(0, u.z() / inPlane, -u.y() / inPlane);
    return std::atan2(lift.dot(up.cross(along)), lift.dot(up));
}

// The orbital frame of a vessel: along-track (the direction of motion
// normal to the radius), radial (away from the centre) and cross-track (along
// the orbit's angular momentum).
struct OrbitalFrame {
    // The three axes are unit vectors at right angles to each other, so the dot product of an
    // offset from origin with one of them is the distance in metres along it.
    Vec3 origin, along, radial, cross;
};

std::optional<OrbitalFrame> FrameOf(const vhost::flight::State& s) {
    const Vec3 h = s.position.cross(s.velocity);
    if (!(Norm(h) > 0) || !(Norm(s.position) > 0)) return std::nullopt;
    OrbitalFrame f;
    f.origin = s.position;
    f.radial = Unit(s.position);
    f.cross = Unit(h);
    f.along = f.cross.cross(f.radial);
    return f;
}

// The quantities whose highs and lows a thinned line keeps.
constexpr Quantity kExtremes[] = {kAltitude,   kSpeed,  kDeceleration, kLatitude,
                                  kAlongTrack, kRadial, kCrossTrack};

// Appends to `out` the samples of [begin, end) (in time order) that keep its
// shape: the first, the last, and each highest and lowest of kExtremes, in
// time order.
void KeepShape(const TrackPoint* begin, const TrackPoint* end, std::vector<TrackPoint>& out) {
    const std::size_t n = static_cast<std::size_t>(end - begin);
    if (n <= 2) {
        out.insert(out.end(), begin, end);
        return;
    }
    // Room for both ends plus a low and a high for each of the seven quantities: 2 + 2 * 7 = 16,
    // so one call appends at most 16 samples.
    std::array<std::size_t, 2 + 2 * std::size(kExtremes)> keep{};
    std::size_t k = 0;
    keep[k++] = 0;
    keep[k++] = n - 1;
    for (const Quantity q : kExtremes) {
        // The index n stands for "none found yet". A quantity that is NaN throughout, as the
        // offsets are without a frame, leaves both at n and keeps nothing.
        std::size_t lo = n, hi = n;
        for (std::size_t i = 0; i < n; ++i) {
            const double v = begin[i].q[q];
            if (std::isnan(v)) continue;
            if (lo == n || v < begin[lo].q[q]) lo = i;
            if (hi == n || v > begin[hi].q[q]) hi = i;
        }
        if (lo < n) keep[k++] = lo;
        if (hi < n) keep[k++] = hi;
    }
    // One sample may be kept for several reasons, so the indexes are sorted into time order and
    // repeats dropped. If only speed varies, as 5, 9, 2, 2, 7, the samples 0, 1, 2 and 4 stay; of
    // equal lows the first wins.
    std::sort(keep.begin(), keep.begin() + k);
    const auto last = std::unique(keep.begin(), keep.begin() + k);
    for (auto it = keep.begin(); it != last; ++it) out.push_back(begin[*it]);
}

}  // namespace

// inOpen_ counts the samples taken, because open_ shrinks when it is thinned and cannot tell when
// the bucket is full. At first each sample is its own bucket; the 512th fills 2 * 256 of them,
// they merge into 256 and span_ becomes 2, so the next merge comes at sample 1024.
void ThinnedLine::Add(const TrackPoint& p) {
    ++count_;
    last_ = p;
    open_.push_back(p);
    ++inOpen_;
    if (inOpen_ == span_) {
        // Noted before KeepShape appends, so that it is the index of this bucket's first kept
        // sample.
        starts_.push_back(kept_.size());
        KeepShape(open_.data(), open_.data() + open_.size(), kept_);
        open_.clear();
        inOpen_ = 0;
        if (starts_.size() == 2 * kBuckets) {
            // Each two buckets become one.
            std::vector<TrackPoint> merged;
            std::vector<std::size_t> starts;
            merged.reserve(kept_.size());
            for (std::size_t b = 0; b < starts_.size(); b += 2) {
                // A pair ends where the next pair begins, or at the end of kept_ for the last one.
                // The count of buckets is even here, so none is left without a partner.
                const std::size_t to = b + 2 < starts_.size() ? starts_[b + 2] : kept_.size();
                starts.push_back(merged.size());
                KeepShape(kept_.data() + starts_[b], kept_.data() + to, merged);
            }
            kept_.swap(merged);
            starts_.swap(starts);
            // open_ has just been emptied, so the new span applies from the start of a bucket and
            // never to a half-filled one.
            span_ *= 2;
        }
    } else if (open_.size() >= 64) {
        // A wide bucket is thinned as it fills: the shape of its parts is the
        // shape of the whole.
        std::vector<TrackPoint> thinned;
        // At most 16 samples remain after this, so the next thinning is at least 48 samples away.
        // Only buckets with a span above 64 get here, as smaller ones close first.
        KeepShape(open_.data(), open_.data() + open_.size(), thinned);
        open_.assign(thinned.begin(), thinned.end());
    }
}

// Works on copies, so it may be called in mid-run: the open bucket is thinned into the result
// while open_ itself stays as it is.
std::vector<TrackPoint> ThinnedLine::Points() const {
    std::vector<TrackPoint> points = kept_;
    KeepShape(open_.data(), open_.data() + open_.size(), points);
    return points;
}

Tracker::Tracker(vhost::Host& host, TrackOptions options)
    : host_(host), options_(std::move(options)) {
    track_.title = options_.title;
    track_.radius = host.settings.body.radius;
}

Tracker::Progress& Tracker::ProgressOf(std::uint64_t id) {
    // Ids start at 1, so an id of 0 must not be passed. Growing the vector moves its elements: a
    // reference returned earlier does not survive a call with a higher new id.
    if (progress_.size() < id) progress_.resize(id);
    return progress_[id - 1];
}

// The vessel the offsets are taken from: the one --plot-relative names, or
// else, at the first split, the vessel of the split that begins nearest to
// where the vessel it split from was (the middle one of a stack).
void Tracker::ChooseReference(const std::vector<vhost::Vessel*>& fresh) {
    if (!options_.relativeTo.empty()) {
        for (const vhost::Vessel* v : fresh) {
            if (v->name == options_.relativeTo) {
                reference_ = v->id;
                track_.reference = v->name;
                return;
            }
        }
        return;
    }
    std::uint64_t creator = 0;
    for (const vhost::Vessel* v : fresh) {
        if (v->creator) {
            creator = v->creator;
            break;
        }
    }
    if (!creator) return;
    const vhost::Vessel* from = host_.FindAny(vhost::HandleOfVessel(creator));
    if (!from) return;
    const Vec3 at = host_.StateOf(*from).position;
    double best = 0;
    for (const vhost::Vessel* v : fresh) {
        if (v->creator != creator) continue;
        const double d = Norm(Minus(host_.StateOf(*v).position, at));
        if (!reference_ || d < best) {
            reference_ = v->id;
            track_.reference = v->name;
            best = d;
        }
    }
    splitOf_ = creator;
}

// A vessel new to the track starts from the vessel that created it, where
// that was last sampled, or else from where downrange 0 lies: the first
// vessel's first point.
double Tracker::DownrangeOfNew(const vhost::Vessel& v, const Vec3& p) {
    const double r = host_.settings.body.radius;
    // For example, a creator last sampled at downrange 1000 m, with 0.001 rad from there to the
    // new vessel on a radius of 6,371,000 m, gives 1000 + 6371 = 7371 m.
    if (v.creator && v.creator <= progress_.size() && progress_[v.creator - 1].seen) {
        const Progress& from = progress_[v.creator - 1];
        return from.downrange + r * Angle(from.last, p);
    }
    if (!origin_) {
        origin_ = true;
        originDir_ = p;
        return 0;
    }
    return r * Angle(originDir_, p);
}

// A vessel's line begins, with the events of its coming.
void Tracker::Begin(const vhost::Vessel& v, double t, Progress& progress) {
    progress.line = static_cast<int>(track_.lines.size());
    VesselLine line;
    line.id = v.id;
    line.name = v.name;
    line.className = v.className;
    line.size = v.caps.size.value_or(0);
    const vhost::Vessel* creator =
        v.creator ? host_.FindAny(vhost::HandleOfVessel(v.creator)) : nullptr;
    if (creator) line.creator = creator->name;
    if (v.id != reference_) {
        const bool inSplit = splitOf_ && (v.creator == splitOf_ ||
                                          (v.creator && v.creator <= progress_.size() &&
                                           progress_[v.creator - 1].line >= 0 &&
                                           track_.lines[progress_[v.creator - 1].line].relative));
        line.relative = !options_.relativeTo.empty() || inSplit;
    }
    track_.lines.push_back(std::move(line));
    auto& events = track_.events;
    if (creator && !creator->alive) {
        // One event for the vessels of one split.
        if (!events.empty() && events.back().kind == "split" && events.back().t == t &&
            events.back().vessel == creator->name) {
            events.back().text += ", " + v.name;
        } else {
            events.push_back({t, "split", creator->name, creator->name + " split into " + v.name});
        }
    } else {
        events.push_back(
            {t, "created", v.name, v.name + " created" + (creator ? " by " + creator->name : "")});
    }
    progress.parent = v.parent;
    if (v.parent) {
        events.push_back(
            {t, "attached", v.name, v.name + " attached to " + host_.NameOf(v.parent)});
    }
}

void Tracker::Sample(double t, bool onlyNew) {
    const std::vector<vhost::Vessel*> vessels = host_.Vessels();
    // Ids are handed out in order: the vessels not sampled before come last.
    const auto firstFresh =
        std::partition_point(vessels.begin(), vessels.end(),
                             [&](const vhost::Vessel* v) { return v->id <= sampledUpTo_; });
    if (options_.lines && !reference_ && firstFresh != vessels.end()) {
        ChooseReference({firstFresh, vessels.end()});
    }
    std::optional<OrbitalFrame> frame;
    if (reference_) {
        const vhost::Vessel* ref = host_.FindAny(vhost::HandleOfVessel(reference_));
        if (ref && ref->alive) frame = FrameOf(host_.StateOf(*ref));
    }
    const vhost::flight::Body& body = host_.settings.body;
    const double nan = std::nan("");
    for (auto it = onlyNew ? firstFresh : vessels.begin(); it != vessels.end(); ++it) {
        const vhost::Vessel& v = **it;
        Progress& pr = ProgressOf(v.id);
        const bool first = !pr.seen;
        const bool drawn =
            pr.line >= 0 || (first && options_.lines && track_.lines.size() < kMaxLines);
        if (first && options_.lines && !drawn) ++track_.leftOut;
        if (!options_.row && !drawn) {
            pr.seen = true;
            continue;
        }
        const vhost::flight::State s = host_.StateOf(v);
        const vhost::flight::Airframe airframe = vhost::AirframeOf(host_, v);
        const vhost::flight::Aero a = vhost::AeroNow(host_, v);
        // Surface coordinates and downrange in the body's own frame.
        const double turn = body.TurnAt(t);
        const vhost::flight::Surface where =
            vhost::flight::SurfaceOf(s.position, s.orientation, turn);
        const Vec3 fixed = vhost::flight::BodyFixed(s.position, turn);
        const double downrange =
            first ? DownrangeOfNew(v, fixed) : pr.downrange + body.radius * Angle(pr.last, fixed);
        pr.seen = true;
        pr.last = fixed;
        pr.downrange = downrange;
        const double latitude = where.latitude * kDegrees;
        const double longitude = where.longitude * kDegrees;
        if (options_.row) options_.row({t, v.name, s, a, latitude, longitude, downrange});
        if (!drawn) continue;
        if (first) Begin(v, t, pr);
        VesselLine& line = track_.lines[static_cast<std::size_t>(pr.line)];
        if (!first && v.parent != pr.parent) {
            track_.events.push_back({t, v.parent ? "attached" : "detached", v.name,
                                     v.parent
                                         ? v.name + " attached to " + host_.NameOf(v.parent)
                                         : v.name + " detached from " + host_.NameOf(pr.parent)});
            pr.parent = v.parent;
        }
        if (a.dynamicPressure > 0) track_.air = true;
        TrackPoint p;
        p.t = t;
        p.q[kAltitude] = a.altitude;
        p.q[kDownrange] = downrange;
        p.q[kSpeed] = a.speed;
        const Vec3 force{a.lift[0] + a.drag[0], a.lift[1] + a.drag[1], a.lift[2] + a.drag[2]};
        p.q[kDeceleration] = airframe.emptyMass > 0 ? Norm(force) / airframe.emptyMass / kG0 : 0;
        p.q[kLatitude] = latitude;
        p.q[kLongitude] = longitude;
        // Of the velocity relative to the air, which turns with the body.
        const Vec3 air = vhost::flight::AirVelocity(body, s);
        p.q[kFlightPathAngle] = FlightPathAngle(s.position, air) * kDegrees;
        p.q[kAngleOfAttack] = a.aoa * kDegrees;
        p.q[kBank] = Bank(s, air) * kDegrees;
        p.q[kDynamicPressure] = a.dynamicPressure;
        if (frame && line.relative) {
            const Vec3 d = Minus(s.position, frame->origin);
            p.q[kAlongTrack] = Dot(d, frame->along);
            p.q[kRadial] = Dot(d, frame->radial);
            p.q[kCrossTrack] = Dot(d, frame->cross);
        } else {
            p.q[kAlongTrack] = p.q[kRadial] = p.q[kCrossTrack] = nan;
        }
        p.position = s.position;
        p.velocity = s.velocity;
        p.orientation = s.orientation;
        line.line.Add(p);
    }
    if (!vessels.empty()) sampledUpTo_ = std::max(sampledUpTo_, vessels.back()->id);
}

void Tracker::Touchdown(const vhost::Vessel& v, double t, double latitude, double longitude) {
    if (v.id > progress_.size() || progress_[v.id - 1].line < 0) return;
    const Progress& pr = progress_[v.id - 1];
    // The unit vector towards the given place; Angle looks only at directions, so it need not be
    // scaled to the radius. The arc from the last sample to it completes the downrange of the
    // landing.
    const Vec3 at{std::cos(latitude) * std::cos(longitude),
                  std::cos(latitude) * std::sin(longitude), std::sin(latitude)};
    TrackEvent e{t, "touchdown", v.name, v.name + " touched down"};
    e.latitude = latitude * kDegrees;
    e.longitude = longitude * kDegrees;
    e.downrange = pr.downrange + host_.settings.body.radius * Angle(pr.last, at);
    track_.events.push_back(std::move(e));
}

Track Tracker::Finish() {
    for (VesselLine& line : track_.lines) {
        const vhost::Vessel* v = host_.FindAny(vhost::HandleOfVessel(line.id));
        if (v && !v->alive && !line.line.Empty()) {
            line.gone = true;
            track_.events.push_back({line.line.Last().t, "deleted", line.name,
                                     line.name + " deleted (last sampled then)"});
        }
    }
    std::stable_sort(track_.events.begin(), track_.events.end(),
                     [](const TrackEvent& a, const TrackEvent& b) { return a.t < b.t; });
    return std::move(track_);
}

}  // namespace vtool
