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
constexpr double kMarkerSpacing = 72;     // px along a vessel's line from one marker to the next
constexpr double kMarkerSize = 3.6;       // px, about the radius of a marker

// A vessel's kept samples, with its place among the lines (its colour).
struct Series {
    // Points into the track's own lines, so the track has to outlive the series.
    const VesselLine* line;
    std::size_t index;
    std::vector<TrackPoint> points;
};

using Value = std::function<double(const TrackPoint&)>;

// The range of the finite values of `f` over every series that `take` admits.
struct Range {
    double lo = 0, hi = 0;
    // While this is false, lo and hi are only placeholders and must not be read as data.
    bool any = false;
    // The first finite value sets both ends, so the initial zeros never widen the range: adding 5
    // and then 7 gives 5 to 7, not 0 to 7. NaN and infinities are skipped.
    void Add(double v) {
        if (!std::isfinite(v)) return;
        lo = any ? std::min(lo, v) : v;
        hi = any ? std::max(hi, v) : v;
        any = true;
    }
};

// Without `take` every series counts. When no finite value is found the result has `any` false,
// which callers check or Padded replaces.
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
    // `least` keeps the range open when all values are equal: 5 to 5 with a least of 0.5 becomes
    // 4.5 to 5.5. A range of 0 to 100 gets 8 on each side instead.
    const double pad = std::max((r.hi - r.lo) * 0.08, least);
    return {r.lo - pad, r.hi + pad, true};
}

// Limits are in the unit the title names, so metres have to be converted to kilometres before
// this. The step comes from hi - lo, which is why callers widen a range of zero width first.
Axis AxisOf(double lo, double hi, int ticks, std::string title) {
    return {lo, hi, Ticks(lo, hi, RoundStep(hi - lo, ticks)), std::move(title)};
}

// A coordinate of the picture kept within a sane distance of it, so that a
// value far outside the axis still makes a valid number.
std::string Clamped(double v) {
    // A coordinate of 250000 comes out as 100000. NaN passes through std::clamp unchanged, so
    // Lines and FirstDot drop values that are not finite before they get here.
    return Px(std::clamp(v, -1e5, 1e5));
}

// A drawn line's points, in pixels.
using Piece = std::vector<std::pair<double, double>>;

// The lines of one quantity of one vessel: broken where a value is missing
// and, when `wrap` is set, where x jumps by more than half of it (longitude
// passing ±180°). Each line drawn is added to `drawn`.
void Lines(std::ostream& o, const Chart& chart, const Series& s, const Value& x, const Value& y,
           const char* quantity, const char* dash, std::vector<Piece>& drawn, double wrap = 0) {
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
            drawn.emplace_back();
        }
        o << Clamped(chart.X(vx)) << "," << Clamped(chart.Y(vy)) << " ";
        drawn.back().push_back({chart.X(vx), chart.Y(vy)});
        lastX = vx;
    }
    close();
}

// The shape of the i-th vessel's markers, as a path from the marker's
// centre: a circle, a square, a triangle, a diamond or a triangle pointing
// down, each with the vessel's colour.
std::string MarkerShape(std::size_t i) {
    const double r = kMarkerSize;
    std::ostringstream d;
    switch (i % 5) {
        case 0:
            d << "m" << -r << " 0a" << r << " " << r << " 0 1 0 " << 2 * r << " 0a" << r << " " << r
              << " 0 1 0 " << -2 * r << " 0z";
            break;
        case 1:
            d << "m" << -r << " " << -r << "h" << 2 * r << "v" << 2 * r << "h" << -2 * r << "z";
            break;
        case 2:
            d << "m0 " << -1.25 * r << "l" << 1.1 * r << " " << 1.9 * r << "h" << -2.2 * r << "z";
            break;
        case 3:
            d << "m0 " << -1.3 * r << "l" << 1.3 * r << " " << 1.3 * r << "l" << -1.3 * r << " "
              << 1.3 * r << "l" << -1.3 * r << " " << -1.3 * r << "z";
            break;
        default:
            d << "m0 " << 1.25 * r << "l" << 1.1 * r << " " << -1.9 * r << "h" << -2.2 * r << "z";
            break;
    }
    return d.str();
}

// The markers along a vessel's drawn lines, one every kMarkerSpacing pixels
// of their length, those outside the chart left out. Each vessel's first
// stands at its own share of the spacing (the i-th multiple of the golden
// ratio's fraction), so that where lines coincide their markers fall apart
// and each vessel's show.
void Markers(std::ostream& o, const Chart& chart, const Series& s,
             const std::vector<Piece>& pieces) {
    const std::string shape = MarkerShape(s.index);
    double next =
        20 + std::fmod(static_cast<double>(s.index) * 0.6180339887498949, 1.0) * kMarkerSpacing;
    double walked = 0;
    std::ostringstream d;
    for (const Piece& piece : pieces) {
        for (std::size_t k = 1; k < piece.size(); ++k) {
            const auto [ax, ay] = piece[k - 1];
            const auto [bx, by] = piece[k];
            const double length = std::hypot(bx - ax, by - ay);
            if (!std::isfinite(length)) continue;
            for (; next <= walked + length; next += kMarkerSpacing) {
                const double f = length > 0 ? (next - walked) / length : 0;
                const double x = ax + f * (bx - ax), y = ay + f * (by - ay);
                if (x < chart.left() || x > chart.left() + chart.width() || y < chart.top() ||
                    y > chart.top() + chart.height()) {
                    continue;
                }
                d << "M" << Px(x) << " " << Px(y) << shape;
            }
            walked += length;
        }
    }
    if (d.tellp() == 0) return;
    o << "<path class=\"markers\" data-vessel=\"" << MarkupText(s.line->name)
      << "\" fill=\"white\" stroke=\"" << ColourOf(s.index) << "\" stroke-width=\"1.4\" d=\""
      << d.str() << "\"/>\n";
}

// The lines of each series of `shown`, as `draw` draws them (adding what it
// draws to the pieces it is given), then the markers along them, over every
// line.
template <class Draw>
void MarkedLines(std::ostream& o, const Chart& chart, const std::vector<const Series*>& shown,
                 const Draw& draw) {
    std::vector<std::vector<Piece>> pieces(shown.size());
    for (std::size_t i = 0; i < shown.size(); ++i) draw(*shown[i], pieces[i]);
    for (std::size_t i = 0; i < shown.size(); ++i) Markers(o, chart, *shown[i], pieces[i]);
}

// A dot where a vessel's line begins: a split shows as lines that start where
// another goes on or ends.
void FirstDot(std::ostream& o, const Chart& chart, const Series& s, const Value& x,
              const Value& y) {
    // Leading points with a missing coordinate are passed over, and a vessel with no complete
    // point gets no dot.
    for (const TrackPoint& p : s.points) {
        const double vx = x(p), vy = y(p);
        if (!std::isfinite(vx) || !std::isfinite(vy)) continue;
        o << "<circle cx=\"" << Clamped(chart.X(vx)) << "\" cy=\"" << Clamped(chart.Y(vy))
          << "\" r=\"3.5\" fill=\"" << ColourOf(s.index) << "\"><title>" << MarkupText(s.line->name)
          << " from t = " << MarkupText(Human(p.t)) << " s</title></circle>\n";
        return;
    }
}

// Takes picture coordinates, already mapped by the chart, and draws two strokes reaching 5 units
// each way from the centre.
void Cross(std::ostream& o, double x, double y, const std::string& title) {
    o << "<path d=\"M" << Clamped(x - 5) << " " << Clamped(y - 5) << " L" << Clamped(x + 5) << " "
      << Clamped(y + 5) << " M" << Clamped(x - 5) << " " << Clamped(y + 5) << " L" << Clamped(x + 5)
      << " " << Clamped(y - 5) << "\" stroke=\"#c92a2a\" stroke-width=\"2\"><title>"
      << MarkupText(title) << "</title></path>\n";
}

// What a legend explains beside the vessels' colours.
struct Key {
    enum Kind { kDot, kCross, kLine, kText } kind;
    const char* dash;  // of a line
    std::string text;
};

// The legend beside a panel: a swatch with its marker and the name of each
// vessel drawn in it (the first dozen, and how many more), what the markers
// are for where there are several vessels, then the panel's own keys.
void Legend(std::ostream& o, double top, const std::vector<const Series*>& shown,
            std::vector<Key> keys) {
    if (shown.size() > 1) {
        keys.insert(keys.begin(), {{Key::kText, nullptr, "where lines coincide, each"},
                                   {Key::kText, nullptr, "vessel's markers still show"}});
    }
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
          << "<path fill=\"white\" stroke=\"" << ColourOf(s->index)
          << "\" stroke-width=\"1.4\" d=\"M" << x + 12.5 << " " << y << MarkerShape(s->index)
          << "\"/>\n"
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
            case Key::kText:
                o << "<text x=\"" << x << "\" y=\"" << y + 4 << "\" fill=\"#444\" font-size=\"11\">"
                  << MarkupText(k.text) << "</text>\n";
                y += 17;
                continue;
        }
        o << "<text x=\"" << x + 31 << "\" y=\"" << y + 4 << "\" fill=\"#444\" font-size=\"11\">"
          << MarkupText(k.text) << "</text>\n";
        y += 17;
    }
}

// One panel: its frame and axes, a heading, and the data the caller draws.
class Panel {
  public:
    // The data- attributes repeat the axis limits and the plot rectangle as plain numbers, enough
    // to turn a position in the picture back into values.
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
    // Used again by the destructor, so the stream has to outlive the panel.
    std::ostream& o_;
    double top_;
    Chart chart_;
};

double Time(const TrackPoint& p) {
    return p.t;
}

Value Of(Quantity q) {
    return [q](const TrackPoint& p) { return p.q[q]; };
}

Value Km(Quantity q) {
    return [q](const TrackPoint& p) { return p.q[q] / 1000; };
}

// What the panels are drawn from: every vessel's kept samples, the ranges
// that panels share, and the touchdowns.
struct Scene {
    explicit Scene(const Track& track);

    const Track& track;
    std::vector<Series> series;
    std::vector<const Series*> all, relatives;  // every vessel, those with offsets
    Range t, altitude, down;                    // s, km, km
    Range offsets, offsetTime;                  // m, s: of the vessels with offsets
    std::vector<const TrackEvent*> touchdowns;
};

Scene::Scene(const Track& track) : track(track) {
    for (std::size_t i = 0; i < track.lines.size(); ++i) {
        series.push_back({&track.lines[i], i, track.lines[i].line.Points()});
    }
    for (const Series& s : series) {
        all.push_back(&s);
        if (s.line->relative) relatives.push_back(&s);
    }
    // The time axis starts where the first vessel appears.
    t = RangeOf(series, Time);
    if (!t.any) t = {0, 1, true};
    if (!(t.hi > t.lo)) t.hi = t.lo + 1;
    // Altitude in km from 0 (or below) with some room above.
    Range alt = RangeOf(series, Km(kAltitude));
    alt.Add(0);
    const double pad = std::max((alt.hi - alt.lo) * 0.08, 0.001);
    altitude = {alt.lo < 0 ? alt.lo - pad : 0.0, alt.hi + pad, true};
    down = RangeOf(series, Km(kDownrange));
    down.Add(0);
    if (!(down.hi > down.lo)) down.hi = down.lo + 1;
    for (const Quantity q : {kAlongTrack, kRadial, kCrossTrack}) {
        const Range r = RangeOf(series, Of(q), [](const Series& s) { return s.line->relative; });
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
    for (const TrackEvent& e : track.events) {
        if (e.kind == "touchdown") touchdowns.push_back(&e);
    }
}

// Where a touchdown stands along a panel's x axis.
using TouchdownX = double (*)(const TrackEvent&);

// A panel of one quantity of every vessel against time or downrange, with
// first points marked, and touchdowns too where `touchdownX` places them.
void Plain(std::ostream& o, const Scene& s, double top, const char* id, const std::string& heading,
           Axis x, Axis y, const Value& fx, const Value& fy, const char* quantity,
           TouchdownX touchdownX = nullptr) {
    const Panel panel(o, top, id, heading, std::move(x), std::move(y));
    MarkedLines(o, panel.chart(), s.all, [&](const Series& series, std::vector<Piece>& drawn) {
        Lines(o, panel.chart(), series, fx, fy, quantity, nullptr, drawn);
    });
    for (const Series& series : s.series) FirstDot(o, panel.chart(), series, fx, fy);
    std::vector<Key> keys{{Key::kDot, nullptr, "first point"}};
    if (touchdownX && !s.touchdowns.empty()) {
        for (const TrackEvent* e : s.touchdowns) {
            Cross(o, panel.chart().X(touchdownX(*e)), panel.chart().Y(0),
                  e->vessel + " touched down at t = " + Human(e->t) + " s");
        }
        keys.push_back({Key::kCross, nullptr, "touchdown"});
    }
    Legend(o, panel.top(), s.all, keys);
}

void AltitudeAgainstTime(std::ostream& o, const Scene& s, double top, const char* id) {
    Plain(o, s, top, id, "Altitude against time", AxisOf(s.t.lo, s.t.hi, 8, "time (s)"),
          AxisOf(s.altitude.lo, s.altitude.hi, 6, "altitude (km)"), Time, Km(kAltitude), "altitude",
          [](const TrackEvent& e) { return e.t; });
}

void AltitudeAgainstDownrange(std::ostream& o, const Scene& s, double top, const char* id) {
    Plain(o, s, top, id, "Altitude against downrange",
          AxisOf(s.down.lo, s.down.hi, 8, "downrange (km)"),
          AxisOf(s.altitude.lo, s.altitude.hi, 6, "altitude (km)"), Km(kDownrange), Km(kAltitude),
          "altitude", [](const TrackEvent& e) { return e.downrange / 1000; });
}

// The offsets of the vessels that came from a split, from the reference
// vessel, in its orbital frame: a line for each component.
void Offsets(std::ostream& o, const Scene& s, double top, const char* id) {
    const Range y = Padded(s.offsets, 0.5);
    Range tr = s.offsetTime;
    if (!(tr.hi > tr.lo)) tr.hi = tr.lo + 1;
    const Panel panel(o, top, id, "Offsets from " + s.track.reference + " in its orbital frame",
                      AxisOf(tr.lo, tr.hi, 8, "time (s)"), AxisOf(y.lo, y.hi, 6, "offset (m)"));
    struct Component {
        Quantity q;
        const char* name;
        const char* dash;
    };
    const Component components[] = {{kAlongTrack, "along-track", nullptr},
                                    {kRadial, "radial", "7 4"},
                                    {kCrossTrack, "cross-track", "2 3"}};
    MarkedLines(o, panel.chart(), s.relatives,
                [&](const Series& series, std::vector<Piece>& drawn) {
                    for (const Component& c : components) {
                        Lines(o, panel.chart(), series, Time, Of(c.q), c.name, c.dash, drawn);
                    }
                });
    std::vector<Key> keys;
    for (const Component& c : components) keys.push_back({Key::kLine, c.dash, c.name});
    Legend(o, panel.top(), s.relatives, keys);
}

void Speed(std::ostream& o, const Scene& s, double top, const char* id) {
    const Range r = Padded(RangeOf(s.series, Of(kSpeed)), 1);
    Plain(o, s, top, id, "Speed relative to the air", AxisOf(s.t.lo, s.t.hi, 8, "time (s)"),
          AxisOf(std::max(0.0, r.lo), r.hi, 6, "speed (m/s)"), Time, Of(kSpeed), "speed");
}

void Deceleration(std::ostream& o, const Scene& s, double top, const char* id) {
    const Range r = Padded(RangeOf(s.series, Of(kDeceleration)), 0.05);
    Plain(o, s, top, id, "Deceleration by the air", AxisOf(s.t.lo, s.t.hi, 8, "time (s)"),
          AxisOf(0, r.hi, 6, "deceleration (g\xE2\x82\x80 = 9.80665 m/s\xC2\xB2)"), Time,
          Of(kDeceleration), "deceleration");
}

// The ground track: the whole circle of longitude once it spans more than
// half of it.
void GroundTrack(std::ostream& o, const Scene& s, double top, const char* id) {
    Range lon = RangeOf(s.series, Of(kLongitude)), lat = RangeOf(s.series, Of(kLatitude));
    for (const TrackEvent* e : s.touchdowns) {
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
    const Panel panel(o, top, id, "Ground track", x, AxisOf(r.lo, r.hi, 6, "latitude (°)"));
    MarkedLines(o, panel.chart(), s.all, [&](const Series& series, std::vector<Piece>& drawn) {
        Lines(o, panel.chart(), series, Of(kLongitude), Of(kLatitude), "ground-track", nullptr,
              drawn, 360);
    });
    for (const Series& series : s.series) {
        FirstDot(o, panel.chart(), series, Of(kLongitude), Of(kLatitude));
    }
    for (const TrackEvent* e : s.touchdowns) {
        Cross(o, panel.chart().X(e->longitude), panel.chart().Y(e->latitude),
              e->vessel + " touched down at latitude " + Human(e->latitude) + "°, longitude " +
                  Human(e->longitude) + "°");
    }
    std::vector<Key> keys{{Key::kDot, nullptr, "first point"}};
    if (!s.touchdowns.empty()) keys.push_back({Key::kCross, nullptr, "touchdown"});
    Legend(o, panel.top(), s.all, keys);
}

bool Always(const Scene&) {
    return true;
}

// Vessels came from a split, and their offsets from the reference were taken.
bool WithOffsets(const Scene& s) {
    return s.offsets.any && !s.track.reference.empty();
}

// Some vessel flew through air.
bool InAir(const Scene& s) {
    return s.track.air;
}

// The panels of the plot, top to bottom: each one's id (in the SVG), when it
// is shown and what draws it.
struct PanelKind {
    const char* id;
    bool (*shown)(const Scene&);
    void (*draw)(std::ostream& o, const Scene& s, double top, const char* id);
};

constexpr PanelKind kPanels[] = {
    {"altitude-time", Always, AltitudeAgainstTime},
    {"altitude-downrange", Always, AltitudeAgainstDownrange},
    {"relative", WithOffsets, Offsets},
    {"speed", InAir, Speed},
    {"deceleration", InAir, Deceleration},
    {"ground-track", Always, GroundTrack},
};

}  // namespace

const char* ColourOf(std::size_t i) {
    // Colours repeat after the eighth: index 8 gets the same one as index 0.
    return kColours[i % std::size(kColours)];
}

std::string PlotSvg(const Track& track) {
    const Scene scene(track);
    std::vector<const PanelKind*> shown;
    for (const PanelKind& panel : kPanels) {
        if (panel.shown(scene)) shown.push_back(&panel);
    }
    const int panels = static_cast<int>(shown.size());
    const double height = kTop + panels * kPanelHeight + (panels - 1) * kGap + 60;
    SvgDocument svg(kWidth, height, track.title, (kLeft + kWidth - kRight) / 2);
    std::ostringstream& o = svg.out();
    double top = kTop;
    for (const PanelKind* panel : shown) {
        panel->draw(o, scene, top, panel->id);
        top += kPanelHeight + kGap;
    }
    if (track.leftOut > 0) {
        o << "<text x=\"" << kLeft << "\" y=\"" << height - 20 << "\" fill=\"#666\">"
          << track.leftOut << " more vessel(s) flew; the first " << track.lines.size()
          << " are drawn</text>\n";
    }
    return svg.Text();
}

}  // namespace vtool
