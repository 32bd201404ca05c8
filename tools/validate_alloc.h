// The validator's allocation watch: the validating program replaces the global
// allocation functions (and exports them, so that the modules it loads bind to
// them). Allocations made by code inside one watched library are counted,
// tracked until freed, and can be made to fail one at a time.
#pragma once

#include <cstddef>

namespace validate::alloc {

struct Stats {
    long made = 0;          // allocations the watched library asked for
    long failed = 0;        // of them, made to fail
    long live = 0;          // made and not yet freed
    long freedOutside = 0;  // freed by code outside the watched library
    bool overflow = false;  // too many live allocations to track them all
};

// Watches the library mapped at [begin, end); clears the counts.
void Watch(const void* begin, const void* end);
void Unwatch();

// Makes the watched allocation with this number (0 the first after Watch)
// fail; -1 for none. With `andAfter`, every later one fails too.
void FailAt(long number, bool andAfter = false);

Stats Get();

}  // namespace validate::alloc
