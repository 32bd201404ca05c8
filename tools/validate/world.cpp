// The random runs: one host with one module loaded, the world, driven at
// random from a seed through the host's own operations and its callback
// table; the journal of each run checked against the journal rules.
#include <array>
#include <climits>
#include <cmath>
#include <numeric>
#include <random>
#include <string_view>
#include <tuple>

#include "alloc.h"
#include "callbacks.h"
#include "evidence.h"
#include "exits.h"
#include "host.h"
#include "parts.h"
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

// The journal rules applied to a run's journal in one pass, entry by entry
// as the host closes them, so that the journal need not be kept: the first
// violation of each rule, and what the journal holds (its entries, the host
// calls checked, the module's vessels, the callbacks driven slot by slot).
class JournalCheck {
  public:
    JournalCheck()
        : rules_([this](Rule rule, long at, const std::string& what, std::optional<Rule> cause) {
              // How a run ends the validator sees for itself.
              if (InfoOf(rule).traceOnly) return;
              Evidence::Violation& f = first_[static_cast<int>(rule)];
              if (!f.what.empty()) return;
              f.what = "entry " + std::to_string(at) + " " + what;
              if (cause && !InfoOf(*cause).traceOnly) f.cause = cause;
          }) {}

    void Add(const Entry& e) {
        SeenOf(e, entries_++, seen_);
        rules_.Add(seen_);
        if (e.kind != EntryKind::Callback) return;
        if (e.op == "ovcInit") {
            ++vessels_;
        } else if (const int slot = vhost::CallbackSlot(e.op); slot >= 0) {
            ++slots_[slot];
        }
    }

    // The journal has closed: the first violation of each rule goes to the
    // evidence, the figures to the report.
    void End(Evidence& evidence, Report& report) {
        rules_.End(false);
        evidence.journal = first_;
        report.Figure("entries", entries_);
        report.Figure("hostcalls", rules_.Calls());
        report.Figure("vessels", vessels_);
        for (int slot = 0; slot < vhost::kCallbackSlots; ++slot) {
            report.Figure("slot" + std::to_string(slot), slots_[slot]);
        }
    }

  private:
    std::array<Evidence::Violation, std::size(kRules)> first_;
    Rules rules_;
    Seen seen_;
    long entries_ = 0, vessels_ = 0;
    long slots_[vhost::kCallbackSlots] = {};
};

// One host with one module loaded, driven at random from a seed.
class World {
  public:
    World(const std::string& path, std::uint64_t seed, const Options& options, Evidence& evidence,
          Report& report)
        : path_(path), options_(options), evidence_(evidence), report_(report), rng_(seed) {}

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
        // Steps are the host's, without the flight: the random states and
        // class capabilities are for the module's sake, not the flight model's.
        host.settings.fly = false;
        cls_ = ClassOf(*module_, options_);
        for (const std::string& c : options_.plainClasses) host.AddPlainClass(c);
        host.AddPlainClass("other");
        host.BindClass(cls_, module_);
        return true;
    }

    // What the host answers, its deletion mode, its failing creations and
    // which plain classes exist, all at random.
    void RandomHost() {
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
        s.deletion = Chance(0.5) ? vhost::DeleteMode::DuringCall : vhost::DeleteMode::EndOfStep;
        const int failing = Pick(10);
        if (failing == 0) {
            s.failCreation = [](std::string_view, std::string_view) { return true; };
        } else if (failing < 4) {
            s.failCreation = [this](std::string_view, std::string_view) { return Chance(0.3); };
        } else {
            s.failCreation = nullptr;
        }
        for (const std::string& c : options_.plainClasses) {
            if (c != cls_ && Chance(0.2)) host.BindClass(c, std::string(path_ + ".missing"));
        }
    }

    // One host action, at random.
    void Act() {
        const int r = Pick(100);
        if (r < 10) {
            Create();
        } else if (r < 55) {
            if (Vessel* v = AnyModuleVessel()) {
                Drive(*v, Pick(vhost::kCallbackSlots));
            } else {
                Create();
            }
        } else if (r < 63) {
            Step();
        } else if (r < 72) {
            Key();
        } else if (r < 82) {
            Lift();
        } else if (r < 91) {
            Delete();
        } else if (r < 94) {
            Version();
        } else if (r < 97) {
            RandomHost();
        } else {
            // A vessel named as a class, as a main vehicle often is, of the
            // module's class, a plain class, or one the host cannot serve.
            const auto& plain = options_.plainClasses;
            const std::string named =
                plain.empty()
                    ? cls_
                    : plain[static_cast<std::size_t>(Pick(static_cast<int>(plain.size())))];
            const std::string classes[] = {cls_, named, "other", "no such class"};
            const StatusRecord s = AnyStatus();
            host.CreateVessel(named, classes[Pick(4)], &s);
        }
    }

    VesselHandle Create() {
        std::string name = "v";
        name += std::to_string(nextName_++);
        const StatusRecord status = AnyStatus();
        return host.CreateVessel(name, cls_, &status);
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
        check_.End(evidence_, report_);
        const alloc::Stats a = alloc::Get();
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

    Module* module() const { return module_; }

    Host& host = Host::Get();

  private:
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

    // Calls callback S of a vessel as the host does, journaled as the host's
    // callback, with random valid arguments.
    template <Slot S>
    void Drive(Vessel& v) {
        VESSEL2& object = *host.Callbacks(v);
        auto args = Arguments<S>();
        std::apply([&](auto&... a) { vhost::Invoke<S>(object, v.handle, a...); }, args);
    }

    // Calls one callback of a vessel, by its slot's number.
    void Drive(Vessel& v, int slot);

    // A simulation step as the host makes it, without the flight: pre-step on
    // every vessel of the module, post-step on every one, then the deletions
    // deferred to the end of the step.
    void Step() {
        simt_ += 0.1;
        host.Step(simt_, 0.1, 51544.5 + simt_ / 86400);
    }

    void Key() {
        Vessel* v = AnyModuleVessel();
        if (!v) return;
        host.DeliverKey(*v, AnyKey(), Chance(0.5), Chance(0.3) ? nullptr : KeyState());
    }

    // The host calls the lift function that a vessel registered.
    void Lift() {
        std::vector<Vessel*> with;
        for (Vessel* v : host.Vessels()) {
            if (v->module == module_ && v->caps.liftCoeff) with.push_back(v);
        }
        if (with.empty()) return;
        Vessel* v = with[static_cast<std::size_t>(Pick(static_cast<int>(with.size())))];
        // Journaled as the flight model's calls are.
        const double aoa = AnyAngle();
        const vhost::Journaled entry(EntryKind::Host, "LiftCoeff", v->handle, {aoa});
        entry.Result(v->caps.liftCoeff(aoa));
    }

    void Delete() {
        if (Vessel* v = AnyVessel()) host.DeleteVessel(v->handle);
    }

    void Version() { host.AskVersion(*module_); }

    std::string path_;
    const Options& options_;
    Evidence& evidence_;
    Report& report_;
    std::mt19937_64 rng_;
    Module* module_ = nullptr;
    std::string cls_;
    JournalCheck check_;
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

void World::Drive(Vessel& v, int slot) {
    using Driver = void (World::*)(Vessel&);
    static constexpr auto drivers = []<std::size_t... I>(std::index_sequence<I...>) {
        return std::array<Driver, sizeof...(I)>{&World::Drive<static_cast<Slot>(I)>...};
    }
    (std::make_index_sequence<vhost::kCallbackSlots>{});
    (this->*drivers[static_cast<std::size_t>(slot)])(v);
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

void RandomRun(const std::string& path, const Job& job, const Options& options, Evidence& evidence,
               Report& report) {
    World world(path, job.seed, options, evidence, report);
    if (!world.Load()) return;
    world.RandomHost();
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
    // An exception the module lets out ends the run there; what is left is
    // destroyed and the module unloaded, as at any end.
    try {
        for (int i = 0; i < options.actions; ++i) world.Act();
    } catch (const vhost::ModuleFault& fault) {
        evidence.thrown = fault.what();
    } catch (const std::exception& e) {
        evidence.thrown = std::string("exception: ") + e.what();
    }
    world.Finish();
}

}  // namespace vtool::validate
