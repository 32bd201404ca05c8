#include "validate.h"

#include <sys/stat.h>

#include <CLI/CLI.hpp>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <random>

#include "error.h"
#include "markup.h"
#include "parts.h"
#include "reproduce.h"
#include "scenario.h"
#include "shrink.h"
#include "systematic.h"
#include "textfile.h"

namespace vtool::validate {

namespace {

// What the validation of one module came to.
struct Summary {
    long failed = 0;        // checks that failed of their own
    long consequences = 0;  // checks that failed only as another's consequence
    long skipped = 0;       // checks that did not run at all
};

// Prints every check of the registry: pass, FAIL with its first failure and
// a hint of what to change, or skip with the reason it did not run. The
// conventions of this project's modules come last, under a heading of their
// own.
Summary Print(Results& results) {
    Summary v;
    bool headed = false;
    for (const CheckInfo& c : kChecks) {
        if (c.kind == Kind::Convention && !headed) {
            std::cout << "  conventions of this project's modules (what its entry glue does; not "
                         "the host's contract):\n";
            headed = true;
        }
        const Tally& t = results[c.id];
        if (t.failed > 0) {
            std::cout << "  FAIL  " << c.title << ": " << vtool::DisplayText(t.first) << " ("
                      << t.failed << " of " << t.applied << "); hint: " << c.hint << "\n";
            ++v.failed;
        } else if (t.consequences > 0) {
            // Not a fault of its own: no hint but the cause's.
            std::cout << "  also  " << c.title << ": " << vtool::DisplayText(t.firstConsequence)
                      << " (" << t.consequences << " of " << t.applied << "); a consequence of \""
                      << Info(t.cause).title << "\" failing in the same run\n";
            ++v.consequences;
        } else if (t.applied > 0) {
            std::cout << "  pass  " << c.title << "\n";
        } else {
            std::cout << "  skip  " << c.title << ": not run ("
                      << (t.skipped.empty() ? "checked by " + How(c.id)
                                            : vtool::DisplayText(t.skipped))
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

// The first failure of its own of a child that ran actions, as a run to
// shrink: the child's job, or for a grandchild the job of its run with its
// allocation failing.
std::optional<Failing> FirstFailure(const Child& child, const Job& job) {
    auto first = [](const Child& c) -> std::optional<CheckId> {
        for (const CheckInfo& info : kChecks) {
            if (std::find(c.ownFailed.begin(), c.ownFailed.end(), info.id) != c.ownFailed.end()) {
                return info.id;
            }
        }
        return std::nullopt;
    };
    if (const std::optional<CheckId> id = first(child)) {
        return Failing{job, *id, FailedAt(child, *id), child.hung};
    }
    for (const Child& fork : child.forks) {
        if (const std::optional<CheckId> id = first(fork)) {
            Job failing = job;
            failing.what = fork.what;
            failing.forkBelow = 0;
            failing.failAt = fork.index;
            failing.expect.checks.erase(std::remove(failing.expect.checks.begin(),
                                                    failing.expect.checks.end(), CheckId::Load),
                                        failing.expect.checks.end());
            failing.expect.checks.insert(failing.expect.checks.begin(), CheckId::Load);
            failing.expect.forks.clear();
            return Failing{failing, *id, FailedAt(fork, *id), fork.hung};
        }
    }
    return std::nullopt;
}

// What the parts came to for one module.
struct Validated {
    Results results;
    Plan plan;
    std::optional<Failing> failing;  // the first run of actions that failed
};

// Runs each part of the table, each of its children in a child process.
void RunParts(const std::string& path, Validated& v) {
    Results& results = v.results;
    Plan& plan = v.plan;
    const Options& options = plan.options;
    for (const Part& part : kParts) {
        const std::vector<Job> jobs = part.jobs(plan);
        PartSeen seen{.ran = {},
                      .figures = results.figures,
                      .plain = "random run, seed " + std::to_string(plan.seed),
                      .plainFailed = plan.plainFailed};
        for (Job job : jobs) {
            for (CheckId id : part.checks) {
                if (Info(id).by == By::Child) job.expect.checks.push_back(id);
            }
            job.part = &part;
            Child child = InChild([&](Evidence& e, Report& r) { part.body(plan, job, e, r); },
                                  job.what, job.expect, path, options.timeout, results);
            if (part.after) part.after(child, job, plan);
            if (part.ofActions && !v.failing) v.failing = FirstFailure(child, job);
            seen.ran.push_back({std::move(child), job.forkBelow});
        }
        if (jobs.empty()) {
            for (CheckId id : part.checks) results.Add(id, Skip(part.none));
        } else {
            // The checks judged on the part as a whole.
            for (CheckId id : part.checks) {
                if (!Info(id).judge.part) continue;
                for (const Verdict& verdict : Info(id).judge.part(seen)) results.Add(id, verdict);
            }
            if (part.end) part.end(plan, results);
        }
        // The load cycles come first: nothing else can be checked of a
        // library that does not load there.
        if (&part == kParts && results[CheckId::Load].failed > 0) break;
    }
}

// Runs a job of a part again, in a child of its own given at most `timeout`
// seconds (0: the options' timeout), its verdicts kept apart.
Child RunAgain(const std::string& path, const Plan& plan, const Job& job, int timeout = 0) {
    Results apart;
    Job again = job;
    again.expect.actions = std::max<long>(again.expect.actions,
                                          job.actions ? static_cast<long>(job.actions->size()) : 0);
    again.expect.failures = -1;
    const Part* part = job.part;
    const int limit = timeout > 0 ? std::min(timeout, plan.options.timeout) : plan.options.timeout;
    return InChild([&](Evidence& e, Report& r) { part->body(plan, again, e, r); }, again.what,
                   again.expect, path, limit, apart);
}

// The command of run that flies the scenario, and of check on its trace.
std::string FlyCommand(const Options& o, const std::string& module,
                       const std::vector<std::string>& options) {
    const std::string trace =
        std::filesystem::path(o.reproduce).replace_extension(".jsonl").string();
    std::string text = "vessel-host run " + o.reproduce + " --trace " + trace;
    if (!o.configDir.empty()) text += " --config " + o.configDir;
    text += " --modules " + std::filesystem::path(module).parent_path().string();
    for (const std::string& word : options) text += " " + word;
    return text + "; vessel-host check " + trace;
}

// Writes the smallest failing run as a scenario, if a scenario can hold it
// and, flown as run flies it, it fails the check as the run did; says what
// check would find in its trace.
void Reproduce(const std::string& path, const Validated& v, const Failing& failing,
               const Smallest& smallest) {
    const Options& o = v.plan.options;
    const std::string not_ = "  --reproduce " + vtool::DisplayText(o.reproduce) + ": not written: ";
    if (failing.job.failAt >= 0) {
        std::cout << not_ << "the run needs allocation " << failing.job.failAt
                  << " of the module to fail, which a run of a scenario does not make happen\n";
        return;
    }
    const std::string module = std::filesystem::path(path).stem().string();
    const std::string cls = o.moduleClass.empty() ? module : o.moduleClass;
    const std::string check = Info(failing.check).title;
    const ScenarioText sc = ToScenario(smallest.actions, cls);
    if (!sc.why.empty()) {
        std::cout << not_ << "a scenario cannot hold the run: " << vtool::DisplayText(sc.why)
                  << "\n";
        return;
    }
    // Its head says where it comes from and how to fly it, a line each.
    std::string head;
    for (std::string line : {"The smallest failing run that vessel-host validate found of " +
                                 module + ", seed " + std::to_string(failing.job.seed) + ":",
                             "it fails \"" + check + "\". Fly it, and check its trace, with",
                             "  " + FlyCommand(o, path, sc.options)}) {
        std::replace(line.begin(), line.end(), '\n', ' ');
        head += "# " + line + "\n";
    }
    try {
        PendingFile file(o.reproduce, "--reproduce", head + "\n" + sc.toml);
        Job flown = failing.job;
        flown.actions = std::make_shared<const std::vector<Action>>(
            AsFlown(LoadScenario(file.written()), sc.options));
        flown.flying = true;
        flown.record = false;
        flown.what = "the run as a scenario flies";
        const Child c = RunAgain(path, v.plan, flown);
        const InTrace trace = TraceOf(failing.check, failing.hung || c.hung);
        bool shown = trace.rule.has_value();
        if (trace.rule && *trace.rule != Rule::Complete) {
            const auto it = c.figures.find("rule" + std::to_string(static_cast<int>(*trace.rule)));
            shown = it != c.figures.end() && it->second > 0;
        }
        if (!FailedCheck(c, failing.check)) {
            std::cout << not_ << "flown as run flies a scenario (in orbit, with the flight), it "
                      << "does not fail \"" << check << "\"\n";
            return;
        }
        file.Keep();
        std::cout << "  written to " << vtool::DisplayText(o.reproduce)
                  << " as a scenario; fly it with: "
                  << vtool::DisplayText(FlyCommand(o, path, sc.options)) << "\n";
        if (o.configDir.empty() || o.moduleClass.empty()) {
            std::cout << "  (run needs a class configuration of \"" << vtool::DisplayText(cls)
                      << "\" that names the module: ClassName = " << vtool::DisplayText(cls)
                      << ", Module = " << vtool::DisplayText(module) << ")\n";
        }
        if (shown) {
            std::cout << "  check fails its trace with \"" << TitleOf(*trace.rule) << "\"\n";
        } else {
            std::cout << "  check cannot find it in the trace: "
                      << (trace.rule ? "the flown run's journal does not show it" : trace.why)
                      << "; validate can\n";
        }
    } catch (const InputError& e) {
        std::cout << not_ << vtool::DisplayText(e.what()) << "\n";
    }
}

// Shrinks the first failing run of actions, prints it, and writes it as a
// scenario where asked.
void PrintSmallest(const std::string& path, const Validated& v) {
    if (!v.failing) {
        std::cout << "  no run of actions failed: the failures above replay with their seed\n";
        return;
    }
    const Failing& failing = *v.failing;
    const std::string check = Info(failing.check).title;
    Smallest smallest;
    if (failing.check == CheckId::Crash && failing.hung) {
        smallest.why = "a hang: each try would wait --timeout";
    } else {
        smallest = Shrink(
            failing, [&](const Job& j, int timeout) { return RunAgain(path, v.plan, j, timeout); });
    }
    if (!smallest.why.empty()) {
        std::cout << "  " << vtool::DisplayText(failing.job.what) << ", failing \"" << check
                  << "\", is not shrunk: " << vtool::DisplayText(smallest.why) << "\n";
        return;
    }
    char took[32];
    std::snprintf(took, sizeof took, "%.1f", smallest.seconds);
    std::cout << "  smallest failing run, of " << vtool::DisplayText(failing.job.what) << ": "
              << smallest.actions.size() << " of its " << smallest.from << " actions still fail \""
              << check << "\" (" << smallest.tries << (smallest.tries == 1 ? " try, " : " tries, ")
              << took << " s"
              << (smallest.bounded ? "; the bound stopped it, it may shrink further" : "")
              << "):\n";
    // Actions alike one after another are said once, with how many; of a
    // long list, its first and its last lines.
    const std::vector<std::string>& said = smallest.said;
    std::vector<std::string> lines;
    for (std::size_t i = 0, j = 0; i < said.size(); i = j) {
        while (j < said.size() && said[j] == said[i]) ++j;
        lines.push_back(std::to_string(i + 1) + ". " +
                        (j - i > 1
                             ? "to " + std::to_string(j) + ". " + std::to_string(j - i) + " times: "
                             : std::string()) +
                        said[i]);
    }
    constexpr std::size_t kFirst = 16, kLast = 4;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (lines.size() > kFirst + kLast + 1 && i == kFirst) {
            std::cout << "    ... " << lines.size() - kFirst - kLast << " lines more\n";
            i = lines.size() - kLast - 1;
            continue;
        }
        std::cout << "    " << vtool::DisplayText(lines[i]) << "\n";
    }
    std::cout << "    then the run's end: every vessel left deleted, the module unloaded\n";
    if (!v.plan.options.reproduce.empty()) {
        Reproduce(path, v, failing, smallest);
        return;
    }
    std::vector<std::string> left;
    for (const Action& a : smallest.actions) {
        if (const std::string why = NotInScenario(a); !why.empty()) {
            std::cout << "  a scenario cannot hold it: " << vtool::DisplayText(why) << "\n";
            return;
        }
    }
    std::cout << "  --reproduce FILE.toml writes it as a scenario that run flies\n";
}

// Validates one module: the parts, what they came to, and the smallest run
// that failed.
Summary ValidateModule(const std::string& path, std::uint64_t seed, const Options& options) {
    std::cout << "validate " << vtool::DisplayText(path) << " (seed " << seed << ")\n";
    Validated v{{}, Plan{path, seed, options, 0, 0, 0, {}}, std::nullopt};
    RunParts(path, v);
    Results& results = v.results;
    const Plan& plan = v.plan;
    for (const char* fact : {"loaded", "class"}) {
        auto it = results.facts.find(fact);
        if (it != results.facts.end()) {
            std::cout << "  " << fact << " " << vtool::DisplayText(it->second) << "\n";
        }
    }
    if (results[CheckId::Load].failed > 0) {
        // Nothing of the module ran: what did not fail did not pass either.
        for (const CheckInfo& c : kChecks) {
            Tally& t = results[c.id];
            if (c.id != CheckId::Load && t.failed == 0) {
                t = Tally{};
                t.skipped = "the library did not load";
            }
        }
        return Print(results);
    }

    const Summary summary = Print(results);
    std::map<std::string, long>& f = results.figures;
    std::cout << "  systematic pass: " << f["syskeys"] << " key codes pressed and released, with "
              << "and without a keyboard state, on a vessel at each of " << kKeyStages
              << " stages of its life (" << f["syskeyevents"] << " key events); " << f["sysslots"]
              << " callbacks, each argument at its boundary values, at each of " << kCallbackStages
              << " stages (" << f["syscalls"] << " calls); " << f["syssteps"] << " steps, "
              << f["syslived"] << " the most a vessel lived through; " << f["sysdeletions"]
              << " deletions at " << kDeletionPoints << " points, in both deletion modes; the "
              << "lift function at " << f["sysangles"] << " angles over the whole circle\n";
    std::cout << "  figures: " << options.loadCycles << " load cycles; " << options.runs
              << " random runs of " << options.actions << " actions, seeds " << seed << " to "
              << seed + static_cast<std::uint64_t>(std::max(options.runs, 1) - 1) << "; "
              << plan.callbacks << " callbacks driven, " << f["hostcalls"]
              << " host calls checked; " << plan.allocations << " allocations in the first run, "
              << plan.injected << " allocation failures injected; heap grew " << f["heapgrowth"]
              << " bytes over the second half of the cycles\n";
    if (summary.failed + summary.consequences > 0) {
        // The seed of the run that failed: a random run's own; the
        // systematic pass and the other parts follow the validation's.
        const bool random = v.failing && !v.failing->job.actions;
        const std::uint64_t again = random ? v.failing->job.seed : seed;
        std::cout << "  replay " << (random ? "the run" : "it") << " with: vessel-host validate "
                  << "--seed " << again << " --runs " << (random ? 1 : 0) << ReplayOptions(options)
                  << " " << path << "\n";
        PrintSmallest(path, v);
    }
    return summary;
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
                                      ? SameName(c.module, name)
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
    // Whatever a module starts comes back to this process once the child
    // that started it has ended, to be named and killed.
    BecomeReaper();
    long failed = 0, consequences = 0, skipped = 0;
    for (const std::string& given : options.modules) {
        // Loaded from the file named, never searched for on the loader's path.
        const std::filesystem::path path = std::filesystem::absolute(given).lexically_normal();
        Options o = options;
        o.givenPlainClasses = options.plainClasses;
        ApplyConfigs(options.configs, path, o);
        const Summary v = ValidateModule(path.string(), seed, o);
        failed += v.failed;
        consequences += v.consequences;
        skipped += v.skipped;
    }
    std::string verdict = failed + consequences == 0 && skipped == 0 ? "all checks passed"
                          : failed + consequences == 0               ? "no check failed"
                          : failed == 1                              ? "1 check failed"
                                        : std::to_string(failed) + " checks failed";
    if (consequences > 0) {
        verdict += ", " + std::to_string(consequences) + " more as a consequence";
    }
    if (skipped > 0) verdict += ", " + std::to_string(skipped) + " skipped (not run)";
    std::cout << verdict << " for " << options.modules.size() << " module(s), seed " << seed
              << "\n";
    return failed + consequences == 0 ? 0 : 1;
}

namespace {

void AddOptions(CLI::App& app, Options& options) {
    CLI::App* cmd = app.add_subcommand(
        "validate",
        "Validate vessel modules: load cycles, many vessels, random callbacks, allocation "
        "failures and the journal's rules, each module in child processes");
    cmd->add_option("MODULE", options.modules,
                    "modules to validate: each a path, or a name in the module folder")
        ->required();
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
    cmd->add_option("--reproduce", options.reproduce,
                    "write the smallest failing run as a scenario that run flies, where one can "
                    "hold it (one module only)")
        ->type_name("FILE.toml");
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
    ListCommonOptions(app, *cmd, {"--modules", "--config"});
    return {
        cmd, [options, &app, &common] {
            // The validator sets the host's answers itself, run by run, and
            // checks each run's journal in the child that made it.
            for (const char* name : {"--trace", "--flight-model", "--delete"}) {
                if (app.get_option(name)->count() > 0) {
                    throw UsageError(std::string(name) +
                                     " does not apply to validate: it draws the host's "
                                     "answers from the seed and checks each run's journal "
                                     "itself; to trace a run, fly it with `run`");
                }
            }
            validate::Options o = *options;
            o.config = common.config;
            // Modules and class configurations are found as run and lift
            // find them; without --config, the Config beside the program
            // serves if it is there.
            o.modules.clear();
            for (const std::string& m : options->modules) {
                const std::string file = ModuleFile(common, m, "MODULE").string();
                // The loader would wait on a FIFO as on any file it opens.
                struct stat st;
                if (stat(file.c_str(), &st) != 0) {
                    throw InputError("MODULE " + file + ": " + std::strerror(errno));
                }
                if (!KindOfFile(st.st_mode).empty()) {
                    throw InputError("MODULE " + file + ": is " + KindOfFile(st.st_mode) +
                                     "; the module library must be a regular file");
                }
                o.modules.push_back(file);
            }
            std::error_code ec;
            if (!common.config.empty() || std::filesystem::is_directory(ConfigDir(common), ec)) {
                o.configs = LoadClassConfigs(ConfigDir(common));
                o.configDir = ConfigDir(common).string();
            }
            if (!o.reproduce.empty()) {
                if (o.modules.size() != 1) {
                    throw UsageError("--reproduce takes one module, not " +
                                     std::to_string(o.modules.size()));
                }
                // Written beside where it goes, then put in its place.
                const std::filesystem::path folder =
                    std::filesystem::absolute(o.reproduce).parent_path();
                if (!std::filesystem::is_directory(folder, ec)) {
                    throw InputError("--reproduce " + o.reproduce + ": no folder " +
                                     folder.string());
                }
                CommandFiles files;
                files.Input("MODULE", o.modules.front());
                for (const ClassConfig& c : o.configs)
                    files.Input("the class configuration", c.file);
                files.Output("--reproduce", o.reproduce);
                files.Check();
            }
            return validate::Run(o);
        }};
}

}  // namespace vtool
