#include "replay.h"

#include <cmath>
#include <nlohmann/json.hpp>

#include "markup.h"
#include "plot.h"
#include "replay_assets.h"

namespace vtool {

namespace {

using Json = nlohmann::json;

// A number rounded to `step` (a power of ten), so that the page holds no more
// digits than the picture can use.
double Rounded(double x, double step) {
    if (!std::isfinite(x)) return 0;
    const double r = std::round(x / step) * step;
    return std::isfinite(r) ? r : x;
}

// Text to stand inside a <script> element: "</" could end it.
std::string ScriptSafe(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '<' && i + 1 < text.size() && text[i + 1] == '/') {
            out += "<\\/";
            ++i;
        } else {
            out += text[i];
        }
    }
    return out;
}

std::string Data(const Track& track) {
    Json vessels = Json::array();
    double t0 = 0, t1 = 0;
    bool any = false;
    for (std::size_t i = 0; i < track.lines.size(); ++i) {
        const VesselLine& line = track.lines[i];
        Json points = Json::array();
        for (const TrackPoint& p : line.line.Points()) {
            if (!any) t0 = t1 = p.t;
            any = true;
            t0 = std::min(t0, p.t);
            t1 = std::max(t1, p.t);
            points.push_back({p.t, Rounded(p.position[0], 1e-3), Rounded(p.position[1], 1e-3),
                              Rounded(p.position[2], 1e-3), Rounded(p.velocity[0], 1e-5),
                              Rounded(p.velocity[1], 1e-5), Rounded(p.velocity[2], 1e-5),
                              Rounded(p.orientation[0], 1e-9), Rounded(p.orientation[1], 1e-9),
                              Rounded(p.orientation[2], 1e-9), Rounded(p.orientation[3], 1e-9)});
        }
        vessels.push_back({{"name", DisplayText(line.name)},
                           {"class", DisplayText(line.className)},
                           {"size", line.size},
                           {"creator", DisplayText(line.creator)},
                           {"colour", ColourOf(i)},
                           {"gone", line.gone},
                           {"points", std::move(points)}});
    }
    Json events = Json::array();
    for (const TrackEvent& e : track.events) {
        events.push_back({{"t", e.t},
                          {"kind", e.kind},
                          {"vessel", DisplayText(e.vessel)},
                          {"text", DisplayText(e.text)}});
    }
    const Json data{{"title", DisplayText(track.title)},
                    {"radius", track.radius},
                    {"t0", t0},
                    {"t1", t1},
                    {"reference", DisplayText(track.reference)},
                    {"leftOut", track.leftOut},
                    {"vessels", std::move(vessels)},
                    {"events", std::move(events)}};
    return ScriptSafe(data.dump(-1, ' ', false, Json::error_handler_t::replace));
}

}  // namespace

std::string ReplayPage(const Track& track, const std::string& plotSvg) {
    const std::string title = MarkupText(track.title);
    // Each marker of the page is replaced once, in order; what replaces it is
    // not searched again.
    const std::pair<std::string_view, std::string> parts[] = {
        {"@TITLE@", title},
        {"@PLOT@", plotSvg},
        {"@DATA@", Data(track)},
        {"@THREE@", ScriptSafe(replay_assets::kThree)},
        {"@APP@", ScriptSafe(replay_assets::kApp)},
    };
    const std::string_view page = replay_assets::kPage;
    std::string out;
    std::size_t at = 0;
    while (true) {
        std::size_t next = std::string_view::npos;
        const std::string* with = nullptr;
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
