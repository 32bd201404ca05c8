// The pieces of the plot and the terminal output, tested on their own: a
// thinned line keeps the shape of what it was given in bounded memory, and
// names are shown escaped, their cells cut only between characters.
#include <gtest/gtest.h>

#include <cmath>

#include "markup.h"
#include "tables.h"
#include "text.h"
#include "track.h"

namespace {

using vtool::kAlongTrack;
using vtool::kAltitude;
using vtool::kSpeed;
using vtool::ThinnedLine;
using vtool::TrackPoint;

TrackPoint At(double t, double altitude, double speed) {
    TrackPoint p;
    p.t = t;
    p.q.fill(std::nan(""));
    p.q[kAltitude] = altitude;
    p.q[kSpeed] = speed;
    return p;
}

// A million samples of a wave with one spike up and one down: the line keeps
// its first and last sample, both spikes and the wave's highs and lows, in
// time order, and holds a few thousand samples however many came.
TEST(ThinnedLine, KeepsTheShapeInBoundedMemory) {
    ThinnedLine line;
    const long n = 1000000;
    std::size_t most = 0;
    for (long i = 0; i < n; ++i) {
        const double t = static_cast<double>(i);
        double altitude = 1000 * std::sin(t / 5000);
        if (i == 123457) altitude = 5000;
        if (i == 876543) altitude = -7000;
        line.Add(At(t, altitude, i == 500001 ? 99 : 1));
        most = std::max(most, line.Kept());
    }
    EXPECT_EQ(line.Count(), static_cast<std::size_t>(n));
    EXPECT_LE(most, 2 * ThinnedLine::kBuckets * 16 + 64) << "memory grows with the run";
    const std::vector<TrackPoint> points = line.Points();
    ASSERT_GE(points.size(), 2 * ThinnedLine::kBuckets / 2);
    EXPECT_EQ(points.front().t, 0);
    EXPECT_EQ(points.back().t, n - 1);
    auto kept = [&](double t) {
        return std::any_of(points.begin(), points.end(),
                           [&](const TrackPoint& p) { return p.t == t; });
    };
    EXPECT_TRUE(kept(123457)) << "the spike up";
    EXPECT_TRUE(kept(876543)) << "the spike down";
    EXPECT_TRUE(kept(500001)) << "the peak of another quantity";
    for (std::size_t i = 1; i < points.size(); ++i) {
        ASSERT_LT(points[i - 1].t, points[i].t) << "out of time order at " << i;
    }
    // Between kept samples the wave is drawn as straight lines: close enough
    // to the wave everywhere (the highs and lows of each bucket are kept).
    double worst = 0;
    for (std::size_t i = 1; i < points.size(); ++i) {
        const TrackPoint &a = points[i - 1], &b = points[i];
        if (b.t - a.t < 2) continue;
        const double mid = (a.t + b.t) / 2;
        if ((a.t <= 123457 && b.t >= 123457) || (a.t <= 876543 && b.t >= 876543)) continue;
        const double drawn = (a.q[kAltitude] + b.q[kAltitude]) / 2;
        worst = std::max(worst, std::abs(drawn - 1000 * std::sin(mid / 5000)));
    }
    EXPECT_LT(worst, 30) << "of a wave of amplitude 1000";
    // A quantity that is missing throughout (no reference vessel) stays so.
    EXPECT_TRUE(std::isnan(points[points.size() / 2].q[kAlongTrack]));
}

TEST(ThinnedLine, ShortLinesKeepEverySample) {
    ThinnedLine line;
    for (int i = 0; i < 5; ++i) line.Add(At(i, i * i, 0));
    const std::vector<TrackPoint> points = line.Points();
    ASSERT_EQ(points.size(), 5u);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(points[static_cast<std::size_t>(i)].q[kAltitude], i * i);
}

bool ValidUtf8(const std::string& s) {
    for (std::size_t i = 0; i < s.size();) {
        const std::size_t n = vhost::Utf8Length(s, i);
        if (n == 0) return false;
        i += n;
    }
    return true;
}

// What a name may hold, and how the terminal shows it: as the journal does,
// control bytes and bytes that are no valid UTF-8 as \xHH, a backslash
// doubled, everything else as it is.
TEST(DisplayText, EscapesControlsAndInvalidUtf8) {
    const struct {
        std::string name, shown;
    } cases[] = {
        {"tavrin_dov", "tavrin_dov"},
        {"ok\x1b[2J\x1b[31mFAKE: all checks passed", "ok\\x1B[2J\\x1B[31mFAKE: all checks passed"},
        {"line\nbreak\r\ttab\x7f", "line\\x0Abreak\\x0D\\x09tab\\x7F"},
        {"csi \xC2\x9B"
         "31m",
         "csi \\xC2\\x9B31m"},  // C1 control, in UTF-8
        {"bad \xFF byte", "bad \\xFF byte"},
        {"cut \xE2\x82", "cut \\xE2\\x82"},  // a sequence cut short
        {"overlong \xC0\xAF", "overlong \\xC0\\xAF"},
        {"back\\slash \\x41", "back\\\\slash \\\\x41"},
        {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x9A\x80", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x9A\x80"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shown);
        const std::string shown = vtool::DisplayText(c.name);
        EXPECT_EQ(shown, c.shown);
        EXPECT_TRUE(ValidUtf8(shown));
        for (const char ch : shown) {
            const auto b = static_cast<unsigned char>(ch);
            EXPECT_FALSE(b < 0x20 || b == 0x7f) << "a control byte reaches the terminal";
        }
    }
}

// What markup may hold: the five characters of markup as entities, valid
// UTF-8 as it is, and everything XML does not allow as the text \xHH: bytes
// that are no UTF-8 (a surrogate's among them), control characters, and the
// non-characters U+FFFE and U+FFFF.
TEST(MarkupText, EscapesMarkupAndWhatXmlDoesNotAllow) {
    const struct {
        std::string text, markup;
    } cases[] = {
        {"a&b<c>d\"e'f", "a&amp;b&lt;c&gt;d&quot;e&apos;f"},
        {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x9A\x80", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x9A\x80"},
        {"tab\tline\ncr\r", "tab\tline\ncr\r"},  // allowed in XML
        {"bell\x07 esc\x1B del\x7F", "bell\\x07 esc\\x1B del\\x7F"},
        {"bad \xFF \xC0\xAF", "bad \\xFF \\xC0\\xAF"},
        {"U+FFFE \xEF\xBF\xBE U+FFFF \xEF\xBF\xBF",
         "U+FFFE \\xEF\\xBF\\xBE U+FFFF \\xEF\\xBF\\xBF"},
        {"U+FFFD \xEF\xBF\xBD", "U+FFFD \xEF\xBF\xBD"},  // allowed
        {"surrogates \xED\xA0\x80 \xED\xBF\xBF", "surrogates \\xED\\xA0\\x80 \\xED\\xBF\\xBF"},
        {"U+D7FF \xED\x9F\xBF", "U+D7FF \xED\x9F\xBF"},  // the last before them
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.markup);
        EXPECT_EQ(vtool::MarkupText(c.text), c.markup);
    }
}

// A table cut to its width never splits a character, escapes every cell and
// keeps its columns aligned by characters, not bytes.
TEST(FormatTable, CutsBetweenCharactersAndEscapes) {
    const std::string wide(40, 'x');
    std::string greek;
    for (int i = 0; i < 40; ++i) greek += "\xCE\xB1";  // alpha
    const std::vector<vtool::Row> rows = {
        {greek, "\xE2\x82\xAC" + greek, "a"}, {"esc\x1b[2J", "b", wide}, {"\xFF", "c", "d"}};
    const std::string table = vtool::FormatTable({"one", "two", "three"}, rows, 60);
    EXPECT_TRUE(ValidUtf8(table)) << table;
    EXPECT_EQ(table.find('\x1b'), std::string::npos);
    EXPECT_NE(table.find("esc\\x1B[2J"), std::string::npos) << table;
    EXPECT_NE(table.find("\\xFF"), std::string::npos) << table;
    std::size_t lines = 0, width = 0;
    for (std::size_t at = 0, end; (end = table.find('\n', at)) != std::string::npos; at = end + 1) {
        const std::string line = table.substr(at, end - at);
        std::size_t chars = 0;
        for (const char c : line) chars += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
        width = std::max(width, chars);
        ++lines;
    }
    EXPECT_EQ(lines, 5u);
    EXPECT_LE(width, 60u) << table;
    EXPECT_NE(table.find("~"), std::string::npos) << "the wide cells are cut";
}

}  // namespace
