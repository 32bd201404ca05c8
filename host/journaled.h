// The scoped journal entry through which every host operation and callback
// journals itself, and the shapes in which their arguments and results are
// journaled: the vocabulary of both tables of calls (callbacks.h for the
// callbacks, operations.h for the host operations).
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "journal.h"
#include "oapi.h"

namespace vhost {

struct Vessel;

// How an argument or a result is journaled. A pointer's shape says what it
// points at, since vessel handles, attachment handles, instance handles and
// the host's opaque data are all void*.
enum class Arg : unsigned char {
    None,          // no result: nothing is journaled
    Double,        // a double: its value ("nan", "inf", "-inf" when not finite)
    Int,           // a signed integer
    Unsigned,      // an unsigned integer
    Flag,          // a bool
    Text,          // a C string: its text, or null
    Vector,        // a VECTOR3: [x, y, z]
    VectorOrNull,  // a pointer to a VECTOR3: the vector, or null
    Vessel,        // a vessel handle: its vessel's name, or null
    Attachment,    // an attachment handle: {vessel, toparent, index, id}, or null
    Record,        // a status record the host reads: {version, pos, bytes}, or null
    Data,          // data the journal does not read: what it is, or null
    Function,      // a module's function: "function in LIBRARY", or null
    Library,       // a module's instance handle: its library's name
    Interface,     // a vessel's VESSEL interface: "VESSEL of NAME", or null
    Export,        // an export looked up: its name, or null for none
    Out,           // written by the host, not read: journaled only as the result
};

struct ArgShape {
    Arg kind;
    const char* what;  // Data: what it is ("cfg", "keyState")
};

inline constexpr ArgShape kNoResult{Arg::None, nullptr};
inline constexpr ArgShape kDouble{Arg::Double, nullptr};
inline constexpr ArgShape kInt{Arg::Int, nullptr};
inline constexpr ArgShape kUnsigned{Arg::Unsigned, nullptr};
inline constexpr ArgShape kFlag{Arg::Flag, nullptr};
inline constexpr ArgShape kText{Arg::Text, nullptr};
inline constexpr ArgShape kVector{Arg::Vector, nullptr};
inline constexpr ArgShape kVectorOrNull{Arg::VectorOrNull, nullptr};
inline constexpr ArgShape kVessel{Arg::Vessel, nullptr};
inline constexpr ArgShape kAttachment{Arg::Attachment, nullptr};
inline constexpr ArgShape kRecord{Arg::Record, nullptr};
inline constexpr ArgShape kFunction{Arg::Function, nullptr};
inline constexpr ArgShape kLibrary{Arg::Library, nullptr};
inline constexpr ArgShape kInterface{Arg::Interface, nullptr};
inline constexpr ArgShape kExport{Arg::Export, nullptr};
inline constexpr ArgShape kOut{Arg::Out, nullptr};
constexpr ArgShape Data(const char* what) {
    return {Arg::Data, what};
}

// Whether a value of the shape holds doubles that the journal writes: a
// double, a vector, or a status record's position.
constexpr bool CarriesDoubles(Arg kind) {
    return kind == Arg::Double || kind == Arg::Vector || kind == Arg::VectorOrNull ||
           kind == Arg::Record;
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

namespace shapes {

template <class T>
struct IsDetailed : std::false_type {};
template <class P>
struct IsDetailed<Detailed<P>> : std::true_type {};

template <class T>
constexpr bool IsFunctionPointer =
    std::conjunction_v<std::is_pointer<T>, std::is_function<std::remove_pointer_t<T>>>;

}  // namespace shapes

// Whether a value of type T (a parameter's declared type, or a value handed
// to the journal) can be journaled in a shape of that kind. Numbers, flags,
// texts and vectors each have the one shape of their type; a pointer says
// which of the shapes of its type it is.
template <class T>
constexpr bool Fits(Arg kind) {
    using U = std::remove_cvref_t<T>;
    constexpr bool written =
        std::is_lvalue_reference_v<T> && !std::is_const_v<std::remove_reference_t<T>>;
    if constexpr (shapes::IsDetailed<U>::value) {
        return kind == Arg::Data;
    } else if constexpr (std::is_same_v<U, bool>) {
        return kind == Arg::Flag;
    } else if constexpr (std::is_same_v<U, double>) {
        return kind == Arg::Double;
    } else if constexpr (std::is_integral_v<U>) {
        return kind == (std::is_signed_v<U> ? Arg::Int : Arg::Unsigned);
    } else if constexpr (std::is_same_v<U, VECTOR3>) {
        return kind == Arg::Vector || (written && kind == Arg::Out);
    } else if constexpr (std::is_same_v<U, const char*>) {
        return kind == Arg::Text || kind == Arg::Export;
    } else if constexpr (std::is_same_v<U, const VECTOR3*>) {
        return kind == Arg::VectorOrNull;
    } else if constexpr (std::is_same_v<U, LiftCoeffFunc>) {
        return kind == Arg::Function;
    } else if constexpr (shapes::IsFunctionPointer<U>) {
        return kind == Arg::Export;  // what a look-up of an export answers
    } else if constexpr (std::is_same_v<U, VESSEL*> || std::is_same_v<U, Vessel*> ||
                         std::is_same_v<U, const Vessel*>) {
        return kind == Arg::Interface;  // the interface, or the host's vessel it is of
    } else if constexpr (std::is_same_v<U, void*>) {
        return kind == Arg::Vessel || kind == Arg::Attachment || kind == Arg::Library ||
               kind == Arg::Data;
    } else if constexpr (std::is_same_v<U, const void*> || std::is_same_v<U, StatusRecord*> ||
                         std::is_same_v<U, const StatusRecord*>) {
        return kind == Arg::Record || kind == Arg::Data;
    } else if constexpr (std::is_pointer_v<U>) {
        return kind == Arg::Data;
    } else {
        return false;
    }
}

// How the journal writes what it cannot tell from the value alone: a vessel
// handle as its vessel's name, an attachment by its vessel, side, index and
// identifier, a module's function and instance handle by their library's
// name, a vessel's interface by that vessel's name.
Value VesselValue(VesselHandle vessel);
Value AttachmentValue(AttachmentHandle attachment);
Value FunctionValue(LiftCoeffFunc function);
Value LibraryValue(void* library);
Value InterfaceValue(const Vessel* vessel);

// A value in the shape of kind K (what: a Data shape's words).
template <Arg K, class T>
Value Encode(const T& value, const char* what) {
    static_assert(Fits<const T&>(K), "a value in a shape of its type");
    if constexpr (shapes::IsDetailed<T>::value) {
        if (!value.pointer) return nullptr;
        return Opaque{std::string(what) + ":" + value.detail};
    } else if constexpr (K == Arg::Double || K == Arg::Flag || K == Arg::Vector) {
        return value;
    } else if constexpr (K == Arg::Int) {
        return static_cast<std::int64_t>(value);
    } else if constexpr (K == Arg::Unsigned) {
        return static_cast<std::uint64_t>(value);
    } else if constexpr (K == Arg::Text || K == Arg::Export) {
        return value ? Value(std::string(value)) : Value(nullptr);
    } else if constexpr (K == Arg::VectorOrNull) {
        return value ? Value(*value) : Value(nullptr);
    } else if constexpr (K == Arg::Record) {
        return value ? Value(StatusBytes(value)) : Value(nullptr);
    } else if constexpr (K == Arg::Data) {
        return value ? Value(Opaque{what}) : Value(nullptr);
    } else if constexpr (K == Arg::Vessel) {
        return VesselValue(value);
    } else if constexpr (K == Arg::Attachment) {
        return AttachmentValue(value);
    } else if constexpr (K == Arg::Function) {
        return FunctionValue(value);
    } else if constexpr (K == Arg::Library) {
        return LibraryValue(value);
    } else if constexpr (K == Arg::Interface) {
        return InterfaceValue(value);
    } else {
        static_assert(K != K, "a shape that is journaled");
    }
}

namespace shapes {

// Where each argument that the journal writes stands among the arguments of
// a call in the shapes Table::kShapes gives (a table's own list of them, one
// per argument): all but those the host writes and does not read.
template <class Table>
inline constexpr auto kWritten = [] {
    constexpr const auto& shape = Table::kShapes;
    constexpr std::size_t n = static_cast<std::size_t>(std::count_if(
        shape.begin(), shape.end(), [](const ArgShape& s) { return s.kind != Arg::Out; }));
    std::array<std::size_t, n> at{};
    std::size_t j = 0;
    for (std::size_t i = 0; i < shape.size(); ++i) {
        if (shape[i].kind != Arg::Out) at[j++] = i;
    }
    return at;
}();

// The values the journal writes of a call's arguments (a tuple of them).
template <class Table, class Args, std::size_t... J>
std::array<Value, sizeof...(J)> Values(std::index_sequence<J...>, const Args& args) {
    constexpr const auto& shape = Table::kShapes;
    constexpr const auto& at = kWritten<Table>;
    return {Encode<shape[at[J]].kind>(std::get<at[J]>(args), shape[at[J]].what)...};
}

}  // namespace shapes

// One host operation in the journal: the entry opens when this is made and
// closes when it goes out of scope, so that what the operation leads to
// (callbacks, nested calls) lies inside it. Nothing is journaled while the
// journal is off.
class Journaled {
  public:
    // The name and the arguments are copied into an entry only when the
    // journal is on: with it off, an entry costs no allocation.
    Journaled(EntryKind kind, const char* op, VesselHandle vessel,
              std::initializer_list<Value> args);
    ~Journaled();
    Journaled(const Journaled&) = delete;
    Journaled& operator=(const Journaled&) = delete;

    // What the operation answered, and why it refused.
    void Result(Value result) const;
    void Refuse(std::string why) const;
    // The vessel the entry concerns, when it is not the one acted on.
    void Concerns(VesselHandle vessel) const;

  protected:
    // Enters the callback, if the entry is one, and opens nothing yet: Open
    // opens it.
    Journaled(EntryKind kind, VesselHandle vessel);
    static bool JournalOn();
    // Opens the entry with these arguments, which it takes.
    void Open(EntryKind kind, const char* op, VesselHandle vessel, std::span<Value> args);
    // Whether the entry is in the journal (the journal was on when it opened).
    bool Journaling() const { return index_ >= 0; }

  private:
    long index_ = -1;
    bool callback_ = false;  // a callback into a vessel: the host knows it runs
};

// The journal entry of a call whose arguments are journaled in the shapes
// Table::kShapes gives, those values made only when the journal is on: with
// it off, the entry costs no allocation and no value.
template <class Table>
class ShapedEntry : public Journaled {
  public:
    template <class... A>
    ShapedEntry(EntryKind kind, const char* op, VesselHandle vessel, const A&... args)
        : Journaled(kind, vessel) {
        constexpr const auto& shape = Table::kShapes;
        static_assert(sizeof...(A) == shape.size(), "the table's number of arguments");
        static_assert(
            []<std::size_t... I>(std::index_sequence<I...>) {
                return ((shape[I].kind == Arg::Out || Fits<const A&>(shape[I].kind)) && ...);
            }(std::index_sequence_for<A...>{}),
            "each argument in the shape its table gives");
        if (JournalOn()) {
            std::array<Value, shapes::kWritten<Table>.size()> values =
                shapes::Values<Table>(std::make_index_sequence<shapes::kWritten<Table>.size()>{},
                                      std::forward_as_tuple(args...));
            Open(kind, op, vessel, values);
        }
    }
};

}  // namespace vhost
