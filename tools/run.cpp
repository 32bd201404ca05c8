// The run subcommand: fly a scenario.
#include <cmath>
#include <iostream>
#include <map>
#include <optional>
#include <type_traits>

#include "commands.h"
#include "error.h"
#include "files.h"
#include "markup.h"
#include "module_code.h"
#include "numeric.h"
#include "tables.h"
#include "text.h"
#include "track.h"
#include "track_files.h"

namespace vtool {

namespace {

// Vessels that came to be since the last look, found by id: ids are handed
// out in order and never reused, so this costs only the new ones.
class NewVessels {
  public:
    // Taking once here and dropping the result moves next_ past the vessels already in the host,
    // so that the first later Take() returns newcomers alone. The host is held by reference and
    // must outlive this object.
    explicit NewVessels(const vhost::Host& host) : host_(host) { Take(); }
    std::vector<const vhost::Vessel*> Take() {
        std::vector<const vhost::Vessel*> fresh;
        // The walk ends at the first id for which the host has no vessel, and next_ stays on that
        // id. With vessels 1 to 3 known, next_ is 4; once 4 and 5 exist, the next call returns
        // those two and leaves next_ at 6.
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

// One flight of a scenario, phase by phase: the vessels of the scenario
// created as a scenario loads, then step after step with the creations and
// key events due, then the account closed.
class ScenarioRun {
  public:
    // SettingsOf() runs while session_ is being built. It may read sc_ and options_, which are
    // declared earlier, but the callbacks it sets use result_, tracker_ and deletions_, which do
    // not exist at that point; they can work once the members are built.
    ScenarioRun(const Scenario& sc, const CommonOptions& common, const RunOptions& options)
        : sc_(sc),
          options_(options),
          session_(common, SettingsOf(common)),
          host_(session_.host),
          news_(host_),
          files_(options.flight),
          tracker_(host_, {.lines = files_.Drawn(),
                           .relativeTo = options.flight.plotRelative,
                           .title = "The vessels of " + sc.file,
                           .row = files_.Rows()}) {
        session_.Guard([&] {
            // The classes are bound first, then each class the scenario names is looked up, those
            // of its [[create]] events too. A misspelt class due at step 5000 thus fails here, not
            // after 4999 steps have been flown.
            session_.BindClasses();
            for (const ScenarioVessel& v : sc.vessels) CheckClass(v);
            for (const CreateEvent& c : sc.creates) CheckClass(c.vessel);
            // The maps hold pointers into the scenario's own vectors, so the scenario must stay
            // alive and its events unmoved during the run. Events of the same step keep their
            // order in the vector; keys from --key were appended there after those of the file.
            for (const KeyEvent& k : sc.keys) keys_[k.step].push_back(&k);
            for (const CreateEvent& c : sc.creates) creates_[c.step].push_back(&c);
        });
    }

    // Good for one call: the result is moved out of its member at the end, and the flight's state
    // is not reset.
    RunResult Run(bool tables) {
        return session_.Guard([&] { return RunInSession(tables); });
    }

  private:
    RunResult RunInSession(bool tables) {
        // A module that lets an exception out ends the flight there; the run
        // then ends as any other, its trace whole.
        try {
            Fly();
        } catch (const vhost::ModuleFault& fault) {
            // step_ is still 0 while Load() runs, which is how a fault in loading is told from one
            // in a step. Setting the refusal also makes the command end with status 1.
            result_.refusal = (step_ > 0 ? At() : std::string("loading: ")) + fault.what();
            result_.account.push_back(result_.refusal + "; the run ends here");
        }
        // The count is complete only now that the flight is over. The flight itself was not
        // stopped by these, so they are reported apart from a refusal, and both can appear for one
        // run.
        if (liftNotFinite_ > 0) {
            result_.lift = sc_.file + ": " + std::to_string(liftNotFinite_) +
                           " lift coefficient(s) not finite, the first " + firstLift_ +
                           "; the flight counted each as 0";
            result_.account.push_back(std::to_string(liftNotFinite_) +
                                      " lift coefficient(s) not finite in all");
        }
        // A loop that runs to its end leaves step_ one past the last step, so the scenario's count
        // is used there: 100 steps flown leave step_ at 101 and 100 is reported. A run refused in
        // step 7 breaks out with step_ at 7, and one refused while loading reports 0.
        const int ran = result_.refusal.empty() ? sc_.steps : step_;
        result_.account.push_back("ran " + std::to_string(ran) + " step(s) of " +
                                  vhost::Shortest(sc_.stepSize) + " s; " +
                                  std::to_string(host_.VesselCount()) + " vessel(s) in the world");
        if (tables) result_.tables = VesselTables(host_);
        // The files are written after a refused flight too, with the samples taken up to then. The
        // account names them after this call, so a write that throws is not reported as done.
        files_.Write(tracker_.Finish());
        const FlightOptions& flight = options_.flight;
        if (!flight.track.empty()) result_.account.push_back("track written to " + flight.track);
        if (!flight.plot.empty()) result_.account.push_back("plot written to " + flight.plot);
        if (!flight.page.empty()) {
            result_.account.push_back("report written to " + flight.page);
        }
        result_.finish = session_.Finish();
        result_.failure = session_.Failure();
        // result_ is a member, so a plain return would copy its account and tables; the move
        // leaves it emptied.
        return std::move(result_);
    }

    // Within a step the order is creations, a forced sample of the newcomers, keys, the host's
    // step, then the clock, the sample and the account. Creations and keys therefore see the time
    // at which the step begins, and the regular sample the time at which it ends.
    void Fly() {
        Load();
        double simt = 0, mjd = sc_.mjd;
        // The interval is a divisor below, so a value under 1 is raised to 1.
        const int every = std::max(1, options_.flight.trackEvery);
        if (tracker_.active()) tracker_.Sample(simt);
        for (step_ = 1; step_ <= sc_.steps; ++step_) {
            // Creations come before the step's keys, so that a key may go to
            // a vessel created for that step.
            const auto& creates = Due(creates_, step_);
            for (const CreateEvent* c : creates) Create(*c, simt);
            // Vessels created for this step are tracked from where they begin.
            if (tracker_.active() && !creates.empty()) tracker_.Sample(simt, true);
            for (const KeyEvent* k : Due(keys_, step_)) Deliver(*k);
            host_.Step(simt, sc_.stepSize, mjd);
            // A flight refused ends the run after its step.
            if (!result_.refusal.empty()) break;
            // The time is a product, not a running sum, so rounding does not build up: ten steps
            // of 0.1 s give 1, where adding 0.1 ten times gives slightly less. The date is summed,
            // in days of 86400 s. A refused step has left the loop by now, so it moves neither
            // clock and adds no regular sample.
            simt = step_ * sc_.stepSize;
            mjd += sc_.stepSize / 86400;
            // The last step is sampled even when it is no multiple of the interval: with 25 steps
            // and an interval of 10, samples fall after steps 10, 20 and 25, besides the one at
            // time 0.
            if (tracker_.active() && (step_ % every == 0 || step_ == sc_.steps)) {
                tracker_.Sample(simt);
            }
            // These are vessels made during key delivery or the host's step. Create() has already
            // taken the ones that came with its own event, so they are not listed twice.
            const std::string made = Names(news_.Take());
            if (!made.empty()) result_.account.push_back(At() + "created " + made);
            Deletions(At());
        }
    }

    // A vessel deleted, and by whom.
    struct Deletion {
        // Ids and names are copied, not pointed to, because the account is written some time after
        // the deletion was asked for and the vessel may be gone by then.
        std::uint64_t id;
        std::string name;
        std::uint64_t by;  // 0: asked for outside any vessel's callback
        std::string byName;
    };

    // Accounts for the deletions asked for since the last look, each line
    // led by `prefix`, but a vessel's deletion of itself where the account
    // has just said so (`said`: its split, or that it deleted itself).
    void Deletions(const std::string& prefix, std::uint64_t said = 0) {
        for (const Deletion& d : deletions_) {
            // With `said` at 5, the entry of vessel 5 deleting itself is skipped, while vessel 5
            // deleted by vessel 3, or vessel 6 deleted by vessel 5, still gets its line. The
            // default 0 matches no vessel, since ids start at 1.
            if (d.id == said && d.by == said) continue;
            result_.account.push_back(prefix + d.name +
                                      (d.by == d.id ? " deleted itself"
                                       : d.by       ? " deleted by " + d.byName
                                                    : " deleted outside any vessel's callback"));
        }
        // Emptied so that the next look reports later requests alone.
        deletions_.clear();
    }

    // Holds entries just for steps that have events, in step order.
    template <class Event>
    using ByStep = std::map<int, std::vector<const Event*>>;

    // The events due at a step. Looked up, not indexed: a long run must not
    // grow an entry per step.
    template <class Event>
    static const std::vector<const Event*>& Due(const ByStep<Event>& events, int step) {
        // One shared empty list, static so that the reference returned for a step without events
        // stays valid after the call.
        static const std::vector<const Event*> none;
        const auto it = events.find(step);
        return it == events.end() ? none : it->second;
    }

    // The command line's settings with the scenario's body and its
    // tolerances (where the command line sets none); touchdowns and flights
    // refused are told to this run.
    vhost::Settings SettingsOf(const CommonOptions& common) {
        vhost::Settings s = common.host;
        s.body = sc_.body;
        vhost::flight::Integration& integration = s.integration;
        // The command line wins over the scenario, and the scenario over the value already in the
        // settings. With 1e-8 in the scenario and 1e-6 given as an option, 1e-6 is flown; with
        // neither, integration.absolute keeps its value.
        integration.absolute = options_.flight.absoluteTolerance.value_or(
            sc_.absoluteTolerance.value_or(integration.absolute));
        integration.relative = options_.flight.relativeTolerance.value_or(
            sc_.relativeTolerance.value_or(integration.relative));
        // This callback and those below capture `this`, so the ScenarioRun must stay at its
        // address for as long as the host may call them. They record and return; the loop in Fly()
        // acts on a refusal after the step.
        s.onTouchdown = [this](const vhost::Vessel& v, const vhost::flight::Touchdown& d,
                               double simt) { Touchdown(v, d, simt); };
        s.onFault = [this](const vhost::Vessel& v, const vhost::flight::Fault& f, double simt) {
            Refused(v, f, simt);
        };
        s.onDelete = [this](const vhost::Vessel& v, const vhost::Vessel* by) {
            // A null `by` means that the request came from outside any vessel's callback. It is
            // stored as id 0 with an empty name, which Deletions() words differently.
            deletions_.push_back({v.id, v.name, by ? by->id : 0, by ? by->name : std::string()});
        };
        s.onLiftNotFinite = [this](const vhost::Vessel& v, double aoa, double cl) {
            LiftNotFinite(v, aoa, cl);
        };
        return s;
    }

    std::string At() const { return "step " + std::to_string(step_) + ": "; }

    // Joins the names with commas and leaves out `except`, the vessel whose own creation the
    // caller reports already. An empty result is what callers test for "nothing was created".
    static std::string Names(const std::vector<const vhost::Vessel*>& vessels,
                             VesselHandle except = nullptr) {
        std::string names;
        for (const vhost::Vessel* n : vessels) {
            if (n->handle != except) names += (names.empty() ? "" : ", ") + n->name;
        }
        return names;
    }

    void CheckClass(const ScenarioVessel& v) const {
        if (!host_.FindClass(v.className)) {
            throw InputError(v.where + ": unknown class \"" + v.className + "\" (no " +
                             v.className + ".cfg in " + session_.ConfigDir().string() + ")");
        }
    }

    // Returns a handle that is not null, or throws with the place in the scenario and the host's
    // reason if it gave one. The vessel behind the handle may nevertheless be gone already, so
    // callers look with Gone() before they word their account.
    VesselHandle CreateOrThrow(const ScenarioVessel& v, const StatusRecord& status,
                               bool postCreation) {
        std::string why;
        const VesselHandle h = host_.CreateVessel(v.name, v.className, &status, postCreation, &why);
        if (!h) {
            throw InputError(v.where + ": vessel \"" + v.name + "\": the host could not create it" +
                             (why.empty() ? "" : ": " + why));
        }
        // The attitude the scenario asks for; a vessel deleted during its
        // creation has none to keep.
        if (vhost::Vessel* made = host_.Find(h)) made->flight.attitude = v.attitude;
        return h;
    }

    // A vessel marked for deletion can still be found until the deletion is carried out, so both
    // the missing and the marked count as gone.
    bool Gone(VesselHandle h) const {
        const vhost::Vessel* self = host_.Find(h);
        return !self || self->pendingDelete;
    }

    // As the simulator loads a scenario: every vessel is created first, and
    // then each is told that creation is over.
    void Load() {
        std::vector<VesselHandle> handles;
        for (const ScenarioVessel& v : sc_.vessels) {
            // The states are those at time 0, and the `false` holds back the word that creation is
            // over; that is given below, when the scenario's vessels all exist and can find one
            // another.
            handles.push_back(CreateOrThrow(v, StatusAt(v, sc_.body, 0), false));
        }
        if (options_.setClassCapsTwice) {
            for (const VesselHandle h : handles) host_.SetClassCaps(h);
        }
        // Drops the scenario's own vessels from the news, so that what each PostCreation() below
        // brings can be laid to that one vessel.
        news_.Take();
        for (std::size_t i = 0; i < handles.size(); ++i) {
            host_.PostCreation(handles[i]);
            const std::string made = Names(news_.Take());
            const bool gone = Gone(handles[i]);
            const std::string& name = sc_.vessels[i].name;
            // Having made others and being gone is what counts as a split. A vessel that makes two
            // others and stays is reported as having created them.
            if (!made.empty() && gone) {
                result_.account.push_back(name + " split into " + made);
            } else if (!made.empty()) {
                result_.account.push_back(name + " created " + made);
            } else if (gone) {
                result_.account.push_back(name + " deleted itself");
            }
            // The line above has already told of the vessel's end, so its id is passed to keep its
            // own deletion of itself from being told twice. If another vessel asked for the
            // deletion, that line still appears.
            Deletions("", gone ? host_.IdOfVessel(handles[i]) : 0);
        }
        host_.EndStep();  // deletions left for the end of the step
    }

    // A [[create]] event at simulation time simt: the vessel with its own
    // state or another's.
    void Create(const CreateEvent& c, double simt) {
        const ScenarioVessel& cv = c.vessel;
        // A second vessel of the name would leave keys, states and the track
        // unable to tell the two apart.
        if (host_.FindByName(cv.name)) {
            // ParseScenario() has already refused two equal names within the scenario, so the
            // clash found here is with a vessel that a module named during the flight.
            throw InputError(cv.where + ": a vessel named \"" + cv.name +
                             "\" is already in the world at step " + std::to_string(step_));
        }
        // Worked out for the present time, because a geodetic state depends on how far the body
        // has turned. When the event names another vessel, this status is replaced below by that
        // vessel's status at this moment.
        StatusRecord status = StatusAt(cv, sc_.body, simt);
        if (!c.stateOf.empty()) {
            const vhost::Vessel* from = host_.FindByName(c.stateOf);
            if (!from) {
                throw InputError(cv.where + ": no vessel named \"" + c.stateOf + "\" at step " +
                                 std::to_string(step_) + " to take the state of");
            }
            status = from->Status();
        }
        // Clears the news first, so that the second Take() holds just the vessels that came with
        // this creation; the new vessel itself is then left out by its handle.
        news_.Take();
        const VesselHandle h = CreateOrThrow(cv, status, true);
        const std::string made = Names(news_.Take(), h);
        const bool split = !made.empty() && Gone(h);
        result_.account.push_back(
            At() + "created " + cv.name +
            (made.empty() ? std::string()
                          : (split ? ", which split into " : ", which created ") + made));
        // A vessel that is gone without having made others has not been reported as ended yet, so
        // 0 is passed and its deletion gets a line of its own.
        Deletions(At(), split ? host_.IdOfVessel(h) : 0);
    }

    void Deliver(const KeyEvent& k) {
        vhost::Vessel* v = host_.FindByName(k.vessel);
        if (!v) {
            throw InputError(k.where + ": no vessel named \"" + k.vessel + "\" at step " +
                             std::to_string(step_));
        }
        // A table with one byte per key code, the high bit marking a key held down. It stays all
        // zero for a release and for codes of 256 and above, which have no place in it; the code
        // itself is still delivered.
        char kstate[256] = {};
        if (k.down && k.code < 256) kstate[k.code] = static_cast<char>(0x80);
        auto& account = result_.account;
        if (!v->module) {
            account.push_back(At() + v->name + " is a plain vessel: " + KeyText(k) +
                              " left to the host");
        } else if (host_.DeliverKey(*v, k.code, k.down, options_.nullKeyState ? nullptr : kstate)) {
            account.push_back(At() + v->name + " consumed " + KeyText(k));
        } else {
            account.push_back(At() + v->name + " left " + KeyText(k) + " to the host");
        }
    }

    // Called by the host from within its step. It does not stop anything itself: it sets the
    // refusal that Fly() tests once the step returns. f.time is counted from the start of the
    // step, hence the sum.
    void Refused(const vhost::Vessel& v, const vhost::flight::Fault& f, double simt) {
        if (!result_.refusal.empty()) return;  // the first one says it
        result_.refusal = sc_.file + ": step " + std::to_string(step_) + " (t " +
                          Human(simt + f.time) + " s): vessel \"" + v.name +
                          "\": flight refused: " + f.what;
        result_.account.push_back(At() + v.name + ": flight refused: " + f.what);
    }

    // A lift coefficient that is not finite: the flight goes on, counting it
    // as 0; the first is said with its vessel, angle and step, and the run
    // ends with an error that counts them all.
    void LiftNotFinite(const vhost::Vessel& v, double aoa, double cl) {
        // The increment comes before the return, so that later cases are still counted although
        // the first alone is described.
        if (liftNotFinite_++ > 0) return;
        const std::string what = "lift coefficient " + vhost::Shortest(cl) +
                                 " for the angle of attack " + vhost::Shortest(aoa) + " rad (" +
                                 Human(aoa / vhost::kRadiansPerDegree) + "°)";
        firstLift_ = "at step " + std::to_string(step_) + ": vessel \"" + v.name + "\": " + what;
        result_.account.push_back(At() + v.name + ": " + what + " is not finite; counted as 0");
    }

    // Told to the account in degrees and to the tracker in radians, as the flight model gives
    // them. d.time is an offset within the step.
    void Touchdown(const vhost::Vessel& v, const vhost::flight::Touchdown& d, double simt) {
        const double deg = 1 / vhost::kRadiansPerDegree;
        result_.account.push_back(At() + v.name + " touched down: t " +
                                  vhost::Shortest(simt + d.time) + " s, latitude " +
                                  Human(d.latitude * deg) + "°, longitude " +
                                  Human(d.longitude * deg) + "°, " + Human(d.speed) + " m/s");
        tracker_.Touchdown(v, simt + d.time, d.latitude, d.longitude);
    }

    const Scenario& sc_;
    const RunOptions& options_;
    // The order of the members matters: host_ refers into session_, news_ and tracker_ are built
    // on host_, and tracker_ asks files_ what to draw. Destruction runs the other way, so the
    // tracker goes before the files and the session.
    Session session_;
    vhost::Host& host_;
    NewVessels news_;
    TrackFiles files_;
    Tracker tracker_;
    ByStep<KeyEvent> keys_;
    ByStep<CreateEvent> creates_;
    std::vector<Deletion> deletions_;  // asked for since the account last said
    // 0 while loading, then the step being flown, from 1.
    int step_ = 0;
    long liftNotFinite_ = 0;  // lift coefficients not finite, in all
    std::string firstLift_;   // the first of them: where, and what
    RunResult result_;
};

}  // namespace

// Names the files the run reads and writes and checks them together, then flies. The ScenarioRun
// is a temporary that lives until Run() has returned, long enough for the callbacks that point to
// it.
RunResult RunScenario(const Scenario& sc, const CommonOptions& common, bool tables,
                      const RunOptions& options) {
    // Every file of the run, before any is written.
    CommandFiles files;
    files.Input("SCENARIO", sc.file);
    NameClassFiles(common, files);
    files.Output("--trace", common.trace);
    files.Output("--track", options.flight.track);
    files.Output("--plot", options.flight.plot);
    files.Output("--report", options.flight.page);
    files.Check();
    return ScenarioRun(sc, common, options).Run(tables);
}

Command AddRunCommand(CLI::App& app, CommonOptions& common) {
    struct Options {
        std::string scenario;
        std::vector<std::string> keys;
        // -1 means not given, since 0 is a number of steps one may ask for.
        int steps = -1;
        std::optional<double> stepSize;
        RunOptions run;
    };
    // The options outlive this function: the parser writes into them later, and the returned
    // action, which shares ownership, reads them after that. `common` is held by reference and
    // must live as long.
    auto o = std::make_shared<Options>();
    CLI::App* sub = app.add_subcommand("run", "Fly a scenario and show what became of its vessels");
    ListCommonOptions(app, *sub,
                      {"--trace", "--flight-model", "--delete", "--modules", "--config"});
    sub->add_option("SCENARIO", o->scenario, "Scenario file (TOML)")->required();
    sub->add_option("--key", o->keys,
                    "A key event: VESSEL:STEP:CODE[:press|release] (press if not given); "
                    "may repeat")
        ->type_name("EVENT");
    sub->add_option("--steps", o->steps, "Number of steps, instead of the scenario's")
        ->type_name("N")
        ->check(CLI::Range(0, 1000000000));
    sub->add_option("--step-size", o->stepSize, "Seconds per step, instead of the scenario's")
        ->type_name("S");
    sub->add_option("--date2int", common.host.date2int,
                    "What the host answers to Date2Int (default: the date as yymmdd)")
        ->type_name("N");
    sub->add_flag("--null-key-state", o->run.nullKeyState,
                  "Deliver key events with a null keyboard state");
    sub->add_flag("--set-class-caps-twice", o->run.setClassCapsTwice,
                  "Call clbkSetClassCaps a second time on each module vessel of the scenario, "
                  "before clbkPostCreation");
    sub->add_option("--substeps", common.host.integration.minSteps,
                    "Integration steps at least within each host step (default 1); the "
                    "tolerances may ask for more")
        ->type_name("N")
        ->check(CLI::Range(1, 100000));
    sub->add_option("--absolute-tolerance", o->run.flight.absoluteTolerance,
                    "The integrator's absolute tolerance, in m, m/s, rad and rad/s (default: "
                    "the scenario's, else 1e-6)")
        ->type_name("X");
    sub->add_option("--relative-tolerance", o->run.flight.relativeTolerance,
                    "The integrator's relative tolerance (default: the scenario's, else 1e-10)")
        ->type_name("X");
    sub->add_option("--track", o->run.flight.track,
                    "Write a CSV row per vessel per step: t,vessel,x,y,z,vx,vy,vz,altitude,speed,"
                    "aoa,cl,q,latitude,longitude,downrange,sideslip")
        ->type_name("FILE.csv");
    sub->add_option("--track-every", o->run.flight.trackEvery,
                    "Track, plot and replay every N-th step only (and the first and the last)")
        ->type_name("N")
        ->check(CLI::Range(1, 1000000000));
    sub->add_option("--plot", o->run.flight.plot,
                    "Draw the flight as SVG: altitude against time and downrange, the offsets "
                    "of a split, speed and deceleration in air, the ground track")
        ->type_name("FILE.svg");
    sub->add_option("--plot-relative", o->run.flight.plotRelative,
                    "The vessel the plot's offsets are taken from (default: at the first split, "
                    "the vessel that begins where the vessel split from was)")
        ->type_name("NAME");
    sub->add_option("--report", o->run.flight.page,
                    "Write a replay page: the plot and the flight in 3D, one HTML file that "
                    "works opened from disk")
        ->type_name("FILE.html");
    sub->add_flag("--journal-lift", common.host.journalLift,
                  "Journal each call of a lift function by the flight model (with --trace)");
    return {sub, [o, &common] {
                Scenario sc = LoadScenario(o->scenario);
                if (o->steps >= 0) sc.steps = o->steps;
                if (o->stepSize) {
                    // Written as a negated comparison so that a NaN is refused too, which `<= 0`
                    // would let through.
                    if (!(*o->stepSize > 0) || !vhost::Finite(*o->stepSize)) {
                        throw UsageError("--step-size " + vhost::Shortest(*o->stepSize) +
                                         ": a step must be a positive number of seconds");
                    }
                    sc.stepSize = *o->stepSize;
                    // Errors about the run's time now point at the option instead of a line of the
                    // file that no longer decides it.
                    sc.timeWhere = "--step-size";
                }
                for (const std::string& k : o->keys) sc.keys.push_back(ParseKeyOption(k));
                // Checked after the command line has had its say, because it can break a scenario
                // that was sound when read: with --steps 50, a key event at step 80 lies beyond
                // the end.
                CheckRun(sc);
                const FlightOptions& f = o->run.flight;
                if (f.absoluteTolerance) {
                    CheckTolerance(*f.absoluteTolerance, false, "--absolute-tolerance");
                }
                if (f.relativeTolerance) {
                    CheckTolerance(*f.relativeTolerance, true, "--relative-tolerance");
                }
                for (const std::string& w : sc.warnings) {
                    std::cerr << "vessel-host: warning: " << w << "\n";
                }
                const RunResult r = RunScenario(sc, common, true, o->run);
                std::cout << "Scenario " << DisplayText(sc.file) << "\n\n";
                // A big scenario keeps its first lines and its closing one.
                const std::size_t n = r.account.size(), keep = 40;
                for (std::size_t i = 0; i < n; ++i) {
                    // With 100 lines, the first 39 are printed, then "... and 60 more"; i jumps to
                    // 98, the loop raises it to 99 and the last line follows. With 41 lines all
                    // are printed, since a notice in place of one line would save nothing.
                    if (n > keep + 1 && i == keep - 1) {
                        std::cout << "  ... and " << n - keep << " more\n";
                        i = n - 2;
                        continue;
                    }
                    std::cout << "  " << DisplayText(r.account[i]) << "\n";
                }
                std::cout << "\n" << r.tables << "\n";
                for (const std::string& line : r.finish) std::cout << DisplayText(line) << "\n";
                int status = 0;
                // Up to three errors are printed, one for each kind that occurred, and one is
                // enough to make the exit status 1.
                for (const std::string* fault : {&r.refusal, &r.lift, &r.failure}) {
                    if (fault->empty()) continue;
                    std::cerr << "vessel-host: error: " << DisplayText(*fault) << "\n";
                    status = 1;
                }
                return status;
            }};
}

}  // namespace vtool
