#pragma once

namespace alloc_hook {
// Whether the hook reaches the loaded modules. On Windows every DLL links its
// own copy of the C++ runtime, with its own operator new, so the test
// program's replacement counts and fails only the test program's allocations.
#if defined(_WIN32)
inline constexpr bool kReachesModules = false;
#else
inline constexpr bool kReachesModules = true;
#endif

extern long g_count;     // allocations made so far
extern long g_failFrom;  // -1, or the number of the first allocation to fail
extern long g_failAt;    // -1, or the number of the one allocation to fail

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

// Skips a test that needs the hook inside the modules where it cannot reach.
#define SKIP_UNLESS_HOOK_REACHES_MODULES()                                      \
    if (!alloc_hook::kReachesModules)                                           \
    GTEST_SKIP() << "the allocation hook cannot replace operator new inside a " \
                    "module that links the C++ runtime statically"
