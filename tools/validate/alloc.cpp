// Replacements of the global allocation functions for the validating program,
// and the module's own entry points to the same allocator. Outside a watch
// both only forward to malloc and free.
//
// The module's entry points are bound by rewriting the watched library's
// relocations of the allocation functions (its GOT slots), after the loader
// has resolved them to this program's exports. A free of a tracked block that
// does not come through them is the host's, unless a frame of the module is
// on the stack: then the module called into code outside it (the C++
// library's, say) that freed the block on its behalf.
#include "alloc.h"

#include <elf.h>
#include <link.h>
#include <sys/mman.h>
#include <unistd.h>
#include <unwind.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

namespace vtool::validate::alloc {
namespace {

// Live watched allocations in an open-addressed table with tombstones, so
// that tracking never allocates.
constexpr std::size_t kSlots = 1 << 14;
void* const kTomb = reinterpret_cast<void*>(1);

struct State {
    bool watching = false;
    std::uintptr_t begin = 0, end = 0;  // the watched image
    long failAt = -1;
    bool failAfter = false;
    long forkBelow = 0;
    std::function<void(long)> hook;
    Stats stats;
    void* slots[kSlots] = {};
    // The slots written since the table was last cleared, while they are
    // few: clearing only those spares a child the pages of the rest.
    std::size_t written[512] = {};
    std::size_t writes = 0;
    std::size_t sizes[kSlots] = {};  // of the block in the slot beside
    long label = -1;                 // what the watcher is doing (Mark)
    long labels[kSlots] = {};        // the label each block was made under
};

State g;

std::size_t Hash(const void* p) {
    return static_cast<std::size_t>((reinterpret_cast<std::uintptr_t>(p) >> 4) *
                                    0x9E3779B97F4A7C15u) &
           (kSlots - 1);
}

void Track(void* p, std::size_t size) {
    // A full table has no room to look for.
    if (g.stats.live >= static_cast<long>(kSlots)) {
        g.stats.overflow = true;
        return;
    }
    for (std::size_t i = Hash(p), n = 0; n < kSlots; i = (i + 1) & (kSlots - 1), ++n) {
        if (g.slots[i] == nullptr || g.slots[i] == kTomb) {
            g.slots[i] = p;
            g.sizes[i] = size;
            g.labels[i] = g.label;
            if (g.writes < std::size(g.written)) g.written[g.writes] = i;
            ++g.writes;
            ++g.stats.live;
            return;
        }
    }
    g.stats.overflow = true;
}

// True when p starts a tracked allocation.
bool Starts(const void* p) {
    for (std::size_t i = Hash(p), n = 0; n < kSlots; i = (i + 1) & (kSlots - 1), ++n) {
        if (g.slots[i] == nullptr) return false;
        if (g.slots[i] == p) return true;
    }
    return false;
}

// True when p lies in a tracked allocation (a base of an object may not
// start it): at once where it starts one, else by a look at every one.
bool Within(const void* p) {
    if (Starts(p)) return true;
    const auto at = reinterpret_cast<std::uintptr_t>(p);
    for (std::size_t i = 0; i < kSlots; ++i) {
        const auto begin = reinterpret_cast<std::uintptr_t>(g.slots[i]);
        if (g.slots[i] != kTomb && begin != 0 && at >= begin && at < begin + g.sizes[i]) {
            return true;
        }
    }
    return false;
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

// True when a frame of the watched image is on the calling thread's stack.
bool ModuleOnStack() {
    struct Walk {
        std::uintptr_t begin, end;
        int depth = 0;
        bool found = false;
    } walk{g.begin, g.end};
    _Unwind_Backtrace(
        [](_Unwind_Context* context, void* data) -> _Unwind_Reason_Code {
            auto* w = static_cast<Walk*>(data);
            const std::uintptr_t ip = _Unwind_GetIP(context);
            if (ip >= w->begin && ip < w->end) w->found = true;
            if (w->found || ++w->depth > 256) return _URC_END_OF_STACK;
            return _URC_NO_REASON;
        },
        &walk);
    return walk.found;
}

void* Allocate(std::size_t size, bool byModule) {
    if (g.watching && byModule) {
        const long number = g.stats.made++;
        if (number < g.forkBelow) g.hook(number);
        if (g.failAt >= 0 && (number == g.failAt || (g.failAfter && number > g.failAt))) {
            ++g.stats.failed;
            return nullptr;
        }
        void* p = std::malloc(size ? size : 1);
        if (p) Track(p, size ? size : 1);
        return p;
    }
    return std::malloc(size ? size : 1);
}

void Free(void* p, bool byModule) {
    if (!p) return;
    if (g.watching && g.stats.live > 0 && Untrack(p) && !byModule && !ModuleOnStack()) {
        ++g.stats.freedOutside;
    }
    std::free(p);
}

// The module's entry points.
void* ModuleNew(std::size_t size) {
    if (void* p = Allocate(size, true)) return p;
    throw std::bad_alloc();
}
void* ModuleNewNothrow(std::size_t size, const std::nothrow_t&) noexcept {
    return Allocate(size, true);
}
void ModuleDelete(void* p) noexcept {
    Free(p, true);
}
void ModuleDeleteSized(void* p, std::size_t) noexcept {
    Free(p, true);
}
void ModuleDeleteNothrow(void* p, const std::nothrow_t&) noexcept {
    Free(p, true);
}

// The allocation functions by their linkage names, and what the watched
// module is bound to instead. The array forms share the single ones, as the
// program's replacements below do.
#define VTOOL_SIZE_T_CODE (sizeof(std::size_t) == 8 ? "m" : "j")

struct Binding {
    const char* prefix;  // the name up to the size parameter's code, if any
    const char* suffix;  // after it
    void* to;
};

const Binding kBindings[] = {
    {"_Znw", "", reinterpret_cast<void*>(&ModuleNew)},
    {"_Zna", "", reinterpret_cast<void*>(&ModuleNew)},
    {"_Znw", "RKSt9nothrow_t", reinterpret_cast<void*>(&ModuleNewNothrow)},
    {"_Zna", "RKSt9nothrow_t", reinterpret_cast<void*>(&ModuleNewNothrow)},
    {"_ZdlPv", nullptr, reinterpret_cast<void*>(&ModuleDelete)},
    {"_ZdaPv", nullptr, reinterpret_cast<void*>(&ModuleDelete)},
    {"_ZdlPv", "", reinterpret_cast<void*>(&ModuleDeleteSized)},
    {"_ZdaPv", "", reinterpret_cast<void*>(&ModuleDeleteSized)},
    {"_ZdlPvRKSt9nothrow_t", nullptr, reinterpret_cast<void*>(&ModuleDeleteNothrow)},
    {"_ZdaPvRKSt9nothrow_t", nullptr, reinterpret_cast<void*>(&ModuleDeleteNothrow)},
};

// What a symbol name is bound to, or null for none of the allocation functions.
void* BindingOf(const char* name) {
    for (const Binding& b : kBindings) {
        const std::size_t n = std::strlen(b.prefix);
        if (std::strncmp(name, b.prefix, n) != 0) continue;
        const char* rest = name + n;
        if (b.suffix) {
            if (std::strncmp(rest, VTOOL_SIZE_T_CODE, 1) != 0) continue;
            ++rest;
            if (std::strcmp(rest, b.suffix) == 0) return b.to;
        } else if (*rest == '\0') {
            return b.to;
        }
    }
    return nullptr;
}

#if defined(__x86_64__)
constexpr unsigned kSlotRelocations[] = {R_X86_64_JUMP_SLOT, R_X86_64_GLOB_DAT};
#elif defined(__aarch64__)
constexpr unsigned kSlotRelocations[] = {R_AARCH64_JUMP_SLOT, R_AARCH64_GLOB_DAT};
#else
#error "the allocation watch knows the relocations of x86-64 and AArch64 only"
#endif

struct Image {
    ElfW(Addr) base = 0;
    std::uintptr_t begin = 0, end = 0;            // its loaded segments
    std::uintptr_t relroBegin = 0, relroEnd = 0;  // read-only after relocation
    bool found = false;
};

Image ImageOf(ElfW(Addr) base) {
    Image image;
    image.base = base;
    dl_iterate_phdr(
        [](dl_phdr_info* info, std::size_t, void* data) -> int {
            auto* im = static_cast<Image*>(data);
            if (info->dlpi_addr != im->base) return 0;
            ElfW(Addr) lo = ~ElfW(Addr){0}, hi = 0;
            for (int i = 0; i < info->dlpi_phnum; ++i) {
                const ElfW(Phdr)& ph = info->dlpi_phdr[i];
                if (ph.p_type == PT_LOAD) {
                    lo = std::min(lo, ph.p_vaddr);
                    hi = std::max(hi, ph.p_vaddr + ph.p_memsz);
                } else if (ph.p_type == PT_GNU_RELRO) {
                    im->relroBegin = info->dlpi_addr + ph.p_vaddr;
                    im->relroEnd = im->relroBegin + ph.p_memsz;
                }
            }
            im->begin = info->dlpi_addr + lo;
            im->end = info->dlpi_addr + hi;
            im->found = hi > lo;
            return 1;
        },
        &image);
    return image;
}

// Writes one slot, lifting the write protection of its page for the time.
bool WriteSlot(const Image& image, void** slot, void* to) {
    const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
    const auto at = reinterpret_cast<std::uintptr_t>(slot);
    void* start = reinterpret_cast<void*>(at & ~(page - 1));
    const std::size_t length =
        ((at + sizeof(void*) + page - 1) & ~(page - 1)) - reinterpret_cast<std::uintptr_t>(start);
    const bool relro = at >= image.relroBegin && at < image.relroEnd;
    if (mprotect(start, length, PROT_READ | PROT_WRITE) != 0) return false;
    *slot = to;
    if (relro) mprotect(start, length, PROT_READ);
    return true;
}

// Binds the library's slots of the allocation functions to the module's entry
// points.
bool Bind(const link_map* library, const Image& image, const char** why) {
    const ElfW(Addr) base = library->l_addr;
    // The loader relocates the dynamic section's addresses in place on most
    // systems, not on all.
    auto address = [base](ElfW(Addr) a) { return a < base ? a + base : a; };
    const ElfW(Sym)* symbols = nullptr;
    const char* names = nullptr;
    const ElfW(Rela) * tables[2] = {};
    std::size_t sizes[2] = {};
    bool rela = true;
    for (const ElfW(Dyn)* d = library->l_ld; d->d_tag != DT_NULL; ++d) {
        switch (d->d_tag) {
            case DT_SYMTAB:
                symbols = reinterpret_cast<const ElfW(Sym)*>(address(d->d_un.d_ptr));
                break;
            case DT_STRTAB:
                names = reinterpret_cast<const char*>(address(d->d_un.d_ptr));
                break;
            case DT_JMPREL:
                tables[0] = reinterpret_cast<const ElfW(Rela)*>(address(d->d_un.d_ptr));
                break;
            case DT_PLTRELSZ:
                sizes[0] = d->d_un.d_val;
                break;
            case DT_PLTREL:
                rela = d->d_un.d_val == DT_RELA;
                break;
            case DT_RELA:
                tables[1] = reinterpret_cast<const ElfW(Rela)*>(address(d->d_un.d_ptr));
                break;
            case DT_RELASZ:
                sizes[1] = d->d_un.d_val;
                break;
            default:
                break;
        }
    }
    if (!symbols || !names || !rela) {
        if (why) *why = "the library's relocations are not in the expected form";
        return false;
    }
    for (int t = 0; t < 2; ++t) {
        if (!tables[t]) continue;
        for (std::size_t i = 0; i < sizes[t] / sizeof(ElfW(Rela)); ++i) {
            const ElfW(Rela)& r = tables[t][i];
#if defined(__LP64__)
            const unsigned type = ELF64_R_TYPE(r.r_info);
            const std::size_t sym = ELF64_R_SYM(r.r_info);
#else
            const unsigned type = ELF32_R_TYPE(r.r_info);
            const std::size_t sym = ELF32_R_SYM(r.r_info);
#endif
            if (type != kSlotRelocations[0] && type != kSlotRelocations[1]) continue;
            if (sym == 0) continue;
            void* to = BindingOf(names + symbols[sym].st_name);
            if (!to) continue;
            if (!WriteSlot(image, reinterpret_cast<void**>(base + r.r_offset), to)) {
                if (why) *why = "cannot write the library's relocated slots";
                return false;
            }
        }
    }
    return true;
}

}  // namespace

bool Watch(void* library, const char** why) {
    Unwatch();
    const auto* map = static_cast<const link_map*>(library);
    const Image image = ImageOf(map->l_addr);
    if (!image.found) {
        if (why) *why = "the library's image is not mapped";
        return false;
    }
    if (!Bind(map, image, why)) return false;
    g.begin = image.begin;
    g.end = image.end;
    g.failAt = -1;
    g.failAfter = false;
    g.forkBelow = 0;
    g.stats = Stats{};
    if (g.writes > std::size(g.written)) {
        for (void*& s : g.slots) s = nullptr;
    } else {
        for (std::size_t k = 0; k < g.writes; ++k) g.slots[g.written[k]] = nullptr;
    }
    g.writes = 0;
    g.label = -1;
    g.watching = true;
    return true;
}

void Unwatch() {
    g.watching = false;
    g.failAt = -1;
    g.forkBelow = 0;
}

void FailAt(long number, bool andAfter) {
    g.failAt = number;
    g.failAfter = andAfter;
}

void ForkBelow(long below, std::function<void(long)> hook) {
    // Set from within the hook, the hook itself stays: it is running.
    if (hook) g.hook = std::move(hook);
    g.forkBelow = g.hook ? below : 0;
}

Stats Get() {
    return g.stats;
}

void Mark(long label) {
    g.label = label;
}

long EarliestLive() {
    long earliest = -1;
    for (std::size_t i = 0; i < kSlots; ++i) {
        if (g.slots[i] == nullptr || g.slots[i] == kTomb || g.labels[i] < 0) continue;
        if (earliest < 0 || g.labels[i] < earliest) earliest = g.labels[i];
    }
    return earliest;
}

bool Live(const void* block) {
    return g.watching && block && Within(block);
}

}  // namespace vtool::validate::alloc

// The program's own allocation functions: everything but the watched module.
using vtool::validate::alloc::Allocate;
using vtool::validate::alloc::Free;

void* operator new(std::size_t size) {
    if (void* p = Allocate(size, false)) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size) {
    if (void* p = Allocate(size, false)) return p;
    throw std::bad_alloc();
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    return Allocate(size, false);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    return Allocate(size, false);
}
void operator delete(void* p) noexcept {
    Free(p, false);
}
void operator delete[](void* p) noexcept {
    Free(p, false);
}
void operator delete(void* p, std::size_t) noexcept {
    Free(p, false);
}
void operator delete[](void* p, std::size_t) noexcept {
    Free(p, false);
}
void operator delete(void* p, const std::nothrow_t&) noexcept {
    Free(p, false);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept {
    Free(p, false);
}
