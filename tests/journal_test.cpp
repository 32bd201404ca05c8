// The journal's own format: one JSON object per entry (the other tests read
// entries field by field; only these read the text); nested entries,
// streaming in order once closed, only what is open or kept held in memory,
// and the final entry.
#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "host_fixture.h"
#include "journal.h"
#include "status.h"

using vhost::Entry;
using vhost::EntryKind;
using vhost::Journal;

TEST(Journal, EachKindOfValueIsWrittenAsJson) {
    const double inf = std::numeric_limits<double>::infinity();
    const auto point = std::make_shared<const vhost::AttachmentRef>(
        vhost::AttachmentRef{"tavrin", false, 2, "TAVATTCH"});
    StatusRecord record{};
    record.version = 2;
    record.position = {1, -2.5, 0.1};
    reinterpret_cast<unsigned char*>(&record)[175] = 0xAB;
    std::string hex = "02000000" + std::string(40, '0') + "000000000000f03f" + "00000000000004c0" +
                      "9a9999999999b93f" + std::string(2 * 128 - 2, '0') + "ab";
    const struct {
        Entry entry;
        std::string json;
    } cases[] = {
        {{EntryKind::Call,
          "Op",
          "v",
          {nullptr, true, std::int64_t{-3}, std::uint64_t{18446744073709551615u}, 0.1,
           std::string("text \"quoted\""), VECTOR3{1, -2.5, 3}, vhost::VesselRef{"a"}, point,
           vhost::Opaque{"cfg"}},
          std::int64_t{7},
          {}},
         R"({"kind":"call","op":"Op","vessel":"v","vid":null,"args":[null,true,-3,18446744073709551615,0.1,)"
         R"("text \"quoted\"",[1.0,-2.5,3.0],"a",{"vessel":"tavrin","toparent":false,"index":2,)"
         R"("id":"TAVATTCH"},"cfg"],"result":7})"},
        {{EntryKind::Callback, "Cb", std::nullopt, {}, std::nullopt, {}},
         R"({"kind":"callback","op":"Cb","vessel":null,"vid":null,"args":[]})"},
        {{EntryKind::Default,
          "Def",
          "v",
          {-inf, inf, std::numeric_limits<double>::quiet_NaN(), 1.7976931348623157e308,
           -1.7976931348623157e308, 4.9406564584124654e-324},
          std::nullopt,
          "refused"},
         R"({"kind":"default","op":"Def","vessel":"v","vid":null,"args":["-inf","inf","nan",)"
         R"(1.7976931348623157e+308,-1.7976931348623157e+308,5e-324],"error":"refused"})"},
        {{EntryKind::Host, "Rec", std::nullopt, {vhost::StatusBytes(&record)}, false, {}},
         R"({"kind":"host","op":"Rec","vessel":null,"vid":null,"args":[{"version":2,"pos":[1.0,-2.5,0.1],)"
         R"("bytes":")" +
             hex + R"("}],"result":false})"},
    };
    Journal journal;
    std::string lines;
    for (const auto& c : cases) {
        EXPECT_EQ(Journal::ToJson(c.entry), c.json);
        journal.Add(c.entry);
        lines += c.json + "\n";
    }
    std::ostringstream out;
    journal.WriteJsonLines(out);
    EXPECT_EQ(out.str(), lines);
}

namespace {

using vhost::Entry;
using vhost::EntryKind;
using vhost::Journal;

Entry Op(const char* op) {
    return Entry{EntryKind::Call, op, std::nullopt, {}, std::nullopt, {}};
}

std::vector<nlohmann::json> Parsed(const std::string& text) {
    std::vector<nlohmann::json> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(nlohmann::json::parse(line));
    return out;
}

std::vector<std::string> Ops(const std::vector<nlohmann::json>& lines) {
    std::vector<std::string> ops;
    for (const auto& j : lines) ops.push_back(j["op"]);
    return ops;
}

// An entry is written once it and all before it are closed, whatever order
// they close in; closing an entry closes what was opened inside it; a result
// set while the entry is open reaches the stream.
TEST(JournalTest, StreamsEachEntryOnceItAndAllBeforeItAreClosed) {
    for (const bool keep : {false, true}) {
        SCOPED_TRACE(keep ? "kept" : "not kept");
        Journal journal;
        journal.Keep(keep);
        std::ostringstream out;
        journal.StreamTo(&out);
        const long outer = journal.Add(Op("outer"));
        const long inner = journal.Add(Op("inner"));
        const long leaf = journal.Add(Op("leaf"));
        journal.Close(leaf);
        EXPECT_EQ(out.str(), "") << "written while an earlier entry is open";
        journal.SetResult(outer, std::int64_t{7});
        journal.Close(outer);                       // closes inner too
        journal.SetResult(inner, std::int64_t{8});  // too late for the stream
        const long after = journal.Add(Op("after"));
        journal.SetError(after, "refused");
        journal.Close(after);
        const auto lines = Parsed(out.str());
        EXPECT_EQ(Ops(lines), (std::vector<std::string>{"outer", "inner", "leaf", "after"}));
        ASSERT_EQ(lines.size(), 4u);
        EXPECT_EQ(lines[0]["result"], 7);
        EXPECT_FALSE(lines[1].contains("result"));
        EXPECT_EQ(lines[3]["error"], "refused");
        EXPECT_EQ(journal.Count(), 4);
        EXPECT_EQ(journal.Entries().size(), keep ? 4u : 0u);
        if (keep) {
            ASSERT_TRUE(journal.Entries()[1].result.has_value());
            EXPECT_EQ(std::get<std::int64_t>(*journal.Entries()[1].result), 8);
        }
        journal.Finish();
        const auto all = Parsed(out.str());
        ASSERT_EQ(all.size(), 5u);
        EXPECT_EQ(all.back()["op"], "EndOfJournal");
        EXPECT_EQ(all.back()["args"][0], 4);
    }
}

// A stream that takes the lines before `failAt` and then refuses every byte,
// as a full disk does.
class FailingBuffer : public std::streambuf {
  public:
    explicit FailingBuffer(long failAt) : failAt_(failAt) {}
    std::string text;

  protected:
    std::streamsize xsputn(const char* s, std::streamsize n) override {
        if (lines_ >= failAt_) return 0;
        text.append(s, static_cast<std::size_t>(n));
        lines_ += std::count(s, s + n, '\n');
        return n;
    }
    int_type overflow(int_type c) override {
        if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
        const char ch = traits_type::to_char_type(c);
        return xsputn(&ch, 1) == 1 ? c : traits_type::eof();
    }

  private:
    long failAt_;
    long lines_ = 0;
};

// An entry that cannot be written stops the stream there: it holds entries
// 0 to N - 1 whole, N being the entry the failure names, and nothing is
// written to it after; what is kept in memory stays whole.
TEST(JournalTest, AFailedWriteStopsTheStreamAtTheEntryItNames) {
    for (const long failAt : {0L, 3L}) {
        SCOPED_TRACE(failAt);
        FailingBuffer buffer(failAt);
        std::ostream out(&buffer);
        out.exceptions(std::ios::badbit);
        Journal journal;
        journal.StreamTo(&out);
        for (int i = 0; i < 6; ++i)
            journal.Close(journal.Add(Op(("op" + std::to_string(i)).c_str())));
        journal.Finish();
        EXPECT_EQ(journal.Failure().rfind(
                      "entry " + std::to_string(failAt) + " could not be written: ", 0),
                  0u)
            << journal.Failure();
        std::vector<std::string> expected;
        for (long i = 0; i < failAt; ++i) expected.push_back("op" + std::to_string(i));
        EXPECT_EQ(Ops(Parsed(buffer.text)), expected);
        ASSERT_EQ(journal.Entries().size(), 7u);
        EXPECT_EQ(journal.Entries().back().op, "EndOfJournal");
    }
}

// A host that streams and keeps nothing holds no entry between steps, however
// many steps it runs: the journal does not grow with the run.
class JournalHostTest : public HostTest {};

TEST_F(JournalHostTest, StreamingHoldsOnlyOpenEntries) {
    LoadBoth();
    std::ostringstream out;
    host.journal.Keep(false);
    host.journal.StreamTo(&out);
    const long before = host.journal.Count();  // the loading, not streamed
    ASSERT_NE(Create("m", "tavrin_dov"), nullptr);
    EXPECT_EQ(host.journal.Entries().size(), 0u);
    std::size_t most = 0;
    for (int step = 0; step < 200; ++step) {
        host.Step(step * 0.1, 0.1, 51544.5);
        most = std::max(most, host.journal.Entries().size());
    }
    EXPECT_EQ(most, 0u);
    const long count = host.journal.Count();
    host.journal.StreamTo(nullptr);
    const auto lines = Parsed(out.str());
    EXPECT_EQ(static_cast<long>(lines.size()), count - before);
    EXPECT_GT(count, 400);
}

}  // namespace

namespace {

// Any bytes reach the journal losslessly: valid UTF-8 as it stands, every
// other byte as \xHH and a backslash doubled, inside an ordinary JSON string.
TEST(JournalTest, TextIsWrittenLosslesslyWhateverItsBytes) {
    const struct {
        std::string text;
        std::string json;  // the string as written, quotes included
    } cases[] = {
        {"plain", R"("plain")"},
        {"caf\xC3\xA9", "\"caf\xC3\xA9\""},                 // valid: as it is
        {"caf\xE9", R"("caf\\xe9")"},                       // a lone Latin-1 byte
        {"a\\xe9", R"("a\\\\xe9")"},                        // the same look, from a real backslash
        {"\xC0\xAF", R"("\\xc0\\xaf")"},                    // an overlong form
        {"\xED\xA0\x80", R"("\\xed\\xa0\\x80")"},           // a surrogate
        {"\xF4\x90\x80\x80", R"("\\xf4\\x90\\x80\\x80")"},  // past U+10FFFF
        {"\xE2\x82", R"("\\xe2\\x82")"},                    // cut short
        {"\xF0\x9F\x9A\x80!", "\"\xF0\x9F\x9A\x80!\""},     // four bytes, valid
        {std::string("q\"\n\x01", 4), R"("q\"\n\u0001")"},
    };
    for (const auto& c : cases) {
        const Entry e{EntryKind::Call, "AddMesh", c.text, {c.text}, std::nullopt, c.text};
        const std::string line = Journal::ToJson(e);
        // The text as written, in each place a text goes.
        for (const std::string field : {"\"vessel\":", "\"args\":[", "\"error\":"}) {
            EXPECT_NE(line.find(field + c.json), std::string::npos) << field << c.json;
        }
        // A JSON reader takes it, and undoing the escapes gives the bytes back.
        const auto parsed = nlohmann::json::parse(line);
        const std::string read = parsed["args"][0];
        std::string bytes;
        for (std::size_t i = 0; i < read.size(); ++i) {
            if (read[i] == '\\' && read[i + 1] == '\\') {
                bytes += '\\';
                ++i;
            } else if (read[i] == '\\' && read[i + 1] == 'x') {
                bytes += static_cast<char>(std::stoi(read.substr(i + 2, 2), nullptr, 16));
                i += 3;
            } else {
                bytes += read[i];
            }
        }
        EXPECT_EQ(bytes, c.text) << c.json;
    }
}

// A module's mesh name that is no UTF-8 reaches the journal intact.
TEST_F(JournalHostTest, AMeshNameOfAnyBytesIsJournaled) {
    host.AddPlainClass("plain");
    vhost::Vessel* v = Create("p", "plain");
    ASSERT_NE(v, nullptr);
    v->object->AddMesh("m\xE9sh", nullptr);
    const auto meshes = host.journal.Find(EntryKind::Call, "AddMesh");
    ASSERT_EQ(meshes.size(), 1u);
    const auto j = nlohmann::json::parse(Journal::ToJson(*meshes[0]));
    EXPECT_EQ(j["args"][0], "m\\xe9sh");
}

}  // namespace

namespace {

// Two stacks of one name split into vessels of the same names: each entry
// says which vessel it concerns by its own id, and each callback how many
// entries ran inside it before it returned.
TEST_F(JournalHostTest, EntriesNameTheirVesselByIdAndCallbacksWhereTheyReturn) {
    LoadBoth();
    const StatusRecord status = vhost::MakeStatus({0, 0, 0});
    const VesselHandle first = host.CreateVessel("stack", "tavrin_stack", &status);
    const VesselHandle second = host.CreateVessel("stack", "tavrin_stack", &status);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    const auto& e = host.journal.Entries();
    std::vector<std::uint64_t> stacks, modules;
    for (std::size_t i = 0; i < e.size(); ++i) {
        const auto j = nlohmann::json::parse(Journal::ToJson(e[i]));
        if (j["op"] == "clbkPostCreation" && j["vessel"] == "stack") {
            // The split lies inside: three creations and the stack's deletion
            // of itself, all journaled before the callback returned.
            const long span = j["span"];
            int creations = 0, deletions = 0;
            for (std::size_t k = i + 1; k <= i + static_cast<std::size_t>(span); ++k) {
                creations += e[k].op == "oapiCreateVesselEx";
                if (e[k].op == "oapiDeleteVessel") {
                    ++deletions;
                    EXPECT_EQ(e[k].vesselId, j["vid"]);
                }
            }
            EXPECT_EQ(creations, 3);
            EXPECT_EQ(deletions, 1);
            stacks.push_back(j["vid"]);
            ASSERT_LT(i + span + 1, e.size() + 1);
        }
        if (j["op"] == "ovcInit" && j["vessel"] == "tavrin_dov") modules.push_back(j["vid"]);
        if (j["kind"] == "call" && !j["vessel"].is_null()) {
            EXPECT_FALSE(j["vid"].is_null());
        }
    }
    ASSERT_EQ(stacks.size(), 2u);
    EXPECT_NE(stacks[0], stacks[1]);
    ASSERT_EQ(modules.size(), 2u);
    EXPECT_NE(modules[0], modules[1]);
}

}  // namespace
