/*
 * Turns the vessels of a host into three text tables for a terminal. VesselTables walks the
 * vessels once and adds a row to three lists in step, so the tables show the same vessels in the
 * same order, then hands each list to FormatTable. That escapes the cells, measures them in
 * characters rather than bytes, narrows the widest columns and prints. Nothing is kept between
 * calls.
 */
#include "tables.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numeric>

#include "markup.h"

namespace vtool {

namespace {

// The characters of a valid UTF-8 text (what a terminal shows one column
// each, for the scripts the names are written in).
std::size_t Columns(const std::string& s) {
    std::size_t n = 0;
    // Bytes of the form 10xxxxxx continue a character, so counting the others counts characters:
    // "é" is C3 A9, and only C3 counts.
    for (const char c : s) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    return n;
}

// The first `n` characters of a valid UTF-8 text: a cut never splits one.
std::string FirstColumns(const std::string& s, std::size_t n) {
    std::size_t i = 0;
    for (std::size_t seen = 0; i < s.size(); ++i) {
        // Stops at the first byte of character n, so the last one kept has all its bytes: "aéb"
        // with n = 2 stops at i = 3. A shorter text is kept whole.
        if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80 && seen++ == n) break;
    }
    return s.substr(0, i);
}

}  // namespace

std::string FormatTable(const Row& rawHeader, const std::vector<Row>& rawRows, std::size_t width) {
    // Every cell as the terminal may show it.
    auto escaped = [](const Row& r) {
        Row out;
        for (const std::string& cell : r) out.push_back(DisplayText(cell));
        return out;
    };
    // Escaped before measuring, because an escape can be longer than what it replaces.
    const Row header = escaped(rawHeader);
    std::vector<Row> rows;
    for (const Row& r : rawRows) rows.push_back(escaped(r));
    const std::size_t n = header.size();
    std::vector<std::size_t> w(n, 0);
    auto widen = [&](const Row& r) {
        for (std::size_t i = 0; i < n && i < r.size(); ++i) w[i] = std::max(w[i], Columns(r[i]));
    };
    widen(header);
    for (const Row& r : rows) widen(r);
    const std::size_t gaps = 2 * (n - 1);
    // Takes one character at a time from the widest column, so narrow columns stay whole: widths
    // 50, 40, 10 with 4 of gaps become 33, 33, 10 for a width of 80.
    while (std::accumulate(w.begin(), w.end(), gaps) > width) {
        auto widest = std::max_element(w.begin(), w.end());
        // With no column wider than 4 the table may still pass the width.
        if (*widest <= 4) break;
        --*widest;
    }
    std::string out;
    auto line = [&](const Row& r) {
        std::string text;
        for (std::size_t i = 0; i < n; ++i) {
            std::string cell = i < r.size() ? r[i] : "";
            // Only a narrowed column has a cell too long for it, and that column is at least 4
            // wide, so w[i] - 1 cannot wrap.
            if (Columns(cell) > w[i]) cell = FirstColumns(cell, w[i] - 1) + "~";
            text += cell;
            if (i + 1 < n) text += std::string(w[i] - Columns(cell) + 2, ' ');
        }
        while (!text.empty() && text.back() == ' ') text.pop_back();
        out += text + "\n";
    };
    line(header);
    Row rule;
    for (std::size_t x : w) rule.push_back(std::string(x, '-'));
    line(rule);
    for (const Row& r : rows) line(r);
    return out;
}

std::string Human(double value) {
    if (std::isnan(value)) return "nan";
    if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
    // From 1e9 on, ten digits leave no decimals to round.
    double v = std::abs(value) < 1e9 ? std::round(value * 1e6) / 1e6 : value;
    // A value like -0.0000001 rounds to minus zero, which equals 0 and is replaced.
    if (v == 0) v = 0;  // no "-0"
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.10g", v);
    return buf;
}

namespace {

std::string Vec(const VECTOR3& v) {
    return Human(v.x) + ", " + Human(v.y) + ", " + Human(v.z);
}

std::string Opt(const std::optional<double>& x) {
    return x ? Human(*x) : "-";
}

std::string Join(const std::vector<std::string>& parts) {
    std::string s;
    for (const auto& p : parts) s += (s.empty() ? "" : ", ") + p;
    return s.empty() ? "-" : s;
}

}  // namespace

std::string VesselTables(const vhost::Host& host, std::size_t maxRows) {
    std::vector<Row> who, where, what;
    const vhost::flight::Body& body = host.settings.body;
    const auto vessels = host.Vessels();
    for (const vhost::Vessel* v : vessels) {
        if (who.size() == maxRows) break;
        const vhost::HostStatus s = vhost::ToHost(v->Status());
        who.push_back({v->name, v->className, v->module ? v->module->name : "(host)",
                       s.landed == 1 ? "landed" : "flight"});
        const vhost::flight::State state = host.StateOf(*v);
        where.push_back({v->name, Vec(s.position),
                         Human(vhost::flight::Altitude(body, state.position)),
                         Human(vhost::flight::AirVelocity(body, state).norm())});
        std::vector<std::string> points, children, meshes;
        for (int side : {vhost::kParentSide, vhost::kChildSide}) {
            for (std::uint64_t id : v->points[side]) {
                const vhost::Attachment* a = host.FindAttachment(vhost::HandleOfAttachment(id));
                if (a) points.push_back(a->ident + (a->toParent ? " (child)" : " (parent)"));
            }
        }
        for (VesselHandle c : v->children) children.push_back(host.NameOf(c));
        for (const auto& m : v->meshes) meshes.push_back(m.name);
        what.push_back({v->name, Opt(v->caps.size), Opt(v->caps.emptyMass), Join(points),
                        Join(children), Join(meshes)});
    }
    std::string more;
    // With 65 vessels and maxRows 60 this says 5 more, under each table.
    if (vessels.size() > who.size()) {
        more = "... and " + std::to_string(vessels.size() - who.size()) + " more vessel(s)\n";
    }
    return FormatTable({"vessel", "class", "module", "state"}, who) + more + "\n" +
           FormatTable({"vessel", "position (m)", "altitude (m)", "speed (m/s)"}, where) + more +
           "\n" +
           FormatTable(
               {"vessel", "size (m)", "empty mass (kg)", "attachment points", "children", "meshes"},
               what) +
           more;
}

}  // namespace vtool
