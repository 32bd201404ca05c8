// The validator's allocation watch: the validating program replaces the global
// allocation functions (and exports them), and while it watches a module it
// points that module's own references to them (its relocations) at separate
// entry points. So an allocation or free is the module's when the module's
// code calls it, whether by a call, a tail jump or a function pointer, and
// however the module was optimised. Allocations of the watched module are
// counted, tracked until freed, and can be made to fail one at a time.
#pragma once

#include <cstddef>
#include <functional>

namespace vtool::validate::alloc {

struct Stats {
    long made = 0;          // allocations the watched library asked for
    long failed = 0;        // of them, made to fail
    long live = 0;          // made and not yet freed
    long freedOutside = 0;  // freed by code outside the watched library
    bool overflow = false;  // too many live allocations to track them all
};

// Watches the library of this loader handle (from dlopen): binds its
// references to the allocation functions to the module's entry points and
// clears the counts. False, with the reason, when its relocations cannot be
// read or written.
bool Watch(void* library, const char** why = nullptr);
void Unwatch();

// Makes the watched allocation with this number (0 the first after Watch)
// fail; -1 for none. With `andAfter`, every later one fails too.
void FailAt(long number, bool andAfter = false);

// Calls `hook` with the number of each watched allocation below `below`,
// before that allocation is made (or failed); ForkBelow(0) stops, also from
// within the hook. The hook may allocate: its allocations are the program's.
void ForkBelow(long below, std::function<void(long number)> hook = nullptr);

Stats Get();

// Whether this address lies in a watched allocation that is still live.
bool Live(const void* block);

// Labels each allocation made from now on (the action of a run it was made
// in); -1: none. The earliest label among the watched allocations still
// live, -1 for none: where a leak began.
void Mark(long label);
long EarliestLive();

}  // namespace vtool::validate::alloc
