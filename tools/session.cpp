#include "session.h"

#include <signal.h>
#include <unistd.h>
#include <algorithm>
#include <cctype>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <fstream>
#include <iostream>
#include <set>

#include "error.h"
#include "markup.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace vtool {

namespace fs = std::filesystem;

namespace {

std::string Lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

}  // namespace

void AddCommonOptions(CLI::App& app, CommonOptions& o) {
    app.add_option("--trace", o.trace, "Write the host's journal as JSON Lines")->type_name("FILE");
    app.add_option("--flight-model", o.host.flightModel, "The host's flight model (default 1)")
        ->type_name("N");
    app.add_option_function<std::string>(
           "--delete",
           [&o](const std::string& mode) {
               o.host.deletion = mode == "end-of-step" ? vhost::DeleteMode::EndOfStep
                                                       : vhost::DeleteMode::DuringCall;
           },
           "Destroy a deleted vessel during the call (default) or at the end of the step")
        ->check(CLI::IsMember({"during", "end-of-step"}))
        ->type_name("MODE");
    app.add_option("--modules", o.modules, "Module folder (default: beside the program)")
        ->type_name("DIR");
    app.add_option("--config", o.config,
                   "Class configurations (default: Config beside the program)")
        ->type_name("DIR");
}

fs::path ProgramDir() {
#ifdef _WIN32
    wchar_t buffer[MAX_PATH];
    const DWORD n = GetModuleFileNameW(nullptr, buffer, MAX_PATH);
    return fs::path(std::wstring(buffer, n)).parent_path();
#else
    std::error_code ec;
    const fs::path self = fs::read_symlink("/proc/self/exe", ec);
    return ec ? fs::current_path() : self.parent_path();
#endif
}

void CheckModuleFolder(const CommonOptions& options) {
    std::error_code ec;
    if (!options.modules.empty() && !fs::is_directory(options.modules, ec)) {
        throw InputError("--modules " + options.modules + ": no such folder");
    }
}

namespace {

// The trace of the session running, for the handlers below: a module may end
// the program (a fatal signal, exit()) while the host waits in its code.
vhost::TraceFile* g_trace = nullptr;

constexpr int kFatalSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};
struct sigaction g_previous[std::size(kFatalSignals)];

// A fatal signal: what the trace's buffer holds goes to the file, then the
// lines of the entries not yet streamed (write(2) alone), and the signal then
// ends the program as it would have. The trace lacks its final entry, so it
// reads as cut short.
void OnFatalSignal(int signal) {
    if (g_trace) {
        g_trace->Rescue();
        // The entries not yet streamed: those the crashing code ran inside,
        // and those closed within them.
        const std::string_view tail = vhost::Host::Get().journal.CrashTail();
        g_trace->RescueAlso(tail.data(), tail.size());
    }
    ::signal(signal, SIG_DFL);
    raise(signal);
}

bool g_guarded = false;  // a session runs: a module's exit is heard of
bool g_ending = false;   // the program is ending on a module's exit

void OnExit() {
    EndedByModule("exit()");
}

// Makes the handlers above keep `trace` (null: none, and the handlers of
// before are back).
void GuardTrace(vhost::TraceFile* trace) {
    static bool registered = false;
    if (!registered) {
        std::atexit(OnExit);
        // The handlers run on a stack of their own: a module may die of
        // having used up its own.
        static char stack[1 << 16];
        stack_t alternate{};
        alternate.ss_sp = stack;
        alternate.ss_size = sizeof stack;
        sigaltstack(&alternate, nullptr);
        registered = true;
    }
    if (trace && !g_trace) {
        struct sigaction on {};
        on.sa_handler = OnFatalSignal;
        on.sa_flags = SA_ONSTACK | SA_RESETHAND;
        sigemptyset(&on.sa_mask);
        for (std::size_t i = 0; i < std::size(kFatalSignals); ++i) {
            sigaction(kFatalSignals[i], &on, &g_previous[i]);
        }
    } else if (!trace && g_trace) {
        for (std::size_t i = 0; i < std::size(kFatalSignals); ++i) {
            sigaction(kFatalSignals[i], &g_previous[i], nullptr);
        }
    }
    g_trace = trace;
}

}  // namespace

bool EndedByModule(const char* how) {
    vhost::Host& host = vhost::Host::Get();
    if (!g_guarded || g_ending || host.inModule.empty()) return false;
    g_ending = true;
    // The run cannot go on, and must not look as if it had ended well. The
    // entries open close, the innermost saying how, the trace keeps
    // everything up to there without its final entry, and the program ends
    // with a message and status 1.
    const vhost::Host::ModuleCall call = host.inModule.back();
    std::string what = call.function;
    if (call.vessel) what += " of vessel \"" + host.NameOf(call.vessel) + "\"";
    const std::string why = std::string(how) + " in module code";
    if (g_trace) {
        host.journal.FailInnermost(what + " ended the program (" + why + ")");
        host.journal.CloseAll();
        g_trace->Rescue();
    }
    const std::string message = "vessel-host: error: " + DisplayText(what) +
                                " ended the program: " + why + "; the run ends here" +
                                (g_trace ? ", its trace cut short\n" : "\n");
    std::fflush(stdout);
    // The program's _exit (module_exit.cpp) passes on to the library's: this
    // one is ending already.
    if (write(STDERR_FILENO, message.data(), message.size()) < 0) _exit(1);
    _exit(1);
}

Session::Session(const CommonOptions& options, vhost::Settings settings)
    : host(vhost::Host::Get()), options_(options) {
    CheckModuleFolder(options);
    host.Reset();
    host.settings = std::move(settings);
    // Nothing is kept without a trace: a long run's journal would grow
    // without bound.
    const bool trace = !options.trace.empty();
    host.journal.enabled = options.journal && (trace || options.keepJournal);
    host.journal.Keep(options.keepJournal);
    if (trace && options.journal) {
        traceFile_ = std::make_unique<vhost::TraceFile>(options.trace);
        if (!traceFile_->IsOpen()) {
            const int err = traceFile_->Error();
            throw InputError("--trace " + options.trace + ": cannot write the file" +
                             (err ? std::string(" (") + std::strerror(err) + ")" : ""));
        }
        trace_ = std::make_unique<std::ostream>(traceFile_.get());
        host.journal.StreamTo(trace_.get());
    }
    // With a trace or without: a module's exit() is heard of either way.
    GuardTrace(traceFile_.get());
    g_guarded = true;
}

Session::~Session() {
    // Tear-down must not fail: after memory ran out the journal stops, and
    // whatever goes wrong on the way is said and dropped.
    if (outOfMemory_) host.journal.enabled = false;
    try {
        cutShort_ = true;
        if (!finished_) Finish();
    } catch (const std::exception& e) {
        host.journal.enabled = false;
        std::fputs("vessel-host: during tear-down: ", stderr);
        std::fputs(e.what(), stderr);
        std::fputs("\n", stderr);
    }
    try {
        g_guarded = false;
        GuardTrace(nullptr);
        host.journal.StreamTo(nullptr);
        host.Reset();
    } catch (const std::exception& e) {
        std::fputs("vessel-host: during tear-down: ", stderr);
        std::fputs(e.what(), stderr);
        std::fputs("\n", stderr);
    }
}

fs::path ConfigDir(const CommonOptions& options) {
    return options.config.empty() ? ProgramDir() / "Config" : fs::path(options.config);
}

std::vector<fs::path> ModuleDirs(const CommonOptions& options) {
    if (!options.modules.empty()) return {options.modules};
    return {ProgramDir(), ProgramDir() / "Modules"};
}

fs::path FindModuleFile(const CommonOptions& options, const std::string& name) {
    std::error_code ec;
    const std::string wanted = name + VTOOL_MODULE_SUFFIX;
    for (const fs::path& dir : ModuleDirs(options)) {
        const fs::path file = dir / wanted;
        if (fs::is_regular_file(file, ec)) return file;
        // Module names do not depend on case, as on Windows: a single file
        // whose name differs only in case is the one meant, two are a doubt
        // that is not settled by a guess.
        std::vector<fs::path> found;
        for (const auto& entry : fs::directory_iterator(dir, ec)) {
            if (SameName(entry.path().filename().string(), wanted) &&
                fs::is_regular_file(entry.path(), ec)) {
                found.push_back(entry.path());
            }
        }
        if (found.size() == 1) return found.front();
        if (found.size() > 1) {
            std::sort(found.begin(), found.end());
            std::string files;
            for (const fs::path& f : found) files += (files.empty() ? "" : ", ") + f.string();
            throw InputError("module " + name + ": " + std::to_string(found.size()) +
                             " libraries in " + dir.string() +
                             " differ from its name only in case: " + files);
        }
    }
    return {};
}

std::string ModuleNotFound(const CommonOptions& options, const std::string& name) {
    std::string dirs;
    for (const fs::path& d : ModuleDirs(options)) dirs += (dirs.empty() ? "" : ", ") + d.string();
    return "no module library " + name + VTOOL_MODULE_SUFFIX + " in " + dirs +
           (options.modules.empty() ? " (beside the program; --modules names another folder)"
                                    : " (--modules)");
}

void NameClassFiles(const CommonOptions& options, CommandFiles& files) {
    // A folder that is not there is said by the binding of the classes.
    std::error_code ec;
    const fs::path config = ConfigDir(options);
    if (!fs::is_directory(config, ec)) return;
    for (const ClassConfig& c : LoadClassConfigs(config)) {
        files.Input("the class configuration", c.file);
        if (!c.module.empty()) {
            files.Input("the module library", FindModuleFile(options, c.module).string());
        }
    }
}

fs::path Session::ConfigDir() const {
    return vtool::ConfigDir(options_);
}

std::vector<fs::path> Session::ModuleDirs() const {
    return vtool::ModuleDirs(options_);
}

fs::path Session::FindModuleFile(const std::string& name) const {
    return vtool::FindModuleFile(options_, name);
}

std::string Session::ModuleNotFound(const std::string& name) const {
    return vtool::ModuleNotFound(options_, name);
}

fs::path ModuleFile(const CommonOptions& options, const std::string& word,
                    const std::string& option) {
    std::error_code ec;
    if (word.find_first_of("/\\") != std::string::npos || fs::is_regular_file(word, ec)) {
        return word;
    }
    CheckModuleFolder(options);
    const fs::path file = FindModuleFile(options, word);
    if (file.empty()) throw InputError(option + " " + word + ": " + ModuleNotFound(options, word));
    return file;
}

void ListCommonOptions(CLI::App& app, CLI::App& sub, std::initializer_list<const char*> names) {
    std::string text = "Options of every subcommand that apply here:\n";
    for (const char* name : names) {
        const CLI::Option* o = app.get_option(name);
        std::string left = "  " + std::string(name) + " " + o->get_type_name();
        left.resize(std::max<std::size_t>(left.size() + 1, 30), ' ');
        text += left + o->get_description() + "\n";
    }
    sub.footer(text);
}

void Session::BindClasses(const std::map<std::string, vhost::Module*>& preloaded) {
    std::error_code ec;
    const fs::path config = ConfigDir();
    if (options_.config.empty() && !fs::is_directory(config, ec)) {
        throw InputError(config.string() +
                         ": no class configuration folder Config beside the program (the "
                         "default of --config)");
    }
    classes_ = LoadClassConfigs(config);
    // Keyed by the name in lower case: module names do not depend on case.
    std::map<std::string, vhost::Module*> loaded;
    for (const auto& [name, m] : preloaded) loaded[Lower(name)] = m;
    for (const ClassConfig& c : classes_) {
        if (c.module.empty()) {
            host.AddPlainClass(c.className);
        } else {
            vhost::Module*& m = loaded[Lower(c.module)];
            if (!m) {
                const fs::path file = FindModuleFile(c.module);
                if (file.empty())
                    throw InputError(At(c.file, c.moduleLine, ModuleNotFound(c.module)));
                std::string why;
                m = host.LoadModule(file.string(), &why);
                if (!m) throw InputError(At(c.file, c.moduleLine, why));
            }
            host.BindClass(c.className, m);
        }
        host.SetClassSetup(c.className, [&host = host, cfg = c](vhost::Vessel& v) {
            for (const AttachmentPoint& a : cfg.attachments) {
                host.AddAttachment(v, a.toParent, a.pos, a.dir, a.rot, a.ident, a.loose);
            }
            if (cfg.size) v.caps.size = cfg.size;
            if (cfg.emptyMass) v.caps.emptyMass = cfg.emptyMass;
            if (cfg.cw) v.caps.cw = cfg.cw;
            if (cfg.crossSections) v.caps.crossSections = cfg.crossSections;
            if (cfg.wingAspect) v.caps.wingAspect = cfg.wingAspect;
            if (cfg.wingEffectiveness) v.caps.wingEffectiveness = cfg.wingEffectiveness;
            if (cfg.rotDrag) v.caps.rotDrag = cfg.rotDrag;
            for (const std::string& mesh : cfg.meshes) v.meshes.push_back({mesh, std::nullopt, 0});
        });
    }
}

std::vector<std::string> Session::Finish() {
    finished_ = true;
    std::vector<std::string> lines;
    const std::size_t vessels = host.VesselCount();
    host.DestroyAll();
    lines.push_back("destroyed " + std::to_string(vessels) + " vessel(s)");
    while (!host.Modules().empty()) {
        vhost::Module* m = host.Modules().back().get();
        const std::string name = m->name;
        if (host.UnloadModule(m)) {
            lines.push_back("unloaded " + name);
        } else {
            lines.push_back("unloaded " + name + ", but the library stayed resident");
        }
    }
    if (trace_) {
        // The final entry says the trace is whole, and how long.
        if (!cutShort_) {
            host.journal.Finish();
        } else {
            host.journal.CloseAll();
        }
        host.journal.StreamTo(nullptr);
        const long entries = host.journal.Count();
        GuardTrace(nullptr);
        trace_->flush();
        const bool written = traceFile_->Close() && *trace_;
        const int err = traceFile_->Error();
        trace_.reset();
        const std::string& lost = host.journal.Failure();
        if (!written || !lost.empty()) {
            const std::string why = !lost.empty() ? lost
                                    : err         ? std::strerror(err)
                                                  : "write failed";
            failure_ = "--trace " + options_.trace + ": cannot write the file (" + why +
                       "): the journal of " + std::to_string(entries) +
                       " entries is incomplete there";
        } else {
            lines.push_back("journal of " + std::to_string(entries) + " entries written to " +
                            options_.trace);
        }
    }
    return lines;
}

}  // namespace vtool
