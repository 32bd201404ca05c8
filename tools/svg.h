// Drawing the plots: an SVG document with its title, and charts in it, each a
// rectangle of the picture with a frame, a grid at round ticks, the ticks'
// numbers and the axes' titles. Every text is escaped as MarkupText does.
#pragma once

#include <sstream>
#include <string>
#include <vector>

namespace vtool {

// A round step for about `count` ticks over `span`: 1, 2 or 5 times a power
// of ten.
double RoundStep(double span, int count);

// The multiples of `step` within [lo, hi], at most `most` of them; none when
// the range is empty or not finite.
std::vector<double> Ticks(double lo, double hi, double step, std::size_t most = 50);

// A coordinate of the picture, to a tenth of a pixel.
std::string Px(double v);

// One axis of a chart: the range it shows, where its grid lines and numbers
// stand, and its title with the unit ("time (s)").
struct Axis {
    double lo = 0, hi = 1;
    std::vector<double> ticks;
    std::string title;
};

class SvgDocument {
  public:
    // The white page, and the title centred at `titleX`.
    SvgDocument(double width, double height, const std::string& title, double titleX);
    std::ostringstream& out() { return out_; }
    // The document, closed.
    std::string Text() const { return out_.str() + "</svg>\n"; }

  private:
    std::ostringstream out_;
};

// A rectangle of the picture that shows the ranges of two axes. Positions are
// taken from halves of the values, so that no range of finite values
// overflows.
class Chart {
  public:
    Chart(double left, double top, double width, double height, Axis x, Axis y);
    double X(double v) const { return left_ + (v / 2 - x_.lo / 2) * xs_; }
    double Y(double v) const { return top_ + (y_.hi / 2 - v / 2) * ys_; }
    const Axis& x() const { return x_; }
    const Axis& y() const { return y_; }
    double left() const { return left_; }
    double top() const { return top_; }
    double width() const { return width_; }
    double height() const { return height_; }

    // The grid in `grid`, the frame (unless `frame` is false), the ticks'
    // numbers and the axes' titles.
    void Draw(std::ostream& o, const char* grid = "#e3e3e3", bool frame = true) const;

  private:
    double left_, top_, width_, height_;
    Axis x_, y_;
    double xs_, ys_;  // pixels per half unit
};

}  // namespace vtool
