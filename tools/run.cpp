// The run subcommand: fly a scenario.
#include <cmath>
#include <iostream>
#include <map>
#include <type_traits>

#include "commands.h"
#include "error.h"
#include "numeric.h"
#include "report.h"
#include "track.h"

namespace vtool {

namespace {

// Vessels that came to be since the last look, found by id: ids are handed
// out in order and never reused, so this costs only the new ones.
class NewVessels {
  public:
    explicit NewVessels(const vhost::Host& host) : host_(host) { Take(); }
    std::vector<const vhost::Vessel*> Take() {
        std::vector<const vhost::Vessel*> fresh;
        while (const vhost::Vessel* v = host_.FindAny(vhost::HandleOfVessel(next_))) {
            fresh.push_back(v);
            ++next_;
        }
        return fresh;
    }

  private:
    const vhost::Host& host_;
    std::uint64_t next_ = 1;
};

std::string KeyText(const KeyEvent& k) {
    return "key " + std::to_string(k.code) + (k.down ? " (press)" : " (release)");
}

// Scenario angles are degrees; the host keeps radians, converted with its own
// full-precision factor.
VECTOR3 Radians(const VECTOR3& degrees) {
    const double k = vhost::kRadiansPerDegree;
    return {degrees.x * k, degrees.y * k, degrees.z * k};
}

StatusRecord StatusOf(const ScenarioVessel& v) {
    StatusRecord r = vhost::MakeStatus(v.position, v.velocity, Radians(v.orientation), v.landed);
    vhost::HostStatus h = vhost::ToHost(r);
    h.angularVelocity = Radians(v.angularVelocity);
    return vhost::ToRecord(h);
}

}  // namespace

RunResult RunScenario(const Scenario& sc, const CommonOptions& common, bool tables,
                      const RunOptions& options) {
    RunResult result;
    auto& account = result.account;
    Session session(common);
    vhost::Host& host = session.host;
    if (options.date2int) host.settings.date2int = *options.date2int;
    const FlightOptions& flight = options.flight;
    host.settings.body = sc.body;
    host.settings.substeps = flight.substeps;
    host.settings.journalLift = flight.journalLift;
    session.BindClasses();

    auto checkClass = [&](const ScenarioVessel& v) {
        if (!host.FindClass(v.className)) {
            throw InputError(v.where + ": unknown class \"" + v.className + "\" (no " +
                             v.className + ".cfg in " + session.ConfigDir().string() + ")");
        }
    };
    for (const ScenarioVessel& v : sc.vessels) checkClass(v);
    for (const CreateEvent& c : sc.creates) checkClass(c.vessel);
    Tracker tracker(host, flight.track, flight.plot, "Altitude of the vessels of " + sc.file);
    int step = 0;
    host.settings.onTouchdown = [&](const vhost::Vessel& v, const vhost::flight::Touchdown& d,
                                    double simt) {
        const double deg = 180 / 3.14159265358979323846;
        account.push_back("step " + std::to_string(step) + ": " + v.name + " touched down: t " +
                          Human(simt + d.time) + " s, latitude " + Human(d.latitude * deg) +
                          "°, longitude " + Human(d.longitude * deg) + "°, " + Human(d.speed) +
                          " m/s");
        tracker.Mark(v.name, simt + d.time, 0);
    };

    // As the simulator loads a scenario: every vessel is created first, and
    // then each is told that creation is over.
    NewVessels news(host);
    std::vector<VesselHandle> handles;
    for (const ScenarioVessel& v : sc.vessels) {
        const StatusRecord status = StatusOf(v);
        std::string why;
        const VesselHandle h = host.CreateVessel(v.name, v.className, &status, false, &why);
        if (!h) {
            throw InputError(v.where + ": vessel \"" + v.name + "\": the host could not create it" +
                             (why.empty() ? "" : ": " + why));
        }
        handles.push_back(h);
    }
    if (options.setClassCapsTwice) {
        for (const VesselHandle h : handles) host.SetClassCaps(h);
    }
    news.Take();
    for (std::size_t i = 0; i < handles.size(); ++i) {
        host.PostCreation(handles[i]);
        std::string made;
        for (const vhost::Vessel* n : news.Take()) made += (made.empty() ? "" : ", ") + n->name;
        const vhost::Vessel* self = host.Find(handles[i]);
        const bool gone = !self || self->pendingDelete;
        const std::string& name = sc.vessels[i].name;
        if (!made.empty() && gone) {
            account.push_back(name + " split into " + made);
        } else if (!made.empty()) {
            account.push_back(name + " created " + made);
        } else if (gone) {
            account.push_back(name + " deleted itself");
        }
    }
    host.EndStep();  // deletions left for the end of the step

    std::map<int, std::vector<const KeyEvent*>> keys;
    for (const KeyEvent& k : sc.keys) keys[k.step].push_back(&k);
    std::map<int, std::vector<const CreateEvent*>> creates;
    for (const CreateEvent& c : sc.creates) creates[c.step].push_back(&c);
    // Looked up, not indexed: a long run must not grow an entry per step.
    auto due = [](const auto& events, int step) -> const auto& {
        static const std::remove_cvref_t<decltype(events.begin()->second)> none;
        const auto it = events.find(step);
        return it == events.end() ? none : it->second;
    };
    double simt = 0, mjd = sc.mjd;
    const int every = std::max(1, flight.trackEvery);
    if (tracker.active()) tracker.Sample(simt);
    for (step = 1; step <= sc.steps; ++step) {
        const std::string at = "step " + std::to_string(step) + ": ";
        // Creations come before the step's keys, so that a key may go to a
        // vessel created for that step.
        for (const CreateEvent* c : due(creates, step)) {
            const ScenarioVessel& cv = c->vessel;
            StatusRecord status = StatusOf(cv);
            if (!c->stateOf.empty()) {
                const vhost::Vessel* from = host.FindByName(c->stateOf);
                if (!from) {
                    throw InputError(cv.where + ": no vessel named \"" + c->stateOf +
                                     "\" at step " + std::to_string(step) +
                                     " to take the state of");
                }
                status = from->status;
            }
            news.Take();
            std::string why;
            const VesselHandle h = host.CreateVessel(cv.name, cv.className, &status, true, &why);
            if (!h) {
                throw InputError(cv.where + ": vessel \"" + cv.name +
                                 "\": the host could not create it" +
                                 (why.empty() ? "" : ": " + why));
            }
            std::string made;
            for (const vhost::Vessel* n : news.Take()) {
                if (n->handle != h) made += (made.empty() ? "" : ", ") + n->name;
            }
            const vhost::Vessel* self = host.Find(h);
            const bool gone = !self || self->pendingDelete;
            account.push_back(at + "created " + cv.name +
                              (made.empty()
                                   ? std::string()
                                   : (gone ? ", which split into " : ", which created ") + made));
        }
        // Vessels created for this step are tracked from where they begin.
        if (tracker.active() && !due(creates, step).empty()) tracker.Sample(simt, true);
        for (const KeyEvent* k : due(keys, step)) {
            vhost::Vessel* v = host.FindByName(k->vessel);
            if (!v) {
                throw InputError(k->where + ": no vessel named \"" + k->vessel + "\" at step " +
                                 std::to_string(step));
            }
            char kstate[256] = {};
            if (k->down && k->code < 256) kstate[k->code] = static_cast<char>(0x80);
            if (!v->module) {
                account.push_back(at + v->name + " is a plain vessel: " + KeyText(*k) +
                                  " left to the host");
            } else if (host.DeliverKey(*v, k->code, k->down,
                                       options.nullKeyState ? nullptr : kstate)) {
                account.push_back(at + v->name + " consumed " + KeyText(*k));
            } else {
                account.push_back(at + v->name + " left " + KeyText(*k) + " to the host");
            }
        }
        host.Step(simt, sc.stepSize, mjd);
        simt = step * sc.stepSize;
        mjd += sc.stepSize / 86400;
        if (tracker.active() && (step % every == 0 || step == sc.steps)) tracker.Sample(simt);
        std::string made;
        for (const vhost::Vessel* n : news.Take()) made += (made.empty() ? "" : ", ") + n->name;
        if (!made.empty()) account.push_back(at + "created " + made);
    }
    account.push_back("ran " + std::to_string(sc.steps) + " step(s) of " + Human(sc.stepSize) +
                      " s; " + std::to_string(host.VesselCount()) + " vessel(s) in the world");
    if (tables) result.tables = VesselTables(host);
    host.settings.onTouchdown = nullptr;
    tracker.Finish();
    if (!flight.track.empty()) account.push_back("track written to " + flight.track);
    if (!flight.plot.empty()) account.push_back("plot written to " + flight.plot);
    result.finish = session.Finish();
    result.failure = session.Failure();
    return result;
}

Command AddRunCommand(CLI::App& app, CommonOptions& common) {
    struct Options {
        std::string scenario;
        std::vector<std::string> keys;
        int steps = -1;
        RunOptions run;
    };
    auto o = std::make_shared<Options>();
    CLI::App* sub = app.add_subcommand("run", "Fly a scenario and show what became of its vessels");
    sub->add_option("SCENARIO", o->scenario, "Scenario file (TOML)")->required();
    sub->add_option("--key", o->keys,
                    "A key event: VESSEL:STEP:CODE[:press|release] (press if not given); "
                    "may repeat")
        ->type_name("EVENT");
    sub->add_option("--steps", o->steps, "Number of steps, instead of the scenario's")
        ->type_name("N")
        ->check(CLI::Range(0, 1000000000));
    sub->add_option("--date2int", o->run.date2int,
                    "What the host answers to Date2Int (default: the date as yymmdd)")
        ->type_name("N");
    sub->add_flag("--null-key-state", o->run.nullKeyState,
                  "Deliver key events with a null keyboard state");
    sub->add_flag("--set-class-caps-twice", o->run.setClassCapsTwice,
                  "Call clbkSetClassCaps a second time on each module vessel of the scenario, "
                  "before clbkPostCreation");
    sub->add_option("--substeps", o->run.flight.substeps,
                    "Integration steps within each host step (default 1)")
        ->type_name("N")
        ->check(CLI::Range(1, 100000));
    sub->add_option("--track", o->run.flight.track,
                    "Write a CSV row per vessel per step: t,vessel,x,y,z,vx,vy,vz,altitude,speed,"
                    "aoa,cl,q")
        ->type_name("FILE.csv");
    sub->add_option("--track-every", o->run.flight.trackEvery,
                    "Track and plot every N-th step only (and the first and the last)")
        ->type_name("N")
        ->check(CLI::Range(1, 1000000000));
    sub->add_option("--plot", o->run.flight.plot,
                    "Draw altitude against time and against downrange as SVG")
        ->type_name("FILE.svg");
    sub->add_flag("--journal-lift", o->run.flight.journalLift,
                  "Journal each call of a lift function by the flight model (with --trace)");
    return {sub, [o, &common] {
                Scenario sc = LoadScenario(o->scenario);
                if (o->steps >= 0) sc.steps = o->steps;
                for (const std::string& k : o->keys) sc.keys.push_back(ParseKeyOption(k));
                CheckRun(sc);
                const RunResult r = RunScenario(sc, common, true, o->run);
                std::cout << "Scenario " << sc.file << "\n\n";
                // A big scenario keeps its first lines and its closing one.
                const std::size_t n = r.account.size(), keep = 40;
                for (std::size_t i = 0; i < n; ++i) {
                    if (n > keep + 1 && i == keep - 1) {
                        std::cout << "  ... and " << n - keep << " more\n";
                        i = n - 2;
                        continue;
                    }
                    std::cout << "  " << r.account[i] << "\n";
                }
                std::cout << "\n" << r.tables << "\n";
                for (const std::string& line : r.finish) std::cout << line << "\n";
                if (!r.failure.empty()) {
                    std::cerr << "vessel-host: error: " << r.failure << "\n";
                    return 1;
                }
                return 0;
            }};
}

}  // namespace vtool
