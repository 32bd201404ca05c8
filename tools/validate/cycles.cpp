// The load cycles: the module loaded, used once and unloaded again and again,
// the host's answers drawn from the seed; the library must leave the process
// each time, start afresh and leave the heap as it found it.
#include <link.h>
#include <malloc.h>

#include <algorithm>
#include <random>

#include "alloc.h"
#include "host.h"
#include "parts.h"
#include "status.h"

namespace vtool::validate {

using vhost::EntryKind;
using vhost::Host;
using vhost::Module;

namespace {

#if defined(__SANITIZE_ADDRESS__)
// The sanitizer runtime's count of the bytes its heap has handed out.
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#endif

// Bytes of the heap in use; under AddressSanitizer, which keeps a heap of its
// own, as it counts them.
std::size_t HeapInUse() {
#if defined(__SANITIZE_ADDRESS__)
    return __sanitizer_get_current_allocated_bytes();
#else
    return mallinfo2().uordblks;
#endif
}

long Count(const vhost::Journal& journal, EntryKind kind, const char* op) {
    return static_cast<long>(journal.Find(kind, op).size());
}

}  // namespace

void LoadCycles(const std::string& path, std::uint64_t seed, const Options& options,
                Report& report) {
    Host& host = Host::Get();
    std::mt19937_64 rng(seed);
    auto anyDate = [&rng] { return static_cast<int>(rng() % 2000000000) + 1; };
    std::string unload, fresh, version, objects, memory;
    auto fail = [](std::string& first, int cycle, const std::string& what) {
        if (first.empty()) first = "cycle " + std::to_string(cycle) + ": " + what;
    };
    // The heap is measured over the second half of the cycles, after the
    // host's containers have grown to their working size.
    const int warm = options.loadCycles / 2;
    std::size_t baseline = 0, last = 0;
    for (int cycle = 0; cycle < options.loadCycles; ++cycle) {
        host.Reset();
        // The date number the host answers at load: 0, its own, or any.
        const int kind = static_cast<int>(rng() % 3);
        if (kind == 0) host.settings.date2int = 0;
        if (kind == 2) host.settings.date2int = anyDate();
        std::string error;
        Module* m = host.LoadModule(path, &error);
        if (!m) {
            report.Check(CheckId::Load, false, "cycle " + std::to_string(cycle) + ": " + error);
            return;
        }
        const char* why = "";
        if (!alloc::Watch(m->library, &why)) {
            fail(memory, cycle, std::string("cannot watch the allocations: ") + why);
        }

        // A freshly mapped library runs its entry glue and has no version yet.
        const long inits = Count(host.journal, EntryKind::Call, "InitLib");
        const long asks = Count(host.journal, EntryKind::Call, "Date2Int");
        if (inits != 1 || asks != 1) {
            fail(fresh, cycle,
                 std::to_string(inits) + " InitLib and " + std::to_string(asks) +
                     " Date2Int calls at load, 1 each expected");
        }
        const auto answers = host.journal.Find(EntryKind::Call, "Date2Int");
        const std::int64_t answered = answers.empty() || !answers[0]->result
                                          ? -1
                                          : std::get<std::int64_t>(*answers[0]->result);
        if (m->version != answered) fail(version, cycle, "version is not what Date2Int answered");
        if (answered == 0) {
            // Nothing kept: the next call asks again, and keeps a non-zero answer.
            const int next = anyDate();
            host.settings.date2int = next;
            const int first = host.AskVersion(*m);
            host.settings.date2int = anyDate();
            const int second = host.AskVersion(*m);
            if (first != next || second != next ||
                Count(host.journal, EntryKind::Call, "Date2Int") != 2) {
                fail(version, cycle, "after an answer of 0 the version was not asked again once");
            }
        } else {
            host.settings.date2int = anyDate();
            if (host.AskVersion(*m) != answered ||
                Count(host.journal, EntryKind::Call, "Date2Int") != 1) {
                fail(version, cycle, "a non-zero version was not kept");
            }
        }

        // One vessel of its class, created and destroyed.
        for (const std::string& c : options.plainClasses) host.AddPlainClass(c);
        const std::string cls = ClassOf(*m, options);
        host.BindClass(cls, m);
        const StatusRecord status = vhost::MakeStatus({1, 2, 3});
        if (!host.CreateVessel("v", cls, &status)) fail(objects, cycle, "creation failed");
        if (cycle == 0) {
            report.Fact("loaded", static_cast<const link_map*>(m->library)->l_name);
            report.Fact("class", cls);
        }
        host.DestroyAll();
        const alloc::Stats a = alloc::Get();
        if (m->objects != 0 || a.live != 0) {
            fail(objects, cycle,
                 std::to_string(m->objects) + " objects left, " + std::to_string(a.live) +
                     " allocations of the module not freed");
        }
        if (a.live != 0 || a.freedOutside != 0) {
            fail(memory, cycle,
                 std::to_string(a.live) + " allocations not freed, " +
                     std::to_string(a.freedOutside) + " freed outside the module");
        }
        alloc::Unwatch();

        if (!host.UnloadModule(m)) fail(unload, cycle, "the library stayed in the process");
        host.Reset();
        if (cycle == warm) baseline = HeapInUse();
        if (cycle == options.loadCycles - 1) last = HeapInUse();
    }
    const std::string n = std::to_string(options.loadCycles) + " cycles";
    report.Check(CheckId::Load, true);
    report.Check(CheckId::Unload, unload.empty(), unload.empty() ? n : unload);
    report.Check(CheckId::Fresh, fresh.empty(), fresh.empty() ? n : fresh);
    report.Check(CheckId::Version, version.empty(), version.empty() ? n : version);
    report.Check(CheckId::Objects, objects.empty(), objects);
    report.Check(CheckId::Memory, memory.empty(), memory);
    report.Figure("loadcycles", options.loadCycles);
    const long span = options.loadCycles - 1 - warm;
    if (span >= 100) {
        // A leak on each load or unload would add at least one smallest chunk
        // of the heap (32 bytes) every cycle; the host's containers settling
        // add far less.
        const long growth = static_cast<long>(last) - static_cast<long>(baseline);
        report.Check(CheckId::Growth, growth < 16 * span,
                     "heap in use " + std::to_string(growth) + " bytes larger after cycle " +
                         std::to_string(options.loadCycles) + " than after cycle " +
                         std::to_string(warm + 1));
        report.Figure("heapgrowth", growth);
    } else {
        report.Skip(CheckId::Growth, "only " + std::to_string(std::max(span, 0L)) + " of " +
                                         std::to_string(options.loadCycles) +
                                         " load cycles measured, 100 needed: --load-cycles 201 "
                                         "or more");
    }
}

}  // namespace vtool::validate
