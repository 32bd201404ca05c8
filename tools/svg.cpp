/*
 * Writes a chart's grid, labels and titles as SVG text. RoundStep and Ticks work out round tick
 * values; a Chart fixes its scales from its axes' ranges when constructed, and Draw places each
 * axis's ticks with them.
 */
#include "svg.h"

#include <cmath>
#include <cstdio>

#include "markup.h"
#include "tables.h"

namespace vtool {

double RoundStep(double span, int count) {
    // unit is the power of ten at or below raw, and the first of 1, 2, 5 or 10 units to reach raw
    // wins: a span of 70 over 3 gives raw 23.3, unit 10, step 50.
    const double raw = span / count, unit = std::pow(10, std::floor(std::log10(raw)));
    return raw <= unit ? unit : raw <= 2 * unit ? 2 * unit : raw <= 5 * unit ? 5 * unit : 10 * unit;
}

std::vector<double> Ticks(double lo, double hi, double step, std::size_t most) {
    std::vector<double> ticks;
    if (!(hi > lo) || !std::isfinite(hi - lo) || !(step > 0) || !std::isfinite(step)) return ticks;
    // The slack keeps a tick at hi when the division falls just short: 0.3 / 0.1 comes out
    // slightly under 3, which floor alone would make 2.
    const double first = std::ceil(lo / step), last = std::floor(hi / step + 1e-9);
    for (double k = first; k <= last && ticks.size() < most; ++k) ticks.push_back(k * step);
    return ticks;
}

std::string Px(double v) {
    char b[32];
    std::snprintf(b, sizeof b, "%.1f", v);
    return b;
}

SvgDocument::SvgDocument(double width, double height, const std::string& title, double titleX) {
    out_ << "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" << width << "\" height=\""
         << height << "\" viewBox=\"0 0 " << width << " " << height
         << "\" font-family=\"sans-serif\" font-size=\"12\">\n"
         << "<rect width=\"100%\" height=\"100%\" fill=\"white\"/>\n"
         << "<text x=\"" << titleX << "\" y=\"28\" text-anchor=\"middle\" font-size=\"16\">"
         << MarkupText(title) << "</text>\n";
}

Chart::Chart(double left, double top, double width, double height, Axis x, Axis y)
    : left_(left), top_(top), width_(width), height_(height), x_(std::move(x)), y_(std::move(y)) {
    // Halving both ends before subtracting keeps the difference finite even for ends near ±1e308,
    // so the scale is pixels per half unit: 400 px over 0 to 10 gives 80. An empty range gets 0
    // instead of a division by zero.
    xs_ = x_.hi > x_.lo ? width_ / (x_.hi / 2 - x_.lo / 2) : 0;
    ys_ = y_.hi > y_.lo ? height_ / (y_.hi / 2 - y_.lo / 2) : 0;
}

void Chart::Draw(std::ostream& o, const char* grid, bool frame) const {
    const double right = left_ + width_, bottom = top_ + height_;
    if (frame) {
        o << "<rect x=\"" << left_ << "\" y=\"" << top_ << "\" width=\"" << width_ << "\" height=\""
          << height_ << "\" fill=\"none\" stroke=\"#888\"/>\n";
    }
    o << "<g stroke=\"" << grid << "\">\n";
    for (double v : x_.ticks) {
        o << "<line x1=\"" << Px(X(v)) << "\" y1=\"" << top_ << "\" x2=\"" << Px(X(v)) << "\" y2=\""
          << bottom << "\"/>\n";
    }
    for (double v : y_.ticks) {
        o << "<line x1=\"" << left_ << "\" y1=\"" << Px(Y(v)) << "\" x2=\"" << right << "\" y2=\""
          << Px(Y(v)) << "\"/>\n";
    }
    o << "</g>\n<g fill=\"#444\">\n";
    for (double v : x_.ticks) {
        o << "<text x=\"" << Px(X(v)) << "\" y=\"" << bottom + 18 << "\" text-anchor=\"middle\">"
          << MarkupText(Human(v)) << "</text>\n";
    }
    for (double v : y_.ticks) {
        // SVG places text by its baseline, so 4 px down roughly centres the label on its grid
        // line.
        o << "<text x=\"" << left_ - 8 << "\" y=\"" << Px(Y(v) + 4) << "\" text-anchor=\"end\">"
          << MarkupText(Human(v)) << "</text>\n";
    }
    o << "<text x=\"" << left_ + width_ / 2 << "\" y=\"" << bottom + 40
      << "\" text-anchor=\"middle\">" << MarkupText(x_.title) << "</text>\n"
      << "<text transform=\"translate(" << left_ - 55 << " " << top_ + height_ / 2
      << ") rotate(-90)\" text-anchor=\"middle\">" << MarkupText(y_.title) << "</text>\n</g>\n";
}

}  // namespace vtool
