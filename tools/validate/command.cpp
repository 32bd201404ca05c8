#include "validate.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <charconv>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <sstream>

#include "callbacks.h"
#include "error.h"
#include "runs.h"

namespace vtool::validate {

namespace {

struct Tally {
    long applied = 0;
    long failed = 0;
    std::string first;    // the first failure
    std::string skipped;  // why it did not run, where it did not
};

struct Results {
    Tally checks[kCheckCount];
    std::map<std::string, long> figures;
    std::map<std::string, std::string> facts;

    Tally& operator[](CheckId id) { return checks[static_cast<std::size_t>(id)]; }
    void Add(CheckId id, bool ok, const std::string& detail) {
        Tally& t = (*this)[id];
        ++t.applied;
        if (!ok) {
            if (t.failed == 0) t.first = detail;
            ++t.failed;
        }
    }
    void Skip(CheckId id, const std::string& reason) {
        Tally& t = (*this)[id];
        if (t.skipped.empty()) t.skipped = reason;
    }
    // The number of checks that failed at least once.
    long Failed() const {
        long n = 0;
        for (const Tally& t : checks) n += t.failed > 0;
        return n;
    }
};

// What one child reported.
struct Child {
    std::map<std::string, long> figures;
    long failed = 0;
};

// The check of a key in a child's report line, if there is one.
std::optional<CheckId> CheckOf(const std::string& key) {
    for (const CheckInfo& c : kChecks) {
        if (key == c.key) return c.id;
    }
    return std::nullopt;
}

std::string Ended(int status) {
    if (WIFSIGNALED(status)) {
        const int sig = WTERMSIG(status);
        return "killed by signal " + std::to_string(sig) + " (" + strsignal(sig) + ")";
    }
    if (WIFEXITED(status)) return "exited with status " + std::to_string(WEXITSTATUS(status));
    return "ended abnormally";
}

using Clock = std::chrono::steady_clock;

// Milliseconds left until the deadline, at least 0.
int Left(Clock::time_point deadline) {
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return ms <= 0 ? 0 : static_cast<int>(std::min<long long>(ms, INT_MAX));
}

// More than a child's results ever take; the rest of a flood is dropped.
constexpr std::size_t kMaxText = std::size_t{16} << 20;

// Appends what can be read now without waiting; false at end of file or error.
bool ReadReady(int fd, std::string& text) {
    char buffer[4096];
    for (;;) {
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n > 0) {
            if (text.size() < kMaxText) text.append(buffer, static_cast<std::size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
    }
}

// How a child's run ended, as the parent saw it.
struct Outcome {
    std::string text;       // what the child wrote
    int status = 0;         // from waitpid
    bool hung = false;      // killed at the deadline
    bool leftover = false;  // a process of its group outlived it
    bool escaped = false;   // one outside its group holds the pipe
};

// Reads the child's results until it exits or the deadline passes, then kills
// whatever is left of its process group: the child itself when it hung, and
// any process it started, which might hold the pipe open for as long as it
// lives. Never waits past the deadline, whatever the child does with its
// signals.
Outcome Collect(pid_t pid, int fd, int timeout) {
    Outcome out;
    const Clock::time_point deadline = Clock::now() + std::chrono::seconds(timeout);
    bool open = true, exited = false;
    while (!exited) {
        const pid_t r = waitpid(pid, &out.status, WNOHANG);
        if (r == pid || (r < 0 && errno != EINTR)) {
            exited = true;
            break;
        }
        const int left = Left(deadline);
        if (left == 0) break;
        if (open) {
            // The pipe ends when the child exits, unless another process holds
            // it: look at the child now and then all the same.
            pollfd p{fd, POLLIN, 0};
            const int ready = poll(&p, 1, std::min(left, 100));
            if (ready > 0) open = ReadReady(fd, out.text);
        } else {
            usleep(static_cast<useconds_t>(std::min(left, 1) * 1000));
        }
    }
    if (!exited) {
        out.hung = true;
        kill(-pid, SIGKILL);
        kill(pid, SIGKILL);
        while (waitpid(pid, &out.status, 0) < 0 && errno == EINTR) {
        }
    }
    // The child's own ends of the pipe are closed once it is reaped: the pipe
    // still open means another process holds it.
    if (open) open = ReadReady(fd, out.text);
    // The group outlives its leader while any member lives.
    if (kill(-pid, 0) == 0) {
        out.leftover = true;
        kill(-pid, SIGKILL);
    } else if (open) {
        out.escaped = true;
    }
    return out;
}

// Runs `body` in a child process, so that a crash or a hang there is reported
// instead of ending the validator. `what` names the run (and its seed) in
// every failure it reports.
Child InChild(const std::function<void(Report&)>& body, const std::string& what, int timeout,
              Results& results) {
    Child child;
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        results.Add(CheckId::Crash, false, what + ": cannot make a pipe: " + std::strerror(errno));
        ++child.failed;
        return child;
    }
    std::fflush(nullptr);
    std::cout.flush();
    const pid_t pid = fork();
    if (pid == 0) {
        // A process group of its own, so that the parent can end it with
        // everything it starts.
        setpgid(0, 0);
        close(fds[0]);
        Report report(fds[1]);
        try {
            body(report);
            report.Check(CheckId::Exceptions, true);
        } catch (const std::exception& e) {
            report.Check(CheckId::Exceptions, false, std::string("exception: ") + e.what());
        } catch (...) {
            report.Check(CheckId::Exceptions, false, "an exception of unknown type");
        }
        const char done[] = "D\n";
        if (write(fds[1], done, sizeof done - 1) < 0) _exit(2);
        _exit(0);
    }
    close(fds[1]);
    if (pid < 0) {
        close(fds[0]);
        results.Add(CheckId::Crash, false, what + ": cannot fork: " + std::strerror(errno));
        ++child.failed;
        return child;
    }
    setpgid(pid, pid);  // as the child does, whichever runs first
    fcntl(fds[0], F_SETFL, fcntl(fds[0], F_GETFL) | O_NONBLOCK);
    const Outcome out = Collect(pid, fds[0], timeout);
    close(fds[0]);
    const std::string& text = out.text;
    const int status = out.status;

    bool done = false;
    std::string garbled;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        std::vector<std::string> f;
        std::istringstream fields(line);
        for (std::string x; std::getline(fields, x, '\t');) f.push_back(x);
        const std::optional<CheckId> id = f.size() >= 2 ? CheckOf(f[1]) : std::nullopt;
        if (f.size() >= 3 && f[0] == "C" && id) {
            const bool ok = f[2] == "1";
            results.Add(*id, ok, what + (f.size() > 3 && !f[3].empty() ? ": " + f[3] : ""));
            if (!ok) ++child.failed;
        } else if (f.size() == 3 && f[0] == "S" && id) {
            results.Skip(*id, f[2]);
        } else if (f.size() == 3 && f[0] == "I") {
            results.facts.emplace(f[1], f[2]);
        } else if (f.size() == 3 && f[0] == "N") {
            long value = 0;
            const auto [end, ec] = std::from_chars(f[2].data(), f[2].data() + f[2].size(), value);
            if (ec == std::errc() && end == f[2].data() + f[2].size()) {
                child.figures[f[1]] += value;
                results.figures[f[1]] += value;
            } else {
                garbled = line;
            }
        } else if (f.size() == 1 && f[0] == "D") {
            done = true;
        } else if (garbled.empty()) {
            garbled = line;
        }
    }
    if (!garbled.empty()) {
        // Something in the child wrote into the results: count it against it.
        results.Add(CheckId::Crash, false,
                    what + ": a line of its results not understood: " + garbled.substr(0, 200));
        ++child.failed;
    }
    const bool clean = !out.hung && done && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    results.Add(CheckId::Crash, clean,
                what + ": " +
                    (out.hung ? "no answer within " + std::to_string(timeout) + " s, killed"
                              : Ended(status)));
    if (!clean) ++child.failed;
    results.Add(
        CheckId::Processes, !out.leftover && !out.escaped,
        what + (out.leftover ? ": a process it started outlived it, killed with its process group"
                             : ": a process it started left its process group and holds its "
                               "results pipe"));
    if (out.leftover || out.escaped) ++child.failed;
    return child;
}

// What the validation of one module came to.
struct Verdict {
    long failed = 0;   // checks that failed
    long skipped = 0;  // checks that did not run at all
};

// Prints every check of the registry: pass, FAIL with its first failure, or
// skip with the reason it did not run.
Verdict Print(Results& results) {
    Verdict v;
    for (const CheckInfo& c : kChecks) {
        const Tally& t = results[c.id];
        if (t.failed > 0) {
            std::cout << "  FAIL  " << c.title << ": " << t.first << " (" << t.failed << " of "
                      << t.applied << ")\n";
            ++v.failed;
        } else if (t.applied > 0) {
            std::cout << "  pass  " << c.title << "\n";
        } else {
            std::cout << "  skip  " << c.title << ": not run ("
                      << (t.skipped.empty() ? std::string("checked by ") + c.how : t.skipped)
                      << ")\n";
            ++v.skipped;
        }
    }
    return v;
}

// The options besides the seed and the runs that shape a run, as given.
std::string ReplayOptions(const Options& o) {
    const Options d;
    std::string text;
    auto add = [&text](const char* name, const std::string& value) {
        text += std::string(" ") + name + " " + value;
    };
    if (o.actions != d.actions) add("--actions", std::to_string(o.actions));
    if (o.loadCycles != d.loadCycles) add("--load-cycles", std::to_string(o.loadCycles));
    if (o.vessels != d.vessels) add("--vessels", std::to_string(o.vessels));
    if (o.maxAllocFailures != d.maxAllocFailures) {
        add("--max-alloc-failures", std::to_string(o.maxAllocFailures));
    }
    if (o.timeout != d.timeout) add("--timeout", std::to_string(o.timeout));
    for (const std::string& c : o.givenPlainClasses) add("--plain-class", c);
    if (!o.config.empty()) add("--config", o.config);
    return text;
}

// Validates one module.
Verdict ValidateModule(const std::string& path, std::uint64_t seed, const Options& options) {
    std::cout << "validate " << path << " (seed " << seed << ")\n";
    Results results;
    const int timeout = options.timeout;
    const std::string s = std::to_string(seed);

    InChild([&](Report& r) { LoadCycles(path, seed, options, r); }, "load cycles, seed " + s,
            timeout, results);
    for (const char* fact : {"loaded", "class"}) {
        auto it = results.facts.find(fact);
        if (it != results.facts.end()) std::cout << "  " << fact << " " << it->second << "\n";
    }
    if (results[CheckId::Load].failed > 0) {
        // Nothing else can be checked of a library that does not load.
        for (const CheckInfo& c : kChecks) {
            if (c.id != CheckId::Load && results[c.id].applied == 0) {
                results.Skip(c.id, "the library does not load");
            }
        }
        const Verdict v = Print(results);
        return v;
    }
    InChild([&](Report& r) { ManyVessels(path, seed, options, r); }, "many vessels, seed " + s,
            timeout, results);

    long allocations = 0, callbacks = 0;
    for (int i = 0; i < options.runs; ++i) {
        const std::uint64_t runSeed = seed + static_cast<std::uint64_t>(i);
        const Child c = InChild([&](Report& r) { RandomRun(path, runSeed, -1, false, options, r); },
                                "random run, seed " + std::to_string(runSeed), timeout, results);
        if (i == 0) allocations = c.figures.count("allocations") ? c.figures.at("allocations") : 0;
    }
    std::string never;
    for (int slot = 0; slot < vhost::kCallbackSlots; ++slot) {
        const long n = results.figures["slot" + std::to_string(slot)];
        callbacks += n;
        if (n == 0) {
            never +=
                std::string(never.empty() ? "never driven: " : ", ") + vhost::kCallbackNames[slot];
        }
    }
    if (options.runs > 0) {
        results.Add(CheckId::Slots, never.empty(), never);
    } else {
        results.Skip(CheckId::Slots, "--runs 0");
        results.Skip(CheckId::AllocFail, "--runs 0");
    }

    // The first random run again, with each of its module allocations failing
    // in turn, then with all of them failing.
    const long failing = std::min<long>(allocations, options.maxAllocFailures);
    long injected = 0;
    if (options.runs > 0) {
        for (long k = 0; k <= failing; ++k) {
            const bool all = k == failing;
            const std::string what = "random run, seed " + s +
                                     (all ? ", every allocation failing"
                                          : ", allocation " + std::to_string(k) + " failing");
            const Child c =
                InChild([&](Report& r) { RandomRun(path, seed, all ? 0 : k, all, options, r); },
                        what, timeout, results);
            injected += c.figures.count("allocfailed") ? c.figures.at("allocfailed") : 0;
            results.Add(CheckId::AllocFail, c.failed == 0, what);
        }
    }

    const Verdict v = Print(results);
    std::cout << "  figures: " << options.loadCycles << " load cycles; " << options.runs
              << " random runs of " << options.actions << " actions, seeds " << seed << " to "
              << seed + static_cast<std::uint64_t>(std::max(options.runs, 1) - 1) << "; "
              << callbacks << " callbacks driven, " << results.figures["hostcalls"]
              << " host calls checked; " << allocations << " allocations in the first run, "
              << injected << " allocation failures injected; heap grew "
              << results.figures["heapgrowth"] << " bytes over the second half of the cycles\n";
    if (v.failed > 0) {
        std::cout << "  replay a run with: vessel-host validate --seed SEED --runs 1"
                  << ReplayOptions(options) << " " << path << "\n";
    }
    return v;
}

// The classes of the configurations: the module's own (the one whose Module
// names it) and the plain ones, which include those of other modules: the
// validator serves only the module it validates.
void ApplyConfigs(const std::vector<ClassConfig>& configs, const std::filesystem::path& module,
                  Options& options) {
    const std::string name = module.stem().string();
    for (const ClassConfig& c : configs) {
        // Module names a library, or gives its file when it holds a '/'.
        const bool ours =
            !c.module.empty() && (c.module.find('/') == std::string::npos
                                      ? c.module == name
                                      : std::filesystem::absolute(c.module) == module);
        if (ours && options.moduleClass.empty()) {
            options.moduleClass = c.className;
        } else if (!ours) {
            options.plainClasses.push_back(c.className);
        }
    }
}

}  // namespace

int Run(const Options& options) {
    std::uint64_t seed;
    if (options.seed) {
        seed = *options.seed;
    } else {
        std::random_device device;
        seed = device();
    }
    std::vector<ClassConfig> configs;
    if (!options.config.empty()) configs = LoadClassConfigs(options.config);
    long failed = 0, skipped = 0;
    for (const std::string& given : options.modules) {
        // Loaded from the file named, never searched for on the loader's path.
        const std::filesystem::path path = std::filesystem::absolute(given).lexically_normal();
        Options o = options;
        o.givenPlainClasses = options.plainClasses;
        ApplyConfigs(configs, path, o);
        const Verdict v = ValidateModule(path.string(), seed, o);
        failed += v.failed;
        skipped += v.skipped;
    }
    std::string verdict = failed == 0 && skipped == 0 ? "all checks passed"
                          : failed == 0               ? "no check failed"
                          : failed == 1               ? "1 check failed"
                                                      : std::to_string(failed) + " checks failed";
    if (skipped > 0) verdict += ", " + std::to_string(skipped) + " skipped (not run)";
    std::cout << verdict << " for " << options.modules.size() << " module(s), seed " << seed
              << "\n";
    return failed == 0 ? 0 : 1;
}

namespace {

void AddOptions(CLI::App& app, Options& options) {
    CLI::App* cmd = app.add_subcommand(
        "validate",
        "Validate vessel modules: load cycles, many vessels, random callbacks, allocation "
        "failures and the journal's rules, each module in child processes");
    cmd->add_option("MODULE", options.modules, "module library files to validate")
        ->required()
        ->check(CLI::ExistingFile);
    // Parsed here rather than by the option parser, which would take -1 as
    // 2^64 - 1 and a number past 2^64 - 1 as the largest seed.
    cmd->add_option_function<std::string>(
           "--seed",
           [&options](const std::string& text) {
               std::uint64_t seed = 0;
               const char* end = text.data() + text.size();
               const auto [ptr, ec] = std::from_chars(text.data(), end, seed);
               if (text.empty() || ec != std::errc() || ptr != end) {
                   throw CLI::ValidationError(
                       "--seed", text + ": not a whole number from 0 to 18446744073709551615");
               }
               options.seed = seed;
           },
           "seed of the first random run, 0 to 2^64 - 1 (default: a fresh one, printed)")
        ->type_name("N");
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
    cmd->add_option("--max-alloc-failures", options.maxAllocFailures,
                    "allocations made to fail in turn, at most")
        ->check(CLI::Range(0, 100000000))
        ->capture_default_str();
    cmd->add_option("--timeout", options.timeout, "seconds one child process may take")
        ->check(CLI::Range(1, 100000))
        ->capture_default_str();
    cmd->add_option("--plain-class", options.plainClasses,
                    "a class served as a plain vessel, for the vessels a module creates; may "
                    "repeat");
}

}  // namespace

}  // namespace vtool::validate

namespace vtool {

Command AddValidateCommand(CLI::App& app, const CommonOptions& common) {
    auto options = std::make_shared<validate::Options>();
    validate::AddOptions(app, *options);
    CLI::App* cmd = app.get_subcommand("validate");
    return {cmd, [options, &app, &common] {
                // The validator sets the host's answers itself, run by run, and
                // checks each run's journal in the child that made it.
                for (const char* name : {"--trace", "--flight-model", "--delete", "--modules"}) {
                    if (app.get_option(name)->count() > 0) {
                        throw InputError(std::string(name) +
                                         " does not apply to validate: it draws the host's "
                                         "answers from the seed, checks each run's journal "
                                         "itself and loads the module files named; to trace a "
                                         "run, fly it with `run`");
                    }
                }
                validate::Options o = *options;
                o.config = common.config;
                return validate::Run(o);
            }};
}

}  // namespace vtool
