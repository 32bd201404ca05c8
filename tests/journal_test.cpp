// The journal's own format: one JSON object per entry. The other tests read
// entries field by field; only these read the text.
#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <sstream>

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
         R"({"kind":"call","op":"Op","vessel":"v","args":[null,true,-3,18446744073709551615,0.1,)"
         R"("text \"quoted\"",[1.0,-2.5,3.0],"a",{"vessel":"tavrin","toparent":false,"index":2,)"
         R"("id":"TAVATTCH"},"cfg"],"result":7})"},
        {{EntryKind::Callback, "Cb", std::nullopt, {}, std::nullopt, {}},
         R"({"kind":"callback","op":"Cb","vessel":null,"args":[]})"},
        {{EntryKind::Default,
          "Def",
          "v",
          {-inf, inf, std::numeric_limits<double>::quiet_NaN()},
          std::nullopt,
          "refused"},
         R"({"kind":"default","op":"Def","vessel":"v","args":["-inf","inf","nan"],)"
         R"("error":"refused"})"},
        {{EntryKind::Host, "Rec", std::nullopt, {vhost::StatusBytes(&record)}, false, {}},
         R"({"kind":"host","op":"Rec","vessel":null,"args":[{"version":2,"pos":[1.0,-2.5,0.1],)"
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
