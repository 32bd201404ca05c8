// vessel-host check on traces written for the point each case makes: every
// journal rule broken once and kept once, where the line of a violation
// stands, and files that are no trace; and check beside the validator's own
// reading on the calls of every host operation.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "host.h"
#include "operation_calls.h"
#include "program.h"
#include "rules.h"

namespace fs = std::filesystem;

namespace {

using program_test::Outcome;

// Entries of a trace, one per line; Marked() adds the end marker, counting them.
using Lines = std::vector<std::string>;

Lines Marked(Lines lines) {
    lines.push_back(R"({"kind":"host","op":"EndOfJournal","vessel":null,"vid":null,"args":[)" +
                    std::to_string(lines.size()) + "]}");
    return lines;
}

// Lines a module's vessel "a" (id 1) makes from its birth to its end.
const std::string kInit =
    R"({"kind":"callback","op":"ovcInit","vessel":"a","vid":1,"args":["a",1],"result":"object#1","span":0})";
// Closes what kInit opens. The whole life has both and holds, while kInit alone in a complete
// trace is the case of an object never freed.
const std::string kExit =
    R"({"kind":"callback","op":"ovcExit","vessel":"a","vid":1,"args":["object"],"span":0})";

// The arguments are raw JSON pasted between the brackets, so a text must bring its own quotes and
// a number goes bare. `more` follows the array and has to begin with a comma, as in
// ,"error":"vessel destroyed". The name stays "a" whatever the id, so a call with vid 2 is told
// from one with vid 1 by the id alone.
std::string Call(const std::string& op, const std::string& args, int vid = 1,
                 const std::string& more = "") {
    return R"({"kind":"call","op":")" + op + R"(","vessel":"a","vid":)" + std::to_string(vid) +
           R"(,"args":[)" + args + "]" + more + "}";
}

std::string Callback(const std::string& op, int span, int vid = 1) {
    return R"({"kind":"callback","op":")" + op + R"(","vessel":"a","vid":)" + std::to_string(vid) +
           R"(,"args":[],"span":)" + std::to_string(span) + "}";
}

// Both values are raw JSON. JSON has no literal for NaN or an infinity, so those are passed as
// quoted texts, R"("nan")", and finite numbers bare.
std::string Lift(const std::string& angle, const std::string& coefficient) {
    return R"({"kind":"host","op":"LiftCoeff","vessel":"a","vid":1,"args":[)" + angle +
           R"(],"result":)" + coefficient + "}";
}

// An entry of vessel "a" that carries an error, as the host marks what went
// wrong; `more` adds fields ("result", "span").
std::string Marked(const std::string& kind, const std::string& op, const std::string& args,
                   const std::string& error, const std::string& more = "") {
    // The error is pasted between quotes as it is, so quotes within it must arrive escaped:
    // \\\"a\\\" in a case is \"a\" in the trace and "a" in the message that check prints. `more`
    // stands between the arguments and the error and begins with a comma, as it does in Call.
    return R"({"kind":")" + kind + R"(","op":")" + op + R"(","vessel":"a","vid":1,"args":[)" +
           args + "]" + more + R"(,"error":")" + error + R"("})";
}

// A status record as the journal writes it, all 176 bytes in hex: version 2,
// zeros, and NaN in the byte `at` of the host's layout starts.
std::string RecordWithNanAt(std::size_t at) {
    // Only the first byte is given; the initialiser sets the other 175 to zero, so the doubles not
    // overwritten below are finite.
    unsigned char bytes[176] = {2};
    const unsigned char nan[8] = {0, 0, 0, 0, 0, 0, 0xf8, 0x7f};
    // Eight bytes are written, so `at` may be at most 168. The cases use 56 and 136.
    std::copy(std::begin(nan), std::end(nan), bytes + at);
    static const char* const hex = "0123456789abcdef";
    std::string text;
    // Two digits for each byte, the high half first, so the 2 becomes "02" and the whole record
    // 352 digits.
    for (unsigned char b : bytes) text += {hex[b >> 4], hex[b & 15]};
    // The position written beside the bytes stays finite, so the NaN can be found only by decoding
    // "bytes". A reader that looked at "pos" alone would let these cases pass.
    return R"({"version":2,"pos":[0.0,0.0,0.0],"bytes":")" + text + R"("})";
}

// Gives each test a way to put hand-written lines into a trace in the test's folder and to run the
// real program on it, so the cases judge the exit status and the printed text and not an inner
// function.
class Check : public program_test::FolderTest {
  protected:
    // `end` is what follows the last line. The default finishes it with a newline; an empty text
    // leaves it unfinished, as a killed writer would, and check treats the two differently.
    Outcome CheckLines(const Lines& lines, const std::string& end = "\n") {
        // Binary, so that the bytes reach the file unchanged, among them the NUL that one case
        // carries.
        std::ofstream out(dir / "trace.jsonl", std::ios::binary);
        for (std::size_t i = 0; i < lines.size(); ++i) {
            out << lines[i] << (i + 1 < lines.size() ? "\n" : end);
        }
        // The program reads the file from another process, so the buffered lines must be written
        // out before it starts.
        out.close();
        // The file is named relative to the working directory, which is why the expected messages
        // start with a bare trace.jsonl.
        return program_test::Run(VESSEL_HOST, {"check", "trace.jsonl"}, dir);
    }
};

}  // namespace

// Each rule, broken (with the line and words of the violation) and kept.
TEST_F(Check, EachRuleBrokenAndKept) {
    // The first argument names the vessel to delete. Here it is the caller itself, which is what
    // the deletion rule is about; the case that deletes "b" from the same callback must hold.
    const std::string deleteSelf = Call("oapiDeleteVessel", R"("a",null)");
    struct Case {
        const char* name;
        Lines lines;
        // Starts at the colon after the file name, so it fixes the line number too, counted from
        // 1. It runs to the end of the printed line.
        std::string violation;  // "" when every rule holds
    } cases[] = {
        {"a whole life",
         Marked({kInit, Callback("clbkPostStep", 1), Call("SetSize", "5.0"), kExit}), ""},
        {"a call on a destroyed vessel",
         Marked({Call("SetSize", "1.0", 1, R"(,"error":"vessel destroyed")")}),
         ":1: journal: no call on a vessel after it was destroyed: SetSize on a: vessel destroyed"},
        {"a call after its own deletion, in the same callback",
         Marked({Callback("clbkPostCreation", 2), deleteSelf, Call("SetEmptyMass", "1.0")}),
         ":3: journal: no call after a deletion request within the same callback: SetEmptyMass "
         "on a after the deletion request at 2 within clbkPostCreation on a at 1"},
        {"a call after its own deletion, once the callback returned",
         Marked({Callback("clbkPostCreation", 1), deleteSelf, Call("SetEmptyMass", "1.0")}), ""},
        {"a call after another vessel's deletion",
         Marked({Callback("clbkPostCreation", 2), Call("oapiDeleteVessel", R"("b",null)", 2),
                 Call("SetEmptyMass", "1.0")}),
         ""},
        {"a call of another callback inside the deletion",
         Marked({Callback("clbkPostCreation", 3), deleteSelf, Callback("ovcExit", 1, 2),
                 Call("SetSize", "1.0", 2)}),
         ""},
        {"an object never freed", Marked({kInit}),
         ":1: journal: every object that ovcInit returned freed by ovcExit: the object from "
         "ovcInit on a never handed to ovcExit"},
        {"a NaN handed to the host", Marked({Call("SetSize", R"("nan")")}),
         ":1: journal: every double handed to the host finite: SetSize on a: "
         "nan handed to the host"},
        {"an infinity in a vector", Marked({Call("SetCrossSections", R"([1.0,"-inf",2.0])")}),
         ":1: journal: every double handed to the host finite: "
         "SetCrossSections on a: -inf handed to the host"},
        {"a NaN in a status record",
         Marked({Call("oapiCreateVesselEx",
                      R"("b","c",{"version":2,"pos":[0.0,"nan",0.0],"bytes":"00"})")}),
         ":1: journal: every double handed to the host finite: "
         "oapiCreateVesselEx on a: nan handed to the host"},
        {"a NaN in a status record's velocity",
         Marked({Call("oapiCreateVesselEx", R"("b","c",)" + RecordWithNanAt(56))}),
         ":1: journal: every double handed to the host finite: "
         "oapiCreateVesselEx on a: nan handed to the host"},
        {"a NaN in a status record's heading",
         Marked({Call("oapiCreateVesselEx", R"("b","c",)" + RecordWithNanAt(136))}),
         ":1: journal: every double handed to the host finite: "
         "oapiCreateVesselEx on a: nan handed to the host"},
        {"a mesh named nan", Marked({Call("AddMesh", R"("nan",null)")}), ""},
        {"a lift coefficient not finite for a finite angle", Marked({Lift("0.5", R"("inf")")}),
         ":1: journal: every lift coefficient finite, unless its angle was NaN: LiftCoeff on "
         "a: inf for the angle 0.500000"},
        {"NaN for NaN", Marked({Lift(R"("nan")", R"("nan")")}), ""},
        {"a callback that let an exception out",
         Marked({Marked("callback", "clbkPostStep", "1.0,0.1,51544.5",
                        "clbkPostStep of vessel \\\"a\\\" let an exception out: no table",
                        R"(,"span":0)")}),
         ":1: journal: the run ended as the host ends a clean run: clbkPostStep on a: "
         "clbkPostStep of vessel \"a\" let an exception out: no table"},
        {"a lift function that threw",
         Marked({Marked("host", "LiftCoeff", "0.5",
                        "LiftCoeff of vessel \\\"a\\\" let an "
                        "exception out: no table")}),
         ":1: journal: the run ended as the host ends a clean run: LiftCoeff on a: LiftCoeff of "
         "vessel \"a\" let an exception out: no table"},
        {"a flight refused",
         Marked({Marked("host", "FlightRefused", R"(0.1,"speed","too fast")",
                        "flight refused: too fast")}),
         ":1: journal: the run ended as the host ends a clean run: FlightRefused on a: flight "
         "refused: too fast"},
        {"a creation refused, an answer to the module",
         Marked({Marked("host", "CreateVessel", R"("b","no class")", "unknown class")}), ""},
        {"a call refused, an answer to the module",
         Marked({Call("GetAttachmentHandle", "false,7", 1, R"(,"error":"no such attachment")")}),
         ""},
        {"no end marker",
         {Call("SetSize", "1.0"), Call("SetSize", "2.0")},
         ":2: journal: complete, its end marker counting the entries before it: the journal ends "
         "without its end marker: cut short after 2 entries"},
        {"an end marker that miscounts",
         {Call("SetSize", "1.0"),
          R"({"kind":"host","op":"EndOfJournal","vessel":null,"vid":null,"args":[5]})"},
         ":2: journal: complete, its end marker counting the entries before it: the end marker "
         "counts 5 entries, 1 stand before it"},
        {"a name that would move the cursor and fake a line",
         Marked({R"({"kind":"call","op":"SetSize","vessel":"a\u001b[2J\nok","vid":1,)"
                 R"("args":[1.0],"error":"vessel destroyed"})"}),
         ":1: journal: no call on a vessel after it was destroyed: SetSize on "
         "a\\x1B[2J\\x0Aok: vessel destroyed"},
        {"an entry after the end marker",
         [] {
             Lines l = Marked({});
             l.push_back(Call("SetSize", "1.0"));
             return l;
         }(),
         ":2: journal: complete, its end marker counting the entries before it: SetSize on a "
         "after the end marker"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Outcome o = CheckLines(c.lines);
        // The status is compared only once the program is known to have exited. An ASSERT leaves
        // the whole test, so the cases after a failure here are not run.
        ASSERT_TRUE(o.exited) << o.output;
        if (c.violation.empty()) {
            EXPECT_EQ(o.status, 0) << o.output;
            // The word "checked" appears when some rule found nothing to judge in the trace, which
            // is so for short cases like these, so both wordings are accepted.
            EXPECT_TRUE(std::regex_search(o.output, std::regex("; every rule (checked )?holds")))
                << o.output;
        } else {
            EXPECT_EQ(o.status, 1) << o.output;
            // The newline makes the text match up to the end of its line. A violation that went
            // on, for instance by naming another as its cause, would not be accepted here.
            EXPECT_NE(o.output.find("trace.jsonl" + c.violation + "\n"), std::string::npos)
                << o.output;
            // Each case breaks one rule, so exactly one violation is counted. The line may end
            // there or go on after a comma with further counts.
            EXPECT_TRUE(std::regex_search(o.output, std::regex("; 1 violation(\n|, )")))
                << o.output;
        }
    }
}

// A run killed while it wrote leaves its last line cut short: the trace is
// incomplete, not unreadable.
TEST_F(Check, ALastLineCutShortIsAnIncompleteTrace) {
    // The second line stops inside the name of its operation and has no newline after it. The same
    // kind of damage in a finished line is refused as "not JSON" by the next test, so the missing
    // newline is what makes this an incomplete trace.
    const Outcome o = CheckLines({Call("SetSize", "1.0"), R"({"kind":"call","op":"Set)"}, "");
    EXPECT_TRUE(o.exited && o.status == 1) << o.output;
    EXPECT_NE(o.output.find("trace.jsonl:1: journal: complete"), std::string::npos) << o.output;
    EXPECT_NE(o.output.find("the last line cut short"), std::string::npos) << o.output;
}

// What is no trace is refused with the file and line, exit 1 (bad input), and no crash.
TEST_F(Check, RefusesWhatIsNoTrace) {
    // A good first line in front of a bad one shows that the message counts lines and does not
    // just say 1.
    const std::string ok = Call("SetSize", "1.0");
    struct Case {
        Lines lines;
        // Compared from "error: " on, and it may be only the beginning of the message.
        std::string message;
    } cases[] = {
        {{ok, "not json"}, "trace.jsonl:2: not JSON"},
        {{"[1,2]"}, "trace.jsonl:1: not a JSON object"},
        {{R"({"kind":"call","op":"SetSize","vessel":"a","args":[]})"},
         "trace.jsonl:1: no \"vid\": not an entry of a trace"},
        {{R"({"kind":"job","op":"SetSize","vessel":"a","vid":1,"args":[]})"},
         "trace.jsonl:1: \"kind\" is \"job\""},
        {{R"({"kind":"call","op":7,"vessel":"a","vid":1,"args":[]})"},
         "trace.jsonl:1: \"op\" is not a text"},
        {{R"({"kind":"call","op":"SetSize","vessel":"a","vid":0,"args":[]})"},
         "trace.jsonl:1: \"vid\" is neither"},
        {{R"({"kind":"call","op":"SetSize","vessel":"a","vid":1,"args":{}})"},
         "trace.jsonl:1: \"args\" is not an array"},
        {{ok, Callback("clbkPostStep", -1)}, "trace.jsonl:2: \"span\" is not a count"},
        {{R"({"kind":"host","op":"LiftCoeff","vessel":"a","vid":1,"args":[]})"},
         "trace.jsonl:1: a LiftCoeff entry without"},
        {{ok, std::string("{\"kind\":\0}", 10)}, "trace.jsonl:2: a NUL byte"},
        {Marked({ok, Callback("clbkPostStep", 2)}),
         "trace.jsonl:2: its span reaches past the end marker at line 3: not a trace"},
        {{R"({"kind":"host","op":"LiftCoeff","vessel":"a","vid":1,"args":[0.5]})"},
         "trace.jsonl:1: a LiftCoeff entry without its angle, and without its coefficient or an "
         "error"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        const Outcome o = CheckLines(c.lines);
        // A broken rule also exits with 1, so the status alone does not show a refusal; the
        // "vessel-host: error: " text below does.
        EXPECT_TRUE(o.exited && o.status == 1) << o.output;
        EXPECT_NE(o.output.find("vessel-host: error: " + c.message), std::string::npos) << o.output;
    }
    // A folder exists under its name and still cannot be read as a trace, which is a different
    // failure from a name that is not there. Both must end in a message with the name, whatever
    // reason follows it.
    fs::create_directory(dir / "folder.jsonl");
    for (const char* file : {"folder.jsonl", "missing.jsonl"}) {
        const Outcome o = program_test::Run(VESSEL_HOST, {"check", file}, dir);
        EXPECT_TRUE(o.exited && o.status == 1) << o.output;
        EXPECT_NE(o.output.find(std::string("vessel-host: error: ") + file + ": "),
                  std::string::npos)
            << o.output;
    }
}

// A trace that run wrote holds every rule, and check says how much it read.
TEST_F(Check, ATraceOfTheDefaultScenarioHoldsEveryRule) {
    const Outcome run = program_test::Run(
        VESSEL_HOST, {"run", std::string(EXAMPLES_DIR) + "/default.toml", "--trace", "t.jsonl"},
        dir);
    // Without a good run there may be no trace to check, and the failures below would hide the
    // real one.
    ASSERT_TRUE(run.exited && run.status == 0) << run.output;
    const Outcome o = program_test::Run(VESSEL_HOST, {"check", "t.jsonl"}, dir);
    EXPECT_TRUE(o.exited && o.status == 0) << o.output;
    // Only the start of the count line is compared here, as the number of entries depends on the
    // scenario. The end of that line, compared next, says that one rule was not checked, so the
    // default scenario must also delete a vessel from its own callback and free an object from
    // ovcInit. A scenario that lost either would fail this test.
    EXPECT_NE(o.output.find("check t.jsonl: "), std::string::npos) << o.output;
    // Without --journal-lift the trace has no lift coefficient to check.
    EXPECT_NE(o.output.find(" host calls; every rule checked holds, 1 not checked\n"),
              std::string::npos)
        << o.output;
    EXPECT_NE(o.output.find("  not checked  journal: every lift coefficient finite, unless its "
                            "angle was NaN: no LiftCoeff entries (run with --journal-lift)\n"),
              std::string::npos)
        << o.output;
}

// One fault that breaks two rules on one line is said once as the cause: the
// other rule's violation names it.
TEST_F(Check, AConsequenceNamesItsCause) {
    struct Case {
        const char* name;
        Lines lines;
        std::string cause, consequence;
    } cases[] = {
        {"a call on its own vessel, gone, after its deletion",
         Marked({Callback("clbkConsumeBufferedKey", 2), Call("oapiDeleteVessel", R"("a",null)"),
                 Call("SetSize", "2.0", 1, R"(,"error":"vessel destroyed")")}),
         ":3: journal: no call after a deletion request within the same callback: SetSize on a "
         "after the deletion request at 2 within clbkConsumeBufferedKey on a at 1\n",
         ":3: journal: no call on a vessel after it was destroyed: SetSize on a: vessel destroyed "
         "(a consequence of \"journal: no call after a deletion request within the same "
         "callback\" on this line)\n"},
        {"a lift coefficient not finite, marked by the host",
         Marked({Marked("host", "LiftCoeff", "0.5",
                        "the lift coefficient is not finite; the flight counts it as 0",
                        R"(,"result":"nan")")}),
         ":1: journal: every lift coefficient finite, unless its angle was NaN: LiftCoeff on a: "
         "nan for the angle 0.500000\n",
         ":1: journal: the run ended as the host ends a clean run: LiftCoeff on a: the lift "
         "coefficient is not finite; the flight counts it as 0 (a consequence of \"journal: every "
         "lift coefficient finite, unless its angle was NaN\" on this line)\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Outcome o = CheckLines(c.lines);
        EXPECT_TRUE(o.exited && o.status == 1) << o.output;
        // The cause ends in a newline, so it must be printed without a reference to another rule;
        // only the consequence below carries one.
        EXPECT_NE(o.output.find("trace.jsonl" + c.cause), std::string::npos) << o.output;
        EXPECT_NE(o.output.find("trace.jsonl" + c.consequence), std::string::npos) << o.output;
        // The consequence is counted apart, so one fault is still one violation.
        EXPECT_NE(o.output.find("; 1 violation, 1 more as consequences"), std::string::npos)
            << o.output;
    }
}

// Each rule is said to hold, to fail, or not to have been checked, and why:
// a rule with nothing of its kind in the trace never holds by default.
TEST_F(Check, ARuleWithNothingToCheckIsSaidNotChecked) {
    // One call and the end marker make 2 entries and 1 host call. The call gives the
    // destroyed-vessel rule and the finite rule something to judge, and leaves the rules on
    // deletion, objects and lift with nothing. A rule not checked does not change the exit status,
    // which stays 0.
    const Outcome calls = CheckLines(Marked({Call("SetSize", "1.0")}));
    EXPECT_TRUE(calls.exited && calls.status == 0) << calls.output;
    for (const char* line : {
             "  holds        journal: no call on a vessel after it was destroyed\n",
             "  not checked  journal: no call after a deletion request within the same callback: "
             "no callback asked for its own vessel's deletion\n",
             "  not checked  journal: every object that ovcInit returned freed by ovcExit: no "
             "object from ovcInit\n",
             "  holds        journal: every double handed to the host finite\n",
             "  not checked  journal: every lift coefficient finite, unless its angle was NaN: no "
             "LiftCoeff entries (run with --journal-lift)\n",
             "  holds        journal: the run ended as the host ends a clean run\n",
             "check trace.jsonl: 2 entries, 1 host calls; every rule checked holds, 3 not "
             "checked\n",
         }) {
        EXPECT_NE(calls.output.find(line), std::string::npos) << line << calls.output;
    }
    // A trace cut short may yet have freed its objects: not checked either.
    const Outcome cut = CheckLines({kInit, Call("SetSize", "1.0")});
    // The failure comes from the missing end marker alone. In a complete trace the same kInit
    // without its ovcExit is a violation.
    EXPECT_TRUE(cut.exited && cut.status == 1) << cut.output;
    EXPECT_NE(cut.output.find("  not checked  journal: every object that ovcInit returned freed by "
                              "ovcExit: the journal is cut short before its objects' end\n"),
              std::string::npos)
        << cut.output;
    EXPECT_NE(cut.output.find("  FAIL         journal: complete, its end marker counting the "
                              "entries before it (1 violation)\n"),
              std::string::npos)
        << cut.output;
}

// A NaN in each double of each argument of each host operation, as the host
// journals the call: the validator's rules and check both find each one, and
// nothing in the same calls with every double finite. Driven from the
// operations' table, so that an operation added to it is tried too.
TEST_F(Check, ANaNInEachDoubleOfEachOperationBreaksTheFiniteRule) {
    using vtool::validate::Rule;
    // The host is one object shared by the whole process, so whatever an earlier test left in it
    // is cleared first.
    vhost::Host& host = vhost::Host::Get();
    host.Reset();
    std::ofstream trace(dir / "trace.jsonl", std::ios::binary);
    // Attached before the first entry is made, because the comparison below needs entry k of the
    // journal to be line k + 1 of the file.
    host.journal.StreamTo(&trace);
    host.AddPlainClass("plain");
    const StatusRecord status = vhost::MakeStatus({0, 0, 0});
    operation_calls::Caller caller(host.CreateVessel("a", "plain", &status));
    std::map<long, std::string> nans;  // by entry: the operation, argument and double
    // The operation arrives as a template argument because its definition is looked up as a
    // constant, kOperation<O>.
    operation_calls::ForEachOperation([&]<vhost::Op O>() {
        constexpr auto& def = vhost::kOperation<O>;
        // First a call with every double finite. Its entry is not put into `nans`, so a rule that
        // complained of it would be caught by the last two loops.
        caller.Call<O>();
        for (std::size_t param = 0; param < def.args.size(); ++param) {
            // An argument with no doubles adds no call. One with three, such as a vector, is tried
            // three times, with the NaN in one place each time.
            for (int d = 0; d < operation_calls::DoublesOf(def.args[param].kind); ++d) {
                // The call's own entry is the first it opens.
                nans[host.journal.Count()] = std::string(def.name) + ", argument " +
                                             std::to_string(param) + ", double " +
                                             std::to_string(d);
                caller.Call<O>(operation_calls::NaNAt{param, d});
            }
        }
    });
    host.journal.Finish();
    // The host outlives this function and `trace` does not, so the pointer has to be taken back
    // before the stream goes.
    host.journal.StreamTo(nullptr);
    trace.close();
    // With no operation tried, the loops at the end would have nothing to compare and the test
    // would pass.
    ASSERT_FALSE(nans.empty());

    // The validator's reading: the entries as the host keeps them.
    std::set<long> validator;
    // Keeps the entries that break the finite rule and drops the rest, since what other rules say
    // of these calls is not compared here.
    vtool::validate::Rules rules([&](Rule rule, long at, const std::string&, std::optional<Rule>) {
        if (rule == Rule::Finite) validator.insert(at);
    });
    vtool::validate::Seen seen;
    long index = 0;
    for (const vhost::Entry& e : host.journal.Entries()) {
        vtool::validate::SeenOf(e, index++, seen);
        rules.Add(seen);
    }
    // Only after the loop, which reads the entries inside the host. The trace is already in its
    // file.
    host.Reset();

    // check's reading: the trace's lines, from 1.
    const Outcome o = program_test::Run(VESSEL_HOST, {"check", "trace.jsonl"}, dir);
    EXPECT_TRUE(o.exited && o.status == 1) << o.output;
    const std::string finite = std::string(": ") + vtool::validate::TitleOf(Rule::Finite) + ": ";
    std::set<long> check;
    std::istringstream lines(o.output);
    for (std::string line; std::getline(lines, line);) {
        // A violation line begins with the file name and has the rule's title between colons; the
        // summary lines of the rules do not begin that way and are passed over.
        if (line.rfind("trace.jsonl:", 0) == 0 && line.find(finite) != std::string::npos) {
            check.insert(std::stol(line.substr(12)) - 1);
        }
    }
    // This loop finds a NaN that either reader missed, and the two after it find a complaint about
    // a call that had none. Together they require both sets to equal the keys of `nans`.
    for (const auto& [entry, what] : nans) {
        EXPECT_TRUE(validator.count(entry)) << "the validator misses the NaN of " << what;
        EXPECT_TRUE(check.count(entry)) << "check misses the NaN of " << what;
    }
    for (long entry : validator) EXPECT_TRUE(nans.count(entry)) << "the validator at " << entry;
    for (long entry : check) EXPECT_TRUE(nans.count(entry)) << "check at line " << entry + 1;
}

#ifdef NAN_LIFT_MODULE
// A run whose lift function gives NaN says so, the first with its vessel,
// angle and step, counts them at the end and exits 1; its trace shows the
// first, with --journal-lift or without, and check fails it.
TEST_F(Check, ARunWhoseLiftIsNotFiniteFailsAndSoDoesItsTrace) {
    // The path of the built module serves twice: its stem becomes the module's name in the class
    // file, and its folder is given to --modules.
    const fs::path module(NAN_LIFT_MODULE);
    fs::create_directories(dir / "config");
    // The module sets its size and lift alone: the class gives it a mass and
    // an area to be lifted.
    std::ofstream(dir / "config" / "f.cfg") << "ClassName = f\nModule = " << module.stem().string()
                                            << "\nEmptyMass = 1000\nCrossSections = 1 10 1\n";
    // In the air, 30 km up; the vessel asks for its own deletion as it is
    // made, before step 1, and flies that step before it goes.
    std::ofstream(dir / "air.toml")
        << "[simulation]\nsteps = 2\n\n[[create]]\nname = \"f\"\nclass = \"f\"\nstep = 1\n"
           "state = { position = [6401000.0, 0.0, 0.0], velocity = [0.0, 2000.0, 0.0] }\n";
    // Both passes are held to the same expectations, so the first bad coefficient must be in the
    // trace even when lift is not journaled call by call.
    for (const bool everyCall : {false, true}) {
        SCOPED_TRACE(everyCall ? "--journal-lift" : "without --journal-lift");
        std::vector<std::string> args = {
            "run",      "air.toml",   "--trace",   "t.jsonl",
            "--config", "config",     "--modules", module.parent_path().string(),
            "--delete", "end-of-step"};
        if (everyCall) args.push_back("--journal-lift");
        const Outcome run = program_test::Run(VESSEL_HOST, args, dir);
        EXPECT_TRUE(run.exited && run.status == 1) << run.output;
        // The step, the vessel and the "nan" are fixed, while the angle is left open in both
        // units, as it comes out of the flight. The "e" in the first set allows a small angle such
        // as 1.2e-05.
        EXPECT_TRUE(std::regex_search(
            run.output, std::regex("\n  step 1: f: lift coefficient nan for the angle of attack "
                                   "[-0-9.e]+ rad \\([-0-9.]+°\\) is not finite; counted as 0\n")))
            << run.output;
        // The total is left open, since it depends on how often the flight asks for lift.
        EXPECT_TRUE(std::regex_search(
            run.output, std::regex("\n  ([0-9]+) lift coefficient\\(s\\) not finite in all\n")))
            << run.output;
        EXPECT_TRUE(std::regex_search(
            run.output,
            std::regex(
                "vessel-host: error: air.toml: [0-9]+ lift coefficient\\(s\\) not finite, the "
                "first at step 1: vessel \"f\": lift coefficient nan for the angle of attack "
                "[^;]*; the flight counted each as 0\n")))
            << run.output;
        const Outcome check = program_test::Run(VESSEL_HOST, {"check", "t.jsonl"}, dir);
        EXPECT_TRUE(check.exited && check.status == 1) << check.output;
        // NaN for a NaN angle is allowed by the rule, so this line also shows that the angle was
        // finite.
        EXPECT_TRUE(std::regex_search(
            check.output,
            std::regex("t.jsonl:[0-9]+: journal: every lift coefficient finite, "
                       "unless its angle was NaN: LiftCoeff on f: nan for the angle")))
            << check.output;
        // The same pair of cause and consequence as in AConsequenceNamesItsCause, here from a
        // trace that the host wrote and not from lines made by hand.
        EXPECT_TRUE(std::regex_search(
            check.output, std::regex("t.jsonl:[0-9]+: journal: the run ended as the host ends a "
                                     "clean run: LiftCoeff on f: the lift coefficient is not "
                                     "finite; the flight counts it as 0 \\(a consequence of")))
            << check.output;
    }
}
#endif
