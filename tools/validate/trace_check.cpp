// The reader of traces: each line of a trace as the journal rules read it.
#include "trace_check.h"

#include <cerrno>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <limits>
#include <nlohmann/json.hpp>
#include <string_view>

#include "error.h"
#include "markup.h"
#include "operations.h"
#include "rules.h"
#include "usage.h"

namespace vtool::validate {

namespace {

using Json = nlohmann::json;
using vhost::EntryKind;

// Longer lines than any journal writes of a sound run; a longer one is
// refused rather than read into memory.
constexpr std::size_t kMaxLine = std::size_t{16} << 20;

// A double as the journal writes it, if the value is one.
std::optional<double> DoubleOf(const Json& v) {
    // Any JSON number counts, an integer too, so 0 and 0.0 read alike. JSON has no literal for the
    // non-finite values, hence the three texts; any other text, a bool or null gives nothing.
    if (v.is_number()) return v.get<double>();
    if (v.is_string()) {
        const std::string& s = v.get_ref<const std::string&>();
        if (s == "nan") return std::numeric_limits<double>::quiet_NaN();
        if (s == "inf") return std::numeric_limits<double>::infinity();
        if (s == "-inf") return -std::numeric_limits<double>::infinity();
    }
    return std::nullopt;
}

// Anything but an array of three is passed over without an error, null included. An element that
// is no double is left out alone: [1, "x", 3] adds 1 and 3.
void AddVector(const Json& v, std::vector<double>& out) {
    if (!v.is_array() || v.size() != 3) return;
    for (const Json& x : v) {
        if (const auto d = DoubleOf(x)) out.push_back(*d);
    }
}

// The record of a status as the journal writes it: its 176 bytes in hex.
std::optional<StatusRecord> RecordOf(const Json& r) {
    const auto bytes = r.find("bytes");
    if (bytes == r.end() || !bytes->is_string()) return std::nullopt;
    const std::string& hex = bytes->get_ref<const std::string&>();
    StatusRecord record;
    // Filled through unsigned char, which may alias any object. The bytes go in as they stand, so
    // the fields read back right only where layout and byte order match those of the host that
    // wrote them.
    auto* out = reinterpret_cast<unsigned char*>(&record);
    // Two digits a byte: 176 bytes need exactly 352 characters. Checked before the loop, so that
    // no pair is read past the end of the text.
    if (hex.size() != 2 * sizeof record) return std::nullopt;
    for (std::size_t i = 0; i < sizeof record; ++i) {
        unsigned int b = 0;
        const auto [ptr, ec] = std::from_chars(hex.data() + 2 * i, hex.data() + 2 * i + 2, b, 16);
        // from_chars stops without an error at the first character that is no hex digit: "4g"
        // yields 4 with ptr one short. Comparing ptr as well refuses such a half-read pair.
        if (ec != std::errc() || ptr != hex.data() + 2 * i + 2) return std::nullopt;
        out[i] = static_cast<unsigned char>(b);
    }
    return record;
}

// A status record's doubles: every field of the host's layout that is one.
void AddRecord(const Json& r, std::vector<double>& out) {
    // "pos" is what marks an object as a status record. Without usable bytes only the position is
    // added, so the record's other doubles go unseen.
    if (!r.is_object() || !r.contains("pos")) return;
    if (const auto record = RecordOf(r)) {
        AddStatusDoubles(*record, out);
    } else {
        AddVector(r["pos"], out);
    }
}

// The doubles among a host call's arguments. The operations' table says
// which arguments hold doubles: a double of a trace that is not finite is
// written as a text ("nan", "inf", "-inf"), which in an argument of another
// shape would be a name. A call the table does not know is read by the form
// of its values alone, its vectors and status records.
void AddDoubles(const std::string& op, const Json& args, std::vector<double>& out) {
    // Looked up by the call's name; the order of the operation's shapes then decides how each
    // argument is read.
    const vhost::Operation* operation = vhost::FindOperation(op);
    if (!operation) {
        for (const Json& a : args) {
            if (a.is_array()) AddVector(a, out);
            AddRecord(a, out);
        }
        return;
    }
    std::size_t at = 0;  // the argument of the trace, which leaves out what the host writes
    for (const vhost::ArgShape& shape : operation->args) {
        // An output has no place in the trace, so `at` must not move for it. With shapes Double,
        // Out and a vector, the arguments [1.5, [0, 0, 1]] pair 1.5 with the first shape and the
        // vector with the third.
        if (shape.kind == vhost::Arg::Out) continue;
        // A trace with fewer arguments than the table ends the pairing here; the shapes left over
        // add nothing.
        if (at == args.size()) break;
        const Json& a = args[at++];
        // Tested after `at` has moved on, so that an argument without doubles still uses up its
        // place.
        if (!vhost::CarriesDoubles(shape.kind)) continue;
        if (shape.kind == vhost::Arg::Double) {
            if (const auto d = DoubleOf(a)) out.push_back(*d);
        } else if (shape.kind == vhost::Arg::Record) {
            AddRecord(a, out);
        } else {
            AddVector(a, out);  // a vector, or null for none
        }
    }
}

// Turns the text of one line into the Seen that the rules take. Every shape it refuses goes
// through Fail, which names the file and line, so an entry returned by Read has its required
// fields in the expected types.
class Reader {
  public:
    Reader(std::string file, long line) : file_(std::move(file)), line_(line) {}

    // Never returns, which is what lets the callers use a value straight after testing it, as
    // Field does with its iterator.
    [[noreturn]] void Fail(const std::string& what) const {
        throw InputError(At(file_, line_, what));
    }

    // For the fields an entry must have; a null value counts as there. The reference points into
    // `e`, which must outlive it.
    const Json& Field(const Json& e, const char* name) const {
        const auto it = e.find(name);
        if (it == e.end()) Fail(std::string("no \"") + name + "\": not an entry of a trace");
        return *it;
    }

    Seen Read(const std::string& text) const {
        Json e;
        try {
            e = Json::parse(text);
        } catch (const Json::parse_error& x) {
            Fail(std::string("not JSON: ") + x.what());
        }
        if (!e.is_object()) Fail("not a JSON object: not an entry of a trace");
        Seen s;
        s.at = line_;
        const Json& kind = Field(e, "kind");
        // A kind that is no text becomes "", matches none of the names and ends in the Fail below,
        // which shows the value as it was written.
        const std::string k = kind.is_string() ? kind.get<std::string>() : "";
        if (k == "call") {
            s.kind = EntryKind::Call;
        } else if (k == "callback") {
            s.kind = EntryKind::Callback;
        } else if (k == "default") {
            s.kind = EntryKind::Default;
        } else if (k == "host") {
            s.kind = EntryKind::Host;
        } else {
            Fail("\"kind\" is " + kind.dump() + ", not call, callback, default or host");
        }
        const Json& op = Field(e, "op");
        if (!op.is_string()) Fail("\"op\" is not a text");
        s.op = op.get<std::string>();
        const Json& vessel = Field(e, "vessel");
        if (vessel.is_string()) {
            s.vessel = vessel.get<std::string>();
        } else if (!vessel.is_null()) {
            Fail("\"vessel\" is neither a text nor null");
        }
        const Json& vid = Field(e, "vid");
        // The parser marks whole numbers without a minus sign as unsigned, so -1 and 1.0 are
        // refused here, and 0 by the comparison. Null leaves the default of Seen.
        if (vid.is_number_unsigned() && vid.get<std::uint64_t>() > 0) {
            s.vid = vid.get<std::uint64_t>();
        } else if (!vid.is_null()) {
            Fail("\"vid\" is neither a vessel id (from 1) nor null");
        }
        const Json& args = Field(e, "args");
        if (!args.is_array()) Fail("\"args\" is not an array");
        // The error, span and result are optional, so they are looked up with find rather than
        // through Field, which would refuse an entry without them.
        if (const auto it = e.find("error"); it != e.end()) {
            if (!it->is_string()) Fail("\"error\" is not a text");
            s.error = it->get<std::string>();
        }
        if (const auto it = e.find("span"); it != e.end()) {
            // Refuses negatives and fractions, and whatever the cast to long could not hold: where
            // long has 32 bits, 3000000000 is no span.
            if (!it->is_number_unsigned() ||
                it->get<std::uint64_t>() > static_cast<std::uint64_t>(LONG_MAX)) {
                Fail("\"span\" is not a count of entries");
            }
            s.span = static_cast<long>(it->get<std::uint64_t>());
        }
        const auto result = e.find("result");
        if (result != e.end()) {
            // Two separate facts: the number, if the result is one, and whether it is anything but
            // null. A result of 0 sets both.
            s.result = DoubleOf(*result);
            s.object = !result->is_null();
        }
        // The doubles that the rules look at.
        if (s.kind == EntryKind::Call) {
            AddDoubles(s.op, args, s.doubles);
        } else if (s.kind == EntryKind::Host && s.op == "LiftCoeff") {
            // A lift function that threw has no coefficient, and says so.
            if (args.size() != 1 || !DoubleOf(args[0]) || (!s.result && s.error.empty())) {
                Fail(
                    "a LiftCoeff entry without its angle, and without its coefficient or an error");
            }
            // The angle goes among the doubles, NaN included, while the coefficient stays in the
            // result.
            s.doubles.push_back(*DoubleOf(args[0]));
        } else if (s.kind == EntryKind::Host && s.op == "EndOfJournal") {
            // A marker with other arguments is not refused; it goes to the rules without a count
            // set.
            if (args.size() == 1 && args[0].is_number_integer()) {
                s.count = args[0].get<std::int64_t>();
            }
        }
        return s;
    }

  private:
    std::string file_;
    long line_;
};

}  // namespace

int CheckTrace(const std::string& file, std::ostream& out) {
    std::error_code ec;
    // Some platforms open a folder as a stream and fail only on reading, which would look like an
    // empty trace. The error code keeps a missing path from throwing here; the open below reports
    // it.
    if (std::filesystem::is_directory(file, ec)) {
        throw InputError(file + ": is a folder; the trace must be a file");
    }
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        // Saved at once, as building the message may itself change errno.
        const int err = errno;
        throw InputError(file + ": cannot open the trace" +
                         (err ? std::string(": ") + std::strerror(err) : std::string()));
    }
    long own = 0, consequences = 0;
    // Indexed by the rule's enum value, so each value must stay below the size of kRules.
    long broken[std::size(kRules)] = {}, followed[std::size(kRules)] = {};
    // Called for each violation. One with a cause counts as a consequence, both in its rule's
    // tally and in the total. The lambda holds the tallies by reference, so they are declared
    // before `rules`.
    Rules rules([&](Rule rule, long at, const std::string& what, std::optional<Rule> cause) {
        ++(cause ? followed : broken)[static_cast<int>(rule)];
        ++(cause ? consequences : own);
        out << vtool::DisplayText(file) << ":" << at << ": " << TitleOf(rule) << ": "
            << vtool::DisplayText(what);
        if (cause) out << " (a consequence of \"" << TitleOf(*cause) << "\" on this line)";
        out << "\n";
    });
    std::streambuf& buffer = *in.rdbuf();
    long line = 0;
    std::string text;
    bool cut = false;  // the last line has no line end
    // The farthest entry a callback's span reaches, and the line of that
    // callback: no span may reach the end marker.
    long reach = -1, reachLine = 0;
    for (;;) {
        text.clear();
        ++line;
        // One line, bounded.
        bool ended = false;
        // `c` is an int so that the end of the file stays distinct from a byte 0xFF.
        for (int c; (c = buffer.sbumpc()) != std::char_traits<char>::eof();) {
            if (c == '\n') {
                ended = true;
                break;
            }
            if (c == '\0') throw InputError(At(file, line, "a NUL byte; a trace is text"));
            // Tested before the byte is added: a line of exactly 16777216 bytes passes, and one
            // byte more throws.
            if (text.size() >= kMaxLine) {
                throw InputError(
                    At(file, line, "line longer than " + std::to_string(kMaxLine) + " bytes"));
            }
            text.push_back(static_cast<char>(c));
        }
        // The file ended right after a line end, so there is no further line. An empty line inside
        // the file has its line end, goes on to Read and is refused as not JSON.
        if (!ended && text.empty()) break;
        if (!ended) {
            // A run killed while it wrote leaves a line cut short: that is
            // what the end marker's rule is for, unless the line is whole.
            const Json probe = Json::parse(text, nullptr, false);
            // Parsed without exceptions, since broken JSON is expected here. The cut line is
            // dropped, and the lines before it are still judged.
            if (probe.is_discarded()) {
                cut = true;
                break;
            }
        }
        const Seen seen = Reader(file, line).Read(text);
        // Taken before Add, so it is the number of entries ahead of this one, the measure in which
        // spans are compared.
        const long ordinal = rules.Entries();
        if (seen.kind == EntryKind::Host && seen.op == "EndOfJournal" && seen.vid == 0 &&
            reach >= ordinal) {
            throw InputError(At(file, reachLine,
                                "its span reaches past the end marker at line " +
                                    std::to_string(line) + ": not a trace"));
        }
        // Keeping the farthest reach is enough, since a marker beyond it is beyond every span. A
        // callback at 4 with span 3 reaches 7: a marker at 7 is refused, one at 8 is not.
        if (seen.kind == EntryKind::Callback && seen.span >= 0 && ordinal + seen.span > reach) {
            reach = ordinal + seen.span;
            reachLine = line;
        }
        rules.Add(seen);
        if (!ended) break;
    }
    // Comes before the tallies are read, so that whatever the end itself breaks is counted below.
    rules.End(true);
    long notChecked = 0;
    for (const RuleInfo& r : kRules) {
        const std::string why = rules.NotChecked(r.rule);
        const long n = broken[static_cast<int>(r.rule)], m = followed[static_cast<int>(r.rule)];
        // The order of the cases matters: a rule's own violations outrank its consequences, and
        // either outranks a reason for not checking. A rule with 2 of its own and 3 consequences
        // prints FAIL with 2.
        if (n > 0) {
            out << "  FAIL         " << r.title << " (" << n
                << (n == 1 ? " violation" : " violations") << ")\n";
        } else if (m > 0) {
            out << "  also         " << r.title << " (" << m
                << (m == 1 ? " violation" : " violations") << ", as a consequence of another)\n";
        } else if (!why.empty()) {
            ++notChecked;
            out << "  not checked  " << r.title << ": " << why << "\n";
        } else {
            out << "  holds        " << r.title << "\n";
        }
    }
    out << "check " << vtool::DisplayText(file) << ": " << rules.Entries() << " entries, "
        << rules.Calls() << " host calls";
    if (cut) out << ", the last line cut short";
    const std::string unchecked =
        notChecked == 0 ? std::string() : std::to_string(notChecked) + " not checked";
    // The status hangs on the rules' own violations alone; unchecked rules are named but leave it
    // at 0.
    if (own == 0) {
        out << "; "
            << (notChecked == 0 ? "every rule holds" : "every rule checked holds, " + unchecked)
            << "\n";
        return 0;
    }
    out << "; " << own << (own == 1 ? " violation" : " violations");
    if (consequences > 0) out << ", " << consequences << " more as consequences";
    if (notChecked > 0) out << ", " << unchecked;
    out << "\n";
    return 1;
}

}  // namespace vtool::validate

namespace vtool {

Command AddCheckCommand(CLI::App& app) {
    // The parser fills the text after this function has returned, so it lives on the heap, shared
    // by the option's target and the copy in the lambda.
    auto file = std::make_shared<std::string>();
    CLI::App* cmd = app.add_subcommand(
        "check",
        "Apply the validator's journal rules to a trace that run --trace wrote: each violation "
        "with its line; exit 0 when every rule holds, 1 when one fails or the file is no "
        "trace");
    cmd->add_option("TRACE", *file, "the trace, JSON Lines")->required();
    return {cmd, [file, &app] {
                // get_option throws for a name that `app` does not know, so these options must be
                // registered on it before the command runs. The refusal is thrown outside the try
                // below and so reaches the caller.
                for (const char* name :
                     {"--trace", "--flight-model", "--delete", "--modules", "--config"}) {
                    if (app.get_option(name)->count() > 0) {
                        throw UsageError(std::string(name) +
                                         " does not apply to check: it reads a trace and "
                                         "loads nothing");
                    }
                }
                try {
                    return validate::CheckTrace(*file, std::cout);
                } catch (const InputError& e) {
                    // Violations are printed as the trace is read, so some may be waiting when a
                    // later line proves unreadable. Flushing first keeps them ahead of the error
                    // where both streams share a terminal.
                    std::cout.flush();
                    std::cerr << "vessel-host: error: " << e.what() << "\n";
                    return static_cast<int>(kExitFailure);
                }
            }};
}

}  // namespace vtool
