// The scenario parser over any text: no crash; every rejection a clear error
// naming the file and line; every accepted scenario sound; what the reader
// counts of a text before parsing it never less than what the TOML parser
// makes of it.
#include <toml++/toml.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <set>
#include <string>

#include "clear_error.h"
#include "error.h"
#include "numeric.h"
#include "scenario.h"

using vhost::Finite;

namespace {

// The nodes of a parsed document and how deep they nest (the root at 0).
void Walk(const toml::node& node, std::size_t depth, vtool::ScenarioShape& made) {
    // Tables and arrays count as nodes themselves, and keys do not. For "a = [1, 2]" the root, the
    // array and two numbers make 4 parts, with depth 2.
    ++made.parts;
    made.depth = std::max(made.depth, depth);
    if (const auto* t = node.as_table()) {
        for (const auto& [key, child] : *t) Walk(child, depth + 1, made);
    } else if (const auto* a = node.as_array()) {
        for (const auto& child : *a) Walk(child, depth + 1, made);
    }
}

void CheckCount(std::string_view text) {
    const vtool::ScenarioBounds bounds;
    const vtool::ScenarioShape counted = vtool::MeasureScenario(text, bounds);
    // A text measured beyond the bounds is never handed to the TOML parser, so neither that parser
    // nor the recursive Walk has to deal with its size or nesting.
    if (counted.parts > bounds.parts || counted.depth > bounds.depth) return;
    toml::table root;
    try {
        root = toml::parse(text);
    } catch (const toml::parse_error&) {
        // A text that is not TOML yields no tree to compare the count with.
        return;
    }
    vtool::ScenarioShape made;
    Walk(root, 0, made);
    // The check is one-sided: counting too much is allowed, but counting too little would let a
    // document past the bounds.
    if (made.parts > counted.parts || made.depth > counted.depth) {
        Reject("counted", std::to_string(counted.parts) + " parts " +
                              std::to_string(counted.depth) + " deep, parsed " +
                              std::to_string(made.parts) + " nodes " + std::to_string(made.depth) +
                              " deep");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const std::string file = "fuzz.toml";
    // This runs before the scenario parser, so texts which that parser goes on to reject have
    // their count checked too.
    CheckCount(text);
    vtool::Scenario sc;
    try {
        sc = vtool::ParseScenario(text, file);
    } catch (const vtool::InputError& e) {
        if (!IsClearError(e.what(), file, text)) Reject("unclear error", e.what());
        return 0;
    }
    if (sc.vessels.empty() && sc.creates.empty()) {
        Reject("accepted", "a scenario without vessels or creations");
    }
    const auto& body = sc.body;
    // Written as !(x > 0) rather than x <= 0 so that NaN, for which every comparison is false, is
    // rejected as well.
    if (!(body.mu > 0) || !Finite(body.mu) || !(body.radius > 0) || !Finite(body.radius) ||
        !(body.atmosphere.rho0 > 0) || !Finite(body.atmosphere.rho0) ||
        !(body.atmosphere.scaleHeight > 0) || !Finite(body.atmosphere.scaleHeight)) {
        Reject("accepted", "a body that is not positive and finite");
    }
    // Both factors can be finite while their product overflows, as 1e308 times 10 does, so the end
    // is checked in its own right. A step_size of 10 over 8640 steps gives 86400, which moves mjd
    // on by 1. Zero steps are accepted.
    const double end = sc.stepSize * sc.steps;
    if (sc.steps < 0 || !(sc.stepSize > 0) || !Finite(sc.stepSize) || !Finite(sc.mjd) ||
        !Finite(end) || !Finite(sc.mjd + end / 86400)) {
        Reject("accepted", "steps " + std::to_string(sc.steps) + ", step_size " +
                               std::to_string(sc.stepSize) + ", mjd " + std::to_string(sc.mjd));
    }
    // One set serves both loops below, so a creation may not take the name of a vessel listed at
    // the start, nor that of another creation.
    std::set<std::string> names;
    for (const vtool::ScenarioVessel& v : sc.vessels) {
        if (v.name.empty() || v.className.empty())
            Reject("accepted", "an empty name at " + v.where);
        if (!names.insert(v.name).second) Reject("accepted", "a second " + v.name);
        if (!Finite(v.position) || !Finite(v.velocity) || !Finite(v.orientation) ||
            !Finite(v.angularVelocity)) {
            Reject("accepted", "a number that is not finite in the vessel at " + v.where);
        }
    }
    for (const vtool::CreateEvent& c : sc.creates) {
        const vtool::ScenarioVessel& v = c.vessel;
        // Step 0 is refused for a creation, and for a key event below; the first step either may
        // name is 1.
        if (v.name.empty() || v.className.empty() || c.step < 1) {
            Reject("accepted", "a creation at " + v.where);
        }
        if (!names.insert(v.name).second) Reject("accepted", "a second " + v.name);
        if (!Finite(v.position) || !Finite(v.velocity) || !Finite(v.orientation) ||
            !Finite(v.angularVelocity)) {
            Reject("accepted", "a number that is not finite in the creation at " + v.where);
        }
    }
    for (const vtool::KeyEvent& k : sc.keys) {
        // Only an empty vessel name is refused here; the name is not looked up among those
        // gathered above.
        if (k.step < 1 || k.vessel.empty()) Reject("accepted", "a key event at " + k.where);
    }
    return 0;
}
