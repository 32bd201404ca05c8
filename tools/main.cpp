// vessel-host: the headless host. Loads the vessel modules as the simulator
// does, flies a scenario or samples a module's lift function, and tells a
// person what happened.
#include <iostream>

#include "commands.h"
#include "error.h"
#include "validate.h"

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
    };
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        return app.exit(e);
    }
    try {
        for (const vtool::Command& c : commands) {
            if (c.app->parsed()) return c.run();
        }
    } catch (const vtool::InputError& e) {
        std::cerr << "vessel-host: error: " << e.what() << "\n";
        return 1;
    } catch (const std::exception& e) {
        std::cerr << "vessel-host: error: " << e.what() << "\n";
        return 2;
    }
    return 0;
}
