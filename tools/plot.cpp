#include "plot.h"

#include <algorithm>
#include <cmath>
#include <functional>

#include "markup.h"
#include "svg.h"
#include "tables.h"
#include "text.h"

namespace vtool {

namespace {

const char* const kColours[] = {"#1f5fbf", "#d9480f", "#2b8a3e", "#862e9c",
                                "#e67700", "#0b7285", "#c2255c", "#495057"};

constexpr double kWidth = 960, kLeft = 80, kRight = 210, kTop = 60;
constexpr double kPanelHeight = 280, kGap = 110;
constexpr std::size_t kLegendNames = 12;  // vessels named in a legend at most

// A vessel's kept samples, with its place among the lines (its colour).
struct Series {
    const VesselLine* line;
    std::size_t index;
    std::vector<TrackPoint> points;
};

using Value = std::function<double(const TrackPoint&)>;

// The range of the finite values of `f` over every series that `take` admits.
struct Range {
    double lo = 0, hi = 0;
    bool any = false;
    void Add(double v) {
        if (!std::isfinite(v)) return;
        lo = any ? std::min(lo, v) : v;
        hi = any ? std::max(hi, v) : v;
        any = true;
    }
};

Range RangeOf(const std::vector<Series>& series, const Value& f,
              const std::function<bool(const Series&)>& take = nullptr) {
    Range r;
    for (const Series& s : series) {
        if (take && !take(s)) continue;
        for (const TrackPoint& p : s.points) r.Add(f(p));
    }
    return r;
}

// A range with some room around its values, never empty.
Range Padded(Range r, double least) {
    if (!r.any) r = {0, 1, true};
    const double pad = std::max((r.hi - r.lo) * 0.08, least);
    return {r.lo - pad, r.hi + pad, true};
}

Axis AxisOf(double lo, double hi, int ticks, std::string title) {
    return {lo, hi, Ticks(lo, hi, RoundStep(hi - lo, ticks)), std::move(title)};
}

// A coordinate of the picture kept within a sane distance of it, so that a
// value far outside the axis still makes a valid number.
std::string Clamped(double v) {
    return Px(std::clamp(v, -1e5, 1e5));
}

// The lines of one quantity of one vessel: broken where a value is missing
// and, when `wrap` is set, where x jumps by more than half of it (longitude
// passing ±180°).
void Lines(std::ostream& o, const Chart& chart, const Series& s, const Value& x, const Value& y,
           const char* quantity, const char* dash, double wrap = 0) {
    const char* colour = ColourOf(s.index);
    bool open = false;
    double lastX = 0;
    auto close = [&] {
        if (open) o << "\"/>\n";
        open = false;
    };
    for (const TrackPoint& p : s.points) {
        const double vx = x(p), vy = y(p);
        if (!std::isfinite(vx) || !std::isfinite(vy)) {
            close();
            continue;
        }
        if (open && wrap > 0 && std::abs(vx - lastX) > wrap / 2) close();
        if (!open) {
            o << "<polyline data-vessel=\"" << MarkupText(s.line->name) << "\" data-quantity=\""
              << quantity << "\" fill=\"none\" stroke=\"" << colour
              << "\" stroke-width=\"1.8\" stroke-opacity=\"0.85\"";
            if (dash) o << " stroke-dasharray=\"" << dash << "\"";
            o << " points=\"";
            open = true;
        }
        o << Clamped(chart.X(vx)) << "," << Clamped(chart.Y(vy)) << " ";
        lastX = vx;
    }
    close();
}

// A dot where a vessel's line begins: a split shows as lines that start where
// another goes on or ends.
void FirstDot(std::ostream& o, const Chart& chart, const Series& s, const Value& x,
              const Value& y) {
    for (const TrackPoint& p : s.points) {
        const double vx = x(p), vy = y(p);
        if (!std::isfinite(vx) || !std::isfinite(vy)) continue;
        o << "<circle cx=\"" << Clamped(chart.X(vx)) << "\" cy=\"" << Clamped(chart.Y(vy))
          << "\" r=\"3.5\" fill=\"" << ColourOf(s.index) << "\"><title>" << MarkupText(s.line->name)
          << " from t = " << MarkupText(Human(p.t)) << " s</title></circle>\n";
        return;
    }
}

void Cross(std::ostream& o, double x, double y, const std::string& title) {
    o << "<path d=\"M" << Clamped(x - 5) << " " << Clamped(y - 5) << " L" << Clamped(x + 5) << " "
      << Clamped(y + 5) << " M" << Clamped(x - 5) << " " << Clamped(y + 5) << " L" << Clamped(x + 5)
      << " " << Clamped(y - 5) << "\" stroke=\"#c92a2a\" stroke-width=\"2\"><title>"
      << MarkupText(title) << "</title></path>\n";
}

// What a legend explains beside the vessels' colours.
struct Key {
    enum Kind { kDot, kCross, kLine } kind;
    const char* dash;  // of a line
    std::string text;
};

// The legend beside a panel: a swatch and the name of each vessel drawn in
// it (the first dozen, and how many more), then the panel's own keys.
void Legend(std::ostream& o, double top, const std::vector<const Series*>& shown,
            const std::vector<Key>& keys) {
    const double x = kWidth - kRight + 15;
    double y = top + 10;
    std::size_t named = 0;
    for (const Series* s : shown) {
        if (named++ == kLegendNames) {
            o << "<text x=\"" << x << "\" y=\"" << y + 4 << "\" fill=\"#666\">and "
              << shown.size() - kLegendNames << " more</text>\n";
            y += 18;
            break;
        }
        o << "<line x1=\"" << x << "\" y1=\"" << y << "\" x2=\"" << x + 25 << "\" y2=\"" << y
          << "\" stroke=\"" << ColourOf(s->index) << "\" stroke-width=\"3\"/>\n"
          << "<text x=\"" << x + 31 << "\" y=\"" << y + 4 << "\">" << MarkupText(s->line->name)
          << "</text>\n";
        y += 18;
    }
    y += 4;
    for (const Key& k : keys) {
        switch (k.kind) {
            case Key::kDot:
                o << "<circle cx=\"" << x + 13 << "\" cy=\"" << y
                  << "\" r=\"3.5\" fill=\"#444\"/>\n";
                break;
            case Key::kCross:
                o << "<path d=\"M" << x + 8 << " " << y - 5 << " L" << x + 18 << " " << y + 5
                  << " M" << x + 8 << " " << y + 5 << " L" << x + 18 << " " << y - 5
                  << "\" stroke=\"#c92a2a\" stroke-width=\"2\"/>\n";
                break;
            case Key::kLine:
                o << "<line x1=\"" << x << "\" y1=\"" << y << "\" x2=\"" << x + 25 << "\" y2=\""
                  << y << "\" stroke=\"#444\" stroke-width=\"1.8\"";
                if (k.dash) o << " stroke-dasharray=\"" << k.dash << "\"";
                o << "/>\n";
                break;
        }
        o << "<text x=\"" << x + 31 << "\" y=\"" << y + 4 << "\" fill=\"#444\" font-size=\"11\">"
          << MarkupText(k.text) << "</text>\n";
        y += 17;
    }
}

// One panel: its frame and axes, a heading, and the data the caller draws.
class Panel {
  public:
    Panel(std::ostream& o, double top, const char* id, const std::string& heading, Axis x, Axis y)
        : o_(o), top_(top), chart_(kLeft, top, kWidth - kLeft - kRight, kPanelHeight, x, y) {
        o << "<g class=\"panel\" id=\"" << id << "\" data-x=\"" << vhost::Shortest(x.lo) << " "
          << vhost::Shortest(x.hi) << "\" data-y=\"" << vhost::Shortest(y.lo) << " "
          << vhost::Shortest(y.hi) << "\" data-rect=\"" << kLeft << " " << top << " "
          << kWidth - kLeft - kRight << " " << kPanelHeight << "\">\n"
          << "<text x=\"" << kLeft << "\" y=\"" << top - 10
          << "\" font-size=\"13\" font-weight=\"bold\">" << MarkupText(heading) << "</text>\n";
        chart_.Draw(o);
    }
    ~Panel() { o_ << "</g>\n"; }
    const Chart& chart() const { return chart_; }
    double top() const { return top_; }

  private:
    std::ostream& o_;
    double top_;
    Chart chart_;
};

}  // namespace

const char* ColourOf(std::size_t i) {
    return kColours[i % std::size(kColours)];
}

std::string PlotSvg(const Track& track) {
    std::vector<Series> series;
    for (std::size_t i = 0; i < track.lines.size(); ++i) {
        series.push_back({&track.lines[i], i, track.lines[i].line.Points()});
    }
    const Value time = [](const TrackPoint& p) { return p.t; };
    auto km = [](Quantity q) { return [q](const TrackPoint& p) { return p.q[q] / 1000; }; };
    auto of = [](Quantity q) { return [q](const TrackPoint& p) { return p.q[q]; }; };
    auto relative = [](const Series& s) { return s.line->relative; };
    std::vector<const Series*> all;
    for (const Series& s : series) all.push_back(&s);
    std::vector<const Series*> relatives;
    for (const Series& s : series) {
        if (relative(s)) relatives.push_back(&s);
    }

    // The time axis starts where the first vessel appears.
    Range t = RangeOf(series, time);
    if (!t.any) t = {0, 1, true};
    if (!(t.hi > t.lo)) t.hi = t.lo + 1;
    // Altitude in km from 0 (or below) with some room above.
    Range alt = RangeOf(series, km(kAltitude));
    alt.Add(0);
    alt = {alt.lo, alt.hi, alt.any};
    const double pad = std::max((alt.hi - alt.lo) * 0.08, 0.001);
    const Range altitude{alt.lo < 0 ? alt.lo - pad : 0.0, alt.hi + pad, true};
    Range down = RangeOf(series, km(kDownrange));
    down.Add(0);
    if (!(down.hi > down.lo)) down.hi = down.lo + 1;

    Range offsets, offsetTime;
    for (const Quantity q : {kAlongTrack, kRadial, kCrossTrack}) {
        const Range r = RangeOf(series, of(q), relative);
        if (r.any) {
            offsets.Add(r.lo);
            offsets.Add(r.hi);
        }
        for (const Series* s : relatives) {
            for (const TrackPoint& p : s->points) {
                if (std::isfinite(p.q[q])) offsetTime.Add(p.t);
            }
        }
    }
    const bool showRelative = offsets.any && !track.reference.empty();
    const int panels = 3 + (showRelative ? 1 : 0) + (track.air ? 2 : 0);
    const double height = kTop + panels * kPanelHeight + (panels - 1) * kGap + 60;
    SvgDocument svg(kWidth, height, track.title, (kLeft + kWidth - kRight) / 2);
    std::ostringstream& o = svg.out();
    double top = kTop;
    auto next = [&] {
        const double at = top;
        top += kPanelHeight + kGap;
        return at;
    };
    std::vector<const TrackEvent*> touchdowns;
    for (const TrackEvent& e : track.events) {
        if (e.kind == "touchdown") touchdowns.push_back(&e);
    }

    // A panel of one quantity of every vessel against time or downrange, with
    // first points and touchdowns marked.
    auto plain = [&](const char* id, const std::string& heading, Axis x, Axis y, const Value& fx,
                     const Value& fy, const char* quantity, bool marks) {
        const Panel panel(o, next(), id, heading, std::move(x), std::move(y));
        for (const Series& s : series) Lines(o, panel.chart(), s, fx, fy, quantity, nullptr);
        for (const Series& s : series) FirstDot(o, panel.chart(), s, fx, fy);
        std::vector<Key> keys{{Key::kDot, nullptr, "first point"}};
        if (marks && !touchdowns.empty()) {
            const bool byTime = std::string(id) == "altitude-time";
            for (const TrackEvent* e : touchdowns) {
                Cross(o, panel.chart().X(byTime ? e->t : e->downrange / 1000), panel.chart().Y(0),
                      e->vessel + " touched down at t = " + Human(e->t) + " s");
            }
            keys.push_back({Key::kCross, nullptr, "touchdown"});
        }
        Legend(o, panel.top(), all, keys);
    };

    plain("altitude-time", "Altitude against time", AxisOf(t.lo, t.hi, 8, "time (s)"),
          AxisOf(altitude.lo, altitude.hi, 6, "altitude (km)"), time, km(kAltitude), "altitude",
          true);
    plain("altitude-downrange", "Altitude against downrange",
          AxisOf(down.lo, down.hi, 8, "downrange (km)"),
          AxisOf(altitude.lo, altitude.hi, 6, "altitude (km)"), km(kDownrange), km(kAltitude),
          "altitude", true);

    if (showRelative) {
        const Range y = Padded(offsets, 0.5);
        Range tr = offsetTime;
        if (!(tr.hi > tr.lo)) tr.hi = tr.lo + 1;
        const Panel panel(o, next(), "relative",
                          "Offsets from " + track.reference + " in its orbital frame",
                          AxisOf(tr.lo, tr.hi, 8, "time (s)"), AxisOf(y.lo, y.hi, 6, "offset (m)"));
        struct Component {
            Quantity q;
            const char* name;
            const char* dash;
        };
        const Component components[] = {{kAlongTrack, "along-track", nullptr},
                                        {kRadial, "radial", "7 4"},
                                        {kCrossTrack, "cross-track", "2 3"}};
        for (const Series* s : relatives) {
            for (const Component& c : components) {
                Lines(o, panel.chart(), *s, time, of(c.q), c.name, c.dash);
            }
        }
        std::vector<Key> keys;
        for (const Component& c : components) keys.push_back({Key::kLine, c.dash, c.name});
        Legend(o, panel.top(), relatives, keys);
    }
    if (track.air) {
        plain(
            "speed", "Speed relative to the air", AxisOf(t.lo, t.hi, 8, "time (s)"),
            [&] {
                const Range r = Padded(RangeOf(series, of(kSpeed)), 1);
                return AxisOf(std::max(0.0, r.lo), r.hi, 6, "speed (m/s)");
            }(),
            time, of(kSpeed), "speed", false);
        plain(
            "deceleration", "Deceleration by the air", AxisOf(t.lo, t.hi, 8, "time (s)"),
            [&] {
                const Range r = Padded(RangeOf(series, of(kDeceleration)), 0.05);
                return AxisOf(0, r.hi, 6, "deceleration (g\xE2\x82\x80 = 9.80665 m/s\xC2\xB2)");
            }(),
            time, of(kDeceleration), "deceleration", false);
    }

    // The ground track: the whole circle of longitude once it spans more than
    // half of it.
    {
        Range lon = RangeOf(series, of(kLongitude)), lat = RangeOf(series, of(kLatitude));
        for (const TrackEvent* e : touchdowns) {
            lon.Add(e->longitude);
            lat.Add(e->latitude);
        }
        Axis x;
        if (!lon.any || lon.hi - lon.lo > 180) {
            x = {-180, 180, Ticks(-180, 180, 60), "longitude (°)"};
        } else {
            const Range r = Padded(lon, 0.5);
            x = AxisOf(r.lo, r.hi, 8, "longitude (°)");
        }
        Range r = Padded(lat, 0.5);
        r = {std::max(r.lo, -90.0), std::min(r.hi, 90.0), true};
        const Panel panel(o, next(), "ground-track", "Ground track", x,
                          AxisOf(r.lo, r.hi, 6, "latitude (°)"));
        for (const Series& s : series) {
            Lines(o, panel.chart(), s, of(kLongitude), of(kLatitude), "ground-track", nullptr, 360);
        }
        for (const Series& s : series) FirstDot(o, panel.chart(), s, of(kLongitude), of(kLatitude));
        for (const TrackEvent* e : touchdowns) {
            Cross(o, panel.chart().X(e->longitude), panel.chart().Y(e->latitude),
                  e->vessel + " touched down at latitude " + Human(e->latitude) + "°, longitude " +
                      Human(e->longitude) + "°");
        }
        std::vector<Key> keys{{Key::kDot, nullptr, "first point"}};
        if (!touchdowns.empty()) keys.push_back({Key::kCross, nullptr, "touchdown"});
        Legend(o, panel.top(), all, keys);
    }
    if (track.leftOut > 0) {
        o << "<text x=\"" << kLeft << "\" y=\"" << height - 20 << "\" fill=\"#666\">"
          << track.leftOut << " more vessel(s) flew; the first " << track.lines.size()
          << " are drawn</text>\n";
    }
    return svg.Text();
}

}  // namespace vtool
