// vessel-host: the headless host. Loads the vessel modules as the simulator
// does, flies a scenario or samples a module's lift function, and tells a
// person what happened.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <new>

#include "commands.h"
#include "error.h"
#include "markup.h"
#include "trace_check.h"
#include "usage.h"
#include "validate.h"

namespace {

// A message for the terminal: each of its lines as DisplayText shows it, so
// that a name in it can do nothing to the terminal.
std::string Shown(std::string_view message) {
    std::string out;
    for (std::size_t at = 0;;) {
        const std::size_t end = message.find('\n', at);
        out += vtool::DisplayText(message.substr(at, end - at));
        if (end == std::string_view::npos) break;
        out += '\n';
        at = end + 1;
    }
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{"vessel-host: load vessel modules into the stand-in host and fly them"};
    app.require_subcommand(1);
    app.fallthrough();
    vtool::CommonOptions common;
    vtool::AddCommonOptions(app, common);
    // One line per subcommand.
    const vtool::Command commands[] = {
        vtool::AddRunCommand(app, common),
        vtool::AddLiftCommand(app, common),
        vtool::AddValidateCommand(app, common),
        vtool::AddCheckCommand(app),
    };
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForAllHelp& e) {
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        std::cerr << "vessel-host: usage error: " << Shown(vtool::UsageMessage(app, e)) << "\n";
        return vtool::kExitUsage;
    }
    int status = vtool::kExitDone;
    try {
        for (const vtool::Command& c : commands) {
            if (c.app->parsed()) {
                status = c.run();
                break;
            }
        }
    } catch (const vtool::UsageError& e) {
        std::cerr << "vessel-host: usage error: " << Shown(e.what()) << "\n";
        status = vtool::kExitUsage;
    } catch (const vtool::InputError& e) {
        std::cerr << "vessel-host: error: " << Shown(e.what()) << "\n";
        status = vtool::kExitFailure;
    } catch (const std::bad_alloc&) {
        // Tear-down has run by now without the journal: say so plainly.
        std::cerr << "vessel-host: error: out of memory\n";
        status = vtool::kExitOutOfMemory;
    } catch (const std::exception& e) {
        std::cerr << "vessel-host: error: " << Shown(e.what()) << "\n";
        status = vtool::kExitFailure;
    } catch (...) {
        std::cerr << "vessel-host: error: an exception that is no std::exception\n";
        status = vtool::kExitFailure;
    }
    // What went to standard output counts only if it arrived.
    errno = 0;
    std::cout.flush();
    if (!std::cout || std::fflush(stdout) != 0) {
        std::cerr << "vessel-host: error: standard output: cannot write"
                  << (errno ? std::string(" (") + std::strerror(errno) + ")" : std::string())
                  << ": the report is lost\n";
        if (status == vtool::kExitDone) status = vtool::kExitFailure;
    }
    return status;
}
