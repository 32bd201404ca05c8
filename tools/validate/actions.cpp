/*
 * Turns host actions into text and back, and into words for people. Encode writes an action as
 * nine words parted by single spaces, and Decode takes such a line apart again, refusing it whole
 * when a word is malformed or out of range. Describe puts an action in plain words, and
 * NotInScenario builds on it to say why a scenario cannot hold one. The functions share no
 * changing state, so they can be called in any order.
 */
#include "actions.h"

#include <charconv>
#include <cstdio>
#include <cstdlib>

#include "callbacks.h"

namespace vtool::validate {

namespace {

constexpr const char* kHex = "0123456789abcdef";

// Two digits per byte keep spaces in a name from splitting the line: "v0" becomes 7630. An empty
// name is written as "-" so that its word is not empty. The bytes are read as unsigned because a
// negative char would index before kHex.
std::string Hex(const std::string& text) {
    std::string out;
    for (unsigned char c : text) out += {kHex[c >> 4], kHex[c & 15]};
    return out.empty() ? "-" : out;
}

std::optional<std::string> Unhex(std::string_view hex) {
    if (hex == "-") return std::string();
    if (hex.size() % 2 != 0) return std::nullopt;
    std::string out;
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        unsigned int b = 0;
        const auto [ptr, ec] = std::from_chars(hex.data() + i, hex.data() + i + 2, b, 16);
        // Both characters must be hex digits: for "7g" the parse stops after the 7, short of the
        // pair's end, and the text is refused.
        if (ec != std::errc() || ptr != hex.data() + i + 2) return std::nullopt;
        out += static_cast<char>(b);
    }
    return out;
}

// Succeeds only if the number takes up the whole text: "12x", an empty text, and a value too large
// for T all fail, as does "-1" for an unsigned T.
template <class T>
bool Read(std::string_view text, T& value) {
    const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    return ec == std::errc() && ptr == text.data() + text.size();
}

std::vector<std::string_view> Words(std::string_view line) {
    std::vector<std::string_view> words;
    std::size_t at = 0;
    // The bound includes line.size(), so a trailing space yields a last empty word, as a doubled
    // space yields one in the middle. Decode's count of nine therefore refuses stray spaces.
    while (at <= line.size()) {
        const std::size_t space = line.find(' ', at);
        const std::size_t end = space == std::string_view::npos ? line.size() : space;
        words.push_back(line.substr(at, end - at));
        at = end + 1;
    }
    return words;
}

// Guards Decode's cast to Action::Kind. A new kind needs its letter here too, or Decode refuses
// the lines Encode writes for it.
bool KnownKind(char c) {
    for (char k : {'c', 'p', 'd', 's', 'e', 'k', 'l', 'x', 'm', 'f', 'v', 'a', 'z', 'n'}) {
        if (c == k) return true;
    }
    return false;
}

std::string Angle(double radians) {
    char text[64];
    std::snprintf(text, sizeof text, "%.17g rad (%.6g degrees)", radians,
                  radians * 57.295779513082323);
    return text;
}

}  // namespace

std::string Encode(const Action& a) {
    char angle[40];
    // Hexadecimal floating point loses no bits, and strtod in Decode reads it back: 0.5 is written
    // 0x1p-1.
    std::snprintf(angle, sizeof angle, "%a", a.angle);
    return std::string(1, static_cast<char>(a.kind)) + " " + Hex(a.vessel) + " " +
           std::to_string(a.slot) + " " + std::to_string(a.seed) + " " +
           std::to_string(a.boundary) + " " + std::to_string(a.value) + " " + (a.down ? "1" : "0") +
           " " + std::to_string(static_cast<int>(a.state)) + " " + angle;
}

std::optional<Action> Decode(std::string_view line) {
    const std::vector<std::string_view> w = Words(line);
    if (w.size() != 9 || w[0].size() != 1 || !KnownKind(w[0][0])) return std::nullopt;
    Action a;
    a.kind = static_cast<Action::Kind>(w[0][0]);
    const std::optional<std::string> vessel = Unhex(w[1]);
    int state = 0;
    // The state must be 0 to 2 to name a KeyState. Slot -1 means no callback, and the upper bound
    // keeps Describe's index within kCallbackNames.
    if (!vessel || !Read(w[2], a.slot) || !Read(w[3], a.seed) || !Read(w[4], a.boundary) ||
        !Read(w[5], a.value) || (w[6] != "0" && w[6] != "1") || !Read(w[7], state) || state < 0 ||
        state > 2 || a.slot < -1 || a.slot >= vhost::kCallbackSlots) {
        return std::nullopt;
    }
    a.vessel = *vessel;
    a.down = w[6] == "1";
    a.state = static_cast<KeyState>(state);
    const std::string angle(w[8]);
    char* end = nullptr;
    a.angle = std::strtod(angle.c_str(), &end);
    if (end != angle.c_str() + angle.size()) return std::nullopt;
    return a;
}

// An empty result means a scenario can hold the action; any other text is the reason it cannot.
// Key events pass unless their keyboard state was drawn.
std::string NotInScenario(const Action& a) {
    using K = Action::Kind;
    switch (a.kind) {
        case K::Create:
        case K::PostCreation:
        case K::Step:
        case K::EndStep:
        case K::Deletion:
        case K::Model:
            return {};
        case K::Key:
            if (a.state != KeyState::Drawn) return {};
            return Describe(a) + ": a run hands a key event no keyboard state or its own";
        case K::Drive:
            return Describe(a) + ": a scenario drives no callback but by its steps and keys";
        case K::Lift:
            return Describe(a) + ": the flight asks the lift function only of the air it flies " +
                   "in; vessel-host lift samples it at any angle";
        case K::Delete:
            return Describe(a) + ": a scenario cannot ask the host to delete a vessel";
        case K::Version:
            return Describe(a) + ": a run asks the version once, at load";
        case K::Answers:
        case K::Failing:
            return Describe(a) + ": a run's host answers as its options say, the same all along";
        case K::Named:
            return Describe(a) + ": a scenario names each vessel once";
    }
    return "an action of no known kind";
}

std::string Describe(const Action& a) {
    using K = Action::Kind;
    const std::string on = " on " + a.vessel;
    switch (a.kind) {
        case K::Create:
            return "create " + a.vessel +
                   (a.down ? "" : " as a scenario loads it (no clbkPostCreation yet)");
        case K::PostCreation:
            return "clbkPostCreation" + on;
        case K::Drive: {
            const std::string name =
                a.slot >= 0 ? vhost::kCallbackNames[static_cast<std::size_t>(a.slot)] : "?";
            // A boundary case takes precedence over the seed; it is -1 when the arguments are
            // drawn.
            return name + on +
                   (a.boundary >= 0 ? ", boundary case " + std::to_string(a.boundary)
                                    : ", its arguments drawn from seed " + std::to_string(a.seed));
        }
        case K::Step:
            return "a step";
        case K::EndStep:
            return "the deletions left for the end of the step";
        case K::Key: {
            const std::string state = a.state == KeyState::None  ? "no keyboard state"
                                      : a.state == KeyState::Run ? "the keyboard state a run hands"
                                                                 : "a keyboard state drawn";
            return "key " + std::to_string(a.value) + (a.down ? " pressed" : " released") + on +
                   ", with " + state;
        }
        case K::Lift:
            return "the lift function of " + a.vessel + " at " + Angle(a.angle);
        case K::Delete:
            return "the host deletes " + a.vessel;
        case K::Deletion:
            return a.value ? "deletions at the end of the step from here on"
                           : "deletions during the call from here on";
        case K::Model:
            return "flight model " + std::to_string(a.value) + " from here on";
        case K::Version:
            return "the module's version asked again";
        case K::Answers:
            return "the host's answers drawn anew";
        case K::Failing:
            return "the creations that fail drawn anew";
        case K::Named:
            return "a vessel named as a class";
    }
    return "?";
}

}  // namespace vtool::validate
