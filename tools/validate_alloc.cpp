// Replacements of the global allocation functions for the validating program.
// Outside a watch they only forward to malloc and free. The caller of each
// allocation is told by its return address, which for a module lies inside
// the module's mapped image: the module calls these functions directly.
#include "validate_alloc.h"

#include <cstdint>
#include <cstdlib>
#include <new>

namespace validate::alloc {
namespace {

// Live watched allocations in an open-addressed table with tombstones, so
// that tracking never allocates.
constexpr std::size_t kSlots = 1 << 14;
void* const kTomb = reinterpret_cast<void*>(1);

struct State {
    std::uintptr_t begin = 0, end = 0;  // empty: nothing watched
    long failAt = -1;
    bool failAfter = false;
    Stats stats;
    void* slots[kSlots] = {};
};

State g;

std::size_t Hash(const void* p) {
    return static_cast<std::size_t>((reinterpret_cast<std::uintptr_t>(p) >> 4) *
                                    0x9E3779B97F4A7C15u) &
           (kSlots - 1);
}

bool Inside(const void* address) {
    const auto a = reinterpret_cast<std::uintptr_t>(address);
    return a >= g.begin && a < g.end;
}

void Track(void* p) {
    for (std::size_t i = Hash(p), n = 0; n < kSlots; i = (i + 1) & (kSlots - 1), ++n) {
        if (g.slots[i] == nullptr || g.slots[i] == kTomb) {
            g.slots[i] = p;
            ++g.stats.live;
            return;
        }
    }
    g.stats.overflow = true;
}

// True when p was a tracked allocation; forgets it.
bool Untrack(void* p) {
    for (std::size_t i = Hash(p), n = 0; n < kSlots; i = (i + 1) & (kSlots - 1), ++n) {
        if (g.slots[i] == nullptr) return false;
        if (g.slots[i] == p) {
            g.slots[i] = kTomb;
            --g.stats.live;
            return true;
        }
    }
    return false;
}

void* Allocate(std::size_t size, const void* caller) {
    if (g.end != 0 && Inside(caller)) {
        const long number = g.stats.made++;
        if (g.failAt >= 0 && (number == g.failAt || (g.failAfter && number > g.failAt))) {
            ++g.stats.failed;
            return nullptr;
        }
        void* p = std::malloc(size ? size : 1);
        if (p) Track(p);
        return p;
    }
    return std::malloc(size ? size : 1);
}

void Free(void* p, const void* caller) {
    if (!p) return;
    if (g.end != 0 && g.stats.live > 0 && Untrack(p) && !Inside(caller)) ++g.stats.freedOutside;
    std::free(p);
}

}  // namespace

void Watch(const void* begin, const void* end) {
    g.begin = reinterpret_cast<std::uintptr_t>(begin);
    g.end = reinterpret_cast<std::uintptr_t>(end);
    g.failAt = -1;
    g.failAfter = false;
    g.stats = Stats{};
    for (void*& s : g.slots) s = nullptr;
}

void Unwatch() {
    g.begin = g.end = 0;
    g.failAt = -1;
}

void FailAt(long number, bool andAfter) {
    g.failAt = number;
    g.failAfter = andAfter;
}

Stats Get() {
    return g.stats;
}

}  // namespace validate::alloc

using validate::alloc::Allocate;
using validate::alloc::Free;

#define CALLER __builtin_return_address(0)

void* operator new(std::size_t size) {
    if (void* p = Allocate(size, CALLER)) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size) {
    if (void* p = Allocate(size, CALLER)) return p;
    throw std::bad_alloc();
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    return Allocate(size, CALLER);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    return Allocate(size, CALLER);
}
void operator delete(void* p) noexcept {
    Free(p, CALLER);
}
void operator delete[](void* p) noexcept {
    Free(p, CALLER);
}
void operator delete(void* p, std::size_t) noexcept {
    Free(p, CALLER);
}
void operator delete[](void* p, std::size_t) noexcept {
    Free(p, CALLER);
}
void operator delete(void* p, const std::nothrow_t&) noexcept {
    Free(p, CALLER);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept {
    Free(p, CALLER);
}
