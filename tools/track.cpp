#include "track.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <sstream>

#include "error.h"
#include "markup.h"
#include "report.h"
#include "status.h"

namespace vtool {

namespace {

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

// A round step for about `count` ticks over [lo, hi], and the ticks.
std::vector<double> Ticks(double lo, double hi, int count) {
    std::vector<double> ticks;
    if (!(hi > lo) || !std::isfinite(hi - lo)) return ticks;
    const double raw = (hi - lo) / count, unit = std::pow(10, std::floor(std::log10(raw)));
    const double step = raw <= unit       ? unit
                        : raw <= 2 * unit ? 2 * unit
                        : raw <= 5 * unit ? 5 * unit
                                          : 10 * unit;
    for (double k = std::ceil(lo / step); k * step <= hi + step * 1e-9; ++k) {
        ticks.push_back(k * step);
    }
    return ticks;
}

std::string F(double v) {
    char b[32];
    std::snprintf(b, sizeof b, "%.1f", v);
    return b;
}

const char* kColours[] = {"#1f5fbf", "#d9480f", "#2b8a3e", "#862e9c",
                          "#e67700", "#0b7285", "#c2255c", "#495057"};

}  // namespace

std::string Shortest(double x) {
    char buf[64];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, x);
    return std::string(buf, end);
}

Tracker::Tracker(const vhost::Host& host, std::string csvPath, std::string svgPath,
                 std::string title)
    : host_(host),
      csvPath_(std::move(csvPath)),
      svgPath_(std::move(svgPath)),
      title_(std::move(title)) {
    if (!csvPath_.empty()) {
        csv_.open(csvPath_, std::ios::binary);
        if (!csv_) throw InputError("--track " + csvPath_ + ": cannot write the file");
        csv_ << "t,vessel,x,y,z,vx,vy,vz,altitude,speed,aoa,cl,q\n";
    }
    if (!svgPath_.empty()) {
        // Fail now rather than after a long run.
        std::ofstream probe(svgPath_, std::ios::binary);
        if (!probe) throw InputError("--plot " + svgPath_ + ": cannot write the file");
    }
}

void Tracker::Sample(double t, bool onlyNew) {
    for (const vhost::Vessel* v : host_.Vessels()) {
        if (!sampled_.insert(v->id).second && onlyNew) continue;
        const vhost::HostStatus s = vhost::ToHost(v->status);
        const vhost::flight::State state = host_.StateOf(*v);
        const vhost::flight::Aero a =
            vhost::flight::AeroOf(host_.settings.body, host_.AirframeOf(*v), state, true);
        if (csv_.is_open()) {
            csv_ << Shortest(t) << ',' << CsvField(v->name) << ',' << Shortest(s.position.x) << ','
                 << Shortest(s.position.y) << ',' << Shortest(s.position.z) << ','
                 << Shortest(s.velocity.x) << ',' << Shortest(s.velocity.y) << ','
                 << Shortest(s.velocity.z) << ',' << Shortest(a.altitude) << ','
                 << Shortest(a.speed) << ',' << Shortest(a.aoa) << ',' << Shortest(a.cl) << ','
                 << Shortest(a.dynamicPressure) << '\n';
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
    if (csv_.is_open()) {
        csv_.close();
        if (!csv_) throw InputError("--track " + csvPath_ + ": cannot write the file");
    }
    if (!svgPath_.empty()) {
        std::ofstream out(svgPath_, std::ios::binary);
        out << Svg();
        out.close();
        if (!out) throw InputError("--plot " + svgPath_ + ": cannot write the file");
    }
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

    std::ostringstream o;
    o << "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" << W << "\" height=\"" << H
      << "\" viewBox=\"0 0 " << W << " " << H << "\" font-family=\"sans-serif\" font-size=\"12\">\n"
      << "<rect width=\"100%\" height=\"100%\" fill=\"white\"/>\n"
      << "<text x=\"" << (left + W - right) / 2
      << "\" y=\"28\" text-anchor=\"middle\" font-size=\"16\">" << MarkupText(title_)
      << "</text>\n";

    struct Panel {
        double y;           // top of the panel
        double x0, x1;      // axis range
        const char* label;  // of the x axis
        bool time;
    };
    const Panel panels[] = {{top, t0, t1, "time (s)", true},
                            {top + panelH + gap, 0, d1, "downrange (km)", false}};
    for (const Panel& pn : panels) {
        const double x0 = pn.x0, x1 = pn.x1;
        const double pw = W - left - right, ph = panelH;
        auto X = [&](double v) { return left + (v - x0) / (x1 - x0) * pw; };
        auto Y = [&](double km) { return pn.y + (a1 - km) / (a1 - a0) * ph; };
        o << "<rect x=\"" << left << "\" y=\"" << pn.y << "\" width=\"" << pw << "\" height=\""
          << ph << "\" fill=\"none\" stroke=\"#888\"/>\n<g stroke=\"#e3e3e3\">\n";
        const auto xt = Ticks(x0, x1, 8), yt = Ticks(a0, a1, 6);
        for (double v : xt) {
            o << "<line x1=\"" << F(X(v)) << "\" y1=\"" << pn.y << "\" x2=\"" << F(X(v))
              << "\" y2=\"" << pn.y + ph << "\"/>\n";
        }
        for (double v : yt) {
            o << "<line x1=\"" << left << "\" y1=\"" << F(Y(v)) << "\" x2=\"" << left + pw
              << "\" y2=\"" << F(Y(v)) << "\"/>\n";
        }
        o << "</g>\n<g fill=\"#444\">\n";
        for (double v : xt) {
            o << "<text x=\"" << F(X(v)) << "\" y=\"" << pn.y + ph + 18
              << "\" text-anchor=\"middle\">" << MarkupText(Human(v)) << "</text>\n";
        }
        for (double v : yt) {
            o << "<text x=\"" << left - 8 << "\" y=\"" << F(Y(v) + 4) << "\" text-anchor=\"end\">"
              << MarkupText(Human(v)) << "</text>\n";
        }
        o << "<text x=\"" << left + pw / 2 << "\" y=\"" << pn.y + ph + 40
          << "\" text-anchor=\"middle\">" << pn.label << "</text>\n"
          << "<text transform=\"translate(" << left - 55 << " " << pn.y + ph / 2
          << ") rotate(-90)\" text-anchor=\"middle\">altitude (km)</text>\n</g>\n";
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
                o << F(X(pn.time ? p.t : p.downrange / 1000)) << "," << F(Y(p.altitude / 1000))
                  << " ";
            }
            if (n && (n - 1) % stride) {
                const Point& p = s.points.back();
                o << F(X(pn.time ? p.t : p.downrange / 1000)) << "," << F(Y(p.altitude / 1000));
            }
            o << "\"/>\n";
            // Where each vessel's line begins: a split shows as lines that
            // start where another goes on or ends.
            if (n) {
                const Point& p = s.points.front();
                o << "<circle cx=\"" << F(X(pn.time ? p.t : p.downrange / 1000)) << "\" cy=\""
                  << F(Y(p.altitude / 1000)) << "\" r=\"3.5\" fill=\"" << c << "\"><title>"
                  << MarkupText(s.name) << " from t = " << MarkupText(Human(p.t))
                  << " s</title></circle>\n";
            }
        }
        for (const auto& [name, p] : marks_) {
            const double x = X(pn.time ? p.t : p.downrange / 1000), y = Y(p.altitude / 1000);
            o << "<path d=\"M" << F(x - 5) << " " << F(y - 5) << " L" << F(x + 5) << " " << F(y + 5)
              << " M" << F(x - 5) << " " << F(y + 5) << " L" << F(x + 5) << " " << F(y - 5)
              << "\" stroke=\"#c92a2a\" stroke-width=\"2\"><title>" << MarkupText(name)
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
    o << "</svg>\n";
    return o.str();
}

}  // namespace vtool
