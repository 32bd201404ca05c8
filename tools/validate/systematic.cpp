#include "systematic.h"

#include <climits>
#include <cmath>
#include <functional>
#include <initializer_list>
#include <memory>
#include <numbers>
#include <string>

#include "boundary.h"

namespace vtool::validate {

namespace {

using K = Action::Kind;
using Actions = std::vector<Action>;

// The actions of one run, made one after another.
class Script {
  public:
    Actions actions;

    void Add(K kind, const std::string& vessel = "") {
        Action a;
        a.kind = kind;
        a.vessel = vessel;
        actions.push_back(a);
    }
    void Create(const std::string& vessel, bool post) {
        Add(K::Create, vessel);
        actions.back().down = post;
    }
    void Delete(const std::string& vessel) { Add(K::Delete, vessel); }
    void Step() { Add(K::Step); }
    void Deletion(bool atEndOfStep) {
        Add(K::Deletion);
        actions.back().value = atEndOfStep ? 1 : 0;
    }
    void Key(const std::string& vessel, std::uint32_t code, bool down, KeyState state) {
        Add(K::Key, vessel);
        actions.back().value = code;
        actions.back().down = down;
        actions.back().state = state;
    }
    // A callback in its boundary case; past the last case, with ordinary
    // arguments.
    void Drive(const std::string& vessel, int slot, int boundaryCase) {
        Add(K::Drive, vessel);
        actions.back().slot = slot;
        actions.back().boundary = boundaryCase;
    }
    void Ordinary(const std::string& vessel, vhost::Slot slot) {
        const int s = static_cast<int>(slot);
        Drive(vessel, s, boundary::CasesOf(s));
    }

    // A fresh vessel at a stage of its life (systematic.h), first the one a
    // scenario's run reaches too, and away again.
    void At(int stage, const std::string& vessel) {
        if (stage == kPending) Deletion(true);
        Create(vessel, stage != kLoading);
        if (stage == kStepped) Step();
        if (stage == kPending) Delete(vessel);
    }
    void Leave(int stage, const std::string& vessel) {
        if (stage == kPending) {
            Add(K::EndStep);
            Deletion(false);
        } else {
            Delete(vessel);
        }
    }
};

// A vessel's name: a letter and numbers, "k1_173".
std::string Name(char letter, std::initializer_list<long long> numbers) {
    std::string name(1, letter);
    for (long long n : numbers) {
        if (name.size() > 1) name += '_';
        name += std::to_string(n);
    }
    return name;
}

Job JobOf(const Plan& plan, const std::string& what, Actions actions) {
    Job job("systematic pass, " + what, plan.seed);
    job.covers = what;
    job.expect.actions = static_cast<long>(actions.size());
    job.expect.failures = 0;
    job.actions = std::make_shared<const Actions>(std::move(actions));
    return job;
}

Actions Keys() {
    Script p;
    for (int stage : {kCreated, kStepped, kPending, kLoading}) {
        for (std::uint32_t code : SystematicKeys()) {
            const std::string v = Name('k', {stage, code});
            p.At(stage, v);
            for (KeyState state : {KeyState::Run, KeyState::None}) {
                p.Key(v, code, true, state);
                p.Key(v, code, false, state);
            }
            p.Leave(stage, v);
        }
    }
    return p.actions;
}

Actions Callbacks() {
    Script p;
    for (int stage : {kCreated, kStepped, kLoading}) {
        for (int slot = 0; slot < vhost::kCallbackSlots; ++slot) {
            for (int c = 0; c < boundary::CasesOf(slot); ++c) {
                const std::string v = Name('c', {stage, slot, c});
                p.At(stage, v);
                p.Drive(v, slot, c);
                p.Leave(stage, v);
            }
        }
    }
    // The integer ovcInit is handed: the host's flight model.
    for (int model : {INT_MIN, -1, 0, 2, 7, INT_MAX}) {
        const std::string v = Name('m', {model});
        p.Add(K::Model);
        p.actions.back().value = model;
        p.Create(v, true);
        p.Delete(v);
    }
    p.Add(K::Model);
    p.actions.back().value = 1;
    return p.actions;
}

Actions Steps() {
    Script p;
    p.Create("s0", true);
    for (int step = 0; step < kSteps; ++step) {
        if (step == kSecondAt) p.Create("s1", true);
        p.Step();
    }
    return p.actions;
}

Actions Deletions() {
    Script p;
    const std::string stays = "stays";
    p.Create(stays, true);
    using S = vhost::Slot;
    // Each point of a vessel's life at which a host may delete it.
    const auto points = [&](const std::string& x) {
        return std::vector<std::function<void()>>{
            [&p, x] {  // before its clbkPostCreation, as a scenario loads
                p.Create(x, false);
                p.Delete(x);
            },
            [&p, x] {  // after it
                p.Create(x, true);
                p.Delete(x);
            },
            [&p, x] {  // between its clbkPreStep and its clbkPostStep
                p.Create(x, true);
                p.Ordinary(x, S::PreStep);
                p.Delete(x);
            },
            [&p, x] {  // after a step
                p.Create(x, true);
                p.Step();
                p.Delete(x);
            },
            [&p, x] {  // after ten
                p.Create(x, true);
                for (int i = 0; i < 10; ++i) p.Step();
                p.Delete(x);
            },
            [&p, x] {  // after a key event
                p.Create(x, true);
                p.Key(x, 2, true, KeyState::Run);
                p.Delete(x);
            },
            [&p, x] {  // after its capabilities were set again
                p.Create(x, true);
                p.Ordinary(x, S::SetClassCaps);
                p.Delete(x);
            },
            [&p, x] {  // twice
                p.Create(x, true);
                p.Delete(x);
                p.Delete(x);
            },
        };
    };
    for (bool atEnd : {false, true}) {
        p.Deletion(atEnd);
        const std::size_t n = points("").size();
        for (std::size_t i = 0; i < n; ++i) {
            const std::string x = Name('d', {atEnd, static_cast<long long>(i)});
            points(x)[i]();
            // The vessel that stays, driven after each: a handle kept of the
            // one gone shows here.
            for (int slot = 0; slot < vhost::kCallbackSlots; ++slot) {
                p.Ordinary(stays, static_cast<S>(slot));
            }
            p.Key(stays, 2, true, KeyState::Run);
            p.Step();
        }
    }
    p.Deletion(false);
    // And at the end, with the module unloaded: the run's end deletes what
    // is left.
    p.Create("last", true);
    return p.actions;
}

Actions Lift() {
    Script p;
    // A vessel that asks for its own deletion in clbkPostCreation stays
    // until the end of the step.
    p.Deletion(true);
    p.Create("l", true);
    auto at = [&p](double angle) {
        p.Add(K::Lift, "l");
        p.actions.back().angle = angle;
    };
    constexpr double pi = std::numbers::pi;
    for (int k = -18000; k <= 18000; ++k) at(k == -18000 ? -pi : k == 18000 ? pi : k * pi / 18000);
    for (double angle : {std::nan(""), -0.0, 2 * pi, -2 * pi, 1e6, -1e6}) at(angle);
    p.Add(K::EndStep);
    p.Deletion(false);
    return p.actions;
}

}  // namespace

std::vector<std::uint32_t> SystematicKeys() {
    std::vector<std::uint32_t> codes;
    for (std::uint32_t code = 0; code < 256; ++code) codes.push_back(code);
    for (std::uint32_t code : {256u, 258u, 0x8002u, 0x80000002u, 0xFFFFFFFFu}) {
        codes.push_back(code);
    }
    return codes;
}

std::vector<Job> SystematicJobs(const Plan& plan) {
    return {JobOf(plan, "keys", Keys()), JobOf(plan, "callbacks", Callbacks()),
            JobOf(plan, "steps", Steps()), JobOf(plan, "deletions", Deletions()),
            JobOf(plan, "lift", Lift())};
}

}  // namespace vtool::validate
