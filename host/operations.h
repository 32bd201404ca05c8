// The host operations that modules call, by name: each one's arguments and
// result in the shapes the journal writes them (journaled.h), written once
// here and checked against the C++ declaration of each. The host journals
// every call of an operation through this table (HostCall below), and
// `vessel-host check` reads the arguments of a trace's calls by it.
#pragma once

#include <array>
#include <cstddef>
#include <span>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "journaled.h"
#include "oapi.h"

// Where there is no Windows loader, the host also serves the modules' look-up
// of an export (platform.h); under Windows that is the system's own.
#if defined(_WIN32)
#define VHOST_LOADER_OPERATIONS(FUNCTION)
#else
#include "platform.h"
#define VHOST_LOADER_OPERATIONS(FUNCTION) FUNCTION(GetProcAddress, kExport, kLibrary, kText)
#endif

// Every host operation a module may call: a VESSEL method (METHOD), a free
// function (FUNCTION) or the VESSEL2 constructor (CONSTRUCTOR, with the
// parameters it is journaled with), each by its name, the shape of its result
// (kNoResult: none journaled) and the shape of each of its parameters (kOut:
// one the host writes, journaled as the result). The enumeration Op and the
// table kOperations below are both made from this list.
#define VHOST_OPERATIONS(METHOD, FUNCTION, CONSTRUCTOR)                                   \
    FUNCTION(InitLib, kNoResult, kLibrary)                                                \
    FUNCTION(Date2Int, kInt, kText)                                                       \
    CONSTRUCTOR(VESSEL2, void(VesselHandle, int), kVessel, kInt)                          \
    METHOD(GetHandle, kVessel)                                                            \
    METHOD(SetSize, kNoResult, kDouble)                                                   \
    METHOD(SetEmptyMass, kNoResult, kDouble)                                              \
    METHOD(SetCW, kNoResult, kDouble, kDouble, kDouble, kDouble)                          \
    METHOD(SetWingAspect, kNoResult, kDouble)                                             \
    METHOD(SetWingEffectiveness, kNoResult, kDouble)                                      \
    METHOD(SetCrossSections, kNoResult, kVector)                                          \
    METHOD(SetRotDrag, kNoResult, kVector)                                                \
    METHOD(GetFlightModel, kInt)                                                          \
    METHOD(SetPitchMomentScale, kNoResult, kDouble)                                       \
    METHOD(SetBankMomentScale, kNoResult, kDouble)                                        \
    METHOD(SetPMI, kNoResult, kVector)                                                    \
    METHOD(SetTrimScale, kNoResult, kDouble)                                              \
    METHOD(SetCameraOffset, kNoResult, kVector)                                           \
    METHOD(SetCameraDefaultDirection, kNoResult, kVector)                                 \
    METHOD(SetCameraRotationRange, kNoResult, kDouble, kDouble, kDouble, kDouble)         \
    METHOD(SetCameraShiftRange, kNoResult, kVector, kVector, kVector)                     \
    METHOD(SetLiftCoeffFunc, kNoResult, kFunction)                                        \
    METHOD(SetDockParams, kNoResult, kVector, kVector, kVector)                           \
    METHOD(SetTouchdownPoints, kNoResult, kVector, kVector, kVector)                      \
    METHOD(AddMesh, kUnsigned, kText, kVectorOrNull)                                      \
    METHOD(SetMeshVisibilityMode, kNoResult, kUnsigned, kUnsigned)                        \
    METHOD(GetStatusEx, kRecord, Data("record"))                                          \
    METHOD(Local2Rel, kVector, kVector, kOut)                                             \
    METHOD(CreateAttachment, kAttachment, kFlag, kVector, kVector, kVector, kText, kFlag) \
    METHOD(GetAttachmentHandle, kAttachment, kFlag, kUnsigned)                            \
    METHOD(AttachChild, kFlag, kVessel, kAttachment, kAttachment)                         \
    FUNCTION(oapiCreateVesselEx, kVessel, kText, kText, kRecord)                          \
    FUNCTION(oapiDeleteVessel, kFlag, kVessel, kVessel)                                   \
    FUNCTION(oapiGetVesselByName, kVessel, kText)                                         \
    FUNCTION(oapiGetVesselInterface, kInterface, kVessel)                                 \
    VHOST_LOADER_OPERATIONS(FUNCTION)

namespace vhost {

// The operations in the order of the list.
enum class Op : int {
#define VHOST_OP_NAME(name, ...) name,
    VHOST_OPERATIONS(VHOST_OP_NAME, VHOST_OP_NAME, VHOST_OP_NAME)
#undef VHOST_OP_NAME
};

namespace operations {

// The signature R(P...) of what a module calls.
template <class F>
struct SignatureOf;
template <class R, class... P>
struct SignatureOf<R (*)(P...)> {
    using type = R(P...);
};
template <class R, class... P>
struct SignatureOf<R (VESSEL::*)(P...) const> {
    using type = R(P...);
};

// A constructor of C, journaled with the parameters of Sig, which C must take.
template <class C, class Sig>
struct ConstructorOf;
template <class C, class... P>
struct ConstructorOf<C, void(P...)> {
    static_assert(std::is_constructible_v<C, P...>, "a constructor the class has");
    using type = void(P...);
};

// Whether a parameter of type P, a pointer or a reference to T, lets the
// operation write what it points at.
template <class P, class T>
constexpr bool Writable = (std::is_pointer_v<P> ||
                           std::is_lvalue_reference_v<P>)&&!std::is_same_v<P, T> &&
                          !std::is_const_v<T> && !std::is_function_v<T>;

template <class Sig>
struct Def;

// One operation: its name, and the shapes of its result and its parameters.
template <class R, class... P>
struct Def<R(P...)> {
    using Signature = R(P...);
    const char* name;
    ArgShape result;
    std::array<ArgShape, sizeof...(P)> args;

    // Whether each shape is one that the declaration takes or gives. A void
    // operation has a result only where it writes one of its parameters (a
    // pointer or a reference to data not const).
    constexpr bool Agrees() const {
        constexpr bool writes = ((Writable<P, std::remove_pointer_t<P>>) || ...) ||
                                ((Writable<P, std::remove_reference_t<P>>) || ...);
        bool fits = true;
        if constexpr (std::is_void_v<R>) {
            fits = result.kind == Arg::None || (writes && result.kind != Arg::Out);
        } else {
            fits = Fits<R>(result.kind);
        }
        return fits&& [this]<std::size_t... I>(std::index_sequence<I...>) {
            return (Fits<P>(args[I].kind) && ...);
        }
        (std::index_sequence_for<P...>{});
    }
};

}  // namespace operations

// Operation by operation, in the order of Op.
inline constexpr std::tuple kOperations{
#define VHOST_METHOD_DEF(name, result, ...)                                  \
    operations::Def<operations::SignatureOf<decltype(&VESSEL::name)>::type>{ \
        #name, result, {__VA_ARGS__}},
#define VHOST_FUNCTION_DEF(name, result, ...) \
    operations::Def<operations::SignatureOf<decltype(&::name)>::type>{#name, result, {__VA_ARGS__}},
#define VHOST_CONSTRUCTOR_DEF(name, signature, ...)                    \
    operations::Def<operations::ConstructorOf<name, signature>::type>{ \
        #name, kNoResult, {__VA_ARGS__}},
    VHOST_OPERATIONS(VHOST_METHOD_DEF, VHOST_FUNCTION_DEF, VHOST_CONSTRUCTOR_DEF)
#undef VHOST_METHOD_DEF
#undef VHOST_FUNCTION_DEF
#undef VHOST_CONSTRUCTOR_DEF
};

inline constexpr std::size_t kOperationCount = std::tuple_size_v<decltype(kOperations)>;

template <Op O>
inline constexpr const auto& kOperation = std::get<static_cast<std::size_t>(O)>(kOperations);

#define VHOST_OP_AGREES(name, ...)                                                  \
    static_assert(kOperation<Op::name>.Agrees(), #name                              \
                  ": the shapes of its result and of each parameter ones that its " \
                  "declaration gives and takes");
VHOST_OPERATIONS(VHOST_OP_AGREES, VHOST_OP_AGREES, VHOST_OP_AGREES)
#undef VHOST_OP_AGREES

// One operation as a program reads it from the table: its name and shapes.
struct Operation {
    std::string_view name;
    ArgShape result;
    std::span<const ArgShape> args;  // kOut among them: not in the journal's arguments
};

// Every operation, in the order of Op.
inline constexpr std::array<Operation, kOperationCount> kOperationTable = std::apply(
    [](const auto&... def) {
        return std::array<Operation, kOperationCount>{
            Operation{def.name, def.result, std::span<const ArgShape>(def.args)}...};
    },
    kOperations);

// The operation of a name, or null.
constexpr const Operation* FindOperation(std::string_view name) {
    for (const Operation& op : kOperationTable) {
        if (op.name == name) return &op;
    }
    return nullptr;
}

namespace operations {

template <Op O>
struct Shapes {
    static constexpr const auto& kShapes = kOperation<O>.args;
};

template <Op O, class Sig>
class Call;

// The entry of a call of O, made from exactly the operation's parameters.
template <Op O, class R, class... P>
class Call<O, R(P...)> : public ShapedEntry<Shapes<O>> {
  public:
    Call(VesselHandle vessel, P... args)
        : ShapedEntry<Shapes<O>>(EntryKind::Call, kOperation<O>.name, vessel, args...) {}

    // What the operation answered, in its result's shape; made only when the
    // entry is in the journal.
    template <class T>
    void Result(const T& value) const {
        constexpr ArgShape result = kOperation<O>.result;
        static_assert(result.kind != Arg::None, "an operation that answers");
        if (this->Journaling()) Journaled::Result(Encode<result.kind>(value, result.what));
    }
};

}  // namespace operations

// A module's call of host operation O, journaled for its scope (as Journaled:
// what the call leads to lies inside its entry), made from the operation's own
// parameters after the vessel it acts on (null for none).
template <Op O>
using HostCall =
    operations::Call<O, typename std::remove_cvref_t<decltype(kOperation<O>)>::Signature>;

}  // namespace vhost
