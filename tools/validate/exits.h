// The module's ovcExit, watched: whether the object it is handed is still
// allocated when it returns, which the host's count of objects cannot tell
// (it counts the calls of ovcExit, not what they free).
#pragma once

#include <string>

namespace vhost {
struct Module;
}

namespace vtool::validate {

// Puts a watch between the host and the module's ovcExit, until the module
// is unloaded or watched afresh; its count starts at 0. Needs the module's
// allocations watched (alloc::Watch) to see what is freed.
void WatchExits(vhost::Module& module);

// The objects that ovcExit left allocated since the watch began, and the
// first of them ("the object of vessel "v3" still allocated after its
// ovcExit").
struct Kept {
    long count = 0;
    std::string first;
};
Kept KeptObjects();

}  // namespace vtool::validate
