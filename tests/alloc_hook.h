#pragma once

namespace alloc_hook {
extern long g_count;     // allocations made so far
extern long g_failFrom;  // -1, or the number of the first allocation to fail

// Makes every allocation fail while it lives.
struct FailAll {
    FailAll() { g_failFrom = g_count; }
    ~FailAll() { g_failFrom = -1; }
};

// Makes every non-throwing allocation fail while it lives: the modules' vessel
// factories allocate that way, the host does not.
extern bool g_failNothrow;
struct FailNothrow {
    FailNothrow() { g_failNothrow = true; }
    ~FailNothrow() { g_failNothrow = false; }
};
}  // namespace alloc_hook
