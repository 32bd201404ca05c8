#include "validate.h"

#include <sys/stat.h>

#include <CLI/CLI.hpp>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <iostream>
#include <memory>
#include <random>

#include "error.h"
#include "markup.h"
#include "parts.h"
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

// Validates one module: each part of the table, each of its children in a
// child process.
Summary ValidateModule(const std::string& path, std::uint64_t seed, const Options& options) {
    std::cout << "validate " << vtool::DisplayText(path) << " (seed " << seed << ")\n";
    Results results;
    Plan plan{path, seed, options, 0, 0, 0, {}};
    for (const Part& part : kParts) {
        const std::vector<Job> jobs = part.jobs(plan);
        PartSeen seen{.ran = {},
                      .figures = results.figures,
                      .plain = "random run, seed " + std::to_string(seed),
                      .plainFailed = plan.plainFailed};
        for (Job job : jobs) {
            for (CheckId id : part.checks) {
                if (Info(id).by == By::Child) job.expect.checks.push_back(id);
            }
            Child child = InChild([&](Evidence& e, Report& r) { part.body(plan, job, e, r); },
                                  job.what, job.expect, path, options.timeout, results);
            if (part.after) part.after(child, job, plan);
            seen.ran.push_back({std::move(child), job.forkBelow});
        }
        if (jobs.empty()) {
            for (CheckId id : part.checks) results.Add(id, Skip(part.none));
        } else {
            // The checks judged on the part as a whole.
            for (CheckId id : part.checks) {
                if (!Info(id).judge.part) continue;
                for (const Verdict& v : Info(id).judge.part(seen)) results.Add(id, v);
            }
            if (part.end) part.end(plan, results);
        }
        // The load cycles come first: nothing else can be checked of a
        // library that does not load there.
        if (&part == kParts && results[CheckId::Load].failed > 0) break;
    }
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

    const Summary v = Print(results);
    std::cout << "  figures: " << options.loadCycles << " load cycles; " << options.runs
              << " random runs of " << options.actions << " actions, seeds " << seed << " to "
              << seed + static_cast<std::uint64_t>(std::max(options.runs, 1) - 1) << "; "
              << plan.callbacks << " callbacks driven, " << results.figures["hostcalls"]
              << " host calls checked; " << plan.allocations << " allocations in the first run, "
              << plan.injected << " allocation failures injected; heap grew "
              << results.figures["heapgrowth"] << " bytes over the second half of the cycles\n";
    if (v.failed + v.consequences > 0) {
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
            }
            return validate::Run(o);
        }};
}

}  // namespace vtool
