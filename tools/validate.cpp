/*
 * Validates vessel modules by running the risky work in forked children and judging them from the
 * parent. Run picks one seed and hands each module to ValidateModule, which starts one child after
 * another through InChild. A child sends its checks and figures back as tab-separated lines over a
 * pipe, and the parent adds them to a Results shared by all children of that module. Order
 * matters: the load cycles come first because their failure ends the module's validation, and the
 * first random run must precede the allocation-failure runs, since it supplies the number of
 * allocations to fail.
 */
#include "validate.h"

#include <sys/wait.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <random>
#include <sstream>

#include "callbacks.h"
#include "validate_run.h"

namespace validate {

namespace {

// The outcome of one check over all children of a module. A check counts as passed while failed is
// 0, however often it was applied.
struct Tally {
    long applied = 0;
    long failed = 0;
    std::string first;  // the first failure
};

struct Results {
    std::map<std::string, Tally> checks;
    std::map<std::string, long> figures;

    void Add(const std::string& id, bool ok, const std::string& detail) {
        Tally& t = checks[id];
        ++t.applied;
        if (!ok) {
            // Later failures only raise the count, so the report shows the earliest detail, as in
            // "... (3 of 100)" for three failures in a hundred applications.
            if (t.failed == 0) t.first = detail;
            ++t.failed;
        }
    }
    // The number of checks that failed at least once.
    long Failed() const {
        long n = 0;
        // Adds 1 for each failing check, not for each failure: one check failing 40 times and
        // another failing once give 2.
        for (const auto& [id, t] : checks) n += t.failed > 0;
        return n;
    }
};

// What one child reported.
struct Child {
    std::map<std::string, long> figures;
    long failed = 0;
};

// Turns a wait status into words. Death by SIGALRM is read as the timeout, because InChild arms
// the child with alarm(); signal 11, for instance, is reported by its number and strsignal's name
// for it.
std::string Ended(int status, int timeout) {
    if (WIFSIGNALED(status)) {
        const int sig = WTERMSIG(status);
        if (sig == SIGALRM) return "no answer within " + std::to_string(timeout) + " s";
        return "killed by signal " + std::to_string(sig) + " (" + strsignal(sig) + ")";
    }
    if (WIFEXITED(status)) return "exited with status " + std::to_string(WEXITSTATUS(status));
    return "ended abnormally";
}

// Runs `body` in a child process, so that a crash or a hang there is reported
// instead of ending the validator. `what` names the run (and its seed) in
// every failure it reports.
Child InChild(const std::function<void(Report&)>& body, const std::string& what, int timeout,
              Results& results) {
    Child child;
    int fds[2];
    if (pipe(fds) != 0) {
        results.Add("crash", false, what + ": cannot make a pipe: " + std::strerror(errno));
        ++child.failed;
        return child;
    }
    // Both output buffers are emptied before the fork. Otherwise the child would inherit unwritten
    // text, and it could be printed twice.
    std::fflush(nullptr);
    std::cout.flush();
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        // The default action of SIGALRM ends the process, so a hung body is stopped without the
        // parent keeping time.
        alarm(static_cast<unsigned>(timeout));
        Report report(fds[1]);
        try {
            body(report);
            // Reported on success too, so that the check is counted as applied for every child
            // whose body returns.
            report.Check("exceptions", true);
        } catch (const std::exception& e) {
            report.Check("exceptions", false, std::string("exception: ") + e.what());
        } catch (...) {
            report.Check("exceptions", false, "an exception of unknown type");
        }
        // The last line a child sends. It tells a body that ran to its end from a module that
        // ended the process early, even with status 0. The terminating NUL is left out of the
        // write.
        const char done[] = "D\n";
        if (write(fds[1], done, sizeof done - 1) < 0) _exit(2);
        // _exit skips static destructors and exit handlers inherited from the parent, so nothing
        // of the parent's state is torn down or flushed in the child.
        _exit(0);
    }
    // The parent must drop its copy of the write end, or the read loop below would never see end
    // of file.
    close(fds[1]);
    if (pid < 0) {
        close(fds[0]);
        results.Add("crash", false, what + ": cannot fork: " + std::strerror(errno));
        ++child.failed;
        return child;
    }
    std::string text;
    char buffer[4096];
    // The pipe is drained before waitpid. A child with more output than the pipe holds would block
    // in write, and waiting for it first would leave both processes stuck.
    for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) != 0;) {
        if (n < 0) {
            if (errno == EINTR) continue;
            break;
        }
        text.append(buffer, static_cast<std::size_t>(n));
    }
    close(fds[0]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }

    bool done = false;
    std::istringstream lines(text);
    // Lines are handled even when the child crashed later, so checks reported before the crash
    // still count. "C" carries an id, 1 or 0 and an optional detail; "N" carries a name and a
    // number; "D" stands alone.
    for (std::string line; std::getline(lines, line);) {
        std::vector<std::string> f;
        std::istringstream fields(line);
        for (std::string x; std::getline(fields, x, '\t');) f.push_back(x);
        if (f.size() >= 3 && f[0] == "C") {
            const bool ok = f[2] == "1";
            // The run's name goes in front of the detail: in the run "random run, seed 11", a
            // detail "x" becomes "random run, seed 11: x".
            results.Add(f[1], ok, what + (f.size() > 3 && !f[3].empty() ? ": " + f[3] : ""));
            if (!ok) ++child.failed;
        } else if (f.size() == 3 && f[0] == "N") {
            const long value = std::stol(f[2]);
            // Kept twice: the child's own sum serves figures of a single run, such as its
            // allocations, and the module's sum serves the totals printed at the end.
            child.figures[f[1]] += value;
            results.figures[f[1]] += value;
        } else if (f.size() == 1 && f[0] == "D") {
            done = true;
        }
    }
    // All three are needed: the end marker, a normal exit and status 0. Every child that was
    // started thus applies the "crash" check exactly once.
    const bool clean = done && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    results.Add("crash", clean, what + ": " + Ended(status, timeout));
    if (!clean) ++child.failed;
    return child;
}

// Ties a check's id, as used in Results, to its printed text. Only ids listed in the table below
// are printed, while Results::Failed counts them all, so a new check needs an entry here. "load"
// must stay first: ValidateModule takes its text from index 0.
struct Title {
    const char* id;
    const char* text;
};

// The checks, in the order they are printed.
const Title kTitles[] = {
    {"load", "loads, with the exports ovcInit, ovcExit and GetModuleVersion"},
    {"unload", "unloads: the library leaves the process each time"},
    {"fresh", "each load starts afresh: the entry glue runs, the version is asked anew"},
    {"version", "version kept once non-zero, asked again while Date2Int answers 0"},
    {"growth", "heap in use steady over the load and unload cycles"},
    {"many", "many vessels of its class at once, destroyed in another order"},
    {"slots", "every one of the 28 callbacks driven"},
    {"allocfail", "each allocation of the module made to fail in turn, and all at once"},
    {"destroyed", "journal: no call on a vessel after it was destroyed"},
    {"afterdelete", "journal: no call after a deletion request within the same callback"},
    {"objects", "journal: every object that ovcInit returned freed by ovcExit"},
    {"finite", "journal: every double handed to the host finite, unless NaN came in"},
    {"memory", "every allocation of the module freed, and by the module"},
    {"exceptions", "no exception leaves the module"},
    {"crash", "no crash and no hang"},
};

// Validates one module; returns the number of failed checks.
long ValidateModule(const std::string& path, std::uint64_t seed, const Options& options) {
    std::cout << "validate " << path << " (seed " << seed << ")\n";
    Results results;
    const int timeout = options.timeout;
    const std::string s = std::to_string(seed);

    InChild([&](Report& r) { LoadCycles(path, options, r); }, "load cycles, seed " + s, timeout,
            results);
    if (results.checks["load"].failed > 0) {
        // Nothing else can be checked of a library that does not load.
        std::cout << "  FAIL  " << kTitles[0].text << ": " << results.checks["load"].first << "\n";
        return 1;
    }
    InChild([&](Report& r) { ManyVessels(path, seed, options, r); }, "many vessels, seed " + s,
            timeout, results);

    long allocations = 0, callbacks = 0;
    for (int i = 0; i < options.runs; ++i) {
        // Seeds are consecutive: seed 10 with 3 runs gives 10, 11 and 12, so any single run can be
        // repeated by its own seed.
        const std::uint64_t runSeed = seed + static_cast<std::uint64_t>(i);
        const Child c = InChild([&](Report& r) { RandomRun(path, runSeed, -1, false, options, r); },
                                "random run, seed " + std::to_string(runSeed), timeout, results);
        // Only the first run's count is kept, because the failure runs below replay that same
        // seed. A child that died before reporting it leaves 0.
        if (i == 0) allocations = c.figures.count("allocations") ? c.figures.at("allocations") : 0;
    }
    std::string never;
    for (int slot = 0; slot < 28; ++slot) {
        // Sums what all children so far reported, the load cycles and many vessels included. The
        // failure runs come later and cannot make up for a callback never driven here.
        const long n = results.figures["slot" + std::to_string(slot)];
        callbacks += n;
        if (n == 0)
            never +=
                std::string(never.empty() ? "never driven: " : ", ") + vhost::kCallbackNames[slot];
    }
    if (options.runs > 0) results.Add("slots", never.empty(), never);

    // The first random run again, with each of its module allocations failing
    // in turn, then with all of them failing.
    const long failing = std::min<long>(allocations, options.maxAllocFailures);
    long injected = 0;
    if (options.runs > 0) {
        // The bound is inclusive for the extra last pass. With 3 allocations, k = 0, 1 and 2 fail
        // one each and k = 3 fails all from number 0 on; with none, only that last pass runs.
        for (long k = 0; k <= failing; ++k) {
            const bool all = k == failing;
            const std::string what = "random run, seed " + s +
                                     (all ? ", every allocation failing"
                                          : ", allocation " + std::to_string(k) + " failing");
            const Child c =
                InChild([&](Report& r) { RandomRun(path, seed, all ? 0 : k, all, options, r); },
                        what, timeout, results);
            injected += c.figures.count("allocfailed") ? c.figures.at("allocfailed") : 0;
            // One application per run, failed if any check in that child failed, a crash included.
            // Such a failure therefore shows under its own check as well as under this one.
            results.Add("allocfail", c.failed == 0, what);
        }
    }

    for (const Title& t : kTitles) {
        auto it = results.checks.find(t.id);
        // A check that was never applied is left out rather than shown as passed, such as "slots"
        // when --runs is 0.
        if (it == results.checks.end()) continue;
        const Tally& tally = it->second;
        if (tally.failed == 0) {
            std::cout << "  pass  " << t.text << "\n";
        } else {
            std::cout << "  FAIL  " << t.text << ": " << tally.first << " (" << tally.failed
                      << " of " << tally.applied << ")\n";
        }
    }
    std::cout << "  figures: " << options.loadCycles << " load cycles; " << options.runs
              << " random runs of " << options.actions << " actions, seeds " << seed << " to "
              << seed + static_cast<std::uint64_t>(std::max(options.runs, 1) - 1) << "; "
              << callbacks << " callbacks driven, " << results.figures["hostcalls"]
              << " host calls checked; " << allocations << " allocations in the first run, "
              << injected << " allocation failures injected; heap grew "
              << results.figures["heapgrowth"] << " bytes over the second half of the cycles\n";
    const long failed = results.Failed();
    if (failed > 0) {
        std::cout << "  replay a run with: vessel-host validate --seed SEED --runs 1 " << path
                  << "\n";
    }
    return failed;
}

}  // namespace

// Uses one seed for all modules and prints it, so that a run with a drawn seed can be repeated.
// The failed checks are summed over the modules: the same check failing in two of them counts as
// 2.
int Run(const Options& options) {
    std::uint64_t seed;
    if (options.seed) {
        seed = *options.seed;
    } else {
        std::random_device device;
        seed = device();
    }
    long failed = 0;
    for (const std::string& path : options.modules) failed += ValidateModule(path, seed, options);
    std::cout << (failed == 0   ? std::string("all checks passed")
                  : failed == 1 ? std::string("1 check failed")
                                : std::to_string(failed) + " checks failed")
              << " for " << options.modules.size() << " module(s), seed " << seed << "\n";
    return failed == 0 ? 0 : 1;
}

namespace {

// CLI11 keeps references to the fields of `options` and writes them during parsing, so the object
// must outlive the parse. The defaults shown in the help are the values the fields hold at this
// moment.
void AddOptions(CLI::App& app, Options& options) {
    CLI::App* cmd = app.add_subcommand(
        "validate",
        "Validate vessel modules: load cycles, many vessels, random callbacks, allocation "
        "failures and the journal's rules, each module in child processes");
    cmd->add_option("MODULE", options.modules, "module libraries to validate")
        ->required()
        ->check(CLI::ExistingFile);
    // The callback runs only when the option is given, which leaves the seed unset otherwise and
    // lets Run draw one.
    cmd->add_option_function<std::uint64_t>(
        "--seed", [&options](const std::uint64_t& seed) { options.seed = seed; },
        "seed of the first random run (default: a fresh one, printed)");
    // Zero is allowed and skips the random runs, the "slots" check and all allocation-failure
    // runs.
    cmd->add_option("--runs", options.runs, "random runs per module")
        ->check(CLI::Range(0, 100000000))
        ->capture_default_str();
    cmd->add_option("--actions", options.actions, "host actions per random run")
        ->check(CLI::Range(0, 100000000))
        ->capture_default_str();
    cmd->add_option("--load-cycles", options.loadCycles, "load and unload cycles per module")
        ->check(CLI::Range(0, 100000000))
        ->capture_default_str();
    cmd->add_option("--vessels", options.vessels, "vessels of the module's class at once")
        ->check(CLI::Range(1, 100000))
        ->capture_default_str();
    // Zero still leaves the one run in which every allocation fails.
    cmd->add_option("--max-alloc-failures", options.maxAllocFailures,
                    "allocations made to fail in turn, at most")
        ->check(CLI::Range(0, 100000000))
        ->capture_default_str();
    // At least 1, because alarm(0) sets no alarm and a hung child would then be waited for without
    // end.
    cmd->add_option("--timeout", options.timeout, "seconds one child process may take")
        ->check(CLI::Range(1, 100000))
        ->capture_default_str();
    cmd->add_option("--plain-class", options.plainClasses,
                    "classes served as plain vessels, for the vessels a module creates")
        ->capture_default_str();
}

}  // namespace

}  // namespace validate

namespace vtool {

Command AddValidateCommand(CLI::App& app) {
    // Shared with the returned action, which keeps the options alive after this function returns,
    // through parsing and until the command runs.
    auto options = std::make_shared<validate::Options>();
    validate::AddOptions(app, *options);
    return {app.get_subcommand("validate"), [options] { return validate::Run(*options); }};
}

}  // namespace vtool
