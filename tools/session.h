// What every subcommand shares: the options that set what the host answers,
// where modules and class configurations are found, and one session of the
// stand-in host from the binding of the classes to the unloading of the
// modules and the writing of the trace.
#pragma once

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "classcfg.h"
#include "files.h"
#include "host.h"
#include "trace_file.h"

namespace vtool {

struct CommonOptions {
    // What the host answers and how it flies, as the command line sets it; a
    // subcommand adds what its own options and its input set, and hands the
    // whole to its session.
    vhost::Settings host;
    std::string trace;    // JSON Lines file of the host's journal; empty: none
    std::string modules;  // module folder; empty: beside the program
    std::string config;   // class configuration folder; empty: Config beside the program
    bool journal = true;  // off: nothing is journaled (no trace then)
    // Keeps the whole journal in memory as well (for tests); otherwise only a
    // trace is journaled, streamed to its file as the run goes.
    bool keepJournal = false;
};

void AddCommonOptions(CLI::App& app, CommonOptions& options);

// Called as the program is about to end by exit() or by `how` (the name of
// the function, e.g. "_exit()"): inside module code while a session runs,
// the run ends here with status 1, its trace kept up to the call and a
// message naming the module function and its vessel; otherwise false, and
// the program ends as asked.
bool EndedByModule(const char* how);

// Lists the common options a subcommand takes in its help, as the program's
// help gives them.
void ListCommonOptions(CLI::App& app, CLI::App& sub, std::initializer_list<const char*> names);

// The folder the program lives in.
std::filesystem::path ProgramDir();

// Where the options say class configurations and modules are, and the
// library file of a module name (empty when none is found).
std::filesystem::path ConfigDir(const CommonOptions& options);
std::vector<std::filesystem::path> ModuleDirs(const CommonOptions& options);
std::filesystem::path FindModuleFile(const CommonOptions& options, const std::string& name);
// Throws InputError when --modules names no folder.
void CheckModuleFolder(const CommonOptions& options);
// What to say when no library of the name is found.
std::string ModuleNotFound(const CommonOptions& options, const std::string& name);
// The library of a module as a command line names it: a path (a file that
// is there, or any word with a folder in it), or a name looked up in the
// module folders. Throws InputError, naming `option` and the folders
// searched, when there is none.
std::filesystem::path ModuleFile(const CommonOptions& options, const std::string& word,
                                 const std::string& option);

// Names the files that binding the classes reads as inputs of a command:
// each class configuration and each module library one names. Reads and
// checks the configurations (throws InputError).
void NameClassFiles(const CommonOptions& options, CommandFiles& files);

// A subcommand: its parser and what it does once parsed (the exit status).
struct Command {
    CLI::App* app;
    std::function<int()> run;
};

// One use of the host. The constructor resets it, applies the settings and
// opens the trace, to which the journal streams as the run goes; the
// destructor destroys what is left and unloads every module, so that an
// error on the way still leaves a clean process behind. That tear-down is
// journaled, the trace then lacking only its final entry, unless memory ran
// out (Guard).
class Session {
  public:
    Session(const CommonOptions& options, vhost::Settings settings);
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    vhost::Host& host;

    // Reads the class configurations, loads the modules they name and binds
    // every class. `preloaded` serves a module by name instead of loading it.
    void BindClasses(const std::map<std::string, vhost::Module*>& preloaded = {});
    const std::vector<ClassConfig>& Classes() const { return classes_; }
    std::filesystem::path ConfigDir() const;
    std::vector<std::filesystem::path> ModuleDirs() const;
    // The library file of a module name, in any case, or empty when none is
    // found; throws InputError when two files differ from it only in case.
    std::filesystem::path FindModuleFile(const std::string& name) const;
    // Says that no library of the module name lies in the folders searched,
    // and names them.
    std::string ModuleNotFound(const std::string& name) const;

    // Destroys every vessel and unloads every module; the lines say what
    // happened ("unloaded tavrin_tmp"). Then ends the trace with its final
    // entry, flushes and closes it, and says it was written only if all of it
    // was: otherwise Failure() says what was lost.
    std::vector<std::string> Finish();
    const std::string& Failure() const { return failure_; }

    // Runs `work` within the session: should memory run out there (a
    // std::bad_alloc on its way out), the tear-down journals nothing, since
    // journaling needs memory and must not fail halfway through a
    // destruction.
    template <class Work>
    decltype(auto) Guard(Work&& work) {
        try {
            return work();
        } catch (const std::bad_alloc&) {
            outOfMemory_ = true;
            throw;
        }
    }

  private:
    const CommonOptions& options_;
    std::unique_ptr<vhost::TraceFile> traceFile_;
    std::unique_ptr<std::ostream> trace_;  // writes to traceFile_
    std::string failure_;
    bool cutShort_ = false;  // ended by an error: the trace gets no final entry
    bool outOfMemory_ = false;
    std::vector<ClassConfig> classes_;
    bool finished_ = false;
};

}  // namespace vtool
