// The 28 callbacks of VESSEL2, by slot: each one's name and the shape of its
// arguments, written once here, and the one way the host calls a callback of
// a vessel object or journals a default of its own. The host's call sites, its
// defaults, the validator and the tests all go through this table.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "journaled.h"
#include "module_code.h"
#include "oapi.h"

namespace vhost {

// The slots in the host's order.
enum class Slot : int {
    SetClassCaps,
    SaveState,
    LoadStateEx,
    SetStateEx,
    PostCreation,
    FocusChanged,
    PreStep,
    PostStep,
    PlaybackEvent,
    VisualCreated,
    VisualDestroyed,
    DrawHUD,
    RCSMode,
    ADCtrlMode,
    HUDMode,
    MFDMode,
    NavMode,
    DockEvent,
    Animate,
    ConsumeDirectKey,
    ConsumeBufferedKey,
    LoadGenericCockpit,
    LoadPanel,
    PanelMouseEvent,
    PanelRedrawEvent,
    LoadVC,
    VCMouseEvent,
    VCRedrawEvent,
};

inline constexpr int kCallbackSlots = 28;

// How an argument is journaled. A pointer says which it is, since a vessel
// handle and the host's opaque data are both void*: a vessel handle as its
// vessel's name, host data that the module never reads as what it is (or
// null). Every other argument is journaled as its value: a number, a flag, a
// text or a vector.
enum class Arg : unsigned char { Plain, Vessel, Data };

struct ArgShape {
    Arg kind;
    const char* what;  // host data: what it is ("cfg", "keyState")
};

inline constexpr ArgShape kPlain{Arg::Plain, nullptr};
inline constexpr ArgShape kVessel{Arg::Vessel, nullptr};
constexpr ArgShape Data(const char* what) {
    return {Arg::Data, what};
}

namespace slots {

template <class M>
struct Arity;
template <class R, class... P>
struct Arity<R (VESSEL2::*)(P...)> {
    static constexpr std::size_t value = sizeof...(P);
};

// One slot: the member it calls, its name and the shape of each argument.
template <auto M>
struct Def {
    static constexpr auto method = M;
    const char* name;
    std::array<ArgShape, Arity<decltype(M)>::value> args;
};

}  // namespace slots

#define VHOST_SLOT(member, ...)    \
    slots::Def<&VESSEL2::member> { \
#member, {                 \
            __VA_ARGS__            \
        }                          \
    }

// Slot by slot, in the order of Slot.
inline constexpr std::tuple kSlots{
    VHOST_SLOT(clbkSetClassCaps, Data("cfg")),
    VHOST_SLOT(clbkSaveState, Data("scenario")),
    VHOST_SLOT(clbkLoadStateEx, Data("scenario"), Data("status")),
    VHOST_SLOT(clbkSetStateEx, Data("status")),
    VHOST_SLOT(clbkPostCreation),
    VHOST_SLOT(clbkFocusChanged, kPlain, kVessel, kVessel),
    VHOST_SLOT(clbkPreStep, kPlain, kPlain, kPlain),
    VHOST_SLOT(clbkPostStep, kPlain, kPlain, kPlain),
    VHOST_SLOT(clbkPlaybackEvent, kPlain, kPlain, kPlain, kPlain),
    VHOST_SLOT(clbkVisualCreated, Data("visual"), kPlain),
    VHOST_SLOT(clbkVisualDestroyed, Data("visual"), kPlain),
    VHOST_SLOT(clbkDrawHUD, kPlain, Data("hud paint"), Data("hdc")),
    VHOST_SLOT(clbkRCSMode, kPlain),
    VHOST_SLOT(clbkADCtrlMode, kPlain),
    VHOST_SLOT(clbkHUDMode, kPlain),
    VHOST_SLOT(clbkMFDMode, kPlain, kPlain),
    VHOST_SLOT(clbkNavMode, kPlain, kPlain),
    VHOST_SLOT(clbkDockEvent, kPlain, kVessel),
    VHOST_SLOT(clbkAnimate, kPlain),
    VHOST_SLOT(clbkConsumeDirectKey, Data("keyState")),
    VHOST_SLOT(clbkConsumeBufferedKey, kPlain, kPlain, Data("keyState")),
    VHOST_SLOT(clbkLoadGenericCockpit),
    VHOST_SLOT(clbkLoadPanel, kPlain),
    VHOST_SLOT(clbkPanelMouseEvent, kPlain, kPlain, kPlain, kPlain),
    VHOST_SLOT(clbkPanelRedrawEvent, kPlain, kPlain, Data("surface")),
    VHOST_SLOT(clbkLoadVC, kPlain),
    VHOST_SLOT(clbkVCMouseEvent, kPlain, kPlain, kPlain),
    VHOST_SLOT(clbkVCRedrawEvent, kPlain, kPlain, Data("surface")),
};

#undef VHOST_SLOT

static_assert(std::tuple_size_v<decltype(kSlots)> == kCallbackSlots, "one entry per slot");

template <Slot S>
inline constexpr const auto& kSlot = std::get<static_cast<std::size_t>(S)>(kSlots);

// The names of the slots, in slot order.
inline constexpr std::array<const char*, kCallbackSlots> kCallbackNames = std::apply(
    [](const auto&... def) { return std::array<const char*, kCallbackSlots>{def.name...}; },
    kSlots);

constexpr const char* NameOf(Slot slot) {
    return kCallbackNames[static_cast<std::size_t>(slot)];
}

// The slot of a callback name, or -1.
constexpr int CallbackSlot(std::string_view name) {
    for (int i = 0; i < kCallbackSlots; ++i) {
        if (name == kCallbackNames[i]) return i;
    }
    return -1;
}

// Host data handed to a callback together with what the host knows of it,
// journaled as "what:detail" ("cfg:tavrin_dov"); the callback gets the pointer.
template <class P>
struct Detailed {
    P pointer;
    std::string detail;
};
template <class P>
Detailed(P, std::string) -> Detailed<P>;

// A vessel handle as the journal writes it: its vessel's name, or null.
Value VesselValue(VesselHandle vessel);

namespace slots {

template <class T>
struct IsDetailed : std::false_type {};
template <class P>
struct IsDetailed<Detailed<P>> : std::true_type {};

template <class T>
decltype(auto) Unwrap(T&& arg) {
    if constexpr (IsDetailed<std::decay_t<T>>::value) {
        return (arg.pointer);
    } else {
        return std::forward<T>(arg);
    }
}

template <class T>
Value Encode(const ArgShape& shape, const T& arg) {
    using U = std::decay_t<T>;
    if constexpr (IsDetailed<U>::value) {
        if (!arg.pointer) return nullptr;
        return Opaque{std::string(shape.what) + ":" + arg.detail};
    } else if constexpr (std::is_same_v<U, const char*>) {
        return arg ? Value(std::string(arg)) : Value(nullptr);
    } else if constexpr (std::is_pointer_v<U>) {
        if (shape.kind == Arg::Vessel) {
            return VesselValue(const_cast<void*>(static_cast<const void*>(arg)));
        }
        return arg ? Value(Opaque{shape.what}) : Value(nullptr);
    } else if constexpr (std::is_same_v<U, bool>) {
        return arg;
    } else if constexpr (std::is_integral_v<U> && std::is_signed_v<U>) {
        return static_cast<std::int64_t>(arg);
    } else if constexpr (std::is_integral_v<U>) {
        return static_cast<std::uint64_t>(arg);
    } else if constexpr (std::is_same_v<U, double> || std::is_same_v<U, VECTOR3>) {
        return arg;
    } else {
        static_assert(sizeof(U) == 0, "an argument type the journal cannot write");
    }
}

// Whether an argument of type T can be journaled in the shape: every pointer
// but a text says whether it is a vessel or host data; nothing else does.
template <class T>
constexpr bool Fits(const ArgShape& shape) {
    using U = std::decay_t<T>;
    if constexpr (IsDetailed<U>::value) {
        return shape.kind == Arg::Data;
    } else if constexpr (std::is_same_v<U, const char*>) {
        return shape.kind == Arg::Plain;
    } else if constexpr (std::is_pointer_v<U>) {
        return shape.kind != Arg::Plain;
    } else {
        return shape.kind == Arg::Plain;
    }
}

template <Slot S, class... A, std::size_t... I>
std::vector<Value> Arguments(std::index_sequence<I...>, const A&... args) {
    constexpr auto& def = kSlot<S>;
    static_assert((Fits<A>(def.args[I]) && ...), "each argument in the shape its slot gives");
    return {Encode(def.args[I], args)...};
}

// The journaled arguments of a call of slot S.
template <Slot S, class... A>
std::vector<Value> Arguments(const A&... args) {
    static_assert(sizeof...(A) == kSlot<S>.args.size(), "the slot's number of arguments");
    return Arguments<S>(std::index_sequence_for<A...>{}, args...);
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
    const Journaled entry(EntryKind::Callback, def.name, vessel,
                          [&] { return slots::Arguments<S>(args...); });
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
            entry.Result(slots::Encode(kPlain, result));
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
    const Journaled entry(EntryKind::Default, kSlot<S>.name, vessel,
                          [&] { return slots::Arguments<S>(args...); });
}

}  // namespace vhost
