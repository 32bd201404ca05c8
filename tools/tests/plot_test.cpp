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
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "program.h"

namespace fs = std::filesystem;

namespace {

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
        EXPECT_EQ(v["points"].front().size(), 11u) << "t, position, velocity, orientation";
    }
    EXPECT_EQ(names, (std::vector<std::string>{"tavrin_qel", "tavrin_dov", "tavrin"}));
    EXPECT_EQ(data["reference"], "tavrin_dov");
    ASSERT_FALSE(data["events"].empty());
    EXPECT_EQ(data["events"][0]["kind"], "split");
    EXPECT_EQ(data["events"][0]["t"], 600);
    EXPECT_EQ(data["events"][0]["text"], "stack split into tavrin_qel, tavrin_dov, tavrin");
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

// Chromium from the test command's packages, or the one the CHROMIUM
// variable names; empty when there is none.
std::string Chromium() {
    if (const char* set = std::getenv("CHROMIUM"); set && *set) return set;
    const char* path = std::getenv("PATH");
    std::istringstream dirs(path ? path : "");
    for (std::string d; std::getline(dirs, d, ':');) {
        for (const char* name : {"chromium", "chromium-browser"}) {
            const fs::path p = fs::path(d) / name;
            if (access(p.c_str(), X_OK) == 0) return p.string();
        }
    }
    return {};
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

// The report of the orbit example in a real browser: it loads with no script
// error, draws into a WebGL canvas, lists the three vessels, and 100 s after
// the split holds the three bodies at their offsets from the module; its
// screenshot is no blank picture.
TEST_F(Plot, ReportInABrowser) {
    const std::string chromium = Chromium();
    if (chromium.empty()) GTEST_SKIP() << "no chromium on PATH (nor CHROMIUM set)";
    const fs::path html = dir / "orbit.html";
    ASSERT_EQ(Run({"run", Example("orbit.toml"), "--report", html.string()}).status, 0);
    std::vector<std::string> flags = {"--headless",
                                      "--disable-gpu",
                                      "--disable-quic",
                                      "--no-first-run",
                                      "--disable-background-networking",
                                      "--disable-component-update",
                                      "--disable-sync",
                                      "--hide-scrollbars",
                                      "--window-size=1280,900",
                                      "--virtual-time-budget=10000",
                                      "--user-data-dir=" + (dir / "profile").string()};
    if (geteuid() == 0) flags.push_back("--no-sandbox");  // root has no sandbox
    auto browse = [&](std::vector<std::string> args) {
        std::vector<std::string> all = {"120", chromium};
        all.insert(all.end(), flags.begin(), flags.end());
        all.insert(all.end(), args.begin(), args.end());
        return program_test::Run("timeout", all, dir, {}, true);
    };
    const std::string url = "file://" + html.string();
    const Outcome dom = browse({"--dump-dom", url + "#selftest&t=700"});
    ASSERT_EQ(dom.status, 0) << dom.errors;
    static const std::regex result(R"(<pre id="selftest">([^<]*)</pre>)");
    std::smatch m;
    ASSERT_TRUE(std::regex_search(dom.output, m, result)) << dom.output.substr(0, 2000);
    std::string text = m[1];
    for (const auto& [entity, c] :
         {std::pair{"&quot;", "\""}, {"&lt;", "<"}, {"&gt;", ">"}, {"&amp;", "&"}}) {
        for (auto at = text.find(entity); at != std::string::npos; at = text.find(entity, at)) {
            text.replace(at, std::strlen(entity), c);
            at += std::strlen(c);
        }
    }
    const auto report = nlohmann::json::parse(text);
    EXPECT_TRUE(report["errors"].empty()) << report["errors"];
    EXPECT_TRUE(report["webgl"]);
    EXPECT_EQ(report["legend"], (std::vector<std::string>{"tavrin_qel", "tavrin_dov", "tavrin"}));
    EXPECT_EQ(report["time"], 700);
    std::map<std::string, double> along;
    for (const auto& b : report["bodies"]) {
        along[b["name"]] = b["along"];
        EXPECT_NEAR(b["cross"].get<double>(), 0, 0.05);
    }
    ASSERT_EQ(along.size(), 3u) << report["bodies"];
    EXPECT_NEAR(along["tavrin_qel"], -6, 0.5);
    EXPECT_NEAR(along["tavrin_dov"], 0, 1e-6);
    EXPECT_NEAR(along["tavrin"], 10, 0.5);
    EXPECT_GT(report["canvas"]["drawn"].get<double>(), 0.05) << report["canvas"];
    EXPECT_GT(report["canvas"]["colours"].get<int>(), 20) << report["canvas"];

    const fs::path shot = dir / "shot.png";
    const Outcome taken = browse({"--screenshot=" + shot.string(), url + "#t=700"});
    ASSERT_EQ(taken.status, 0) << taken.errors;
    const Picture pic = ReadPng(shot);
    ASSERT_TRUE(pic.read) << shot;
    EXPECT_EQ(pic.width, 1280u);
    EXPECT_GT(pic.colours, 200u) << "a blank or nearly blank screenshot";
    EXPECT_GT(pic.varied, 0.2);
}

}  // namespace
