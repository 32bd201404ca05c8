// The host operations' table against what the host journals: each operation,
// called as a module calls it, journals its arguments and its result in the
// shapes its table entry gives, which is how `vessel-host check` reads them.
#include <memory>
#include <string>
#include <variant>

#include "host_fixture.h"
#include "operation_calls.h"

using vhost::Arg;
using vhost::Value;

namespace {

// Whether a journaled value is one that a value of the shape is written as.
bool Holds(Arg kind, const Value& v) {
    // Null and opaque are each accepted by several shapes, so both are tested once here; the
    // shapes that don't mention null below reject it.
    const bool null = std::holds_alternative<std::nullptr_t>(v);
    const bool opaque = std::holds_alternative<vhost::Opaque>(v);
    switch (kind) {
        case Arg::Double:
            return std::holds_alternative<double>(v);
        case Arg::Int:
            // The match is on the exact alternative held, with no conversion: a signed 5 journaled
            // where the table says Unsigned fails.
            return std::holds_alternative<std::int64_t>(v);
        case Arg::Unsigned:
            return std::holds_alternative<std::uint64_t>(v);
        case Arg::Flag:
            return std::holds_alternative<bool>(v);
        case Arg::Text:
        case Arg::Export:
            return std::holds_alternative<std::string>(v) || null;
        case Arg::Library:
            return std::holds_alternative<std::string>(v);
        case Arg::Vector:
            return std::holds_alternative<VECTOR3>(v);
        case Arg::VectorOrNull:
            return std::holds_alternative<VECTOR3>(v) || null;
        case Arg::Vessel:
            return std::holds_alternative<vhost::VesselRef>(v) || null;
        case Arg::Attachment:
            return std::holds_alternative<std::shared_ptr<const vhost::AttachmentRef>>(v) ||
                   opaque || null;
        case Arg::Record:
            return std::holds_alternative<vhost::StatusBytes>(v) || null;
        case Arg::Data:
        case Arg::Function:
        case Arg::Interface:
            return opaque || null;
        // The test below skips Out arguments and handles a None result before calling here, so a
        // None among the arguments fails the check.
        case Arg::None:
        case Arg::Out:
            return false;
    }
    return false;
}

class OperationsTest : public HostTest {};

}  // namespace

TEST_F(OperationsTest, EachJournalsItsArgumentsAndResultInItsTablesShapes) {
    host.AddPlainClass("plain");
    vhost::Vessel* v = Create("a", "plain");
    ASSERT_NE(v, nullptr);
    operation_calls::Caller caller(v->handle);
    // The operation is a template parameter so that its table entry can be read as a constant. A
    // failed ASSERT returns from this lambda only, not from the test body.
    operation_calls::ForEachOperation([&]<vhost::Op O>() {
        constexpr auto& def = vhost::kOperation<O>;
        SCOPED_TRACE(def.name);
        // Taken before the call, so that entries left by the creation and by earlier operations
        // are not counted.
        const std::size_t mark = Mark();
        caller.Call<O>();
        std::vector<const vhost::Entry*> calls;
        for (const vhost::Entry* e : Since(mark)) {
            if (e->kind == vhost::EntryKind::Call) calls.push_back(e);
        }
        ASSERT_EQ(calls.size(), 1u);
        const vhost::Entry& e = *calls[0];
        EXPECT_EQ(e.op, def.name);
        // Index into the journaled arguments, which leave out the Out ones: for shapes Double,
        // Out, Int it takes 0 for the Double, 1 for the Int and ends at 2.
        std::size_t at = 0;
        for (const vhost::ArgShape& shape : def.args) {
            if (shape.kind == Arg::Out) continue;
            // Must stop here when too few were journaled, as the next line indexes the list.
            ASSERT_LT(at, e.args.size()) << vhost::Journal::ToJson(e);
            EXPECT_TRUE(Holds(shape.kind, e.args[at]))
                << "argument " << at << " of " << vhost::Journal::ToJson(e);
            ++at;
        }
        // Catches arguments journaled beyond those in the table.
        EXPECT_EQ(at, e.args.size()) << vhost::Journal::ToJson(e);
        // No result is distinct from a null one, which is a value present in the entry.
        if (def.result.kind == Arg::None) {
            EXPECT_FALSE(e.result.has_value()) << vhost::Journal::ToJson(e);
        } else {
            ASSERT_TRUE(e.result.has_value()) << vhost::Journal::ToJson(e);
            EXPECT_TRUE(Holds(def.result.kind, *e.result)) << vhost::Journal::ToJson(e);
        }
    });
}
