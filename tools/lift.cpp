// The lift subcommand: sample the lift function that a module registers.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <fstream>
#include <iostream>
#include <sstream>

#include "airframe.h"
#include "commands.h"
#include "error.h"
#include "report.h"

namespace vtool {

namespace {

// The shortest text that reads back as the same double.
std::string Exact(double x) {
    char buf[64];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, x);
    return std::string(buf, end);
}

struct Sample {
    double degrees, radians, coefficient;
};

struct Plot {
    std::string title;
    std::vector<Sample> curve;        // the samples and the breakpoints, by angle
    std::vector<Sample> breakpoints;  // those within the range
};

// The multiples of `step` within [lo, hi]; a rounder step (1, 2 or 5 times a
// power of ten) when that would make more than a dozen.
std::vector<double> Ticks(double lo, double hi, double step) {
    std::vector<double> ticks;
    if (!(hi > lo) || !std::isfinite(hi - lo)) return ticks;
    if ((hi - lo) / step > 12) {
        const double raw = (hi - lo) / 10, unit = std::pow(10, std::floor(std::log10(raw)));
        step = raw <= unit       ? unit
               : raw <= 2 * unit ? 2 * unit
               : raw <= 5 * unit ? 5 * unit
                                 : 10 * unit;
    }
    const double first = std::ceil(lo / step), last = std::floor(hi / step + 1e-9);
    for (double k = first; k <= last && ticks.size() < 20; ++k) ticks.push_back(k * step);
    return ticks;
}

std::string Svg(const Plot& p) {
    const double W = 800, H = 480, left = 70, right = 20, top = 50, bottom = 60;
    const double x0 = p.curve.front().degrees, x1 = p.curve.back().degrees;
    double y0 = 0, y1 = 0;
    for (const Sample& s : p.curve) {
        if (std::isfinite(s.coefficient)) {
            y0 = std::min(y0, s.coefficient);
            y1 = std::max(y1, s.coefficient);
        }
    }
    const double ypad = std::max((y1 - y0) * 0.1, 0.01);
    y0 -= ypad;
    y1 += ypad;
    const double xs = x1 > x0 ? (W - left - right) / (x1 - x0) : 1;
    auto X = [&](double d) { return left + (d - x0) * xs; };
    auto Y = [&](double c) { return top + (y1 - c) * (H - top - bottom) / (y1 - y0); };
    auto f = [](double v) {
        char b[32];
        std::snprintf(b, sizeof b, "%.2f", v);
        return std::string(b);
    };
    std::ostringstream o;
    o << "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" << W << "\" height=\"" << H
      << "\" viewBox=\"0 0 " << W << " " << H << "\" font-family=\"sans-serif\" font-size=\"12\">\n"
      << "<rect width=\"100%\" height=\"100%\" fill=\"white\"/>\n"
      << "<text x=\"" << W / 2 << "\" y=\"28\" text-anchor=\"middle\" font-size=\"16\">" << p.title
      << "</text>\n";
    // Grid and ticks: every 30 degrees and a round step of the coefficient,
    // or rounder steps when the range is wide.
    const std::vector<double> xt = Ticks(x0, x1, 30),
                              yt = Ticks(y0, y1, y1 - y0 > 0.6 ? 0.1 : 0.05);
    o << "<g stroke=\"#ddd\">\n";
    for (double d : xt) {
        o << "<line x1=\"" << f(X(d)) << "\" y1=\"" << top << "\" x2=\"" << f(X(d)) << "\" y2=\""
          << H - bottom << "\"/>\n";
    }
    for (double c : yt) {
        o << "<line x1=\"" << left << "\" y1=\"" << f(Y(c)) << "\" x2=\"" << W - right << "\" y2=\""
          << f(Y(c)) << "\"/>\n";
    }
    o << "</g>\n<g fill=\"#444\">\n";
    for (double d : xt) {
        o << "<text x=\"" << f(X(d)) << "\" y=\"" << H - bottom + 18 << "\" text-anchor=\"middle\">"
          << Human(d) << "</text>\n";
    }
    for (double c : yt) {
        o << "<text x=\"" << left - 8 << "\" y=\"" << f(Y(c) + 4) << "\" text-anchor=\"end\">"
          << Human(c) << "</text>\n";
    }
    o << "<text x=\"" << W / 2 << "\" y=\"" << H - 15
      << "\" text-anchor=\"middle\">angle of attack (degrees)</text>\n"
      << "<text transform=\"translate(18 " << (top + H - bottom) / 2
      << ") rotate(-90)\" text-anchor=\"middle\">lift coefficient</text>\n</g>\n";
    // Axes through zero, where zero is in view.
    o << "<g stroke=\"#888\">\n";
    if (y0 < 0 && y1 > 0) {
        o << "<line x1=\"" << left << "\" y1=\"" << f(Y(0)) << "\" x2=\"" << W - right << "\" y2=\""
          << f(Y(0)) << "\"/>\n";
    }
    if (x0 < 0 && x1 > 0) {
        o << "<line x1=\"" << f(X(0)) << "\" y1=\"" << top << "\" x2=\"" << f(X(0)) << "\" y2=\""
          << H - bottom << "\"/>\n";
    }
    o << "</g>\n<polyline fill=\"none\" stroke=\"#1f5fbf\" stroke-width=\"2\" points=\"";
    for (const Sample& s : p.curve) {
        if (std::isfinite(s.coefficient)) o << f(X(s.degrees)) << "," << f(Y(s.coefficient)) << " ";
    }
    o << "\"/>\n<g fill=\"#d9480f\">\n";
    // Each breakpoint's label sits below a dip and above anything else, and
    // moves aside when a neighbour is close.
    const auto& bp = p.breakpoints;
    for (std::size_t i = 0; i < bp.size(); ++i) {
        const Sample& b = bp[i];
        const double x = X(b.degrees), y = Y(b.coefficient);
        const bool prevClose = i > 0 && x - X(bp[i - 1].degrees) < 45;
        const bool nextClose = i + 1 < bp.size() && X(bp[i + 1].degrees) - x < 45;
        const bool dip = (i > 0 && bp[i - 1].coefficient > b.coefficient) &&
                         (i + 1 < bp.size() && bp[i + 1].coefficient > b.coefficient);
        const char* anchor = "middle";
        double lx = x;
        if (nextClose) {
            anchor = "end";
            lx = x - 7;
        } else if (prevClose && !nextClose) {
            anchor = "start";
            lx = x + 7;
        }
        const double ly = dip || y < top + 20 ? y + 20 : (anchor[0] == 'm' ? y - 10 : y + 4);
        o << "<circle cx=\"" << f(x) << "\" cy=\"" << f(y) << "\" r=\"4\"><title>"
          << Human(b.degrees) << " deg: " << Exact(b.coefficient) << "</title></circle>\n"
          << "<text x=\"" << f(lx) << "\" y=\"" << f(ly) << "\" text-anchor=\"" << anchor
          << "\" font-size=\"11\">" << Human(b.degrees) << "°, " << Human(b.coefficient)
          << "</text>\n";
    }
    o << "<circle cx=\"" << left + 12 << "\" cy=\"" << top + 12 << "\" r=\"4\"/>\n"
      << "<text x=\"" << left + 22 << "\" y=\"" << top + 16
      << "\" fill=\"#444\">breakpoints of the profile (angle, coefficient)</text>\n";
    o << "</g>\n</svg>\n";
    return o.str();
}

void WriteFile(const std::string& path, const std::string& option, const std::string& text) {
    if (path == "-") {
        std::cout << text;
        return;
    }
    std::ofstream out(path, std::ios::binary);
    out << text;
    if (!out) throw InputError(option + " " + path + ": cannot write the file");
}

struct LiftOptions {
    std::string module, className, csv = "lift.csv", svg = "lift.svg";
    double from = -180, to = 180, step = 1;
};

// Samples the lift function of one vessel of the module's class and writes
// the CSV and the plot.
int Lift(const LiftOptions& o, const CommonOptions& common) {
    if (!(o.step > 0) || !std::isfinite(o.step))
        throw InputError("--step must be a positive number of degrees");
    if (!std::isfinite(o.from) || !std::isfinite(o.to)) {
        throw InputError("--from and --to must be finite numbers of degrees");
    }
    if (!(o.to >= o.from)) throw InputError("--to must not be less than --from");
    const double span = (o.to - o.from) / o.step;
    if (span > 1e7)
        throw InputError("--step is too small for the range: " + Human(span) + " samples");
    Session session(common);
    vhost::Host& host = session.host;
    // A path names the library itself; a bare name is looked up in
    // the module folder.
    std::string path = o.module;
    if (o.module.find_first_of("/\\") == std::string::npos) {
        const auto file = session.FindModuleFile(o.module);
        if (file.empty()) {
            throw InputError("MODULE " + o.module + ": no module library " + o.module +
                             VTOOL_MODULE_SUFFIX + " in the module folder");
        }
        path = file.string();
    }
    std::string why;
    vhost::Module* m = host.LoadModule(path, &why);
    if (!m) throw InputError("MODULE " + why);
    session.BindClasses({{m->name, m}});
    std::string cls = o.className;
    if (cls.empty()) {
        for (const ClassConfig& c : session.Classes()) {
            if (c.module == m->name) {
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
    const long n = static_cast<long>(std::floor(span + 1e-9));
    for (long i = 0; i <= n; ++i) {
        const double deg = o.from + static_cast<double>(i) * o.step;
        const double rad = deg * DegToRad;
        samples.push_back({deg, rad, lift(rad)});
    }
    std::string csv = "degrees,radians,coefficient\n";
    for (const Sample& s : samples) {
        csv += Exact(s.degrees) + "," + Exact(s.radians) + "," + Exact(s.coefficient) + "\n";
    }
    Plot plot;
    plot.title = "Lift coefficient of " + cls + " (module " + m->name + ")";
    plot.curve = samples;
    for (int i = 0; i < LiftProfile::kPoints; ++i) {
        const double deg = kLiftProfile.degrees[i];
        if (deg < o.from || deg > samples.back().degrees) continue;
        const double rad = kLiftProfile.radians[i];
        plot.breakpoints.push_back({deg, rad, lift(rad)});
        plot.curve.push_back(plot.breakpoints.back());
    }
    std::stable_sort(plot.curve.begin(), plot.curve.end(),
                     [](const Sample& a, const Sample& b) { return a.degrees < b.degrees; });
    WriteFile(o.csv, "--csv", csv);
    WriteFile(o.svg, "--svg", Svg(plot));
    std::ostream& say = o.csv == "-" ? std::cerr : std::cout;
    for (const std::string& line : session.Finish()) say << line << "\n";
    say << "sampled " << samples.size() << " angles from " << Human(o.from) << " to "
        << Human(samples.back().degrees)
        << " degrees: " << (o.csv == "-" ? "CSV on standard output" : "CSV in " + o.csv)
        << ", plot in " << o.svg << "\n";
    return 0;
}

}  // namespace

Command AddLiftCommand(CLI::App& app, CommonOptions& common) {
    auto o = std::make_shared<LiftOptions>();
    CLI::App* sub = app.add_subcommand(
        "lift", "Sample the lift function a module registers; write CSV and an SVG plot");
    sub->add_option("MODULE", o->module, "Module library: a path, or a name in the module folder")
        ->required();
    sub->add_option("--class", o->className,
                    "The class to create (default: the first class the module serves)");
    sub->add_option("--from", o->from, "First angle, degrees (default -180)");
    sub->add_option("--to", o->to, "Last angle, degrees (default 180)");
    sub->add_option("--step", o->step, "Angle step, degrees (default 1)");
    sub->add_option("--csv", o->csv, "CSV output file, - for standard output (default lift.csv)")
        ->type_name("FILE");
    sub->add_option("--svg", o->svg, "SVG plot file (default lift.svg)")->type_name("FILE");
    return {sub, [o, &common] { return Lift(*o, common); }};
}

}  // namespace vtool
