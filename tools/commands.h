// The subcommands of vessel-host. Each Add function registers its parser on
// the program's and returns what to do once it has been chosen.
#pragma once

#include <CLI/CLI.hpp>
#include <optional>

#include "scenario.h"
#include "session.h"

namespace vtool {

Command AddRunCommand(CLI::App& app, CommonOptions& common);
Command AddLiftCommand(CLI::App& app, CommonOptions& common);

// What a run did, for a person and for the tests.
struct RunResult {
    std::vector<std::string> account;  // what happened, in order
    std::string tables;                // the vessels after the last step
    std::vector<std::string> finish;   // destruction, unloading, trace
    std::string failure;               // what of the trace was lost, if any
    std::string refusal;               // why the flight stopped early, if it did
    std::string lift;                  // the lift coefficients not finite, if any
};

// What a run records of the flight.
struct FlightOptions {
    // The integrator's tolerances from the command line; unset: the
    // scenario's, or the defaults.
    std::optional<double> absoluteTolerance, relativeTolerance;
    std::string track;         // CSV file: a row per vessel per sampled step; empty: none
    int trackEvery = 1;        // sample step 0 and every N-th step
    std::string plot;          // SVG file: the panels of the plot; empty: none
    std::string page;          // HTML file (--report): the replay page; empty: none
    std::string plotRelative;  // the vessel the plot's offsets are taken from; empty: its own
};

// What run may make the host do beyond a plain flight, to drive the modules'
// edge cases, and what it records. What the host answers and how it flies
// are the settings of the common options.
struct RunOptions {
    bool nullKeyState = false;       // key events come with a null keyboard state
    bool setClassCapsTwice = false;  // each module vessel of the scenario gets clbkSetClassCaps
                                     // a second time, before clbkPostCreation
    FlightOptions flight;
};

// Flies a scenario in a fresh host session, with the settings of `common`
// and the scenario's body: creates its vessels, runs its steps with its key
// events and creations, and ends the session. Throws InputError.
RunResult RunScenario(const Scenario& scenario, const CommonOptions& common, bool tables = true,
                      const RunOptions& options = {});

}  // namespace vtool
