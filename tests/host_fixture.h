// A clean stand-in host for each test, and helpers to read its journal.
#pragma once

#include <gtest/gtest.h>

#include <climits>
#include <memory>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

#include "host.h"

namespace vhost_test {

// Integers for ovcInit: each must reach the VESSEL2 base unchanged.
inline constexpr int kOvcInitIntegers[] = {INT_MIN, -1, 0, 1, 2, 7, INT_MAX};

// Whether two journal values are of the same kind and hold the same thing, so
// that a test checks a field of an entry without going through its text.
inline bool SameValue(const vhost::Value& a, const vhost::Value& b) {
    if (a.index() != b.index()) return false;
    return std::visit(
        [&b](const auto& x) {
            using T = std::decay_t<decltype(x)>;
            const T& y = std::get<T>(b);
            if constexpr (std::is_same_v<T, std::nullptr_t>) {
                return true;
            } else if constexpr (std::is_same_v<T, VECTOR3>) {
                return x.x == y.x && x.y == y.y && x.z == y.z;
            } else if constexpr (std::is_same_v<T, vhost::VesselRef>) {
                return x.name == y.name;
            } else if constexpr (std::is_same_v<T, std::shared_ptr<const vhost::AttachmentRef>>) {
                return x->vessel == y->vessel && x->toParent == y->toParent &&
                       x->index == y->index && x->id == y->id;
            } else if constexpr (std::is_same_v<T, vhost::StatusBytes>) {
                return *x.bytes == *y.bytes;
            } else if constexpr (std::is_same_v<T, vhost::Opaque>) {
                return x.what == y.what;
            } else {
                return x == y;
            }
        },
        a);
}

// Whether an entry's arguments are exactly these values, in this order.
inline ::testing::AssertionResult HasArgs(const vhost::Entry& e,
                                          const std::vector<vhost::Value>& args) {
    bool same = e.args.size() == args.size();
    for (std::size_t i = 0; same && i < args.size(); ++i) same = SameValue(e.args[i], args[i]);
    if (same) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "arguments differ in " << vhost::Journal::ToJson(e);
}

// Whether an entry has a result and it is this value.
inline ::testing::AssertionResult HasResult(const vhost::Entry& e, const vhost::Value& result) {
    if (e.result && SameValue(*e.result, result)) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "result differs in " << vhost::Journal::ToJson(e);
}

}  // namespace vhost_test

class HostTest : public ::testing::Test {
  protected:
    vhost::Host& host = vhost::Host::Get();

    void SetUp() override { host.Reset(); }
    void TearDown() override { host.Reset(); }

    vhost::Module* Load(const char* path) {
        std::string error;
        vhost::Module* m = host.LoadModule(path, &error);
        EXPECT_NE(m, nullptr) << error;
        return m;
    }

    // Loads both deliverables and binds the classes of a stack's split.
    void LoadBoth() {
        tmp = Load(TAVRIN_TMP_PATH);
        dov = Load(TAVRIN_DOV_PATH);
        host.BindClass("tavrin_stack", tmp);
        host.BindClass("tavrin_dov", dov);
        host.AddPlainClass("tavrin");
        host.AddPlainClass("tavrin_qel");
    }

    vhost::Vessel* Create(const std::string& name, const std::string& cls,
                          const StatusRecord& status = vhost::MakeStatus({0, 0, 0})) {
        VesselHandle h = host.CreateVessel(name, cls, &status);
        return host.Find(h);
    }

    // The operations journaled from entry `from` on, of the given kind.
    std::vector<std::string> Ops(vhost::EntryKind kind, std::size_t from = 0) const {
        std::vector<std::string> out;
        const auto& e = host.journal.Entries();
        for (std::size_t i = from; i < e.size(); ++i) {
            if (e[i].kind == kind) out.push_back(e[i].op);
        }
        return out;
    }

    std::size_t Mark() const { return host.journal.Entries().size(); }

    // The entries journaled from entry `from` on.
    std::vector<const vhost::Entry*> Since(std::size_t from) const {
        std::vector<const vhost::Entry*> out;
        const auto& e = host.journal.Entries();
        for (std::size_t i = from; i < e.size(); ++i) out.push_back(&e[i]);
        return out;
    }

    vhost::Module* tmp = nullptr;
    vhost::Module* dov = nullptr;
};
