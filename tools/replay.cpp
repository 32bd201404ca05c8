#include "replay.h"

#include <cmath>
#include <nlohmann/json.hpp>

#include "markup.h"
#include "plot.h"
#include "replay_assets.h"
#include "text.h"

namespace vtool {

namespace {

using Json = nlohmann::json;

// JSON has no NaN or infinity.
double Finite(double x) {
    return std::isfinite(x) ? x : 0;
}

// A number rounded to `step` (a power of ten), so that the page holds no more
// digits than the picture can use.
double Rounded(double x, double step) {
    if (!std::isfinite(x)) return 0;
    const double r = std::round(x / step) * step;
    return std::isfinite(r) ? r : x;
}

// A text as a JSON string, shown as the terminal shows it, to stand inside
// a <script> element: every "<" is written as the escape \u003c, which JSON
// reads back as "<", so that no text can end the element ("</script") or
// open a comment in which a "<script" would keep it open ("<!--"). The rest
// of the page's data, numbers and JSON's own punctuation, has no "<".
std::string Str(const std::string& text) {
    const std::string json =
        Json(DisplayText(text)).dump(-1, ' ', false, Json::error_handler_t::replace);
    std::string out;
    out.reserve(json.size());
    for (const char c : json) {
        if (c == '<') {
            out += "\\u003c";
        } else {
            out += c;
        }
    }
    return out;
}

// A figure of the readout, rounded to `step`; null where it is undefined.
std::string Figure(double x, double step) {
    return std::isfinite(x) ? vhost::Shortest(Rounded(x, step)) : "null";
}

// The page's data, written as it goes: a long run's samples would take
// several times their size as a JSON document.
std::string Data(const Track& track) {
    std::string out = "{\"title\":" + Str(track.title) +
                      ",\"radius\":" + vhost::Shortest(track.radius) +
                      ",\"reference\":" + Str(track.reference) +
                      ",\"leftOut\":" + std::to_string(track.leftOut) + ",\"vessels\":[";
    double t0 = 0, t1 = 0;
    bool any = false;
    for (std::size_t i = 0; i < track.lines.size(); ++i) {
        const VesselLine& line = track.lines[i];
        out += std::string(i ? "," : "") + "{\"name\":" + Str(line.name) +
               ",\"class\":" + Str(line.className) + ",\"size\":" + vhost::Shortest(line.size) +
               ",\"creator\":" + Str(line.creator) + ",\"colour\":\"" + ColourOf(i) +
               "\",\"gone\":" + (line.gone ? "true" : "false") + ",\"points\":[";
        bool first = true;
        for (const TrackPoint& p : line.line.Points()) {
            if (!any) t0 = t1 = p.t;
            any = true;
            t0 = std::min(t0, p.t);
            t1 = std::max(t1, p.t);
            // Millimetres, and velocities and orientations as fine as the
            // cubic between samples can use.
            const double values[] = {p.t,
                                     Rounded(p.position[0], 1e-3),
                                     Rounded(p.position[1], 1e-3),
                                     Rounded(p.position[2], 1e-3),
                                     Rounded(p.velocity[0], 1e-5),
                                     Rounded(p.velocity[1], 1e-5),
                                     Rounded(p.velocity[2], 1e-5),
                                     Rounded(p.orientation.w(), 1e-9),
                                     Rounded(p.orientation.x(), 1e-9),
                                     Rounded(p.orientation.y(), 1e-9),
                                     Rounded(p.orientation.z(), 1e-9)};
            out += first ? "[" : ",[";
            first = false;
            for (std::size_t k = 0; k < std::size(values); ++k) {
                if (k) out += ',';
                out += vhost::Shortest(values[k]);
            }
            // What the readout shows: altitude, speed, flight-path angle,
            // angle of attack, bank, dynamic pressure and deceleration.
            const std::pair<Quantity, double> figures[] = {
                {kAltitude, 1e-3},      {kSpeed, 1e-4}, {kFlightPathAngle, 1e-6},
                {kAngleOfAttack, 1e-6}, {kBank, 1e-6},  {kDynamicPressure, 1e-5},
                {kDeceleration, 1e-7}};
            for (const auto& [q, step] : figures) out += ',' + Figure(p.q[q], step);
            out += ']';
        }
        out += "]}";
    }
    out += "],\"events\":[";
    for (std::size_t i = 0; i < track.events.size(); ++i) {
        const TrackEvent& e = track.events[i];
        out += std::string(i ? "," : "") + "{\"t\":" + vhost::Shortest(Finite(e.t)) +
               ",\"kind\":" + Str(e.kind) + ",\"vessel\":" + Str(e.vessel) +
               ",\"text\":" + Str(e.text) + "}";
    }
    out += "],\"t0\":" + vhost::Shortest(t0) + ",\"t1\":" + vhost::Shortest(t1) + "}";
    return out;
}

}  // namespace

std::string ReplayPage(const Track& track, const std::string& plotSvg) {
    const std::string title = MarkupText(track.title);
    const std::string data = Data(track);
    // Each marker of the page is replaced once, in order; what replaces it is
    // not searched again.
    const std::pair<std::string_view, std::string_view> parts[] = {
        {"@TITLE@", title},
        {"@PLOT@", plotSvg},
        {"@DATA@", data},
        {"@THREE@", replay_assets::kThree},
        {"@APP@", replay_assets::kApp},
    };
    const std::string_view page = replay_assets::kPage;
    std::string out;
    // Room for the whole page at once: grown as it goes, it would hold up to
    // twice its size while it moves.
    std::size_t size = page.size();
    for (const auto& part : parts) size += part.second.size();
    out.reserve(size);
    std::size_t at = 0;
    while (true) {
        std::size_t next = std::string_view::npos;
        const std::string_view* with = nullptr;
        std::size_t length = 0;
        for (const auto& [marker, text] : parts) {
            const std::size_t found = page.find(marker, at);
            if (found < next) {
                next = found;
                with = &text;
                length = marker.size();
            }
        }
        if (!with) break;
        out.append(page.substr(at, next - at));
        out += *with;
        at = next + length;
    }
    out.append(page.substr(at));
    return out;
}

}  // namespace vtool
