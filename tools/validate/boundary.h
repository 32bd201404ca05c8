// The boundary values of the callbacks' arguments, by each argument's type
// and shape: what the systematic pass hands each callback, one argument at a
// time at each of its boundary values, the others at an ordinary value.
// Boundary case c of a slot is argument i at its value k, counted argument
// by argument; a slot without arguments has one case.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <tuple>
#include <type_traits>
#include <utility>

#include "callbacks.h"

namespace vtool::validate::boundary {

// Host data by what it is: a status record, a keyboard state, or other data
// the host owns (a configuration, a surface, a visual).
enum class Data { Status, KeyState, Other };

constexpr Data DataOf(const vhost::ArgShape& shape) {
    if (shape.what && std::strcmp(shape.what, "status") == 0) return Data::Status;
    if (shape.what && std::strcmp(shape.what, "keyState") == 0) return Data::KeyState;
    return Data::Other;
}

// How many boundary values an argument of type T and this shape has.
template <class T>
constexpr int Count(const vhost::ArgShape& shape) {
    using U = std::decay_t<T>;
    if constexpr (std::is_same_v<U, bool>) {
        return 2;  // false, true
    } else if constexpr (std::is_same_v<U, int> || std::is_same_v<U, std::uint32_t>) {
        return 5;  // 0, 1, -1 or 255, INT_MIN or 256, INT_MAX or 2^32 - 1
    } else if constexpr (std::is_same_v<U, double>) {
        return 8;  // 0, -0, 1, -1, the largest either way, the smallest normal, a subnormal
    } else if constexpr (std::is_same_v<U, const char*>) {
        return 4;  // empty, one letter, 4 KiB, bytes that are no UTF-8
    } else if constexpr (std::is_same_v<U, VECTOR3>) {
        return 3;  // zero, the extremes, an ordinary one
    } else if (shape.kind == vhost::Arg::Vessel) {
        return 2;  // none, its own vessel
    } else if (DataOf(shape) == Data::Status) {
        return 2;  // an ordinary record, a record of zeros
    } else if (DataOf(shape) == Data::KeyState) {
        return 3;  // none, no key down, every key down
    } else {
        return 2;  // none, the host's data
    }
}

// The parameters of slot S, as stored to be passed (VECTOR3& as VECTOR3).
template <vhost::Slot S>
using Params = typename std::decay_t<decltype(vhost::kSlot<S>)>::Params;

// The boundary cases of slot S.
template <vhost::Slot S>
constexpr int Cases() {
    constexpr auto& shapes = vhost::kSlot<S>.args;
    int n = 0;
    [&]<std::size_t... I>(std::index_sequence<I...>) {
        ((n += Count<std::tuple_element_t<I, Params<S>>>(shapes[I])), ...);
    }
    (std::make_index_sequence<std::tuple_size_v<Params<S>>>{});
    return n > 0 ? n : 1;
}

// The boundary cases of each slot, by its number.
inline int CasesOf(int slot) {
    static constexpr auto cases = []<std::size_t... I>(std::index_sequence<I...>) {
        return std::array<int, sizeof...(I)>{Cases<static_cast<vhost::Slot>(I)>()...};
    }
    (std::make_index_sequence<vhost::kCallbackSlots>{});
    return cases[static_cast<std::size_t>(slot)];
}

// Which argument case c of slot S varies, and to which of its values.
template <vhost::Slot S>
constexpr std::pair<int, int> Varied(int c) {
    constexpr auto& shapes = vhost::kSlot<S>.args;
    std::pair<int, int> at{-1, -1};
    int from = 0, i = 0;
    [&]<std::size_t... I>(std::index_sequence<I...>) {
        (
            [&] {
                const int n = Count<std::tuple_element_t<I, Params<S>>>(shapes[I]);
                if (at.first < 0 && c >= from && c < from + n) at = {i, c - from};
                from += n;
                ++i;
            }(),
            ...);
    }
    (std::make_index_sequence<std::tuple_size_v<Params<S>>>{});
    return at;
}

}  // namespace vtool::validate::boundary
