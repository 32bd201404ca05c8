// What a run shows a person: the plot's panels read back from its SVG, and
// the replay page read back from its HTML and, in a real browser (headless
// Chromium), from what it draws.
#include <gtest/gtest.h>
#include <png.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <numbers>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "browser.h"
#include "program.h"

namespace fs = std::filesystem;

namespace {

using browser_test::Browser;
using browser_test::Json;
using program_test::Outcome;
using program_test::Read;

class Plot : public program_test::FolderTest {
  protected:
    Outcome Run(const std::vector<std::string>& args) const {
        return program_test::Run(VESSEL_HOST, args, dir);
    }
};

std::string Example(const char* name) {
    return (fs::path(EXAMPLES_DIR) / name).string();
}

// One panel of the plot: its axes' ranges, where it lies in the picture and
// its markup.
struct Panel {
    double x0, x1, y0, y1;
    double left, top, width, height;
    std::string body;

    // The data values of a line's points, from their place in the picture.
    std::vector<std::pair<double, double>> Line(const std::string& vessel,
                                                const std::string& quantity) const {
        std::vector<std::pair<double, double>> values;
        const std::string start =
            "<polyline data-vessel=\"" + vessel + "\" data-quantity=\"" + quantity + "\"";
        for (auto at = body.find(start); at != std::string::npos; at = body.find(start, at + 1)) {
            const auto p = body.find("points=\"", at) + 8;
            std::istringstream in(body.substr(p, body.find('"', p) - p));
            double px, py;
            char comma;
            while (in >> px >> comma >> py) {
                values.push_back(
                    {x0 + (px - left) / width * (x1 - x0), y1 - (py - top) / height * (y1 - y0)});
            }
        }
        return values;
    }
};

std::map<std::string, Panel> Panels(const std::string& svg) {
    static const std::regex head(
        R"re(<g class="panel" id="([^"]+)" data-x="(\S+) (\S+)" data-y="(\S+) (\S+)" )re"
        R"re(data-rect="(\S+) (\S+) (\S+) (\S+)">)re");
    std::map<std::string, Panel> panels;
    std::vector<std::pair<std::string, std::size_t>> starts;
    for (std::sregex_iterator it(svg.begin(), svg.end(), head), end; it != end; ++it) {
        const std::smatch& m = *it;
        Panel p{std::stod(m[2]), std::stod(m[3]), std::stod(m[4]),
                std::stod(m[5]), std::stod(m[6]), std::stod(m[7]),
                std::stod(m[8]), std::stod(m[9]), {}};
        panels[m[1]] = p;
        starts.push_back({m[1], static_cast<std::size_t>(m.position(0))});
    }
    for (std::size_t i = 0; i < starts.size(); ++i) {
        const std::size_t from = starts[i].second;
        const std::size_t to = i + 1 < starts.size() ? starts[i + 1].second : svg.size();
        panels[starts[i].first].body = svg.substr(from, to - from);
    }
    return panels;
}

std::pair<double, double> Lowest(const std::vector<std::pair<double, double>>& line) {
    return *std::min_element(line.begin(), line.end(),
                             [](auto& a, auto& b) { return a.second < b.second; });
}

std::pair<double, double> Highest(const std::vector<std::pair<double, double>>& line) {
    return *std::max_element(line.begin(), line.end(),
                             [](auto& a, auto& b) { return a.second < b.second; });
}

std::size_t Count(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// The orbit example: a stack created after 600 s splits at once. The plot's
// time starts there; the offsets of the aft element and the main vehicle
// from the module start at -6 m and +10 m along-track, drift to +18 m and
// -30 m at half an orbit and return after a whole one.
TEST_F(Plot, ShowsTheSplitAndItsDrift) {
    const Outcome r = Run(
        {"run", Example("orbit.toml"), "--plot", (dir / "o.svg").string(), "--track-every", "10"});
    ASSERT_EQ(r.status, 0) << r.output;
    const auto panels = Panels(Read(dir / "o.svg"));
    const std::pair<const char*, std::vector<const char*>> expected[] = {
        {"altitude-time", {"time (s)", "altitude (km)"}},
        {"altitude-downrange", {"downrange (km)", "altitude (km)"}},
        {"relative", {"time (s)", "offset (m)", "along-track", "radial", "cross-track"}},
        {"ground-track", {"longitude (°)", "latitude (°)"}},
    };
    for (const auto& [id, texts] : expected) {
        ASSERT_EQ(panels.count(id), 1u) << id;
        for (const char* text : texts) {
            const std::string label = std::string(">").append(text).append("<");
            EXPECT_NE(panels.at(id).body.find(label), std::string::npos) << id << ": " << text;
        }
    }
    EXPECT_EQ(panels.count("speed"), 0u) << "no air at 400 km";
    EXPECT_EQ(panels.count("deceleration"), 0u);
    EXPECT_EQ(panels.at("altitude-time").x0, 600) << "the time axis starts with the stack";

    const Panel& rel = panels.at("relative");
    EXPECT_NE(rel.body.find("Offsets from tavrin_dov in its orbital frame"), std::string::npos);
    EXPECT_TRUE(rel.Line("tavrin_dov", "along-track").empty()) << "the reference itself";
    const struct {
        const char* vessel;
        double start, half;  // m along-track: at the split, at the far extreme
    } lines[] = {{"tavrin_qel", -6, 18}, {"tavrin", 10, -30}};
    for (const auto& l : lines) {
        SCOPED_TRACE(l.vessel);
        const auto along = rel.Line(l.vessel, "along-track");
        ASSERT_GT(along.size(), 100u);
        EXPECT_NEAR(along.front().first, 600, 1);
        EXPECT_NEAR(along.front().second, l.start, 0.05);
        const auto far = l.half > 0 ? Highest(along) : Lowest(along);
        EXPECT_NEAR(far.second, l.half, 0.6);
        EXPECT_NEAR(far.first, 600 + 5545 / 2.0, 300) << "at half an orbit";
        EXPECT_NEAR(along.back().second, l.start, 0.3) << "after one orbit";
        for (const auto& [t, v] : rel.Line(l.vessel, "cross-track")) EXPECT_NEAR(v, 0, 0.05);
    }
}

// Where vessels fly together their lines coincide: in the orbit example's
// altitude panel the three are one line. Each vessel's markers, drawn over
// every line in a shape of its own, fall apart from the others' along it,
// so each vessel shows; the legend shows each one's marker beside its name
// and says what the markers are for.
TEST_F(Plot, CoincidingLinesKeepEachVesselsMarkers) {
    const Outcome r = Run(
        {"run", Example("orbit.toml"), "--plot", (dir / "o.svg").string(), "--track-every", "50"});
    ASSERT_EQ(r.status, 0) << r.output;
    const auto panels = Panels(Read(dir / "o.svg"));
    const Panel& panel = panels.at("altitude-time");
    static const std::regex centre(R"re(M(-?[0-9.]+) (-?[0-9.]+)([^M]*))re");
    static const std::regex legend(
        R"re(<path fill="white" [^>]*d="M[-0-9.]+ [-0-9.]+([^"M]*)"/>\s*<text [^>]*>([^<]+)</text>)re");
    std::map<std::string, std::vector<std::pair<double, double>>> at;
    std::map<std::string, std::set<std::string>> shapes;
    const auto lastLine = panel.body.rfind("<polyline");
    const std::sregex_iterator end;
    const std::string open = "<path class=\"markers\" data-vessel=\"";
    for (auto p = panel.body.find(open); p != std::string::npos; p = panel.body.find(open, p + 1)) {
        EXPECT_GT(p, lastLine) << "markers over every line";
        const auto name = p + open.size();
        const std::string vessel = panel.body.substr(name, panel.body.find('"', name) - name);
        const auto from = panel.body.find(" d=\"", p) + 4;
        const std::string d = panel.body.substr(from, panel.body.find('"', from) - from);
        for (std::sregex_iterator c(d.begin(), d.end(), centre); c != end; ++c) {
            at[vessel].push_back({std::stod((*c)[1]), std::stod((*c)[2])});
            shapes[vessel].insert((*c)[3]);
        }
    }
    ASSERT_EQ(at.size(), 3u);
    std::map<std::string, std::string> keyed;  // the legend's marker of each name
    for (std::sregex_iterator it(panel.body.begin(), panel.body.end(), legend); it != end; ++it) {
        keyed[(*it)[2]] = (*it)[1];
    }
    const double y400 = panel.top + (panel.y1 - 400) / (panel.y1 - panel.y0) * panel.height;
    std::set<std::string> distinct;
    for (const auto& [vessel, points] : at) {
        SCOPED_TRACE(vessel);
        ASSERT_EQ(shapes[vessel].size(), 1u) << "one shape to a vessel";
        const std::string shape = *shapes[vessel].begin();
        distinct.insert(shape);
        EXPECT_EQ(keyed[vessel], shape) << "the legend's marker";
        EXPECT_GE(points.size(), 8u);
        for (const auto& [x, y] : points) {
            EXPECT_NEAR(y, y400, 1.5) << "on the line at 400 km";
            for (const auto& [other, theirs] : at) {
                if (other == vessel) continue;
                for (const auto& [ox, oy] : theirs) {
                    EXPECT_GT(std::hypot(ox - x, oy - y), 7)
                        << "hidden by " << other << " at " << x;
                }
            }
        }
    }
    EXPECT_EQ(distinct.size(), 3u) << "each vessel's shape its own";
    EXPECT_NE(panel.body.find("where lines coincide, each"), std::string::npos);
}

TEST_F(Plot, OffsetsFromANamedVessel) {
    const Outcome r = Run({"run", Example("orbit.toml"), "--plot", (dir / "o.svg").string(),
                           "--track-every", "100", "--plot-relative", "tavrin_qel"});
    ASSERT_EQ(r.status, 0) << r.output;
    const auto panels = Panels(Read(dir / "o.svg"));
    ASSERT_EQ(panels.count("relative"), 1u);
    const Panel& rel = panels.at("relative");
    EXPECT_NE(rel.body.find("Offsets from tavrin_qel"), std::string::npos);
    EXPECT_NEAR(rel.Line("tavrin_dov", "along-track").front().second, 6, 0.05);
    EXPECT_NEAR(rel.Line("tavrin", "along-track").front().second, 16, 0.05);

    const Outcome none = Run({"run", Example("orbit.toml"), "--plot", (dir / "n.svg").string(),
                              "--steps", "700", "--plot-relative", "nosuch"});
    EXPECT_EQ(none.status, 1) << none.output;
    EXPECT_NE(none.output.find("--plot-relative nosuch: no vessel of that name flew"),
              std::string::npos)
        << none.output;
}

// The entry example flies through air: speed and deceleration have panels,
// the two touchdowns are crossed on the ground track and on the altitude.
TEST_F(Plot, AnEntryShowsSpeedDecelerationAndTouchdowns) {
    const Outcome r = Run(
        {"run", Example("entry.toml"), "--plot", (dir / "e.svg").string(), "--track-every", "50"});
    ASSERT_EQ(r.status, 0) << r.output;
    const auto panels = Panels(Read(dir / "e.svg"));
    for (const char* id :
         {"altitude-time", "altitude-downrange", "speed", "deceleration", "ground-track"}) {
        EXPECT_EQ(panels.count(id), 1u) << id;
    }
    EXPECT_EQ(panels.count("relative"), 0u) << "nothing split";
    EXPECT_NE(panels.at("speed").body.find(">speed (m/s)<"), std::string::npos);
    EXPECT_NE(panels.at("deceleration").body.find("deceleration (g₀ = 9.80665 m/s²)"),
              std::string::npos);
    for (const char* vessel : {"dov", "qel"}) {
        SCOPED_TRACE(vessel);
        const auto speed = panels.at("speed").Line(vessel, "speed");
        ASSERT_FALSE(speed.empty());
        EXPECT_NEAR(speed.front().second, 7500, 15) << "its speed at 120 km";
        const auto g = panels.at("deceleration").Line(vessel, "deceleration");
        ASSERT_FALSE(g.empty());
        EXPECT_GT(Highest(g).second, 2) << "the peak of the entry, in g0";
    }
    EXPECT_EQ(Count(panels.at("ground-track").body, "touched down at latitude"), 2u);
    EXPECT_EQ(Count(panels.at("altitude-time").body, "touched down at t = "), 2u);
}

// The replay page is one file: every script and style inside it, nothing to
// fetch, its data the track as thinned for the plot.
TEST_F(Plot, ReportIsOneSelfContainedPage) {
    const fs::path html = dir / "o.html";
    const Outcome r = Run({"run", Example("orbit.toml"), "--report", html.string()});
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("report written to " + html.string()), std::string::npos);
    const std::string page = Read(html);
    EXPECT_EQ(page.rfind("<!DOCTYPE html>", 0), 0u);
    EXPECT_LT(page.size(), 4u << 20) << "a page of a few MB";
    EXPECT_NE(page.find("three.js 0.187.0"), std::string::npos);
    EXPECT_NE(page.find("<svg "), std::string::npos) << "the plot is in the page";
    EXPECT_FALSE(std::regex_search(page, std::regex(R"((src|href)\s*=|<link|@import)")));
    const std::string open = R"(<script id="replay-data" type="application/json">)";
    const auto at = page.find(open);
    ASSERT_NE(at, std::string::npos);
    const auto from = at + open.size();
    const auto data = nlohmann::json::parse(page.substr(from, page.find("</script>", from) - from));
    std::vector<std::string> names;
    for (const auto& v : data["vessels"]) {
        names.push_back(v["name"]);
        EXPECT_LT(v["points"].size(), 2000u) << "thinned as the plot is";
        EXPECT_EQ(v["points"].front().size(), 18u)
            << "t, position, velocity, orientation and the readout's seven figures";
    }
    EXPECT_EQ(names, (std::vector<std::string>{"tavrin_qel", "tavrin_dov", "tavrin"}));
    EXPECT_EQ(data["reference"], "tavrin_dov");
    ASSERT_FALSE(data["events"].empty());
    EXPECT_EQ(data["events"][0]["kind"], "split");
    EXPECT_EQ(data["events"][0]["t"], 600);
    EXPECT_EQ(data["events"][0]["text"], "stack split into tavrin_qel, tavrin_dov, tavrin");
}

// Over a turning body the readout's flight-path angle and bank are those of
// the velocity relative to the air, which turns with it: a vessel climbing
// straight up from the equator at 100 m/s relative to the surface reads 90
// degrees (its velocity in the reference frame, with the surface's 465 m/s
// eastwards, climbs at 12), and one held at a bank of 30 degrees, 80 km up
// in level flight northwards relative to the air, reads 30 a step later.
TEST_F(Plot, TheReadoutTakesTheVelocityRelativeToTheTurningAir) {
    std::ofstream(dir / "turning.toml")
        << "[simulation]\nsteps = 1\n\n[body]\nrotation_period = 86164.0905\n\n"
           "[[vessel]]\nname = \"climb\"\nclass = \"tavrin\"\ngeodetic = { latitude = 0.0, "
           "longitude = 0.0, altitude = 10000.0, speed = 100.0, flight_path_angle = 90.0 }\n\n"
           "[[vessel]]\nname = \"held\"\nclass = \"tavrin_dov\"\ngeodetic = { latitude = 0.0, "
           "longitude = 0.0, altitude = 80000.0, speed = 2000.0, heading = 0.0 }\n"
           "hold = { aoa = 10.0, bank = 30.0 }\n";
    const fs::path html = dir / "turning.html";
    const Outcome r = Run({"run", (dir / "turning.toml").string(), "--report", html.string()});
    ASSERT_EQ(r.status, 0) << r.output;
    const std::string page = Read(html);
    const std::string open = R"(<script id="replay-data" type="application/json">)";
    const auto at = page.find(open);
    ASSERT_NE(at, std::string::npos);
    const auto from = at + open.size();
    const auto data = nlohmann::json::parse(page.substr(from, page.find("</script>", from) - from));
    // Each point: t, position, velocity, orientation, then altitude, speed,
    // flight-path angle, angle of attack, bank, ...
    const struct {
        const char* name;
        std::size_t point;  // 0: the first, before any step
        double path, bank;  // degrees; NaN: not looked at
    } cases[] = {{"climb", 0, 90, std::nan("")}, {"held", 1, 0, 30}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const nlohmann::json* points = nullptr;
        for (const auto& v : data["vessels"]) {
            if (v["name"] == c.name) points = &v["points"];
        }
        ASSERT_NE(points, nullptr);
        ASSERT_GT(points->size(), c.point);
        const auto& p = (*points)[c.point];
        EXPECT_NEAR(p[13].get<double>(), c.path, c.point == 0 ? 1e-5 : 0.05);
        if (!std::isnan(c.bank)) {
            EXPECT_NEAR(p[15].get<double>(), c.bank, 0.01);
        }
    }
}

// A name is data, never markup or script: in the page's data it reads back
// as it is, shown as the terminal shows it, and it cannot end the script
// element that holds it; in the plot it is escaped.
TEST_F(Plot, ReportHoldsAnyNameAsData) {
    std::ofstream(dir / "n.toml") << "[simulation]\nsteps = 2\n\n[[vessel]]\nname = \""
                                  << "</script><b onclick=\\\"x\\\">&amp;\\u0001"
                                  << "\"\nclass = \"tavrin\"\nposition = [7000000.0, 0, 0]\n";
    const fs::path html = dir / "n.html";
    const Outcome r = Run({"run", (dir / "n.toml").string(), "--report", html.string()});
    ASSERT_EQ(r.status, 0) << r.output;
    const std::string page = Read(html);
    EXPECT_EQ(page.find("</script><b"), std::string::npos);
    EXPECT_NE(page.find("&lt;/script&gt;&lt;b onclick=&quot;x&quot;&gt;&amp;amp;\\x01"),
              std::string::npos)
        << "the plot's legend";
    const std::string open = R"(<script id="replay-data" type="application/json">)";
    const auto from = page.find(open) + open.size();
    const auto data = nlohmann::json::parse(page.substr(from, page.find("</script>", from) - from));
    EXPECT_EQ(data["vessels"][0]["name"], "</script><b onclick=\"x\">&amp;\\x01");
}

// The scenario's file name in the titles of the plot and the page is text,
// whatever characters of markup it holds.
TEST_F(Plot, TheTitlesHoldTheScenariosNameAsText) {
    const fs::path scenario = dir / "a&b<c>.toml";
    fs::copy_file(Example("default.toml"), scenario);
    const fs::path svg = dir / "p.svg", html = dir / "p.html";
    const Outcome r =
        Run({"run", scenario.string(), "--plot", svg.string(), "--report", html.string()});
    ASSERT_EQ(r.status, 0) << r.output;
    // Appended piece by piece: GCC 12 warns falsely of "text" + string here.
    std::string escaped = "The vessels of ";
    escaped += (dir / "a&amp;b&lt;c&gt;.toml").string();
    std::string title = "<title>";
    title += escaped;
    const std::string plot = Read(svg), page = Read(html);
    EXPECT_EQ(plot.find("a&b<c>"), std::string::npos);
    EXPECT_NE(plot.find(escaped + "</text>"), std::string::npos) << "the plot's title";
    EXPECT_NE(page.find(escaped + "</text>"), std::string::npos) << "the page's plot's title";
    EXPECT_NE(page.find(title), std::string::npos) << "the page's title";
}

// The distinct colours of a PNG and the share of its pixels that differ from
// its commonest colour.
struct Picture {
    bool read = false;
    unsigned width = 0, height = 0;
    std::size_t colours = 0;
    double varied = 0;
};

Picture ReadPng(const fs::path& file) {
    Picture pic;
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, file.c_str())) return pic;
    image.format = PNG_FORMAT_RGB;
    std::vector<unsigned char> pixels(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) return pic;
    std::map<std::uint32_t, std::size_t> counts;
    for (std::size_t i = 0; i + 2 < pixels.size(); i += 3) {
        ++counts[(pixels[i] << 16) | (pixels[i + 1] << 8) | pixels[i + 2]];
    }
    std::size_t commonest = 0;
    for (const auto& [c, n] : counts) commonest = std::max(commonest, n);
    pic.read = true;
    pic.width = image.width;
    pic.height = image.height;
    pic.colours = counts.size();
    pic.varied = 1 - static_cast<double>(commonest) / (pixels.size() / 3.0);
    return pic;
}

// What the page writes into #selftest after it has drawn, once `ready` (a
// condition on the report `r`, in JavaScript) holds; throws after 20 s.
Json SelfTest(Browser& browser, const std::string& ready = "true") {
    return browser.Evaluate(
        "new Promise((resolve, reject) => { const start = performance.now(); const look = () => {"
        " const e = document.getElementById('selftest');"
        " const r = e && e.textContent ? JSON.parse(e.textContent) : null;"
        " if (r && (" +
        ready +
        ")) resolve(r);"
        " else if (performance.now() - start > 20000) reject(new Error('no report: ' +"
        " (e ? e.textContent : 'no #selftest')));"
        " else setTimeout(look, 20); }; look(); })");
}

// A browser test's Chromium, or a skip where there is none.
#define CHROMIUM_OR_SKIP(name)                         \
    const std::string name = browser_test::Chromium(); \
    if (name.empty()) GTEST_SKIP() << "no chromium on PATH (nor CHROMIUM set)"

// The report of the orbit example in a real browser: it loads with no script
// error, draws into a WebGL canvas, lists the three vessels, and 100 s after
// the split holds the three bodies at their offsets from the module. Its
// scale bar is a round length, true to the picture (the main vehicle and the
// aft element, 16 m apart, stand as far apart as the bar says, less the
// foreshortening of a view from a little behind), and follows the zoom. The
// docs' screenshot command gives no blank picture.
TEST_F(Plot, ReportInABrowser) {
    CHROMIUM_OR_SKIP(chromium);
    const fs::path html = dir / "orbit.html";
    ASSERT_EQ(Run({"run", Example("orbit.toml"), "--report", html.string()}).status, 0);
    const std::string url = "file://" + html.string();
    {
        Browser browser(chromium, dir, 1280, 900);
        browser.Open(url + "#selftest&t=700&distance=40");
        const Json report = SelfTest(browser);
        EXPECT_TRUE(report["errors"].empty()) << report["errors"];
        EXPECT_TRUE(report["webgl"]);
        EXPECT_EQ(report["legend"],
                  (std::vector<std::string>{"tavrin_qel", "tavrin_dov", "tavrin"}));
        EXPECT_EQ(report["time"], 700);
        EXPECT_EQ(report["following"], "tavrin_dov");
        std::map<std::string, Json> bodies;
        for (const auto& b : report["bodies"]) {
            bodies[b["name"]] = b;
            EXPECT_NEAR(b["cross"].get<double>(), 0, 0.05);
        }
        ASSERT_EQ(bodies.size(), 3u) << report["bodies"];
        EXPECT_NEAR(bodies["tavrin_qel"]["along"].get<double>(), -6, 0.5);
        EXPECT_NEAR(bodies["tavrin_dov"]["along"].get<double>(), 0, 1e-6);
        EXPECT_NEAR(bodies["tavrin"]["along"].get<double>(), 10, 0.5);
        EXPECT_GT(report["canvas"]["drawn"].get<double>(), 0.05) << report["canvas"];
        EXPECT_GT(report["canvas"]["colours"].get<int>(), 20) << report["canvas"];

        const double metres = report["scale"]["metres"], pixels = report["scale"]["pixels"];
        const double mantissa = metres / std::pow(10, std::floor(std::log10(metres) + 1e-9));
        EXPECT_TRUE(std::abs(mantissa - 1) < 1e-9 || std::abs(mantissa - 2) < 1e-9 ||
                    std::abs(mantissa - 5) < 1e-9)
            << metres;
        EXPECT_GE(pixels, 60);
        EXPECT_LE(pixels, 150);
        const auto at = [&](const char* name) {
            return std::pair{bodies[name]["screen"][0].get<double>(),
                             bodies[name]["screen"][1].get<double>()};
        };
        const auto [x0, y0] = at("tavrin_qel");
        const auto [x1, y1] = at("tavrin");
        const double apart = std::hypot(x1 - x0, y1 - y0) * metres / pixels;
        EXPECT_GT(apart, 0.8 * 16) << "m, by the scale";
        EXPECT_LT(apart, 1.05 * 16) << "m, by the scale";

        // Ten times as far: ten times the metres to a pixel.
        browser.Evaluate("location.hash = 'selftest&t=700&distance=400'");
        const Json far = SelfTest(
            browser, "r.scale.metres / r.scale.pixels > " + std::to_string(2 * metres / pixels));
        EXPECT_NEAR(far["scale"]["metres"].get<double>() / far["scale"]["pixels"].get<double>(),
                    10 * metres / pixels, 0.01 * 10 * metres / pixels);
    }

    const fs::path shot = dir / "shot.png";
    std::vector<std::string> args = {"120", chromium};
    for (std::string& f : browser_test::Flags(dir / "profile-shot", 1280, 900)) {
        args.push_back(std::move(f));
    }
    args.push_back("--screenshot=" + shot.string());
    args.push_back(url + "#t=700");
    const Outcome taken = program_test::Run("timeout", args, dir, {}, true);
    ASSERT_EQ(taken.status, 0) << taken.errors;
    const Picture pic = ReadPng(shot);
    ASSERT_TRUE(pic.read) << shot;
    EXPECT_EQ(pic.width, 1280u);
    EXPECT_GT(pic.colours, 200u) << "a blank or nearly blank screenshot";
    EXPECT_GT(pic.varied, 0.2);
}

// A track's columns by name, and its rows by vessel.
struct TrackCsv {
    std::map<std::string, std::size_t> column;
    std::map<std::string, std::vector<std::vector<std::string>>> rows;

    explicit TrackCsv(const std::string& text) {
        std::istringstream in(text);
        std::string line;
        auto cells = [](const std::string& l) {
            std::vector<std::string> out;
            std::istringstream fields(l);
            for (std::string c; std::getline(fields, c, ',');) out.push_back(c);
            return out;
        };
        std::getline(in, line);
        const auto names = cells(line);
        for (std::size_t i = 0; i < names.size(); ++i) column[names[i]] = i;
        while (std::getline(in, line)) {
            auto row = cells(line);
            rows[row[1]].push_back(std::move(row));
        }
    }
    // The vessel's row at time t, and a value of it by column name.
    const std::vector<std::string>& At(const std::string& vessel, double t) const {
        for (const auto& row : rows.at(vessel)) {
            if (std::stod(row[0]) == t) return row;
        }
        throw std::runtime_error(vessel + " has no row at t = " + std::to_string(t));
    }
    double Value(const std::vector<std::string>& row, const std::string& name) const {
        return std::stod(row.at(column.at(name)));
    }
};

// The entry example, opened at t = 1000 s following the module, in a window
// of 1400 x 1000: the readout gives the track's figures of that moment, as
// the run's CSV has them or as they follow from its positions and
// velocities (the flight-path angle; the deceleration by the air, the change
// of velocity less gravity), the held attitude's bank of 0; the timeline has
// evenly spaced labels in minutes for a run of 80, its events labelled where
// they happened, and the current time on the same scale; and the canvas is
// drawn at its box's proportions, also after the window changes its height
// or its width.
TEST_F(Plot, ReadoutInABrowser) {
    CHROMIUM_OR_SKIP(chromium);
    const fs::path html = dir / "entry.html", csv = dir / "entry.csv";
    const Outcome run = Run({"run", Example("entry.toml"), "--report", html.string(), "--track",
                             csv.string(), "--track-every", "10"});
    ASSERT_EQ(run.status, 0) << run.output;
    const TrackCsv track(Read(csv));
    Browser browser(chromium, dir, 1400, 1000);
    browser.Open("file://" + html.string() + "#selftest&t=1000&follow=dov");
    const Json report = SelfTest(browser);
    EXPECT_TRUE(report["errors"].empty()) << report["errors"];
    EXPECT_EQ(report["time"], 1000);
    const Json& readout = report["readout"];
    ASSERT_TRUE(readout.is_object()) << report;
    EXPECT_EQ(readout["vessel"], "dov");

    const auto& row = track.At("dov", 1000);
    const double deg = 180 / std::numbers::pi;
    const struct {
        const char* figure;
        double expected, tolerance;
    } figures[] = {
        {"altitude", track.Value(row, "altitude"), 0.005 * track.Value(row, "altitude")},
        {"speed", track.Value(row, "speed"), 0.005 * track.Value(row, "speed")},
        {"aoa", track.Value(row, "aoa") * deg, 0.01},
        {"q", track.Value(row, "q"), 0.005 * track.Value(row, "q")},
        {"bank", 0, 0.01},
    };
    for (const auto& f : figures) {
        EXPECT_NEAR(readout[f.figure].get<double>(), f.expected, f.tolerance) << f.figure;
    }
    const auto vector = [&](const std::vector<std::string>& r, const char* x, const char* y,
                            const char* z) {
        return std::array{track.Value(r, x), track.Value(r, y), track.Value(r, z)};
    };
    const auto r = vector(row, "x", "y", "z"), v = vector(row, "vx", "vy", "vz");
    const double rn = std::hypot(r[0], r[1], r[2]), vn = std::hypot(v[0], v[1], v[2]);
    const double climb = (r[0] * v[0] + r[1] * v[1] + r[2] * v[2]) / rn / vn;
    EXPECT_NEAR(readout["flight_path_angle"].get<double>(), std::asin(climb) * deg, 0.01);
    // The aerodynamic acceleration from the velocities a second either side,
    // less the gravity of the default body (mu in m^3/s^2).
    const auto before = vector(track.At("dov", 999), "vx", "vy", "vz");
    const auto after = vector(track.At("dov", 1001), "vx", "vy", "vz");
    const double mu = 3.986004418e14, g0 = 9.80665;
    std::array<double, 3> aero{};
    for (int k = 0; k < 3; ++k) aero[k] = (after[k] - before[k]) / 2 + mu * r[k] / (rn * rn * rn);
    const double g = std::hypot(aero[0], aero[1], aero[2]) / g0;
    EXPECT_GT(g, 0.1) << "in the air";
    EXPECT_NEAR(readout["g"].get<double>(), g, 0.01 * g);

    // The timeline: ticks every round number of minutes, at places in
    // proportion to their times, the events and the current time with them.
    const Json& timeline = report["timeline"];
    ASSERT_GE(timeline["ticks"].size(), 5u) << timeline;
    const Json& first = timeline["ticks"][0];
    const Json& last = timeline["ticks"][timeline["ticks"].size() - 1];
    const double pxPerS = (last["x"].get<double>() - first["x"].get<double>()) /
                          (last["t"].get<double>() - first["t"].get<double>());
    const auto xAt = [&](double t) {
        return first["x"].get<double>() + (t - first["t"].get<double>()) * pxPerS;
    };
    double step = 0;
    for (std::size_t i = 0; i < timeline["ticks"].size(); ++i) {
        const Json& tick = timeline["ticks"][i];
        const double t = tick["t"];
        EXPECT_NEAR(tick["x"].get<double>(), xAt(t), 0.5) << tick;
        EXPECT_EQ(tick["label"], std::to_string(std::lround(t / 60)) + " min") << tick;
        if (i == 1) step = t - timeline["ticks"][0]["t"].get<double>();
        if (i >= 1) {
            EXPECT_EQ(t - timeline["ticks"][i - 1]["t"].get<double>(), step) << tick;
        }
    }
    EXPECT_EQ(std::fmod(step, 60), 0) << step;
    std::map<std::string, double> events;
    for (const auto& e : timeline["events"]) {
        events[e["label"]] = e["t"];
        EXPECT_NEAR(e["x"].get<double>(), xAt(e["t"]), 0.5) << e;
    }
    EXPECT_NEAR(events["qel touched down"], 2955.4, 0.1) << timeline["events"];
    EXPECT_NEAR(events["dov touched down"], 4813.8, 0.1) << timeline["events"];
    EXPECT_EQ(events.count("dov, qel created"), 1u) << timeline["events"];
    EXPECT_NEAR(timeline["now"]["x"].get<double>(), xAt(1000), 0.5);

    // The canvas's proportions in the first window and after each resize.
    const std::pair<int, int> windows[] = {{1400, 1000}, {1400, 700}, {1000, 1000}, {1400, 1000}};
    Json canvas;
    for (const auto& [width, height] : windows) {
        SCOPED_TRACE(std::to_string(width) + " x " + std::to_string(height));
        if (!canvas.is_null()) {
            browser.Resize(width, height);
            canvas = SelfTest(browser, "r.canvas.box.width != " + canvas["box"]["width"].dump() +
                                           " || r.canvas.box.height != " +
                                           canvas["box"]["height"].dump())["canvas"];
        } else {
            canvas = report["canvas"];
        }
        const double box =
            canvas["box"]["width"].get<double>() / canvas["box"]["height"].get<double>();
        const double buffer = canvas["width"].get<double>() / canvas["height"].get<double>();
        EXPECT_NEAR(buffer / box, 1, 0.01) << canvas;
        EXPECT_NEAR(canvas["aspect"].get<double>() / box, 1, 0.01) << canvas;
    }
}

// No text can end the page's script or keep it open: a vessel and a
// scenario named with "<!--<script>" leave the page whole, the names shown
// as they are.
TEST_F(Plot, ANameCannotBreakThePage) {
    const std::string name = "<!--<script>x</script><script>";
    const fs::path scenario = dir / "a<!--<script>.toml";
    std::ofstream(scenario) << "[simulation]\nsteps = 20\n\n[[vessel]]\nname = \"" << name
                            << "\"\nclass = \"tavrin\"\nposition = [7000000.0, 0, 0]\n"
                            << "velocity = [0, 7500, 0]\n";
    const fs::path html = dir / "n.html";
    const Outcome r = Run({"run", scenario.string(), "--report", html.string()});
    ASSERT_EQ(r.status, 0) << r.output;
    const std::string page = Read(html);
    const std::string open = R"(<script id="replay-data" type="application/json">)";
    const auto from = page.find(open) + open.size();
    const std::string data = page.substr(from, page.find("</script>", from) - from);
    EXPECT_EQ(data.find('<'), std::string::npos) << "every < of the data escaped";
    EXPECT_EQ(nlohmann::json::parse(data)["vessels"][0]["name"], name);

    CHROMIUM_OR_SKIP(chromium);
    Browser browser(chromium, dir, 1280, 900);
    browser.Open("file://" + html.string() + "#selftest");
    const Json report = SelfTest(browser);
    EXPECT_TRUE(report["errors"].empty()) << report["errors"];
    EXPECT_TRUE(report["webgl"]);
    EXPECT_EQ(report["legend"], (std::vector<std::string>{name}));
    EXPECT_EQ(report["readout"]["vessel"], name);
    EXPECT_EQ(browser.Evaluate("document.title"), "The vessels of " + scenario.string());
}

}  // namespace
