// Calls of every host operation through the very function a module calls,
// made from the operations' table: each parameter an ordinary value of its
// type and shape, or with one double of one argument NaN. Null for every
// vessel, attachment and instance handle among the arguments, and a class no
// host serves, so that no call changes the world beyond the vessel the VESSEL
// methods act on.
#pragma once

#include <cmath>
#include <cstddef>
#include <optional>
#include <tuple>
#include <type_traits>
#include <utility>

#include "operations.h"

namespace operation_calls {

// The number of doubles a value of the shape holds: one for a double, three
// for a vector and a status record's position, none for the rest.
constexpr int DoublesOf(vhost::Arg kind) {
    if (!vhost::CarriesDoubles(kind)) return 0;
    return kind == vhost::Arg::Double ? 1 : 3;
}

// Where a call puts its NaN: the parameter, and the double within it.
struct NaNAt {
    std::size_t param;
    int component;
};

// Operation O called as a module calls it: Callee<O>::Call(object, args...).
template <vhost::Op O>
struct Callee;

#define OPERATION_CALLS_METHOD(name, ...)                     \
    template <>                                               \
    struct Callee<vhost::Op::name> {                          \
        template <class... A>                                 \
        static void Call(const VESSEL& object, A&&... args) { \
            object.name(std::forward<A>(args)...);            \
        }                                                     \
    };
#define OPERATION_CALLS_FUNCTION(name, ...)            \
    template <>                                        \
    struct Callee<vhost::Op::name> {                   \
        template <class... A>                          \
        static void Call(const VESSEL&, A&&... args) { \
            ::name(std::forward<A>(args)...);          \
        }                                              \
    };
#define OPERATION_CALLS_CONSTRUCTOR(name, ...)                          \
    template <>                                                         \
    struct Callee<vhost::Op::name> {                                    \
        template <class... A>                                           \
        static void Call(const VESSEL&, A&&... args) {                  \
            [[maybe_unused]] const name made(std::forward<A>(args)...); \
        }                                                               \
    };
VHOST_OPERATIONS(OPERATION_CALLS_METHOD, OPERATION_CALLS_FUNCTION, OPERATION_CALLS_CONSTRUCTOR)
#undef OPERATION_CALLS_METHOD
#undef OPERATION_CALLS_FUNCTION
#undef OPERATION_CALLS_CONSTRUCTOR

// Calls each operation with the values it holds, acting on one vessel.
class Caller {
  public:
    explicit Caller(VesselHandle vessel) : object_(vessel) {}

    // Calls operation O, with a NaN where `nan` says, if it says.
    template <vhost::Op O>
    void Call(std::optional<NaNAt> nan = std::nullopt) {
        using Signature = typename std::remove_cvref_t<decltype(vhost::kOperation<O>)>::Signature;
        Call<O>(static_cast<Signature*>(nullptr), nan);
    }

  private:
    template <vhost::Op O, class R, class... P>
    void Call(R (*)(P...), std::optional<NaNAt> nan) {
        [&]<std::size_t... I>(std::index_sequence<I...>) {
            std::tuple<std::remove_cvref_t<P>...> args{Make<P>(
                vhost::kOperation<O>.args[I], nan && nan->param == I ? nan->component : -1)...};
            Callee<O>::Call(object_, std::get<I>(args)...);
        }
        (std::index_sequence_for<P...>{});
    }

    // An ordinary value of the parameter's type and shape, NaN at the double
    // `nanAt` within it unless that is -1.
    template <class P>
    std::remove_cvref_t<P> Make(vhost::ArgShape shape, int nanAt) {
        using U = std::remove_cvref_t<P>;
        const double nan = std::nan("");
        if constexpr (std::is_same_v<U, double>) {
            return nanAt == 0 ? nan : 1.5;
        } else if constexpr (std::is_same_v<U, bool>) {
            return false;
        } else if constexpr (std::is_integral_v<U>) {
            return 1;
        } else if constexpr (std::is_same_v<U, VECTOR3>) {
            return Vector(nanAt);
        } else if constexpr (std::is_same_v<U, const char*>) {
            return "x";
        } else if constexpr (std::is_same_v<U, const VECTOR3*>) {
            vector_ = Vector(nanAt);
            return &vector_;
        } else if constexpr (std::is_same_v<U, const void*> || std::is_same_v<U, void*>) {
            if (shape.kind != vhost::Arg::Record && shape.kind != vhost::Arg::Data) return nullptr;
            // A record to read (its position) or to fill (its version set).
            record_ = StatusRecord{};
            record_.version = 2;
            record_.position = Vector(nanAt);
            return &record_;
        } else if constexpr (std::is_pointer_v<U>) {
            return nullptr;  // a module's function: none
        } else {
            static_assert(sizeof(U) == 0, "a parameter type the calls can make");
        }
    }

    static VECTOR3 Vector(int nanAt) {
        double d[3] = {1.5, -2.5, 3.5};
        if (nanAt >= 0) d[nanAt] = std::nan("");
        return {d[0], d[1], d[2]};
    }

    const VESSEL object_;
    VECTOR3 vector_{};
    StatusRecord record_{};
};

// visit.template operator()<O>() for each operation O, in the table's order.
template <class Visit>
void ForEachOperation(Visit&& visit) {
    [&]<std::size_t... I>(std::index_sequence<I...>) {
        (visit.template operator()<static_cast<vhost::Op>(I)>(), ...);
    }
    (std::make_index_sequence<vhost::kOperationCount>{});
}

}  // namespace operation_calls
