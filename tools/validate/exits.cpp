/*
 * Swaps ovcExit for a wrapper that calls the real one, then counts the object if it is still
 * allocated; one set of globals serves one module at a time.
 */
#include "exits.h"

#include "alloc.h"
#include "host.h"

namespace vtool::validate {

namespace {

vhost::OvcExitFn g_exit = nullptr;  // the module's own
Kept g_kept;

void WatchedExit(VESSEL* object) {
    g_exit(object);
    if (!object || !alloc::Live(object)) return;
    if (g_kept.count++ > 0) return;
    vhost::Host& host = vhost::Host::Get();
    const VesselHandle vessel = host.inModule.empty() ? nullptr : host.inModule.back().vessel;
    g_kept.first =
        "the object of vessel \"" + host.NameOf(vessel) + "\" still allocated after its ovcExit";
}

}  // namespace

void WatchExits(vhost::Module& module) {
    // On a second watch, saving the wrapper as its own target would make it recurse for ever.
    if (module.ovcExit != WatchedExit) g_exit = module.ovcExit;
    module.ovcExit = WatchedExit;
    g_kept = Kept{};
}

Kept KeptObjects() {
    return g_kept;
}

}  // namespace vtool::validate
