// Replaces the global allocation functions of the test process, so a test can
// count allocations and make the next ones fail. The loaded modules use these
// too: the test executable exports them.
#include "alloc_hook.h"

#include <cstdlib>
#include <new>

namespace alloc_hook {
long g_count = 0;
long g_failFrom = -1;  // fail every allocation with a number at or above this
long g_failAt = -1;    // fail the allocation of this number only
bool g_failNothrow = false;
}  // namespace alloc_hook

namespace {

void* Allocate(std::size_t size) {
    const long n = alloc_hook::g_count++;
    if (alloc_hook::g_failFrom >= 0 && n >= alloc_hook::g_failFrom) return nullptr;
    if (n == alloc_hook::g_failAt) return nullptr;
    return std::malloc(size ? size : 1);
}

}  // namespace

void* operator new(std::size_t size) {
    if (void* p = Allocate(size)) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size) {
    return operator new(size);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    if (alloc_hook::g_failNothrow) return nullptr;
    return Allocate(size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    return Allocate(size);
}
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete[](void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
    std::free(p);
}
void operator delete(void* p, const std::nothrow_t&) noexcept {
    std::free(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept {
    std::free(p);
}
