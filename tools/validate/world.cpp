// The runs of host actions: one host with one module loaded, the world,
// driven through the host's own operations and its callback table by a list
// of actions (actions.h), given (the systematic pass, a run replayed) or
// drawn one by one from a seed; the journal of each run checked against the
// journal rules as it goes.
#include <algorithm>
#include <array>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdio>
#include <numeric>
#include <random>
#include <set>
#include <string_view>
#include <tuple>
#include <unordered_map>

#include "alloc.h"
#include "boundary.h"
#include "callbacks.h"
#include "evidence.h"
#include "exits.h"
#include "host.h"
#include "journal_check.h"
#include "parts.h"
#include "reproduce.h"
#include "rules.h"
#include "status.h"

namespace vtool::validate {

using vhost::Entry;
using vhost::EntryKind;
using vhost::Host;
using vhost::Module;
using vhost::Slot;
using vhost::Value;
using vhost::Vessel;

std::string ClassOf(const Module& module, const Options& options) {
    return options.moduleClass.empty() ? module.name : options.moduleClass;
}

namespace {

using K = Action::Kind;

// A double as a person reads it back: the shortest text that is the same.
std::string Number(double d) {
    char text[32];
    std::snprintf(text, sizeof text, "%.17g", d);
    for (int digits = 1; digits < 17; ++digits) {
        char shorter[32];
        std::snprintf(shorter, sizeof shorter, "%.*g", digits, d);
        if (std::strtod(shorter, nullptr) == d) return shorter;
    }
    return text;
}

// What the systematic pass did, for its figures.
struct Covered {
    std::set<std::uint32_t> keys;  // key codes delivered
    long keyEvents = 0;
    std::set<int> slots;  // callbacks driven with boundary values
    long calls = 0;
    long steps = 0;
    std::unordered_map<std::string, long> lived;  // steps each vessel lived through, by name
    long deletions = 0;
    long angles = 0;
};

// One host with one module loaded, driven by actions.
class World {
  public:
    World(const std::string& path, std::uint64_t seed, const Options& options, Evidence& evidence,
          Report& report, bool flying = false)
        : path_(path),
          options_(options),
          evidence_(evidence),
          report_(report),
          flying_(flying),
          rng_(seed),
          check_(acting_) {}

    // Loads the module and binds its class (named as the module) and the
    // plain classes.
    bool Load() {
        host.Reset();
        // Checked as it goes, not kept.
        host.journal.Keep(false);
        host.journal.ObserveWith([this](const Entry& e) { check_.Add(e); });
        std::string error;
        module_ = host.LoadModule(path_, &error);
        evidence_.load = {module_ != nullptr, error};
        if (!module_) return false;
        const char* why = "";
        if (!alloc::Watch(module_->library, &why)) {
            evidence_.unwatched = std::string("cannot watch the allocations: ") + why;
        }
        WatchExits(*module_);
        // Steps are the host's, without the flight, unless it flies as a run
        // of a scenario: the random states and class capabilities are for
        // the module's sake, not the flight model's.
        host.settings.fly = flying_;
        cls_ = ClassOf(*module_, options_);
        for (const std::string& c : options_.plainClasses) host.AddPlainClass(c);
        host.AddPlainClass("other");
        host.BindClass(cls_, module_);
        return true;
    }

    // The actions that begin a run drawn from the seed: the host's answers,
    // its deletion mode and its failing creations, drawn.
    std::vector<Action> Begin() {
        return {Drawn(K::Answers), Deletion(Chance(0.5)), Drawn(K::Failing)};
    }

    // The next action, or actions, drawn at random: what they act on drawn
    // among the vessels there now, their values drawn from a seed of their
    // own, so that each does the same wherever it is run.
    std::vector<Action> Next() {
        const int r = Pick(100);
        if (r < 10) return {Creation()};
        if (r < 55) {
            Vessel* v = AnyModuleVessel();
            if (!v) return {Creation()};
            Action a = Drawn(K::Drive);
            a.vessel = v->name;
            a.slot = Pick(vhost::kCallbackSlots);
            return {a};
        }
        if (r < 63) return {Plain(K::Step)};
        if (r < 72) {
            Vessel* v = AnyModuleVessel();
            if (!v) return {};
            Action a = Drawn(K::Key);
            a.vessel = v->name;
            a.value = AnyKey();
            a.down = Chance(0.5);
            a.state = Chance(0.3) ? KeyState::None : KeyState::Drawn;
            return {a};
        }
        if (r < 82) {
            std::vector<Vessel*> with;
            for (Vessel* v : host.Vessels()) {
                if (v->module == module_ && v->caps.liftCoeff) with.push_back(v);
            }
            if (with.empty()) return {};
            Action a = Plain(K::Lift);
            a.vessel = with[static_cast<std::size_t>(Pick(static_cast<int>(with.size())))]->name;
            a.angle = AnyAngle();
            return {a};
        }
        if (r < 91) {
            Vessel* v = AnyVessel();
            if (!v) return {};
            Action a = Plain(K::Delete);
            a.vessel = v->name;
            return {a};
        }
        if (r < 94) return {Plain(K::Version)};
        if (r < 97) return Begin();
        return {Drawn(K::Named)};
    }

    // Does one action, the run's `index`-th; one whose vessel is not there
    // does nothing.
    void Do(long index, const Action& a) {
        acting_ = index;
        alloc::Mark(index);
        if (a.seed != 0) rng_.seed(a.seed);
        Vessel* v = a.vessel.empty() ? nullptr : host.FindByName(a.vessel);
        Vessel* mine = v && v->module == module_ && host.Callbacks(*v) ? v : nullptr;
        switch (a.kind) {
            case K::Create: {
                const StatusRecord status =
                    a.seed != 0 && !flying_
                        ? AnyStatus()
                        : vhost::MakeStatus({kOrbitRadius, 0, 0}, {0, kOrbitSpeed, 0});
                host.CreateVessel(a.vessel, cls_, &status, a.down);
                break;
            }
            case K::PostCreation:
                if (mine) host.PostCreation(mine->handle);
                break;
            case K::Drive:
                if (!mine) break;
                if (a.boundary >= 0) {
                    covered_.slots.insert(a.slot);
                    ++covered_.calls;
                }
                Drive(*mine, a.slot, a.boundary);
                break;
            case K::Step:
                Step();
                break;
            case K::EndStep:
                host.EndStep();
                break;
            case K::Key:
                if (!mine) break;
                if (!drawn_) {
                    covered_.keys.insert(static_cast<std::uint32_t>(a.value));
                    ++covered_.keyEvents;
                }
                host.DeliverKey(*mine, static_cast<std::uint32_t>(a.value), a.down, KeysOf(a));
                break;
            case K::Lift:
                if (mine && mine->caps.liftCoeff) {
                    ++covered_.angles;
                    Lift(*mine, a.angle);
                }
                break;
            case K::Delete:
                if (!v) break;
                ++covered_.deletions;
                host.DeleteVessel(v->handle);
                break;
            case K::Deletion:
                host.settings.deletion =
                    a.value ? vhost::DeleteMode::EndOfStep : vhost::DeleteMode::DuringCall;
                break;
            case K::Model:
                host.settings.flightModel = static_cast<int>(a.value);
                break;
            case K::Version:
                host.AskVersion(*module_);
                break;
            case K::Answers:
                Answers();
                break;
            case K::Failing:
                Failing(a.seed);
                break;
            case K::Named:
                Named();
                break;
        }
    }

    // What the action did, in words, with the values it hands over.
    std::string Said(const Action& a) {
        if (a.kind == K::Drive && a.slot >= 0) {
            if (a.seed != 0) rng_.seed(a.seed);
            Vessel* v = a.vessel.empty() ? nullptr : host.FindByName(a.vessel);
            const std::string args = v ? Arguments(*v, a.slot, a.boundary) : "(not there)";
            return std::string(vhost::kCallbackNames[static_cast<std::size_t>(a.slot)]) + args +
                   " on " + a.vessel;
        }
        if (a.kind == K::Answers || a.kind == K::Failing || a.kind == K::Named) {
            return Describe(a) + " (seed " + std::to_string(a.seed) + ")";
        }
        return Describe(a);
    }

    // Destroys what is left, in random order, and sees what the module left
    // behind; then unloads it. The rest is left to the end of the process,
    // which follows.
    void Finish() {
        host.EndStep();
        host.settings.deletion = vhost::DeleteMode::DuringCall;
        std::vector<VesselHandle> left;
        for (Vessel* v : host.Vessels()) left.push_back(v->handle);
        std::shuffle(left.begin(), left.end(), rng_);
        for (VesselHandle h : left) {
            if (host.Find(h)) host.DeleteVessel(h);
        }

        host.journal.CloseAll();
        check_.End(evidence_, report_, drawn_);
        const alloc::Stats a = alloc::Get();
        // What is left was made first in this action.
        const long leak = alloc::EarliestLive();
        if (leak >= 0) {
            for (CheckId id : {CheckId::Memory, CheckId::Objects}) {
                report_.Fact(std::string("at.") + Info(id).key, std::to_string(leak));
            }
        }
        evidence_.left.emplace();
        evidence_.left->objects = module_->objects;
        evidence_.left->allocations = a;
        const Kept kept = KeptObjects();
        evidence_.left->kept = kept.count;
        evidence_.left->firstKept = kept.first;
        report_.Figure("allocations", a.made);
        report_.Figure("allocfailed", a.failed);

        alloc::Unwatch();
        evidence_.unloaded = host.UnloadModule(module_);
        module_ = nullptr;
    }

    // The figures of a run of the systematic pass: what it covered of what
    // it `covers`.
    void ReportCovered(const std::string& covers) {
        if (covers == "keys") {
            report_.Figure("syskeys", static_cast<long>(covered_.keys.size()));
            report_.Figure("syskeyevents", covered_.keyEvents);
        } else if (covers == "callbacks") {
            report_.Figure("sysslots", static_cast<long>(covered_.slots.size()));
            report_.Figure("syscalls", covered_.calls);
        } else if (covers == "steps") {
            long lived = 0;
            for (const auto& [name, steps] : covered_.lived) lived = std::max(lived, steps);
            report_.Figure("syssteps", covered_.steps);
            report_.Figure("syslived", lived);
        } else if (covers == "deletions") {
            report_.Figure("sysdeletions", covered_.deletions);
        } else if (covers == "lift") {
            report_.Figure("sysangles", covered_.angles);
        }
    }

    // Whether the run draws its actions from the seed (else they are given).
    void Drawing(bool drawn) { drawn_ = drawn; }
    long Acting() const { return acting_; }

    Module* module() const { return module_; }

    Host& host = Host::Get();

    VesselHandle Create() {
        std::string name = "v";
        name += std::to_string(nextName_++);
        const StatusRecord status = AnyStatus();
        return host.CreateVessel(name, cls_, &status);
    }

  private:
    Action Plain(K kind) {
        Action a;
        a.kind = kind;
        return a;
    }
    // An action whose values are drawn from a seed of its own, never 0.
    Action Drawn(K kind) {
        Action a = Plain(kind);
        a.seed = rng_() | 1;
        return a;
    }
    Action Creation() {
        Action a = Drawn(K::Create);
        // Appended: GCC 12 warns falsely of "text" + string here.
        a.vessel = "v";
        a.vessel += std::to_string(nextName_++);
        a.down = true;
        return a;
    }
    Action Deletion(bool atEndOfStep) {
        Action a = Plain(K::Deletion);
        a.value = atEndOfStep ? 1 : 0;
        return a;
    }

    int Pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng_); }
    bool Chance(double p) { return std::bernoulli_distribution(p)(rng_); }
    double Real(double lo, double hi) {
        return std::uniform_real_distribution<double>(lo, hi)(rng_);
    }

    int AnyInt() {
        switch (Pick(5)) {
            case 0:
                return Pick(14) - 3;
            case 1:
                return INT_MIN;
            case 2:
                return INT_MAX;
            default:
                return static_cast<int>(static_cast<std::uint32_t>(rng_()));
        }
    }

    // Any finite double: zeros, ordinary values, the extremes, a subnormal.
    double AnyDouble() {
        const double sign = Chance(0.5) ? 1.0 : -1.0;
        switch (Pick(6)) {
            case 0:
                return sign * 0.0;
            case 1:
                return Real(-1e3, 1e3);
            case 2:
                return Real(-1e9, 1e9);
            case 3:
                return sign * 1.7976931348623157e308;
            case 4:
                return sign * 4.9406564584124654e-324;
            default:
                return Real(0, 1e6);
        }
    }

    // An angle of attack as the host may pass it, or NaN.
    double AnyAngle() {
        switch (Pick(5)) {
            case 0:
                return std::nan("");
            case 1: {
                static const double degrees[] = {-180, -60, -30, -1, 0, 15, 20, 25, 60, 180};
                return degrees[Pick(10)] * 0.017453292519943278;
            }
            case 2:
                return Real(-1e6, 1e6);
            default:
                return Real(-3.2, 3.2);
        }
    }

    std::uint32_t AnyKey() {
        switch (Pick(4)) {
            case 0:
                return 2;
            case 1:
                return static_cast<std::uint32_t>(Pick(256));
            case 2:
                return static_cast<std::uint32_t>(Pick(256)) << 8 | 2;
            default:
                return static_cast<std::uint32_t>(rng_());
        }
    }

    StatusRecord AnyStatus() {
        const VECTOR3 pos{Real(-1e7, 1e7), Real(-1e7, 1e7), Real(-1e7, 1e7)};
        const VECTOR3 vel{Real(-1e4, 1e4), Real(-1e4, 1e4), Real(-1e4, 1e4)};
        const VECTOR3 turn{Real(-3.2, 3.2), Real(-3.2, 3.2), Real(-3.2, 3.2)};
        return vhost::MakeStatus(pos, vel, turn, Chance(0.2));
    }

    // Host-owned memory behind the opaque pointers the host passes.
    void* AnyPointer() { return Chance(0.3) ? nullptr : static_cast<void*>(scratch_); }

    char* KeyState() {
        for (char& c : keys_) c = static_cast<char>(Chance(0.05) ? 0x80 : 0);
        return keys_;
    }

    // The keyboard state of a key event: none, the one a run hands (the
    // pressed key's own byte set), or drawn.
    char* KeysOf(const Action& a) {
        switch (a.state) {
            case KeyState::None:
                return nullptr;
            case KeyState::Drawn:
                return KeyState();
            case KeyState::Run:
                break;
        }
        std::fill(std::begin(keys_), std::end(keys_), '\0');
        if (a.down && a.value >= 0 && a.value < 256) keys_[a.value] = static_cast<char>(0x80);
        return keys_;
    }

    Vessel* AnyVessel() {
        const auto all = host.Vessels();
        return all.empty() ? nullptr
                           : all[static_cast<std::size_t>(Pick(static_cast<int>(all.size())))];
    }

    Vessel* AnyModuleVessel() {
        std::vector<Vessel*> mine;
        for (Vessel* v : host.Vessels()) {
            if (v->module == module_) mine.push_back(v);
        }
        return mine.empty() ? nullptr
                            : mine[static_cast<std::size_t>(Pick(static_cast<int>(mine.size())))];
    }

    VesselHandle AnyHandle() {
        Vessel* v = Chance(0.3) ? nullptr : AnyVessel();
        return v ? v->handle : nullptr;
    }

    // The random valid arguments of a call of slot S, in the order drawn:
    // one driver per slot, each below.
    template <Slot S>
    auto Arguments();

    // The arguments of slot S in its boundary case `c` (boundary.h), for a
    // call on vessel `self`.
    template <Slot S>
    auto BoundaryArguments(int c, VesselHandle self) {
        using Params = boundary::Params<S>;
        constexpr auto& shapes = vhost::kSlot<S>.args;
        const auto [varied, k] = boundary::Varied<S>(c);
        return [&]<std::size_t... I>(std::index_sequence<I...>) {
            return std::tuple{Boundary<std::decay_t<std::tuple_element_t<I, Params>>>(
                shapes[I], static_cast<int>(I) == varied ? k : -1, self)...};
        }
        (std::make_index_sequence<std::tuple_size_v<Params>>{});
    }

    // Boundary value k of an argument of type T and this shape; -1: an
    // ordinary one.
    template <class T>
    T Boundary(const vhost::ArgShape& shape, int k, VesselHandle self) {
        if constexpr (std::is_same_v<T, bool>) {
            return k != 0;
        } else if constexpr (std::is_same_v<T, int>) {
            constexpr int values[] = {0, 1, -1, INT_MIN, INT_MAX};
            return k < 0 ? 1 : values[k];
        } else if constexpr (std::is_same_v<T, std::uint32_t>) {
            constexpr std::uint32_t values[] = {0, 1, 255, 256, UINT32_MAX};
            return k < 0 ? 1 : values[k];
        } else if constexpr (std::is_same_v<T, double>) {
            constexpr double values[] = {0.0,     -0.0,     1.0,     -1.0,
                                         DBL_MAX, -DBL_MAX, DBL_MIN, 4.9406564584124654e-324};
            return k < 0 ? 1.0 : values[k];
        } else if constexpr (std::is_same_v<T, const char*>) {
            static const std::string long_(4096, 'x');
            const char* values[] = {"", "a", long_.c_str(), "\xff\x01\xc3"};
            return k < 0 ? "a" : values[k];
        } else if constexpr (std::is_same_v<T, VECTOR3>) {
            const VECTOR3 values[] = {
                {0, 0, 0}, {DBL_MAX, -DBL_MAX, 4.9406564584124654e-324}, {1, -2, 0.5}};
            return k < 0 ? VECTOR3{1, 2, 3} : values[k];
        } else if constexpr (std::is_pointer_v<T>) {
            using P = std::remove_cv_t<std::remove_pointer_t<T>>;
            if (shape.kind == vhost::Arg::Vessel) {
                return static_cast<T>(k == 0 ? nullptr : self);
            }
            switch (boundary::DataOf(shape)) {
                case boundary::Data::Status:
                    status_ = k == 1 ? StatusRecord{}
                                     : vhost::MakeStatus({kOrbitRadius, 0, 0}, {0, kOrbitSpeed, 0});
                    status_.version = 2;
                    return static_cast<T>(static_cast<void*>(&status_));
                case boundary::Data::KeyState:
                    if (k == 0) return nullptr;
                    std::fill(std::begin(keys_), std::end(keys_),
                              static_cast<char>(k == 2 ? 0x80 : 0));
                    if constexpr (std::is_same_v<P, char>) {
                        return keys_;
                    } else {
                        return static_cast<T>(static_cast<void*>(keys_));
                    }
                case boundary::Data::Other:
                    break;
            }
            return k == 0 ? nullptr : static_cast<T>(static_cast<void*>(scratch_));
        } else {
            static_assert(sizeof(T) == 0, "a parameter type without boundary values");
        }
    }

    // Calls callback S of a vessel as the host does, journaled as the host's
    // callback, with random valid arguments or those of a boundary case.
    template <Slot S>
    void Drive(Vessel& v, int boundaryCase) {
        VESSEL2& object = *host.Callbacks(v);
        auto call = [&](auto args) {
            std::apply([&](auto&... a) { vhost::Invoke<S>(object, v.handle, a...); }, args);
        };
        if (boundaryCase >= 0) {
            call(BoundaryArguments<S>(boundaryCase, v.handle));
        } else {
            call(Arguments<S>());
        }
    }

    // Calls one callback of a vessel, by its slot's number.
    void Drive(Vessel& v, int slot, int boundaryCase);

    // The arguments a call of slot S would be handed, in words.
    template <Slot S>
    std::string Say(Vessel& v, int boundaryCase) {
        constexpr auto& shapes = vhost::kSlot<S>.args;
        std::string text;
        auto say = [&](const auto& args) {
            [&]<std::size_t... I>(std::index_sequence<I...>) {
                ((text += (I == 0 ? "" : ", ") + SayOne(std::get<I>(args), shapes[I])), ...);
            }
            (std::make_index_sequence<std::tuple_size_v<std::decay_t<decltype(args)>>>{});
        };
        if (boundaryCase >= 0) {
            say(BoundaryArguments<S>(boundaryCase, v.handle));
        } else {
            say(Arguments<S>());
        }
        return "(" + text + ")";
    }
    std::string Arguments(Vessel& v, int slot, int boundaryCase);

    template <class T>
    std::string SayOne(const T& value, const vhost::ArgShape& shape) {
        using U = std::decay_t<T>;
        if constexpr (std::is_same_v<U, bool>) {
            return value ? "true" : "false";
        } else if constexpr (std::is_integral_v<U>) {
            return std::to_string(value);
        } else if constexpr (std::is_same_v<U, double>) {
            return Number(value);
        } else if constexpr (std::is_same_v<U, const char*>) {
            const std::string t = value;
            return t.size() > 20 ? "a text of " + std::to_string(t.size()) + " bytes"
                                 : "\"" + t + "\"";
        } else if constexpr (std::is_same_v<U, VECTOR3>) {
            return "(" + Number(value.x) + ", " + Number(value.y) + ", " + Number(value.z) + ")";
        } else {
            if (!value) return "null";
            if (shape.kind == vhost::Arg::Vessel) {
                return host.NameOf(const_cast<void*>(static_cast<const void*>(value)));
            }
            return shape.what ? shape.what : "data";
        }
    }

    // A simulation step as the host makes it (as run makes it, the first at
    // time 0): pre-step on every vessel of the module, the flight when the
    // world flies, post-step on every one, then the deletions deferred to
    // the end of the step.
    void Step() {
        for (Vessel* v : host.Vessels()) {
            if (v->module == module_) ++covered_.lived[v->name];
        }
        ++covered_.steps;
        host.Step(simt_, 0.1, 51544.5 + simt_ / 86400);
        simt_ += 0.1;
    }

    // The host calls the lift function that a vessel registered, journaled
    // as the flight model's calls are; one that throws leaves its entry with
    // the error.
    void Lift(Vessel& v, double aoa) {
        const vhost::Journaled entry(EntryKind::Host, "LiftCoeff", v.handle, {aoa});
        try {
            entry.Result(
                vhost::CallModule("LiftCoeff", v.handle, [&] { return v.caps.liftCoeff(aoa); }));
        } catch (const vhost::ModuleFault& fault) {
            entry.Refuse(fault.what());
            throw;
        }
    }

    // What the host answers and which plain classes it can serve, drawn.
    void Answers() {
        auto& s = host.settings;
        const int models[] = {-1, 0, 1, 2, AnyInt()};
        s.flightModel = models[Pick(5)];
        if (Chance(0.5)) {
            const unsigned int indices[] = {0, 1, 7, UINT_MAX, static_cast<unsigned int>(rng_())};
            s.meshIndex = indices[Pick(5)];
        } else {
            s.meshIndex.reset();
        }
        if (Chance(0.7)) {
            s.date2int = Chance(0.5) ? 0 : AnyInt();
        } else {
            s.date2int.reset();
        }
        for (const std::string& c : options_.plainClasses) {
            if (c != cls_ && Chance(0.2)) host.BindClass(c, std::string(path_ + ".missing"));
        }
    }

    // Which creations fail: none, all, or some, drawn from the seed as each
    // creation comes.
    void Failing(std::uint64_t seed) {
        auto& s = host.settings;
        const int failing = Pick(10);
        if (failing == 0) {
            s.failCreation = [](std::string_view, std::string_view) { return true; };
        } else if (failing < 4) {
            failing_.seed(seed);
            s.failCreation = [this](std::string_view, std::string_view) {
                return std::bernoulli_distribution(0.3)(failing_);
            };
        } else {
            s.failCreation = nullptr;
        }
    }

    // A vessel named as a class, as a main vehicle often is, of the module's
    // class, a plain class, or one the host cannot serve.
    void Named() {
        const auto& plain = options_.plainClasses;
        const std::string named =
            plain.empty() ? cls_
                          : plain[static_cast<std::size_t>(Pick(static_cast<int>(plain.size())))];
        const std::string classes[] = {cls_, named, "other", "no such class"};
        const StatusRecord s = AnyStatus();
        host.CreateVessel(named, classes[Pick(4)], &s);
    }

    std::string path_;
    const Options& options_;
    Evidence& evidence_;
    Report& report_;
    bool flying_;
    bool drawn_ = false;
    std::mt19937_64 rng_;
    std::mt19937_64 failing_;  // which creations fail, where some do
    long acting_ = -1;         // the action being done
    Module* module_ = nullptr;
    std::string cls_;
    JournalCheck check_;
    Covered covered_;
    long nextName_ = 0;
    double simt_ = 0;
    StatusRecord status_{};
    char keys_[256] = {};
    alignas(16) unsigned char scratch_[1024] = {};
};

template <>
auto World::Arguments<Slot::SetClassCaps>() {
    return std::tuple{AnyPointer()};
}

template <>
auto World::Arguments<Slot::SaveState>() {
    return std::tuple{AnyPointer()};
}

template <>
auto World::Arguments<Slot::LoadStateEx>() {
    void* scenario = AnyPointer();
    status_ = AnyStatus();
    return std::tuple{scenario, &status_};
}

template <>
auto World::Arguments<Slot::SetStateEx>() {
    status_ = AnyStatus();
    return std::tuple{&status_};
}

template <>
auto World::Arguments<Slot::PostCreation>() {
    return std::tuple{};
}

template <>
auto World::Arguments<Slot::FocusChanged>() {
    const bool focus = Chance(0.5);
    const VesselHandle to = AnyHandle(), from = AnyHandle();
    return std::tuple{focus, to, from};
}

template <>
auto World::Arguments<Slot::PreStep>() {
    const double t = AnyDouble(), dt = AnyDouble(), mjd = AnyDouble();
    return std::tuple{t, dt, mjd};
}

template <>
auto World::Arguments<Slot::PostStep>() {
    const double t = AnyDouble(), dt = AnyDouble(), mjd = AnyDouble();
    return std::tuple{t, dt, mjd};
}

template <>
auto World::Arguments<Slot::PlaybackEvent>() {
    static const char* const texts[] = {"", "a", "note 7", "long text of an event", "\xff\x01"};
    const double t = AnyDouble(), et = AnyDouble();
    const char* type = texts[Pick(5)];
    const char* event = texts[Pick(5)];
    return std::tuple{t, et, type, event};
}

template <>
auto World::Arguments<Slot::VisualCreated>() {
    void* visual = AnyPointer();
    const int refs = AnyInt();
    return std::tuple{visual, refs};
}

template <>
auto World::Arguments<Slot::VisualDestroyed>() {
    void* visual = AnyPointer();
    const int refs = AnyInt();
    return std::tuple{visual, refs};
}

// The host's drawing data, which a module never reads.
template <>
auto World::Arguments<Slot::DrawHUD>() {
    const auto* paint = static_cast<const HUDPAINTSPEC*>(AnyPointer());
    const int mode = AnyInt();
    HDC hdc = static_cast<HDC>(AnyPointer());
    return std::tuple{mode, paint, hdc};
}

template <>
auto World::Arguments<Slot::RCSMode>() {
    return std::tuple{AnyInt()};
}

template <>
auto World::Arguments<Slot::ADCtrlMode>() {
    return std::tuple{static_cast<std::uint32_t>(rng_())};
}

template <>
auto World::Arguments<Slot::HUDMode>() {
    return std::tuple{AnyInt()};
}

template <>
auto World::Arguments<Slot::MFDMode>() {
    const int mfd = AnyInt(), mode = AnyInt();
    return std::tuple{mfd, mode};
}

template <>
auto World::Arguments<Slot::NavMode>() {
    const int mode = AnyInt();
    const bool active = Chance(0.5);
    return std::tuple{mode, active};
}

template <>
auto World::Arguments<Slot::DockEvent>() {
    const int dock = AnyInt();
    const VesselHandle mate = AnyHandle();
    return std::tuple{dock, mate};
}

template <>
auto World::Arguments<Slot::Animate>() {
    return std::tuple{AnyDouble()};
}

template <>
auto World::Arguments<Slot::ConsumeDirectKey>() {
    return std::tuple{KeyState()};
}

template <>
auto World::Arguments<Slot::ConsumeBufferedKey>() {
    const std::uint32_t key = AnyKey();
    const bool down = Chance(0.5);
    char* kstate = Chance(0.3) ? nullptr : KeyState();
    return std::tuple{key, down, kstate};
}

template <>
auto World::Arguments<Slot::LoadGenericCockpit>() {
    return std::tuple{};
}

template <>
auto World::Arguments<Slot::LoadPanel>() {
    return std::tuple{AnyInt()};
}

template <>
auto World::Arguments<Slot::PanelMouseEvent>() {
    const int id = AnyInt(), event = AnyInt(), x = AnyInt(), y = AnyInt();
    return std::tuple{id, event, x, y};
}

template <>
auto World::Arguments<Slot::PanelRedrawEvent>() {
    const int id = AnyInt(), event = AnyInt();
    void* surface = AnyPointer();
    return std::tuple{id, event, surface};
}

template <>
auto World::Arguments<Slot::LoadVC>() {
    return std::tuple{AnyInt()};
}

template <>
auto World::Arguments<Slot::VCMouseEvent>() {
    const int id = AnyInt(), event = AnyInt();
    VECTOR3 p{AnyDouble(), AnyDouble(), AnyDouble()};
    return std::tuple{id, event, p};
}

template <>
auto World::Arguments<Slot::VCRedrawEvent>() {
    const int id = AnyInt(), event = AnyInt();
    void* surface = AnyPointer();
    return std::tuple{id, event, surface};
}

void World::Drive(Vessel& v, int slot, int boundaryCase) {
    using Driver = void (World::*)(Vessel&, int);
    static constexpr auto drivers = []<std::size_t... I>(std::index_sequence<I...>) {
        return std::array<Driver, sizeof...(I)>{&World::Drive<static_cast<Slot>(I)>...};
    }
    (std::make_index_sequence<vhost::kCallbackSlots>{});
    (this->*drivers[static_cast<std::size_t>(slot)])(v, boundaryCase);
}

std::string World::Arguments(Vessel& v, int slot, int boundaryCase) {
    using Sayer = std::string (World::*)(Vessel&, int);
    static constexpr auto sayers = []<std::size_t... I>(std::index_sequence<I...>) {
        return std::array<Sayer, sizeof...(I)>{&World::Say<static_cast<Slot>(I)>...};
    }
    (std::make_index_sequence<vhost::kCallbackSlots>{});
    return (this->*sayers[static_cast<std::size_t>(slot)])(v, boundaryCase);
}

}  // namespace

void ManyVessels(const std::string& path, std::uint64_t seed, const Options& options,
                 Evidence& evidence, Report& report) {
    World world(path, seed, options, evidence, report);
    if (!world.Load()) return;
    Host& host = world.host;
    // Deferred deletion keeps a stack alive after it asked to go.
    host.settings.deletion = vhost::DeleteMode::EndOfStep;
    Evidence::Many many;
    many.vessels = options.vessels;
    std::vector<VesselHandle> handles;
    for (int i = 0; i < options.vessels; ++i) {
        const VesselHandle h = world.Create();
        if (!h && many.failed < 0) many.failed = i;
        handles.push_back(h);
    }
    many.alive = world.module()->objects;
    std::vector<std::size_t> order(handles.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::mt19937_64 rng(seed);
    std::shuffle(order.begin(), order.end(), rng);
    if (std::is_sorted(order.begin(), order.end())) std::reverse(order.begin(), order.end());
    host.settings.deletion = vhost::DeleteMode::DuringCall;
    for (std::size_t i : order) {
        const long before = world.module()->objects;
        const Vessel* v = handles[i] ? host.Find(handles[i]) : nullptr;
        // The object ovcInit returned, when the module allocated it itself.
        const void* object = v && alloc::Live(v->object) ? v->object : nullptr;
        if (handles[i]) host.DeleteVessel(handles[i]);
        many.destroyed.push_back(
            {i, before, world.module()->objects, object != nullptr && alloc::Live(object)});
    }
    evidence.many = std::move(many);
    world.Finish();
}

void RunActions(const std::string& path, const Job& job, const Options& options, Evidence& evidence,
                Report& report) {
    World world(path, job.seed, options, evidence, report, job.flying);
    if (!world.Load()) return;
    world.Drawing(!job.actions);
    if (job.failAt >= 0) alloc::FailAt(job.failAt, job.failAfter);
    if (job.forkBelow > 0) {
        // In the grandchild, the allocation fails and the run goes on.
        alloc::ForkBelow(job.forkBelow, [&](long number) {
            if (ForkHere(report, evidence, number, path, options.timeout)) {
                alloc::ForkBelow(0);
                alloc::FailAt(number);
            }
        });
    }
    long done = 0;
    auto act = [&](const Action& a) {
        // Said before it is done: a crash in it leaves the line.
        if (job.record) report.Began(done, Encode(a), world.Said(a));
        world.Do(done++, a);
    };
    // An exception the module lets out ends the run there; what is left is
    // destroyed and the module unloaded, as at any end.
    try {
        if (job.actions) {
            for (const Action& a : *job.actions) act(a);
        } else {
            for (const Action& a : world.Begin()) act(a);
            for (int i = 0; i < options.actions; ++i) {
                for (const Action& a : world.Next()) act(a);
            }
        }
    } catch (const vhost::ModuleFault& fault) {
        evidence.thrown = fault.what();
        report.Fact(std::string("at.") + Info(CheckId::Exceptions).key,
                    std::to_string(world.Acting()));
    } catch (const std::exception& e) {
        evidence.thrown = std::string("exception: ") + e.what();
        report.Fact(std::string("at.") + Info(CheckId::Exceptions).key,
                    std::to_string(world.Acting()));
    }
    world.Finish();
    world.ReportCovered(job.covers);
    // Where each journal rule was first broken.
    if (evidence.journal) {
        for (const RuleInfo& r : kRules) {
            const Evidence::Violation& v = (*evidence.journal)[static_cast<std::size_t>(r.rule)];
            const std::optional<CheckId> id = CheckOf(r.rule);
            if (!v.what.empty() && id && v.action >= 0) {
                report.Fact(std::string("at.") + Info(*id).key, std::to_string(v.action));
            }
        }
    }
}

}  // namespace vtool::validate
