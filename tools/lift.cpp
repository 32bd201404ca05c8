// The lift subcommand: sample the lift function that a module registers.
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <string_view>

#include "commands.h"
#include "error.h"
#include "files.h"
#include "markup.h"
#include "numeric.h"
#include "output.h"
#include "svg.h"
#include "tables.h"
#include "text.h"
#include "textfile.h"

namespace vtool {

namespace {

struct Sample {
    double degrees, radians, coefficient;
};

struct Plot {
    std::string title;
    std::vector<Sample> curve;        // the finite samples, by angle
    std::vector<Sample> breakpoints;  // the corners of the curve, its ends included
};

// The corners of a sampled piecewise-linear curve: its two ends and each
// sample where the slope to the next differs from the slope from the one
// before by more than rounding can explain. A corner that falls between two
// samples shows as the two samples around it.
std::vector<Sample> Corners(const std::vector<Sample>& curve) {
    std::vector<Sample> corners;
    if (curve.empty()) return corners;
    std::vector<double> slope;
    double steepest = 0;
    for (std::size_t i = 0; i + 1 < curve.size(); ++i) {
        // Halves keep the differences finite whatever the values.
        const double dc = curve[i + 1].coefficient / 2 - curve[i].coefficient / 2;
        const double dd = curve[i + 1].degrees / 2 - curve[i].degrees / 2;
        slope.push_back(dc / dd);
        if (vhost::Finite(slope.back())) steepest = std::max(steepest, std::abs(slope.back()));
    }
    corners.push_back(curve.front());
    for (std::size_t i = 1; i + 1 < curve.size(); ++i) {
        const double change = std::abs(slope[i] - slope[i - 1]);
        if (!(change <= 1e-6 * steepest)) corners.push_back(curve[i]);
    }
    if (curve.size() > 1) corners.push_back(curve.back());
    return corners;
}

// The multiples of `step` within [lo, hi]; a rounder step when that would
// make more than a dozen.
std::vector<double> LiftTicks(double lo, double hi, double step) {
    if ((hi - lo) / step > 12) step = RoundStep(hi - lo, 10);
    return Ticks(lo, hi, step, 20);
}

std::string Svg(const Plot& p) {
    const double W = 800, H = 480, left = 70, right = 20, top = 50, bottom = 60;
    double x0 = 0, x1 = 0, y0 = 0, y1 = 0;
    if (!p.curve.empty()) {
        x0 = p.curve.front().degrees;
        x1 = p.curve.back().degrees;
    }
    for (const Sample& s : p.curve) {
        y0 = std::min(y0, s.coefficient);
        y1 = std::max(y1, s.coefficient);
    }
    const double ypad = std::max(y1 / 20 - y0 / 20, 0.01);
    if (vhost::Finite(y0 - ypad) && vhost::Finite(y1 + ypad)) {
        y0 -= ypad;
        y1 += ypad;
    }
    // Grid and ticks: every 30 degrees and a round step of the coefficient,
    // or rounder steps when the range is wide.
    const Chart chart(left, top, W - left - right, H - top - bottom,
                      {x0, x1, LiftTicks(x0, x1, 30), "angle of attack (degrees)"},
                      {y0, y1, LiftTicks(y0, y1, y1 - y0 > 0.6 ? 0.1 : 0.05), "lift coefficient"});
    auto X = [&](double d) { return chart.X(d); };
    auto Y = [&](double c) { return chart.Y(c); };
    SvgDocument svg(W, H, p.title, W / 2);
    std::ostringstream& o = svg.out();
    chart.Draw(o, "#ddd", false);
    // Axes through zero, where zero is in view.
    o << "<g stroke=\"#888\">\n";
    if (y0 < 0 && y1 > 0) {
        o << "<line x1=\"" << left << "\" y1=\"" << Px(Y(0)) << "\" x2=\"" << W - right
          << "\" y2=\"" << Px(Y(0)) << "\"/>\n";
    }
    if (x0 < 0 && x1 > 0) {
        o << "<line x1=\"" << Px(X(0)) << "\" y1=\"" << top << "\" x2=\"" << Px(X(0)) << "\" y2=\""
          << H - bottom << "\"/>\n";
    }
    o << "</g>\n<polyline fill=\"none\" stroke=\"#1f5fbf\" stroke-width=\"2\" points=\"";
    for (const Sample& s : p.curve) o << Px(X(s.degrees)) << "," << Px(Y(s.coefficient)) << " ";
    o << "\"/>\n<g fill=\"#d9480f\">\n";
    // Each breakpoint's label sits below a dip and above anything else, moves
    // aside when a neighbour is close, and stays inside the plot: at an end
    // it is aligned to the edge, and below a dip too near the axis it goes
    // beside the point.
    const auto& bp = p.breakpoints;
    for (std::size_t i = 0; i < bp.size(); ++i) {
        const Sample& b = bp[i];
        const double x = X(b.degrees), y = Y(b.coefficient);
        const std::string text = Human(b.degrees) + "°, " + Human(b.coefficient);
        const double width = 6.2 * static_cast<double>(text.size() - 1);  // at 11 px
        const bool prevClose = i > 0 && x - X(bp[i - 1].degrees) < 45;
        const bool nextClose = i + 1 < bp.size() && X(bp[i + 1].degrees) - x < 45;
        const bool dip = (i > 0 && bp[i - 1].coefficient > b.coefficient) &&
                         (i + 1 < bp.size() && bp[i + 1].coefficient > b.coefficient);
        const char* anchor = "middle";
        double lx = x;
        if (nextClose || x + width / 2 > W - right) {
            anchor = "end";
            lx = x - 7;
        } else if (prevClose || x - width / 2 < left + 4) {
            anchor = "start";
            lx = x + 7;
        } else if (!dip && i + 1 < bp.size() && bp[i + 1].coefficient > b.coefficient) {
            anchor = "end";  // the curve rises to the right: the label to its left
            lx = x - 7;
        } else if (!dip && i > 0 && bp[i - 1].coefficient > b.coefficient) {
            anchor = "start";  // the curve falls from the left: the label to its right
            lx = x + 7;
        }
        double ly = dip || y < top + 20 ? y + 20 : (anchor[0] == 'm' ? y - 10 : y + 4);
        if (anchor[0] != 'm' && !dip && y > top + 20) ly = y - 8;  // clear of the curve
        if (ly > H - bottom - 6) {
            anchor = "start";
            lx = x + 9;
            ly = y + 4;
        }
        o << "<circle cx=\"" << Px(x) << "\" cy=\"" << Px(y) << "\" r=\"4\"><title>"
          << Human(b.degrees) << " deg: " << vhost::Shortest(b.coefficient) << "</title></circle>\n"
          << "<text x=\"" << Px(lx) << "\" y=\"" << Px(ly) << "\" text-anchor=\"" << anchor
          << "\" font-size=\"11\">" << text << "</text>\n";
    }
    o << "<circle cx=\"" << left + 12 << "\" cy=\"" << top + 12 << "\" r=\"4\"/>\n"
      << "<text x=\"" << left + 22 << "\" y=\"" << top + 16 << "\" fill=\"#444\">"
      << (p.curve.empty() ? "no finite sample to plot"
                          : "corners of the curve (angle, coefficient)")
      << "</text>\n";
    o << "</g>\n";
    return svg.Text();
}

struct LiftOptions {
    std::string module, className;
    std::optional<std::string> csv, svg;  // "-": standard output
    double from = -180, to = 180, step = 1;
    std::string angles;  // a file of angles instead of the range
    bool radians = false;
};

// One number of an angle file: any double as from_chars reads it, with an
// optional sign, "nan", "inf", and hex floats written 0x1.8p3.
std::optional<double> AngleValue(std::string_view word) {
    bool negative = false;
    if (!word.empty() && (word[0] == '+' || word[0] == '-')) {
        negative = word[0] == '-';
        word.remove_prefix(1);
    }
    auto format = std::chars_format::general;
    if (word.size() > 2 && word[0] == '0' && (word[1] == 'x' || word[1] == 'X')) {
        word.remove_prefix(2);
        if (!std::isxdigit(static_cast<unsigned char>(word[0])) && word[0] != '.') return {};
        format = std::chars_format::hex;
    }
    if (word.empty() || word[0] == '+' || word[0] == '-') return {};
    double x = 0;
    const auto [end, ec] = std::from_chars(word.data(), word.data() + word.size(), x, format);
    if (ec != std::errc() || end != word.data() + word.size()) return {};
    return negative ? -x : x;
}

// The angles of a file: numbers separated by blanks or line ends; '#'
// starts a comment. Throws InputError naming the file and line.
std::vector<double> ReadAngles(const std::string& file) {
    const std::string text = ReadText(file, "list of angles", {64 << 20, 1 << 16});
    std::vector<double> angles;
    std::istringstream lines(text);
    long line = 0;
    for (std::string l; std::getline(lines, l);) {
        ++line;
        l = l.substr(0, l.find('#'));
        std::istringstream words(l);
        for (std::string w; words >> w;) {
            const auto x = AngleValue(w);
            if (!x) {
                throw InputError(At(file, line,
                                    "\"" + w.substr(0, 60) +
                                        "\" is no number (nor one within the range of a double)"));
            }
            angles.push_back(*x);
        }
    }
    if (angles.empty()) throw InputError(file + ": no angle in the file");
    return angles;
}

// An angle to sample: in degrees for the CSV and the plot, in radians for the
// lift function.
struct Angle {
    double degrees, radians;
};

// The angles to sample: the range of the options, or the file's.
std::vector<Angle> Angles(const LiftOptions& o) {
    std::vector<Angle> a;
    if (!o.angles.empty()) {
        for (const double x : ReadAngles(o.angles)) {
            a.push_back(o.radians ? Angle{x / vhost::kRadiansPerDegree, x}
                                  : Angle{x, x * vhost::kRadiansPerDegree});
        }
        return a;
    }
    if (!(o.step > 0) || !std::isfinite(o.step))
        throw UsageError("--step must be a positive number of degrees");
    if (!std::isfinite(o.from) || !std::isfinite(o.to)) {
        throw UsageError("--from and --to must be finite numbers of degrees");
    }
    if (!(o.to >= o.from)) throw UsageError("--to must not be less than --from");
    const double span = (o.to - o.from) / o.step;
    if (span > 1e7)
        throw UsageError("--step is too small for the range: " + Human(span) + " samples");
    const long n = static_cast<long>(std::floor(span + 1e-9));
    for (long i = 0; i <= n; ++i) {
        // The first angle is --from itself, so that -0 stays -0.
        const double deg = i == 0 ? o.from : o.from + static_cast<double>(i) * o.step;
        a.push_back({deg, deg * vhost::kRadiansPerDegree});
    }
    return a;
}

int SampleLift(Session& session, const LiftOptions& o, const std::string& path,
               const std::vector<Angle>& angles, const std::optional<std::string>& csvTo);

// Samples the lift function of one vessel of the module's class and writes
// the CSV and the plot.
int Lift(const LiftOptions& o, const CommonOptions& common) {
    if (o.csv == "-" && o.svg == "-") {
        throw UsageError("--csv - and --svg -: only one output can go to standard output");
    }
    const std::vector<Angle> angles = Angles(o);
    const std::string path = ModuleFile(common, o.module, "MODULE").string();
    // The loader would wait on a FIFO as on any file it opens.
    struct stat st;
    if (stat(path.c_str(), &st) == 0 && !KindOfFile(st.st_mode).empty()) {
        throw InputError("MODULE " + path + ": is " + KindOfFile(st.st_mode) +
                         "; the module library must be a regular file");
    }
    // Without a file named, the CSV goes to standard output and nothing is
    // left behind in the current folder.
    const std::optional<std::string> csvTo = o.csv || o.svg ? o.csv : std::string("-");
    // Every file of the command, before any is written.
    CommandFiles files;
    files.Input("MODULE", path);
    files.Input("--angles", o.angles);
    NameClassFiles(common, files);
    files.Output("--trace", common.trace);
    if (csvTo) files.Output("--csv", *csvTo);
    if (o.svg) files.Output("--svg", *o.svg);
    files.Check();
    Session session(common, common.host);
    return session.Guard([&] { return SampleLift(session, o, path, angles, csvTo); });
}

// The sampling itself, in the session of Lift.
int SampleLift(Session& session, const LiftOptions& o, const std::string& path,
               const std::vector<Angle>& angles, const std::optional<std::string>& csvTo) {
    vhost::Host& host = session.host;
    std::string why;
    vhost::Module* m = host.LoadModule(path, &why);
    if (!m) throw InputError("MODULE " + why);
    session.BindClasses({{m->name, m}});
    std::string cls = o.className;
    if (cls.empty()) {
        for (const ClassConfig& c : session.Classes()) {
            if (SameName(c.module, m->name)) {
                cls = c.className;
                break;
            }
        }
        if (cls.empty()) {
            throw InputError("MODULE " + o.module + ": no class in " +
                             session.ConfigDir().string() + " has Module = " + m->name);
        }
    } else {
        const vhost::ClassBinding* b = host.FindClass(cls);
        if (!b) throw InputError("--class " + cls + ": unknown class");
        if (b->module != m) {
            throw InputError("--class " + cls + ": not served by module " + m->name);
        }
    }
    const StatusRecord status = vhost::MakeStatus({0, 0, 0});
    const VesselHandle h = host.CreateVessel(cls, cls, &status, false);
    const vhost::Vessel* v = host.FindAny(h);
    if (!v) throw InputError("MODULE " + o.module + ": the host could not create a " + cls);
    const LiftCoeffFunc lift = v->caps.liftCoeff;
    if (!lift) {
        throw InputError("MODULE " + o.module + ": the " + cls + " registered no lift function");
    }

    std::vector<Sample> samples;
    for (const Angle& a : angles) samples.push_back({a.degrees, a.radians, lift(a.radians)});
    std::string csv = "degrees,radians,coefficient\n";
    for (const Sample& s : samples) {
        csv += vhost::Shortest(s.degrees) + "," + vhost::Shortest(s.radians) + "," +
               vhost::Shortest(s.coefficient) + "\n";
    }
    Plot plot;
    plot.title = "Lift coefficient of " + cls + " (module " + m->name + ")";
    for (const Sample& s : samples) {
        if (vhost::Finite(s.degrees) && vhost::Finite(s.coefficient)) plot.curve.push_back(s);
    }
    std::stable_sort(plot.curve.begin(), plot.curve.end(),
                     [](const Sample& a, const Sample& b) { return a.degrees < b.degrees; });
    plot.curve.erase(
        std::unique(plot.curve.begin(), plot.curve.end(),
                    [](const Sample& a, const Sample& b) { return a.degrees == b.degrees; }),
        plot.curve.end());
    plot.breakpoints = Corners(plot.curve);

    std::vector<Output> outputs;
    if (csvTo) outputs.push_back({*csvTo, "--csv", "the CSV", csv});
    if (o.svg) outputs.push_back({*o.svg, "--svg", "the plot", Svg(plot)});
    WriteOutputs(outputs);
    const bool onStdout = csvTo == "-" || o.svg == "-";
    std::ostream& say = onStdout ? std::cerr : std::cout;
    for (const std::string& line : session.Finish()) say << DisplayText(line) << "\n";
    if (!session.Failure().empty()) throw std::runtime_error(session.Failure());
    std::string where;
    if (csvTo) where += *csvTo == "-" ? "CSV on standard output" : "CSV in " + *csvTo;
    if (o.svg) {
        where += std::string(where.empty() ? "" : ", ") +
                 (*o.svg == "-" ? "plot on standard output" : "plot in " + *o.svg);
    }
    say << "sampled " << samples.size() << " angle(s)";
    if (o.angles.empty()) {
        say << " from " << Human(o.from) << " to " << Human(samples.back().degrees) << " degrees";
    } else {
        say << " of " << o.angles;
    }
    say << ": " << where << "\n";
    say.flush();
    return 0;
}

}  // namespace

Command AddLiftCommand(CLI::App& app, CommonOptions& common) {
    auto o = std::make_shared<LiftOptions>();
    CLI::App* sub = app.add_subcommand(
        "lift", "Sample the lift function a module registers; write CSV and an SVG plot");
    ListCommonOptions(app, *sub,
                      {"--trace", "--flight-model", "--delete", "--modules", "--config"});
    sub->add_option("MODULE", o->module, "Module library: a path, or a name in the module folder")
        ->required();
    sub->add_option("--class", o->className,
                    "The class to create (default: the first class the module serves)");
    auto* from = sub->add_option("--from", o->from, "First angle, degrees (default -180)");
    auto* to = sub->add_option("--to", o->to, "Last angle, degrees (default 180)");
    auto* step = sub->add_option("--step", o->step, "Angle step, degrees (default 1)");
    auto* angles = sub->add_option("--angles", o->angles,
                                   "File of angles in degrees to sample instead of a range: any "
                                   "double, nan, inf, -0 and hex floats (0x1.ep3) included")
                       ->type_name("FILE");
    angles->excludes(from)->excludes(step)->excludes(to);
    sub->add_flag("--radians", o->radians,
                  "The angles of --angles are radians, handed to the lift function unchanged")
        ->needs(angles);
    sub->add_option("--csv", o->csv,
                    "CSV output file, - for standard output (the default when neither --csv "
                    "nor --svg is given)")
        ->type_name("FILE");
    sub->add_option("--svg", o->svg, "SVG plot file, - for standard output")->type_name("FILE");
    sub->add_option("--date2int", common.host.date2int, "What the host answers to Date2Int")
        ->type_name("N");
    return {sub, [o, &common] { return Lift(*o, common); }};
}

}  // namespace vtool
