// A clean stand-in host for each test, and helpers to read its journal.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host.h"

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

    // The journal from entry `from` on, one line of JSON each.
    std::vector<std::string> Lines(std::size_t from = 0) const {
        std::vector<std::string> out;
        const auto& e = host.journal.Entries();
        for (std::size_t i = from; i < e.size(); ++i) out.push_back(vhost::Journal::ToJson(e[i]));
        return out;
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

    vhost::Module* tmp = nullptr;
    vhost::Module* dov = nullptr;
};
