// The 28 callbacks of VESSEL2, by slot: each one's name and the shape of its
// arguments, written once here, and the one way the host calls a callback of
// a vessel object or journals a default of its own. The host's call sites, its
// defaults, the validator and the tests all go through this table.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "journaled.h"
#include "module_code.h"
#include "oapi.h"

// The callbacks in the host's slot order, each by its name after "clbk" and
// the shape of each of its arguments (journaled.h). The Slot enumeration and
// the table kSlots below are both made from this list.
#define VHOST_CALLBACKS(SLOT)                                    \
    SLOT(SetClassCaps, Data("cfg"))                              \
    SLOT(SaveState, Data("scenario"))                            \
    SLOT(LoadStateEx, Data("scenario"), Data("status"))          \
    SLOT(SetStateEx, Data("status"))                             \
    SLOT(PostCreation)                                           \
    SLOT(FocusChanged, kFlag, kVessel, kVessel)                  \
    SLOT(PreStep, kDouble, kDouble, kDouble)                     \
    SLOT(PostStep, kDouble, kDouble, kDouble)                    \
    SLOT(PlaybackEvent, kDouble, kDouble, kText, kText)          \
    SLOT(VisualCreated, Data("visual"), kInt)                    \
    SLOT(VisualDestroyed, Data("visual"), kInt)                  \
    SLOT(DrawHUD, kInt, Data("hud paint"), Data("hdc"))          \
    SLOT(RCSMode, kInt)                                          \
    SLOT(ADCtrlMode, kUnsigned)                                  \
    SLOT(HUDMode, kInt)                                          \
    SLOT(MFDMode, kInt, kInt)                                    \
    SLOT(NavMode, kInt, kFlag)                                   \
    SLOT(DockEvent, kInt, kVessel)                               \
    SLOT(Animate, kDouble)                                       \
    SLOT(ConsumeDirectKey, Data("keyState"))                     \
    SLOT(ConsumeBufferedKey, kUnsigned, kFlag, Data("keyState")) \
    SLOT(LoadGenericCockpit)                                     \
    SLOT(LoadPanel, kInt)                                        \
    SLOT(PanelMouseEvent, kInt, kInt, kInt, kInt)                \
    SLOT(PanelRedrawEvent, kInt, kInt, Data("surface"))          \
    SLOT(LoadVC, kInt)                                           \
    SLOT(VCMouseEvent, kInt, kInt, kVector)                      \
    SLOT(VCRedrawEvent, kInt, kInt, Data("surface"))

namespace vhost {

// The slots in the host's order.
enum class Slot : int {
#define VHOST_SLOT_NAME(name, ...) name,
    VHOST_CALLBACKS(VHOST_SLOT_NAME)
#undef VHOST_SLOT_NAME
};

#define VHOST_SLOT_ONE(...) +1
inline constexpr int kCallbackSlots = 0 VHOST_CALLBACKS(VHOST_SLOT_ONE);
#undef VHOST_SLOT_ONE
static_assert(kCallbackSlots == 28, "VESSEL2 has 28 callback slots");

namespace slots {

template <class M>
struct Member;
template <class R, class... P>
struct Member<R (VESSEL2::*)(P...)> {
    using Params = std::tuple<P...>;
};

// One slot: the member it calls, its name and the shape of each argument.
template <auto M>
struct Def {
    static constexpr auto method = M;
    using Params = typename Member<decltype(M)>::Params;
    const char* name;
    std::array<ArgShape, std::tuple_size_v<Params>> args;

    // Whether each shape is one that the member's declared parameter takes.
    constexpr bool Agrees() const {
        return [this]<std::size_t... I>(std::index_sequence<I...>) {
            return (Fits<std::tuple_element_t<I, Params>>(args[I].kind) && ...);
        }
        (std::make_index_sequence<std::tuple_size_v<Params>>{});
    }
};

}  // namespace slots

// Slot by slot, in the order of Slot.
inline constexpr std::tuple kSlots{
#define VHOST_SLOT_DEF(name, ...) slots::Def<&VESSEL2::clbk##name>{"clbk" #name, {__VA_ARGS__}},
    VHOST_CALLBACKS(VHOST_SLOT_DEF)
#undef VHOST_SLOT_DEF
};

static_assert(std::tuple_size_v<decltype(kSlots)> == kCallbackSlots, "one entry per slot");

template <Slot S>
inline constexpr const auto& kSlot = std::get<static_cast<std::size_t>(S)>(kSlots);

#define VHOST_SLOT_AGREES(name, ...)          \
    static_assert(kSlot<Slot::name>.Agrees(), \
                  "clbk" #name ": each argument's shape one that its declared parameter takes");
VHOST_CALLBACKS(VHOST_SLOT_AGREES)
#undef VHOST_SLOT_AGREES

// The names of the slots, in slot order.
inline constexpr std::array<const char*, kCallbackSlots> kCallbackNames = std::apply(
    [](const auto&... def) { return std::array<const char*, kCallbackSlots>{def.name...}; },
    kSlots);

// The slot of a callback name, or -1.
constexpr int CallbackSlot(std::string_view name) {
    for (int i = 0; i < kCallbackSlots; ++i) {
        if (name == kCallbackNames[i]) return i;
    }
    return -1;
}

namespace slots {

template <Slot S>
struct Shapes {
    static constexpr const auto& kShapes = kSlot<S>.args;
};

template <class T>
decltype(auto) Unwrap(T&& arg) {
    if constexpr (shapes::IsDetailed<std::decay_t<T>>::value) {
        return (arg.pointer);
    } else {
        return std::forward<T>(arg);
    }
}

// A callback's answer as the journal writes it: a flag or a number.
template <class R>
Value Answer(const R& result) {
    if constexpr (std::is_same_v<R, bool>) {
        return Encode<Arg::Flag>(result, nullptr);
    } else {
        return Encode<Arg::Int>(result, nullptr);
    }
}

}  // namespace slots

// Calls the callback of slot S on a vessel's object: journaled as the host's
// callback into the vessel, with its arguments in the slot's shape and its
// result, if it has one. Every callback the host makes into a module's vessel
// object passes through here.
// An exception the callback lets out ends in a ModuleFault that names it,
// and its entry says so.
template <Slot S, class... A>
auto Invoke(VESSEL2& object, VesselHandle vessel, A&&... args) {
    constexpr auto& def = kSlot<S>;
    const ShapedEntry<slots::Shapes<S>> entry(EntryKind::Callback, def.name, vessel, args...);
    auto call = [&]() -> decltype(auto) {
        return CallModule(def.name, vessel, [&]() -> decltype(auto) {
            return (object.*def.method)(slots::Unwrap(std::forward<A>(args))...);
        });
    };
    using R = decltype(call());
    try {
        if constexpr (std::is_void_v<R>) {
            call();
        } else {
            const R result = call();
            entry.Result(slots::Answer(result));
            return result;
        }
    } catch (const ModuleFault& fault) {
        entry.Refuse(fault.what());
        throw;
    }
}

// Journals the host's own default of slot S, run for a vessel, with its
// arguments in the slot's shape. With the journal off, neither this nor
// Invoke makes its arguments.
template <Slot S, class... A>
void JournalDefault(VesselHandle vessel, const A&... args) {
    const ShapedEntry<slots::Shapes<S>> entry(EntryKind::Default, kSlot<S>.name, vessel, args...);
}

}  // namespace vhost
