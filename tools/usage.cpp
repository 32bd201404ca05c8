/*
 * Turns a command line that CLI11 could not parse into one message saying what was wrong and what
 * may have been meant. UsageMessage looks at the words the parser left over and tries the causes
 * in turn: an unknown subcommand, a misplaced or unknown option, a missing subcommand, and last
 * the parser's own text. Suggestions come from Nearest, which ranks the known names by
 * EditDistance.
 */
#include "usage.h"

#include <algorithm>
#include <vector>

namespace vtool {

namespace {

// The names of a (sub)command's options, long and short, with their dashes.
std::vector<std::string> OptionNames(const CLI::App& app) {
    std::vector<std::string> names;
    for (const CLI::Option* o : app.get_options()) {
        for (const std::string& n : o->get_lnames()) names.push_back("--" + n);
        for (const std::string& n : o->get_snames()) names.push_back("-" + n);
    }
    return names;
}

// The known name nearest to `given`, or empty when none is near enough to be
// what was meant.
std::string Nearest(const std::string& given, const std::vector<std::string>& known) {
    std::string best;
    std::size_t bestDistance = 0;
    for (const std::string& k : known) {
        const std::size_t d = EditDistance(given, k);
        if (best.empty() || d < bestDistance) {
            best = k;
            bestDistance = d;
        }
    }
    // Leading dashes don't count towards the length, so they don't loosen the limit. "--reprot"
    // has a core of 6 and may be 2 edits away, and "--report" is 1; a core of 12 allows 4.
    const std::size_t core = given.size() - given.find_first_not_of('-');
    return !best.empty() && bestDistance <= std::max<std::size_t>(2, core / 3) ? best : "";
}

std::string List(const std::vector<std::string>& words) {
    std::string s;
    for (const std::string& w : words) s += (s.empty() ? "" : ", ") + w;
    return s;
}

// Every subcommand, in the order added (option groups, which have no name,
// left out).
std::vector<CLI::App*> Subcommands(CLI::App& app) {
    // Given a filter, CLI11 searches all subcommands; without one it returns only those parsed,
    // which is how UsageMessage finds the chosen one.
    return app.get_subcommands([](const CLI::App* s) { return !s->get_name().empty(); });
}

// Tells values such as -5 or -.5 from options. Only the character after the dash is looked at, and
// a lone "-" is not a number.
bool IsNumber(const std::string& s) {
    if (s.size() < 2 || s[0] != '-') return false;
    const char c = s[1];
    return (c >= '0' && c <= '9') || c == '.';
}

}  // namespace

std::size_t EditDistance(const std::string& a, const std::string& b) {
    // Optimal string alignment: three rows of the table suffice.
    std::vector<std::size_t> before(b.size() + 1), last(b.size() + 1), row(b.size() + 1);
    // Turning an empty prefix of a into j characters takes j insertions.
    for (std::size_t j = 0; j <= b.size(); ++j) last[j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        row[0] = i;
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const std::size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
            row[j] = std::min({last[j] + 1, row[j - 1] + 1, last[j - 1] + cost});
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) {
                // Two neighbours swapped count as one edit, reached from the row two back: "ab" to
                // "ba" costs 1, not 2.
                row[j] = std::min(row[j], before[j - 2] + 1);
            }
        }
        // Rotates the rows without copying: the finished row becomes last, last becomes before,
        // and the oldest is overwritten next.
        before.swap(last);
        last.swap(row);
    }
    return last[b.size()];
}

std::string UsageMessage(CLI::App& app, const CLI::ParseError& error) {
    std::vector<std::string> subcommands;
    for (const CLI::App* s : Subcommands(app)) subcommands.push_back(s->get_name());
    const std::vector<CLI::App*> chosen = app.get_subcommands();
    CLI::App* sub = chosen.empty() ? nullptr : chosen.front();
    const std::string help =
        "\nRun vessel-host" + (sub ? " " + sub->get_name() : "") + " --help for more.";
    // Whatever the parser left over, in the order given.
    const std::vector<std::string> rest = app.remaining();

    // Checked first, because without a subcommand it isn't known whose options would apply.
    if (!sub) {
        for (const std::string& word : rest) {
            if (word.empty() || word[0] == '-') continue;
            const std::string near = Nearest(word, subcommands);
            return "unknown subcommand \"" + word + "\"" +
                   (near.empty() ? "" : "; did you mean " + near + "?") +
                   " (the subcommands: " + List(subcommands) + ")" + help;
        }
    }
    for (const std::string& word : rest) {
        if (word.size() < 2 || word[0] != '-' || IsNumber(word)) continue;
        // Cuts off an attached value, so "--plot=a.svg" is looked up as "--plot"; without '=' the
        // whole word stays.
        const std::string name = word.substr(0, word.find('='));
        std::vector<std::string> known = OptionNames(app);
        if (sub) {
            const std::vector<std::string> own = OptionNames(*sub);
            known.insert(known.end(), own.begin(), own.end());
        }
        if (sub) {
            // An option of the subcommand, given before it.
            const std::vector<std::string> own = OptionNames(*sub);
            // known holds these names too, so without this check Nearest would suggest the very
            // name that was given.
            if (std::find(own.begin(), own.end(), name) != own.end()) {
                return name + " is an option of " + sub->get_name() + ": give it after " +
                       sub->get_name() + help;
            }
        }
        std::string message = (sub ? sub->get_name() + " has" : "there is") + " no option " + name;
        // An option of another subcommand, given to the wrong one.
        for (CLI::App* other : Subcommands(app)) {
            // An exact match elsewhere is reported before any guess at a similar spelling.
            if (other == sub) continue;
            const std::vector<std::string> theirs = OptionNames(*other);
            if (std::find(theirs.begin(), theirs.end(), name) != theirs.end()) {
                return message + " (it is an option of " + other->get_name() + ")" + help;
            }
        }
        const std::string near = Nearest(name, known);
        if (!near.empty()) message += "; did you mean " + near + "?";
        return message + help;
    }
    // Once a subcommand is chosen, a RequiredError concerns something else, and the parser's own
    // text below names it.
    if (!sub && dynamic_cast<const CLI::RequiredError*>(&error)) {
        return "a subcommand is required: " + List(subcommands) + help;
    }
    return error.what() + help;
}

}  // namespace vtool
