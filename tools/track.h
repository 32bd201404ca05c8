// What a run leaves for a person to look at: a CSV row per vessel per sampled
// step, and an SVG plot of altitude against time and against downrange.
#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "host.h"
#include "output.h"

namespace vtool {

class Tracker {
  public:
    // Empty paths: nothing of that kind is written. Throws InputError when a
    // file cannot be opened.
    Tracker(const vhost::Host& host, std::string csvPath, std::string svgPath, std::string title);

    // Samples every live vessel at simulation time t (s), or only those not
    // sampled before.
    void Sample(double t, bool onlyNew = false);
    // Marks a moment worth seeing in the plot (a vessel's touchdown).
    void Mark(const std::string& vessel, double t, double altitude);
    // Writes the plot and checks the CSV; throws InputError.
    void Finish();

    bool active() const { return csv_.has_value() || !svgPath_.empty(); }

  private:
    struct Point {
        double t, altitude, downrange;  // s, m, m
    };
    struct Series {
        std::string name;
        std::vector<Point> points;
        vhost::flight::Vec3 last{};  // the last sampled position
    };
    std::string Svg() const;

    const vhost::Host& host_;
    std::string csvPath_, svgPath_, title_;
    std::optional<OutputStream> csv_;
    std::map<std::uint64_t, Series> series_;  // by vessel id: creation order
    std::set<std::uint64_t> sampled_;         // vessels sampled at least once
    std::vector<std::pair<std::string, Point>> marks_;
    bool origin_ = false;
    vhost::flight::Vec3 originDir_{};  // where downrange 0 lies
};

}  // namespace vtool
