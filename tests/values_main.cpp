// Writes, as JSON Lines, every value that the modules hand the host while a
// stack is created and split and a module vessel is created under each flight
// model, followed by the lift coefficient of both modules over a sweep of
// angles. Each build runs it against tests/values.jsonl, so every compiler,
// target and optimisation level must produce the same bits.
//
//   tavrin_values              writes the values to standard output
//   tavrin_values FILE         compares them with FILE; exit 1 on a difference
//
// After an intended change of values, write the file anew from a Linux build:
//   build/dev/tests/tavrin_values > tests/values.jsonl
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <limits>
#include <string>
#include <vector>

#include "airframe.h"
#include "host.h"

namespace {

std::vector<std::string> Values() {
    vhost::Host& host = vhost::Host::Get();
    host.Reset();
    std::string error;
    vhost::Module* tmp = host.LoadModule(TAVRIN_TMP_PATH, &error);
    vhost::Module* dov = tmp ? host.LoadModule(TAVRIN_DOV_PATH, &error) : nullptr;
    if (!dov) {
        std::cerr << "tavrin_values: " << error << "\n";
        std::exit(2);
    }
    host.BindClass("tavrin_stack", tmp);
    host.BindClass("tavrin_dov", dov);
    host.AddPlainClass("tavrin");
    host.AddPlainClass("tavrin_qel");

    // No rotation: the host's own trigonometry is not under test here.
    const StatusRecord status = vhost::MakeStatus({6.3781e6, -1234.5678, 0.1}, {7800.25, -3.5, 0});
    VesselHandle stack = host.CreateVessel("stack", "tavrin_stack", &status);
    const char* const byModel[] = {"m0", "m1", "m2"};  // named by flight model
    for (int model = 0; model < 3; ++model) {
        host.settings.flightModel = model;
        host.CreateVessel(byModel[model], "tavrin_dov", &status);
    }

    std::vector<std::string> lines;
    for (const vhost::Entry& e : host.journal.Entries()) {
        // Left out: the path of each library, and the modules' look-ups of
        // their own exports, which only the stand-in loader journals.
        if (e.op == "LoadLibrary" || e.op == "GetProcAddress") continue;
        lines.push_back(vhost::Journal::ToJson(e));
    }

    const vhost::Vessel* s = host.FindAny(stack);
    const vhost::Vessel* m = host.FindByName("m1");
    if (!s || !s->caps.liftCoeff || !m || !m->caps.liftCoeff) {
        std::cerr << "tavrin_values: a vessel registered no lift function\n";
        std::exit(2);
    }
    std::vector<double> angles;
    for (int degrees = -190; degrees <= 190; ++degrees) angles.push_back(degrees * DegToRad);
    for (double r : kLiftProfile.radians) {
        angles.push_back(std::nextafter(r, -INFINITY));
        angles.push_back(r);
        angles.push_back(std::nextafter(r, INFINITY));
    }
    const double inf = std::numeric_limits<double>::infinity();
    for (double a : {-0.0, 3.141592653589793, -3.141592653589793, 10.0, -10.0, inf, -inf,
                     std::numeric_limits<double>::quiet_NaN()}) {
        angles.push_back(a);
    }
    for (const vhost::Vessel* v : {s, m}) {
        for (double a : angles) {
            const vhost::Entry e{vhost::EntryKind::Call, "LiftCoeff", v->name, {a},
                                 v->caps.liftCoeff(a),   {}};
            lines.push_back(vhost::Journal::ToJson(e));
        }
    }
    host.Reset();
    return lines;
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> lines = Values();
    if (argc < 2) {
        for (const std::string& line : lines) std::cout << line << "\n";
        return 0;
    }
    std::ifstream in(argv[1]);
    if (!in) {
        std::cerr << argv[1] << ": cannot read\n";
        return 2;
    }
    std::string line;
    std::size_t n = 0;
    for (; std::getline(in, line); ++n) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (n >= lines.size() || line != lines[n]) {
            std::cerr << argv[1] << ":" << n + 1 << ": recorded " << line << "\n"
                      << argv[1] << ":" << n + 1 << ": this build "
                      << (n < lines.size() ? lines[n] : "(nothing)") << "\n";
            return 1;
        }
    }
    if (n != lines.size()) {
        std::cerr << argv[1] << ":" << n + 1 << ": recorded (nothing)\n"
                  << argv[1] << ":" << n + 1 << ": this build " << lines[n] << "\n";
        return 1;
    }
    std::cout << n << " lines, the same bits as recorded in " << argv[1] << "\n";
    return 0;
}
