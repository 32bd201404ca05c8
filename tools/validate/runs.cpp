/*
 * Puts a module through a simulated host and writes what it finds as tab-separated lines to a file
 * descriptor. LoadCycles repeats load, version check, one vessel and unload, while ManyVessels and
 * RandomRun drive a World. A World draws its choices from a seed, lets the host journal the
 * traffic in both directions and notes in frames_ which journal stretch belongs to which callback.
 * World::Load must succeed before anything else is called on it, and World::Finish comes last: it
 * destroys the vessels, balances objects and allocations, has CheckJournal go over the journal and
 * unloads the module. The host is one shared object whose state is reset between runs.
 */
#include "runs.h"

#include <link.h>
#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <cstring>
#include <numeric>
#include <random>

#include "alloc.h"
#include "callbacks.h"
#include "host.h"
#include "numeric.h"
#include "status.h"

namespace vtool::validate {

using vhost::Entry;
using vhost::EntryKind;
using vhost::Host;
using vhost::kCallbackNames;
using vhost::Module;
using vhost::Value;
using vhost::Vessel;

namespace {

// Loops because write may take only part of the text: of 100 bytes with 60 accepted, the next
// round sends the other 40. A zero or negative return ends the loop and the rest is dropped.
void WriteAll(int fd, const std::string& text) {
    const char* p = text.data();
    std::size_t left = text.size();
    while (left > 0) {
        const ssize_t n = write(fd, p, left);
        if (n <= 0) return;
        p += n;
        left -= static_cast<std::size_t>(n);
    }
}

// Tabs separate the fields of a report line and a newline ends it, so either one inside free text
// would break the line apart. The text is taken by value, so the caller's string stays as it was.
std::string OneLine(std::string text) {
    std::replace(text.begin(), text.end(), '\n', ' ');
    std::replace(text.begin(), text.end(), '\t', ' ');
    return text;
}

}  // namespace

// A C line has four fields: the letter, the check's key, 1 or 0, and the detail. The detail is
// written for a passed check too, where it may be empty.
void Report::Check(CheckId id, bool ok, const std::string& detail) {
    WriteAll(fd_, std::string("C\t") + Info(id).key + "\t" + (ok ? "1" : "0") + "\t" +
                      OneLine(detail) + "\n");
}

// The S line carries no 1 or 0, so a reader can tell a check that was not made from one that
// passed or failed.
void Report::Skip(CheckId id, const std::string& reason) {
    WriteAll(fd_, std::string("S\t") + Info(id).key + "\t" + OneLine(reason) + "\n");
}

// Only the text is flattened; the key is written as given and must hold no tab or newline.
void Report::Fact(const std::string& key, const std::string& text) {
    WriteAll(fd_, "I\t" + key + "\t" + OneLine(text) + "\n");
}

// As with Fact, the id goes out unchanged and must be free of tabs and newlines.
void Report::Figure(const std::string& id, long value) {
    WriteAll(fd_, "N\t" + id + "\t" + std::to_string(value) + "\n");
}

namespace {

// The class the module serves: as a class configuration binds it, or named as
// the module.
std::string ClassOf(const Module& module, const Options& options) {
    return options.moduleClass.empty() ? module.name : options.moduleClass;
}

// A stretch of the journal that belongs to one callback into one vessel.
struct Frame {
    long begin, end;  // [begin, end), begin being the callback's own entry
    // Held as a name rather than a pointer, because the frames are read in CheckJournal, after the
    // vessels have been destroyed.
    std::string vessel;
};

// Gives text such as "entry 12 oapiDeleteVessel on v3"; an entry without a vessel ends after the
// operation. The index must lie within the journal.
std::string Where(const vhost::Journal::Entries_t& entries, long i) {
    const Entry& e = entries[static_cast<std::size_t>(i)];
    return "entry " + std::to_string(i) + " " + e.op + (e.vessel ? " on " + *e.vessel : "");
}

// Looks inside doubles, vectors and status records; a value of another kind, such as a string or a
// vessel reference, counts as finite.
bool Finite(const Value& value) {
    if (const auto* d = std::get_if<double>(&value)) return vhost::Finite(*d);
    if (const auto* v = std::get_if<VECTOR3>(&value)) return vhost::Finite(*v);
    if (const auto* s = std::get_if<vhost::StatusBytes>(&value)) {
        StatusRecord r;
        // The record is journaled as raw bytes, so it is copied into a real StatusRecord before a
        // field is read. Of its fields, the position is the one tested.
        std::memcpy(&r, s->bytes->data(), sizeof r);
        return vhost::Finite(r.position);
    }
    return true;
}

// Compares by name, since that is what a journaled vessel reference carries; a value that is no
// vessel reference gives false.
bool IsVessel(const Value& value, const std::string& name) {
    const auto* ref = std::get_if<vhost::VesselRef>(&value);
    return ref && ref->name == name;
}

// Checks the rules the host relies on, over the whole journal of a run:
// calls only on live vessels, nothing after a vessel asked for its own
// deletion within the same callback, and finite values (or NaN for NaN).
void CheckJournal(const vhost::Journal& journal, const std::vector<Frame>& frames, Report& report) {
    const auto& entries = journal.Entries();
    // Each string keeps the first breach of its rule and stays empty while the rule holds, so
    // being empty doubles as the pass result below.
    std::string destroyed, after, finite;
    long calls = 0;
    for (long i = 0; i < static_cast<long>(entries.size()); ++i) {
        const Entry& e = entries[static_cast<std::size_t>(i)];
        if (e.kind == EntryKind::Call) {
            ++calls;
            // Matches the exact error texts the host journals; if the host's wording changes, this
            // test must change with it.
            if (destroyed.empty() &&
                (e.error == "vessel destroyed" || e.error == "no such vessel")) {
                destroyed = Where(entries, i) + ": " + e.error;
            }
            for (const Value& arg : e.args) {
                // Tests what the module passes to the host, not what the host answers.
                if (finite.empty() && !Finite(arg)) finite = Where(entries, i) + ": not finite";
            }
        }
        // The journaled result is tested here because the lift function's answer is a callback's
        // result and so is not among the arguments of a host call. An entry that has no result yet
        // is passed over.
        if (e.kind == EntryKind::Callback && e.op == "LiftCoeff" && finite.empty() && e.result) {
            const double in = std::get<double>(e.args.at(0));
            const double out = std::get<double>(*e.result);
            // A NaN angle may give any answer, while every other angle must give a finite one.
            if (!std::isnan(in) && !std::isfinite(out)) {
                finite = Where(entries, i) + ": " + std::to_string(out) + " for a finite angle";
            }
        }
    }
    for (const Frame& f : frames) {
        // One breach is enough for the report, so the remaining frames are not searched.
        if (!after.empty()) break;
        long request = -1;
        // Starts one past begin, which is the callback's own entry and not a call made from within
        // it.
        for (long i = f.begin + 1; i < f.end; ++i) {
            const Entry& e = entries[static_cast<std::size_t>(i)];
            if (e.kind != EntryKind::Call) continue;
            // Tested before the request is looked for, so the request does not count against
            // itself, but a second request does. In a frame [10, 16) with the request at 12 and
            // another call at 14, entry 14 is reported.
            if (request >= 0) {
                after = Where(entries, i) + " after the deletion request at entry " +
                        std::to_string(request) + " within " + Where(entries, f.begin);
                break;
            }
            // Only a request for the frame's own vessel counts; after deleting another vessel the
            // callback may go on calling the host.
            if (e.op == "oapiDeleteVessel" && !e.args.empty() && IsVessel(e.args[0], f.vessel)) {
                request = i;
            }
        }
    }
    report.Check(CheckId::Destroyed, destroyed.empty(), destroyed);
    report.Check(CheckId::AfterDelete, after.empty(), after);
    report.Check(CheckId::Finite, finite.empty(), finite);
    report.Figure("hostcalls", calls);
}

// One host with one module loaded, driven at random from a seed.
class World {
  public:
    // Options and report are kept by reference and must outlive the World. The seed starts the one
    // generator behind its random choices, so adding or removing a draw changes everything that
    // follows for the same seed.
    World(const std::string& path, std::uint64_t seed, const Options& options, Report& report)
        : path_(path), options_(options), report_(report), rng_(seed) {}

    // Loads the module and binds its class (named as the module) and the
    // plain classes; reports "load".
    bool Load() {
        // The host is shared with earlier runs, so their state is cleared before the module is
        // loaded into it.
        host.Reset();
        std::string error;
        module_ = host.LoadModule(path_, &error);
        report_.Check(CheckId::Load, module_ != nullptr, error);
        // Callers stop on false and do not call Finish, which needs a loaded module.
        if (!module_) return false;
        const char* why = "";
        // A watch that cannot be set fails the Memory check but not the load, so the rest of the
        // run still takes place.
        if (!alloc::Watch(module_->library, &why)) {
            report_.Check(CheckId::Memory, false,
                          std::string("cannot watch the allocations: ") + why);
        }
        // Set before RandomHost or Create can run, as both rely on it.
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
        // The AnyInt() in the list is drawn even when another element is picked, so it is part of
        // the seed's sequence either way.
        const int models[] = {-1, 0, 1, 2, AnyInt()};
        s.flightModel = models[Pick(5)];
        if (Chance(0.5)) {
            const unsigned int indices[] = {0, 1, 7, UINT_MAX, static_cast<unsigned int>(rng_())};
            s.meshIndex = indices[Pick(5)];
        } else {
            // Without a value the host falls back on its own answer instead of a prescribed one.
            s.meshIndex.reset();
        }
        if (Chance(0.7)) {
            s.date2int = Chance(0.5) ? 0 : AnyInt();
        } else {
            s.date2int.reset();
        }
        s.deletion = Chance(0.5) ? vhost::DeleteMode::DuringCall : vhost::DeleteMode::EndOfStep;
        // One case in ten makes every creation fail, three in ten make each creation fail with a
        // chance of 0.3, and the other six let creations through.
        const int failing = Pick(10);
        if (failing == 0) {
            s.failCreation = [](std::string_view, std::string_view) { return true; };
        } else if (failing < 4) {
            // Captures this and draws from rng_, so the function must not be called once the World
            // is gone, and each creation it judges shifts the choices that follow.
            s.failCreation = [this](std::string_view, std::string_view) { return Chance(0.3); };
        } else {
            s.failCreation = nullptr;
        }
        for (const std::string& c : options_.plainClasses) {
            // Binds the class to a path other than the module's, so creating a vessel of it sends
            // the host after a different library. The module's own class is left out, or Create
            // could no longer reach the module.
            if (c != cls_ && Chance(0.2)) host.BindClass(c, std::string(path_ + ".missing"));
        }
    }

    // One host action, at random.
    void Act() {
        // Out of 100: 10 creations, 45 callbacks, 8 steps, 9 keys, 10 lift calls, 9 deletions, 3
        // version calls, 3 changes of the host's settings and 3 creations under a class name.
        const int r = Pick(100);
        if (r < 10) {
            Create();
        } else if (r < 55) {
            if (Vessel* v = AnyModuleVessel()) {
                Drive(*v, Pick(vhost::kCallbackSlots));
            } else {
                // With no vessel of the module alive there is nothing to call into, so the turn
                // goes to making one.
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
            // Pick needs at least one choice, hence the test for an empty list. The module's class
            // then stands in, and two of the four classes below are the same.
            const std::string named =
                plain.empty()
                    ? cls_
                    : plain[static_cast<std::size_t>(Pick(static_cast<int>(plain.size())))];
            const std::string classes[] = {cls_, named, "other", "no such class"};
            const StatusRecord s = AnyStatus();
            host.CreateVessel(named, classes[Pick(4)], &s);
        }
    }

    // Creates a vessel of the module's class and notes a frame for each callback the host made on
    // the way. The handle is null when the creation failed.
    VesselHandle Create() {
        // The counter only rises, so the names v0, v1 and so on do not repeat within a World, and
        // the search below can go by name.
        const std::string name = "v" + std::to_string(nextName_++);
        const StatusRecord status = AnyStatus();
        // Taken before the creation, so that the scan starts at the first entry the creation
        // added.
        const long begin = Size();
        const VesselHandle h = host.CreateVessel(name, cls_, &status);
        // The host's own callbacks in the creation: ovcInit, clbkSetClassCaps
        // and clbkPostCreation, each up to the next.
        const auto& e = host.journal.Entries();
        // Index of the callback whose frame has not been closed yet, or -1 before the first one.
        long open = -1;
        for (long i = begin; i < Size(); ++i) {
            const Entry& x = e[static_cast<std::size_t>(i)];
            if (x.kind != EntryKind::Callback || x.vessel != name) continue;
            // A different callback into the same vessel, made while one of these three is running,
            // stays inside the frame that is open.
            if (x.op != "ovcInit" && x.op != "clbkSetClassCaps" && x.op != "clbkPostCreation") {
                continue;
            }
            // With ovcInit at 5, clbkSetClassCaps at 8, clbkPostCreation at 11 and 14 entries in
            // all, the frames are [5, 8), [8, 11) and [11, 14).
            if (open >= 0) frames_.push_back({open, i, name});
            open = i;
        }
        // The last callback runs to the end of the journal. A creation that failed before its
        // first callback leaves open at -1 and adds no frame.
        if (open >= 0) frames_.push_back({open, Size(), name});
        return h;
    }

    // Destroys what is left, in random order, and checks what the module
    // left behind; then unloads it.
    void Finish() {
        // Carries out the deletions still waiting from the deferred mode before the mode is
        // switched.
        host.EndStep();
        host.settings.deletion = vhost::DeleteMode::DuringCall;
        // Handles are collected rather than pointers, because a pointer would dangle once its
        // vessel is deleted.
        std::vector<VesselHandle> left;
        for (Vessel* v : host.Vessels()) left.push_back(v->handle);
        std::shuffle(left.begin(), left.end(), rng_);
        for (VesselHandle h : left) {
            // Destroying one vessel can make the module delete another, so each handle is looked
            // up again before use.
            if (host.Find(h)) host.DeleteVessel(h);
        }

        long created = 0, freed = 0;
        for (const Entry& e : host.journal.Entries()) {
            if (e.kind != EntryKind::Callback) continue;
            // An ovcInit that answered null made no object, and none is then expected back at
            // ovcExit.
            if (e.op == "ovcInit" && e.result &&
                !std::holds_alternative<std::nullptr_t>(*e.result)) {
                ++created;
            }
            if (e.op == "ovcExit") ++freed;
        }
        // The host's count, the journal's, and the module's own allocations.
        const alloc::Stats a = alloc::Get();
        // All three counts must agree: for 40 objects made, 40 must have been handed back, with
        // the host's count and the live allocations both at zero.
        report_.Check(CheckId::Objects, module_->objects == 0 && created == freed && a.live == 0,
                      std::to_string(created) + " objects from ovcInit, " + std::to_string(freed) +
                          " handed to ovcExit, " + std::to_string(a.live) +
                          " allocations of the module not freed");
        // An overflow fails the check by itself, because the other counts are incomplete once
        // allocations go untracked.
        report_.Check(CheckId::Memory, a.live == 0 && a.freedOutside == 0 && !a.overflow,
                      std::to_string(a.made) + " allocations, " + std::to_string(a.live) +
                          " not freed, " + std::to_string(a.freedOutside) +
                          " freed outside the module" + (a.overflow ? ", too many to track" : ""));
        report_.Figure("allocations", a.made);
        report_.Figure("allocfailed", a.failed);

        // Must come before the host is reset at the end, as it reads the whole journal.
        CheckJournal(host.journal, frames_, report_);
        // Counts by name over the whole journal, so a slot's figure covers the calls from Drive as
        // well as those the host or Step made.
        for (int slot = 0; slot < 28; ++slot) {
            report_.Figure(
                "slot" + std::to_string(slot),
                static_cast<long>(
                    host.journal.Find(EntryKind::Callback, kCallbackNames[slot]).size()));
        }

        // The watch was set on this library, so it is ended while the library is still mapped.
        alloc::Unwatch();
        const bool gone = host.UnloadModule(module_);
        report_.Check(CheckId::Unload, gone, gone ? "" : "the library stayed in the process");
        // The host has let go of the module, so the pointer must not be used again.
        module_ = nullptr;
        host.Reset();
    }

    Module* module() const { return module_; }

    // Every World refers to the same host, so two of them must not be in use at the same time.
    Host& host = Host::Get();

  private:
    // Signed, so that it compares with frame bounds and with the -1 that stands for no entry.
    long Size() const { return static_cast<long>(host.journal.Entries().size()); }

    // Uniform over 0 to n - 1; n must be at least 1, since the upper bound would otherwise fall
    // below the lower one.
    int Pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng_); }
    bool Chance(double p) { return std::bernoulli_distribution(p)(rng_); }
    double Real(double lo, double hi) {
        return std::uniform_real_distribution<double>(lo, hi)(rng_);
    }

    // One time in five a small number from -3 to 10, one in five each the two ends of the int
    // range, and otherwise any 32-bit pattern.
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
                // Keeps the sign, so both 0.0 and -0.0 occur.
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
                // The factor is pi / 180, turning degrees into radians: 15 becomes about 0.2618
                // and 180 about 3.1416.
                return degrees[Pick(10)] * 0.017453292519943278;
            }
            case 2:
                return Real(-1e6, 1e6);
            default:
                // Reaches a little beyond pi on both sides, so angles just past a half turn occur
                // too.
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
                // The shift binds tighter than the or: a pick of 5 gives 0x0502, with the low byte
                // fixed at 2 and the pick in the byte above it.
                return static_cast<std::uint32_t>(Pick(256)) << 8 | 2;
            default:
                return static_cast<std::uint32_t>(rng_());
        }
    }

    StatusRecord AnyStatus() {
        // Elements in braces are evaluated from left to right, so the nine draws come in the same
        // order for a given seed.
        const VECTOR3 pos{Real(-1e7, 1e7), Real(-1e7, 1e7), Real(-1e7, 1e7)};
        const VECTOR3 vel{Real(-1e4, 1e4), Real(-1e4, 1e4), Real(-1e4, 1e4)};
        const VECTOR3 turn{Real(-3.2, 3.2), Real(-3.2, 3.2), Real(-3.2, 3.2)};
        return vhost::MakeStatus(pos, vel, turn, Chance(0.2));
    }

    // Host-owned memory behind the opaque pointers the host passes.
    void* AnyPointer() { return Chance(0.3) ? nullptr : static_cast<void*>(scratch_); }

    // Refills and returns the same 256-byte buffer each time, so a pointer from an earlier call
    // sees the new contents. About 13 entries have the high bit set, 5 percent of 256.
    char* KeyState() {
        for (char& c : keys_) c = static_cast<char>(Chance(0.05) ? 0x80 : 0);
        return keys_;
    }

    // Picks among all vessels, those of plain classes included. Null means there are none, as Pick
    // cannot choose from an empty list.
    Vessel* AnyVessel() {
        const auto all = host.Vessels();
        return all.empty() ? nullptr
                           : all[static_cast<std::size_t>(Pick(static_cast<int>(all.size())))];
    }

    // Restricted to vessels served by the module under test, since these are the ones whose
    // callbacks are driven. The pointer is good until the vessel is deleted.
    Vessel* AnyModuleVessel() {
        std::vector<Vessel*> mine;
        for (Vessel* v : host.Vessels()) {
            if (v->module == module_) mine.push_back(v);
        }
        return mine.empty() ? nullptr
                            : mine[static_cast<std::size_t>(Pick(static_cast<int>(mine.size())))];
    }

    // Null in three cases out of ten and when no vessel exists; otherwise it may even be the
    // vessel about to be called.
    VesselHandle AnyHandle() {
        Vessel* v = Chance(0.3) ? nullptr : AnyVessel();
        return v ? v->handle : nullptr;
    }

    // One call of a callback into a vessel, as a driver makes it: the
    // callbacks, the journal entry of the call, the world's random values.
    struct Call {
        World& w;
        VESSEL2& cb;
        VesselHandle vessel;
        const char* op;
        // Set by Record. Drive uses it as the start of the frame, so every driver must call Record
        // before it returns.
        long entry = -1;

        // Journals the callback with its arguments, before it is called.
        void Record(std::vector<Value> args) {
            entry = w.host.Record(EntryKind::Callback, op, vessel, std::move(args));
        }
        // Journals its result as it comes.
        void Answer(Value v) { w.host.journal.SetResult(entry, std::move(v)); }
    };
    using Driver = void (*)(Call&);

    // One driver per callback slot, in the order of vhost::kCallbackNames.
    static const std::array<Driver, vhost::kCallbackSlots>& Drivers();

    // Calls one callback of a vessel with random valid arguments, journaled
    // as the host's callback.
    void Drive(Vessel& v, int slot) {
        Call call{*this, *host.Callbacks(v), v.handle, kCallbackNames[slot]};
        // Copied before the call, because the module may delete its own vessel during it, and v
        // must not be touched afterwards.
        const std::string name = v.name;
        Drivers()[static_cast<std::size_t>(slot)](call);
        // Covers the callback's entry and everything journaled until it returned.
        frames_.push_back({call.entry, Size(), name});
    }

    // A simulation step: pre-step on every vessel of the module, post-step on
    // every one, then the deletions deferred to the end of the step.
    void Step() {
        // The list is fixed before the first callback, so a vessel created during the step is not
        // called until the next one.
        std::vector<VesselHandle> mine;
        for (Vessel* v : host.Vessels()) {
            if (v->module == module_) mine.push_back(v->handle);
        }
        simt_ += 0.1;
        // Phase 0 runs over all vessels before phase 1 starts; 6 + phase selects clbkPreStep and
        // clbkPostStep in kCallbackNames.
        for (int phase = 0; phase < 2; ++phase) {
            for (VesselHandle h : mine) {
                // A callback earlier in the step may have deleted this vessel, so it is looked up
                // by handle each time.
                Vessel* v = host.Find(h);
                if (!v) continue;
                const long entry = host.Record(EntryKind::Callback, kCallbackNames[6 + phase], h,
                                               {simt_, 0.1, 51544.5 + simt_ / 86400});
                if (phase == 0) {
                    host.Callbacks(*v)->clbkPreStep(simt_, 0.1, 51544.5 + simt_ / 86400);
                } else {
                    host.Callbacks(*v)->clbkPostStep(simt_, 0.1, 51544.5 + simt_ / 86400);
                }
                frames_.push_back({entry, Size(), v->name});
            }
        }
        host.EndStep();
    }

    void Key() {
        Vessel* v = AnyModuleVessel();
        if (!v) return;
        // DeliverKey does its own journaling, so the frame starts at the first entry it will add.
        const long begin = Size();
        // Copied first, as handling the key may delete the vessel.
        const std::string name = v->name;
        host.DeliverKey(*v, AnyKey(), Chance(0.5), Chance(0.3) ? nullptr : KeyState());
        frames_.push_back({begin, Size(), name});
    }

    // The host calls the lift function that a vessel registered.
    void Lift() {
        // A vessel takes part only if it registered a lift function; with none of them alive the
        // action does nothing.
        std::vector<Vessel*> with;
        for (Vessel* v : host.Vessels()) {
            if (v->module == module_ && v->caps.liftCoeff) with.push_back(v);
        }
        if (with.empty()) return;
        Vessel* v = with[static_cast<std::size_t>(Pick(static_cast<int>(with.size())))];
        const double aoa = AnyAngle();
        const long entry = host.Record(EntryKind::Callback, "LiftCoeff", v->handle, {aoa});
        // Journals the answer under "LiftCoeff", the name by which CheckJournal finds it to test
        // it for being finite.
        host.journal.SetResult(entry, v->caps.liftCoeff(aoa));
    }

    void Delete() {
        // May hit a vessel of a plain class as well, so the module also sees vessels it does not
        // serve disappear.
        if (Vessel* v = AnyVessel()) host.DeleteVessel(v->handle);
    }

    void Version() {
        // The function belongs to the module and not to a vessel, hence the null handle.
        const long entry = host.Record(EntryKind::Callback, "GetModuleVersion", nullptr, {});
        host.journal.SetResult(entry, static_cast<std::int64_t>(module_->getModuleVersion()));
    }

    std::string path_;
    const Options& options_;
    Report& report_;
    std::mt19937_64 rng_;
    Module* module_ = nullptr;
    std::string cls_;
    std::vector<Frame> frames_;
    long nextName_ = 0;
    double simt_ = 0;
    // A member rather than a local of the driver, so the pointer handed to a callback still points
    // at valid memory after the callback returns. The next status driver overwrites it.
    StatusRecord status_{};
    char keys_[256] = {};
    // Aligned to 16 bytes because it is passed as several types, among them the drawing data of
    // clbkDrawHUD.
    alignas(16) unsigned char scratch_[1024] = {};
};

// Widens to the signed type the journal uses for integers, so that readers can fetch it with
// std::get<std::int64_t>.
Value I(long long i) {
    return Value(static_cast<std::int64_t>(i));
}

// Host memory behind an opaque pointer, journaled as such.
Value P(const void* p) {
    // The address itself is left out, so journals do not differ merely because memory lay
    // elsewhere.
    return p ? Value(vhost::Opaque{"host data"}) : Value(nullptr);
}

// The position in the array is the slot number. Drive takes the journaled name from kCallbackNames
// by the same number, so a driver out of place would be journaled under another callback's name.
// Each driver draws its arguments, records them, makes the call and, if there is a result, passes
// it to Answer.
const std::array<World::Driver, vhost::kCallbackSlots>& World::Drivers() {
    static const std::array<Driver, vhost::kCallbackSlots> drivers = {
        // clbkSetClassCaps
        [](Call& c) {
            void* cfg = c.w.AnyPointer();
            c.Record({P(cfg)});
            c.cb.clbkSetClassCaps(cfg);
        },
        // clbkSaveState
        [](Call& c) {
            void* scn = c.w.AnyPointer();
            c.Record({P(scn)});
            c.cb.clbkSaveState(scn);
        },
        // clbkLoadStateEx
        [](Call& c) {
            void* scn = c.w.AnyPointer();
            // Filled before the call, as the module may read it at once. The journal notes that a
            // pointer was passed, not the values behind it.
            c.w.status_ = c.w.AnyStatus();
            c.Record({P(scn), P(&c.w.status_)});
            c.cb.clbkLoadStateEx(scn, &c.w.status_);
        },
        // clbkSetStateEx
        [](Call& c) {
            c.w.status_ = c.w.AnyStatus();
            c.Record({P(&c.w.status_)});
            c.cb.clbkSetStateEx(&c.w.status_);
        },
        // clbkPostCreation
        [](Call& c) {
            c.Record({});
            c.cb.clbkPostCreation();
        },
        // clbkFocusChanged
        [](Call& c) {
            const bool focus = c.w.Chance(0.5);
            const VesselHandle a = c.w.AnyHandle(), b = c.w.AnyHandle();
            // Handles are journaled through host.Ref, which gives the reference form that IsVessel
            // compares by name.
            c.Record({focus, c.w.host.Ref(a), c.w.host.Ref(b)});
            c.cb.clbkFocusChanged(focus, a, b);
        },
        // clbkPreStep
        [](Call& c) {
            const double t = c.w.AnyDouble(), dt = c.w.AnyDouble(), mjd = c.w.AnyDouble();
            c.Record({t, dt, mjd});
            c.cb.clbkPreStep(t, dt, mjd);
        },
        // clbkPostStep
        [](Call& c) {
            const double t = c.w.AnyDouble(), dt = c.w.AnyDouble(), mjd = c.w.AnyDouble();
            c.Record({t, dt, mjd});
            c.cb.clbkPostStep(t, dt, mjd);
        },
        // clbkPlaybackEvent
        [](Call& c) {
            static const char* const texts[] = {"", "a", "note 7", "long text of an event",
                                                "\xff\x01"};
            const double t = c.w.AnyDouble(), et = c.w.AnyDouble();
            const char* type = texts[c.w.Pick(5)];
            const char* event = texts[c.w.Pick(5)];
            // Copied into strings, so the journal owns its text and can be read without the
            // pointers.
            c.Record({t, et, std::string(type), std::string(event)});
            // The callback runs while the argument is evaluated, so its own host calls are
            // journaled before the result is set.
            c.Answer(Value(c.cb.clbkPlaybackEvent(t, et, type, event)));
        },
        // clbkVisualCreated
        [](Call& c) {
            void* vis = c.w.AnyPointer();
            const int refs = c.w.AnyInt();
            c.Record({P(vis), I(refs)});
            c.cb.clbkVisualCreated(vis, refs);
        },
        // clbkVisualDestroyed
        [](Call& c) {
            void* vis = c.w.AnyPointer();
            const int refs = c.w.AnyInt();
            c.Record({P(vis), I(refs)});
            c.cb.clbkVisualDestroyed(vis, refs);
        },
        // clbkDrawHUD: the host's drawing data, which a module never reads.
        [](Call& c) {
            const auto* paint = static_cast<const HUDPAINTSPEC*>(c.w.AnyPointer());
            const int mode = c.w.AnyInt();
            HDC hdc = static_cast<HDC>(c.w.AnyPointer());
            c.Record({I(mode), P(paint), P(hdc)});
            c.cb.clbkDrawHUD(mode, paint, hdc);
        },
        // clbkRCSMode
        [](Call& c) {
            const int mode = c.w.AnyInt();
            c.Record({I(mode)});
            c.cb.clbkRCSMode(mode);
        },
        // clbkADCtrlMode
        [](Call& c) {
            const std::uint32_t mode = static_cast<std::uint32_t>(c.w.rng_());
            // Unsigned values are widened to 64 bits without sign, where I() would store them as
            // signed.
            c.Record({static_cast<std::uint64_t>(mode)});
            c.cb.clbkADCtrlMode(mode);
        },
        // clbkHUDMode
        [](Call& c) {
            const int mode = c.w.AnyInt();
            c.Record({I(mode)});
            c.cb.clbkHUDMode(mode);
        },
        // clbkMFDMode
        [](Call& c) {
            const int mfd = c.w.AnyInt(), mode = c.w.AnyInt();
            c.Record({I(mfd), I(mode)});
            c.cb.clbkMFDMode(mfd, mode);
        },
        // clbkNavMode
        [](Call& c) {
            const int mode = c.w.AnyInt();
            const bool active = c.w.Chance(0.5);
            c.Record({I(mode), active});
            c.cb.clbkNavMode(mode, active);
        },
        // clbkDockEvent
        [](Call& c) {
            const int dock = c.w.AnyInt();
            const VesselHandle mate = c.w.AnyHandle();
            c.Record({I(dock), c.w.host.Ref(mate)});
            c.cb.clbkDockEvent(dock, mate);
        },
        // clbkAnimate
        [](Call& c) {
            const double t = c.w.AnyDouble();
            c.Record({t});
            c.cb.clbkAnimate(t);
        },
        // clbkConsumeDirectKey
        [](Call& c) {
            // Always a real buffer here, unlike the key state of clbkConsumeBufferedKey, which may
            // be null.
            char* kstate = c.w.KeyState();
            c.Record({P(kstate)});
            c.Answer(I(c.cb.clbkConsumeDirectKey(kstate)));
        },
        // clbkConsumeBufferedKey
        [](Call& c) {
            const std::uint32_t key = c.w.AnyKey();
            const bool down = c.w.Chance(0.5);
            // Null in three cases out of ten, so the module also meets a buffered key without a
            // key state.
            char* kstate = c.w.Chance(0.3) ? nullptr : c.w.KeyState();
            c.Record({static_cast<std::uint64_t>(key), down, P(kstate)});
            c.Answer(I(c.cb.clbkConsumeBufferedKey(key, down, kstate)));
        },
        // clbkLoadGenericCockpit
        [](Call& c) {
            c.Record({});
            c.Answer(Value(c.cb.clbkLoadGenericCockpit()));
        },
        // clbkLoadPanel
        [](Call& c) {
            const int id = c.w.AnyInt();
            c.Record({I(id)});
            c.Answer(Value(c.cb.clbkLoadPanel(id)));
        },
        // clbkPanelMouseEvent
        [](Call& c) {
            const int id = c.w.AnyInt(), event = c.w.AnyInt(), x = c.w.AnyInt(), y = c.w.AnyInt();
            c.Record({I(id), I(event), I(x), I(y)});
            c.Answer(Value(c.cb.clbkPanelMouseEvent(id, event, x, y)));
        },
        // clbkPanelRedrawEvent
        [](Call& c) {
            const int id = c.w.AnyInt(), event = c.w.AnyInt();
            void* surf = c.w.AnyPointer();
            c.Record({I(id), I(event), P(surf)});
            c.Answer(Value(c.cb.clbkPanelRedrawEvent(id, event, surf)));
        },
        // clbkLoadVC
        [](Call& c) {
            const int id = c.w.AnyInt();
            c.Record({I(id)});
            c.Answer(Value(c.cb.clbkLoadVC(id)));
        },
        // clbkVCMouseEvent
        [](Call& c) {
            const int id = c.w.AnyInt(), event = c.w.AnyInt();
            VECTOR3 p{c.w.AnyDouble(), c.w.AnyDouble(), c.w.AnyDouble()};
            // The journal takes its own copy of the point before the call, so it shows what was
            // passed even if the callback changes p.
            c.Record({I(id), I(event), p});
            c.Answer(Value(c.cb.clbkVCMouseEvent(id, event, p)));
        },
        // clbkVCRedrawEvent
        [](Call& c) {
            const int id = c.w.AnyInt(), event = c.w.AnyInt();
            void* surf = c.w.AnyPointer();
            c.Record({I(id), I(event), P(surf)});
            c.Answer(Value(c.cb.clbkVCRedrawEvent(id, event, surf)));
        },
    };
    return drivers;
}

#if defined(__SANITIZE_ADDRESS__)
// The sanitizer runtime's count of the bytes its heap has handed out.
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#endif

// Bytes of the heap in use; under AddressSanitizer, which keeps a heap of its
// own, as it counts them.
std::size_t HeapInUse() {
#if defined(__SANITIZE_ADDRESS__)
    return __sanitizer_get_current_allocated_bytes();
#else
    // Counts bytes in allocated chunks and not the size of the heap, so memory the heap merely
    // holds in reserve does not look like growth.
    return mallinfo2().uordblks;
#endif
}

long Count(const vhost::Journal& journal, EntryKind kind, const char* op) {
    return static_cast<long>(journal.Find(kind, op).size());
}

}  // namespace

// Each cycle loads the module, checks its version handling, creates and destroys one vessel and
// unloads it again. The checks gather their first failure in a string and are reported once, after
// the last cycle.
void LoadCycles(const std::string& path, std::uint64_t seed, const Options& options,
                Report& report) {
    Host& host = Host::Get();
    std::mt19937_64 rng(seed);
    // Yields 1 to 2000000000: never 0, which has a meaning of its own below, and always within an
    // int.
    auto anyDate = [&rng] { return static_cast<int>(rng() % 2000000000) + 1; };
    std::string unload, fresh, version, objects, memory;
    // Keeps the first failure of a check, with its cycle number, and ignores later ones.
    auto fail = [](std::string& first, int cycle, const std::string& what) {
        if (first.empty()) first = "cycle " + std::to_string(cycle) + ": " + what;
    };
    // The heap is measured over the second half of the cycles, after the
    // host's containers have grown to their working size.
    const int warm = options.loadCycles / 2;
    std::size_t baseline = 0, last = 0;
    for (int cycle = 0; cycle < options.loadCycles; ++cycle) {
        host.Reset();
        // The date number the host answers at load: 0, its own, or any.
        const int kind = static_cast<int>(rng() % 3);
        // Must be set between the reset and the load, because the module asks for the date while
        // it is being loaded. Kind 1 leaves the host's own answer in place.
        if (kind == 0) host.settings.date2int = 0;
        if (kind == 2) host.settings.date2int = anyDate();
        std::string error;
        Module* m = host.LoadModule(path, &error);
        if (!m) {
            report.Check(CheckId::Load, false, "cycle " + std::to_string(cycle) + ": " + error);
            // Ends the run at once: the failed load is reported and the other checks get no line.
            return;
        }
        const char* why = "";
        if (!alloc::Watch(m->library, &why)) {
            fail(memory, cycle, std::string("cannot watch the allocations: ") + why);
        }

        // A freshly mapped library runs its entry glue and has no version yet.
        const long inits = Count(host.journal, EntryKind::Call, "InitLib");
        const long asks = Count(host.journal, EntryKind::Call, "Date2Int");
        if (inits != 1 || asks != 1) {
            fail(fresh, cycle,
                 std::to_string(inits) + " InitLib and " + std::to_string(asks) +
                     " Date2Int calls at load, 1 each expected");
        }
        const auto answers = host.journal.Find(EntryKind::Call, "Date2Int");
        // Copied out before further calls add to the journal. A missing answer becomes -1, which
        // is not 0 and so takes the second branch.
        const std::int64_t answered = answers.empty() || !answers[0]->result
                                          ? -1
                                          : std::get<std::int64_t>(*answers[0]->result);
        if (m->version != answered) fail(version, cycle, "version is not what Date2Int answered");
        if (answered == 0) {
            // Nothing kept: the next call asks again, and keeps a non-zero answer.
            const int next = anyDate();
            // If next is 700, the first call must ask and return 700, and the second must still
            // return 700 although the host's answer has changed. That makes two Date2Int calls in
            // all: one at load and one here.
            host.settings.date2int = next;
            const int first = m->getModuleVersion();
            host.settings.date2int = anyDate();
            const int second = m->getModuleVersion();
            if (first != next || second != next ||
                Count(host.journal, EntryKind::Call, "Date2Int") != 2) {
                fail(version, cycle, "after an answer of 0 the version was not asked again once");
            }
        } else {
            // The host's answer is replaced, so a module that asks again shows itself by the value
            // or by a second Date2Int call.
            host.settings.date2int = anyDate();
            if (m->getModuleVersion() != answered ||
                Count(host.journal, EntryKind::Call, "Date2Int") != 1) {
                fail(version, cycle, "a non-zero version was not kept");
            }
        }

        // One vessel of its class, created and destroyed.
        for (const std::string& c : options.plainClasses) host.AddPlainClass(c);
        const std::string cls = ClassOf(*m, options);
        host.BindClass(cls, m);
        const StatusRecord status = vhost::MakeStatus({1, 2, 3});
        if (!host.CreateVessel("v", cls, &status)) fail(objects, cycle, "creation failed");
        // Path and class are the same in every cycle, so they are reported once.
        if (cycle == 0) {
            // Under glibc a library handle points to its link_map, whose l_name is the path the
            // library was loaded from.
            report.Fact("loaded", static_cast<const link_map*>(m->library)->l_name);
            report.Fact("class", cls);
        }
        // All vessels must be gone before the counts are read, or live objects would pass for
        // leaks.
        host.DestroyAll();
        const alloc::Stats a = alloc::Get();
        if (m->objects != 0 || a.live != 0) {
            fail(objects, cycle,
                 std::to_string(m->objects) + " objects left, " + std::to_string(a.live) +
                     " allocations of the module not freed");
        }
        if (a.live != 0 || a.freedOutside != 0) {
            fail(memory, cycle,
                 std::to_string(a.live) + " allocations not freed, " +
                     std::to_string(a.freedOutside) + " freed outside the module");
        }
        alloc::Unwatch();

        if (!host.UnloadModule(m)) fail(unload, cycle, "the library stayed in the process");
        host.Reset();
        // Both readings follow the unload and the reset, so they compare the heap in the same
        // state.
        if (cycle == warm) baseline = HeapInUse();
        if (cycle == options.loadCycles - 1) last = HeapInUse();
    }
    const std::string n = std::to_string(options.loadCycles) + " cycles";
    // Reached only if every load succeeded, as a failed one returns from within the loop.
    report.Check(CheckId::Load, true);
    report.Check(CheckId::Unload, unload.empty(), unload.empty() ? n : unload);
    report.Check(CheckId::Fresh, fresh.empty(), fresh.empty() ? n : fresh);
    report.Check(CheckId::Version, version.empty(), version.empty() ? n : version);
    report.Check(CheckId::Objects, objects.empty(), objects);
    report.Check(CheckId::Memory, memory.empty(), memory);
    report.Figure("loadcycles", options.loadCycles);
    // The number of cycles between the two readings: 201 gives 100, just enough, while 200 gives
    // 99 and the check is skipped.
    const long span = options.loadCycles - 1 - warm;
    if (span >= 100) {
        // A leak on each load or unload would add at least one smallest chunk
        // of the heap (32 bytes) every cycle; the host's containers settling
        // add far less.
        const long growth = static_cast<long>(last) - static_cast<long>(baseline);
        // The limit is half of the smallest leak: over 100 cycles, 32 bytes each would add 3200,
        // twice the 1600 allowed here.
        report.Check(CheckId::Growth, growth < 16 * span,
                     "heap in use " + std::to_string(growth) + " bytes larger after cycle " +
                         std::to_string(options.loadCycles) + " than after cycle " +
                         std::to_string(warm + 1));
        report.Figure("heapgrowth", growth);
    } else {
        // With no cycles at all the span is -1, which is shown as 0.
        report.Skip(CheckId::Growth, "only " + std::to_string(std::max(span, 0L)) + " of " +
                                         std::to_string(options.loadCycles) +
                                         " load cycles measured, 100 needed: --load-cycles 201 "
                                         "or more");
    }
}

// Keeps options.vessels vessels of the module alive together, then destroys them in an order other
// than that of creation and checks after each that exactly one object went.
void ManyVessels(const std::string& path, std::uint64_t seed, const Options& options,
                 Report& report) {
    World world(path, seed, options, report);
    if (!world.Load()) return;
    Host& host = world.host;
    // Deferred deletion keeps a stack alive after it asked to go.
    host.settings.deletion = vhost::DeleteMode::EndOfStep;
    std::vector<VesselHandle> handles;
    std::string problem;
    for (int i = 0; i < options.vessels; ++i) {
        const VesselHandle h = world.Create();
        if (!h && problem.empty()) problem = "creation " + std::to_string(i) + " failed";
        // Null handles are stored too, so an index in handles remains the number of the creation
        // and can be used in the messages.
        handles.push_back(h);
    }
    const long alive = world.module()->objects;
    if (problem.empty() && alive != options.vessels) {
        problem = std::to_string(alive) + " objects alive after " +
                  std::to_string(options.vessels) + " creations";
    }
    std::vector<std::size_t> order(handles.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    // A generator of its own from the same seed, so the order does not depend on how many draws
    // the World has made.
    std::mt19937_64 rng(seed);
    std::shuffle(order.begin(), order.end(), rng);
    // A shuffle can leave a short list as it was. Reversing it, {0, 1} to {1, 0}, ensures that two
    // or more vessels are not destroyed in creation order.
    if (std::is_sorted(order.begin(), order.end())) std::reverse(order.begin(), order.end());
    // Deletion now takes effect within the call, so the object count can be compared directly
    // after it.
    host.settings.deletion = vhost::DeleteMode::DuringCall;
    for (std::size_t i : order) {
        const long before = world.module()->objects;
        if (handles[i]) host.DeleteVessel(handles[i]);
        // A null handle deletes nothing and would fail this comparison, but its failed creation
        // has already set problem, and the first problem is the one kept.
        if (problem.empty() && world.module()->objects != before - 1) {
            problem = "destroying vessel " + std::to_string(i) + " left " +
                      std::to_string(world.module()->objects) + " of " + std::to_string(before) +
                      " objects";
        }
    }
    report.Check(CheckId::Many, problem.empty(),
                 problem.empty() ? std::to_string(options.vessels) + " vessels" : problem);
    // Runs the balance and journal checks over everything above and unloads the module.
    world.Finish();
}

// Takes options.actions random actions from the seed, with an allocation failure armed if failAt
// is not negative. The checks in Finish are the same either way, so objects and memory must
// balance even after a failed allocation.
void RandomRun(const std::string& path, std::uint64_t seed, long failAt, bool failAfter,
               const Options& options, Report& report) {
    World world(path, seed, options, report);
    if (!world.Load()) return;
    // Needs the class name that Load sets, and gives the host its first random settings before the
    // first action.
    world.RandomHost();
    // Armed after the load, which has set the watch on the module's allocations.
    if (failAt >= 0) alloc::FailAt(failAt, failAfter);
    for (int i = 0; i < options.actions; ++i) world.Act();
    world.Finish();
}

}  // namespace vtool::validate
