#include "track.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <sstream>

#include "error.h"
#include "markup.h"
#include "output.h"
#include "report.h"
#include "status.h"
#include "svg.h"
#include "text.h"

namespace vtool {

namespace {

using vhost::Shortest;
using vhost::flight::Vec3;

double Dot(const Vec3& a, const Vec3& b) {
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}

Vec3 Unit(const Vec3& a) {
    const double n = std::sqrt(Dot(a, a));
    if (!(n > 0)) return {1, 0, 0};
    return {a[0] / n, a[1] / n, a[2] / n};
}

// The angle between two directions, accurate for small angles too.
double Angle(const Vec3& a, const Vec3& b) {
    const Vec3 u = Unit(a), v = Unit(b);
    const Vec3 c{u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]};
    return std::atan2(std::sqrt(Dot(c, c)), Dot(u, v));
}

std::string CsvField(const std::string& s) {
    if (s.find_first_of(",\"\r\n") == std::string::npos) return s;
    std::string out = "\"";
    for (char c : s) out += c == '"' ? std::string("\"\"") : std::string(1, c);
    return out + "\"";
}

const char* kColours[] = {"#1f5fbf", "#d9480f", "#2b8a3e", "#862e9c",
                          "#e67700", "#0b7285", "#c2255c", "#495057"};

}  // namespace

Tracker::Tracker(const vhost::Host& host, std::string csvPath, std::string svgPath,
                 std::string title)
    : host_(host),
      csvPath_(std::move(csvPath)),
      svgPath_(std::move(svgPath)),
      title_(std::move(title)) {
    if (!csvPath_.empty()) {
        csv_.emplace(csvPath_, "--track", "the track");
        csv_->out() << "t,vessel,x,y,z,vx,vy,vz,altitude,speed,aoa,cl,q\n";
    }
    // Fail now rather than after a long run.
    if (!svgPath_.empty()) OutputStream(svgPath_, "--plot", "the plot");
}

void Tracker::Sample(double t, bool onlyNew) {
    for (const vhost::Vessel* v : host_.Vessels()) {
        if (!sampled_.insert(v->id).second && onlyNew) continue;
        const vhost::HostStatus s = vhost::ToHost(v->status);
        const vhost::flight::State state = host_.StateOf(*v);
        const vhost::flight::Aero a =
            vhost::flight::AeroOf(host_.settings.body, host_.AirframeOf(*v), state, true);
        if (csv_) {
            csv_->out() << Shortest(t) << ',' << CsvField(v->name) << ',' << Shortest(s.position.x)
                        << ',' << Shortest(s.position.y) << ',' << Shortest(s.position.z) << ','
                        << Shortest(s.velocity.x) << ',' << Shortest(s.velocity.y) << ','
                        << Shortest(s.velocity.z) << ',' << Shortest(a.altitude) << ','
                        << Shortest(a.speed) << ',' << Shortest(a.aoa) << ',' << Shortest(a.cl)
                        << ',' << Shortest(a.dynamicPressure) << '\n';
        }
        if (svgPath_.empty()) continue;
        const Vec3 p = state.position;
        if (!origin_) {
            origin_ = true;
            originDir_ = p;
        }
        auto [it, fresh] = series_.try_emplace(v->id);
        Series& series = it->second;
        const double r = host_.settings.body.radius;
        double downrange = 0;
        if (fresh) {
            series.name = v->name;
            // A vessel new to the plot starts from the nearest vessel already
            // in it (its parent in a split), or else from the origin.
            const Series* near = nullptr;
            double best = 0;
            for (const auto& [id, other] : series_) {
                if (id == v->id || other.points.empty()) continue;
                const double d = Angle(other.last, p);
                if (!near || d < best) {
                    near = &other;
                    best = d;
                }
            }
            downrange = near ? near->points.back().downrange + r * best : r * Angle(originDir_, p);
        } else {
            downrange = series.points.back().downrange + r * Angle(series.last, p);
        }
        series.points.push_back({t, a.altitude, downrange});
        series.last = p;
    }
}

void Tracker::Mark(const std::string& vessel, double t, double altitude) {
    marks_.push_back({vessel, {t, altitude, 0}});
    for (auto& [id, s] : series_) {
        if (s.name == vessel && !s.points.empty())
            marks_.back().second.downrange = s.points.back().downrange;
    }
}

void Tracker::Finish() {
    if (csv_) {
        csv_->Close();
        csv_.reset();
    }
    if (!svgPath_.empty()) WriteOutput(svgPath_, "--plot", "the plot", Svg());
}

std::string Tracker::Svg() const {
    const double W = 900, panelH = 360, left = 80, right = 170, top = 60, gap = 90;
    const double bottom = 60, H = top + 2 * panelH + gap + bottom;
    double t0 = 0, t1 = 0, a0 = 0, a1 = 0, d1 = 0;
    bool any = false;
    for (const auto& [id, s] : series_) {
        for (const Point& p : s.points) {
            if (!std::isfinite(p.altitude) || !std::isfinite(p.downrange)) continue;
            if (!any) {
                t0 = t1 = p.t;
                a0 = a1 = p.altitude;
                any = true;
            }
            t0 = std::min({t0, p.t, 0.0});
            t1 = std::max(t1, p.t);
            a0 = std::min(a0, p.altitude);
            a1 = std::max(a1, p.altitude);
            d1 = std::max(d1, p.downrange);
        }
    }
    // Altitude in km from 0 (or below) with some room above.
    a0 = std::min(a0, 0.0) / 1000;
    a1 = a1 / 1000;
    const double pad = std::max((a1 - a0) * 0.08, 0.001);
    a1 += pad;
    if (a0 < 0) a0 -= pad;
    if (!(t1 > t0)) t1 = t0 + 1;
    d1 /= 1000;
    if (!(d1 > 0)) d1 = 1;

    SvgDocument svg(W, H, title_, (left + W - right) / 2);
    std::ostringstream& o = svg.out();
    struct Panel {
        double y;  // top of the panel
        Axis x;
        bool time;
    };
    const Panel panels[] = {
        {top, {t0, t1, Ticks(t0, t1, RoundStep(t1 - t0, 8)), "time (s)"}, true},
        {top + panelH + gap, {0, d1, Ticks(0, d1, RoundStep(d1, 8)), "downrange (km)"}, false}};
    const Axis altitude{a0, a1, Ticks(a0, a1, RoundStep(a1 - a0, 6)), "altitude (km)"};
    for (const Panel& pn : panels) {
        const Chart chart(left, pn.y, W - left - right, panelH, pn.x, altitude);
        auto X = [&](double v) { return chart.X(v); };
        auto Y = [&](double km) { return chart.Y(km); };
        chart.Draw(o);
        int colour = 0;
        for (const auto& [id, s] : series_) {
            const char* c = kColours[colour++ % 8];
            // At most about 2,000 points a line: enough for the eye.
            const std::size_t n = s.points.size(), stride = std::max<std::size_t>(1, n / 2000);
            o << "<polyline fill=\"none\" stroke=\"" << c
              << "\" stroke-width=\"1.8\" stroke-opacity=\"0.85\" points=\"";
            for (std::size_t i = 0; i < n; i += stride) {
                const Point& p = s.points[i];
                if (!std::isfinite(p.altitude) || !std::isfinite(p.downrange)) continue;
                o << Px(X(pn.time ? p.t : p.downrange / 1000)) << "," << Px(Y(p.altitude / 1000))
                  << " ";
            }
            if (n && (n - 1) % stride) {
                const Point& p = s.points.back();
                o << Px(X(pn.time ? p.t : p.downrange / 1000)) << "," << Px(Y(p.altitude / 1000));
            }
            o << "\"/>\n";
            // Where each vessel's line begins: a split shows as lines that
            // start where another goes on or ends.
            if (n) {
                const Point& p = s.points.front();
                o << "<circle cx=\"" << Px(X(pn.time ? p.t : p.downrange / 1000)) << "\" cy=\""
                  << Px(Y(p.altitude / 1000)) << "\" r=\"3.5\" fill=\"" << c << "\"><title>"
                  << MarkupText(s.name) << " from t = " << MarkupText(Human(p.t))
                  << " s</title></circle>\n";
            }
        }
        for (const auto& [name, p] : marks_) {
            const double x = X(pn.time ? p.t : p.downrange / 1000), y = Y(p.altitude / 1000);
            o << "<path d=\"M" << Px(x - 5) << " " << Px(y - 5) << " L" << Px(x + 5) << " "
              << Px(y + 5) << " M" << Px(x - 5) << " " << Px(y + 5) << " L" << Px(x + 5) << " "
              << Px(y - 5) << "\" stroke=\"#c92a2a\" stroke-width=\"2\"><title>" << MarkupText(name)
              << " touched down</title></path>\n";
        }
    }
    // The legend.
    double ly = top + 10;
    int colour = 0;
    for (const auto& [id, s] : series_) {
        const char* c = kColours[colour++ % 8];
        const Point* first = s.points.empty() ? nullptr : &s.points.front();
        o << "<line x1=\"" << W - right + 15 << "\" y1=\"" << ly << "\" x2=\"" << W - right + 40
          << "\" y2=\"" << ly << "\" stroke=\"" << c << "\" stroke-width=\"3\"/>\n"
          << "<text x=\"" << W - right + 46 << "\" y=\"" << ly + 4 << "\">" << MarkupText(s.name)
          << "</text>\n";
        if (first && first->t > t0) {
            o << "<text x=\"" << W - right + 46 << "\" y=\"" << ly + 18
              << "\" fill=\"#666\" font-size=\"11\">from t = " << MarkupText(Human(first->t))
              << " s</text>\n";
            ly += 14;
        }
        ly += 22;
    }
    if (!marks_.empty()) {
        o << "<text x=\"" << W - right + 15 << "\" y=\"" << ly + 4
          << "\" fill=\"#c92a2a\">× touchdown</text>\n";
        ly += 22;
    }
    o << "<text x=\"" << W - right + 15 << "\" y=\"" << ly + 4
      << "\" fill=\"#666\" font-size=\"11\">● first point</text>\n";
    return svg.Text();
}

}  // namespace vtool
