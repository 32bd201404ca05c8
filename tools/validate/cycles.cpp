// The load cycles: the module loaded, used once and unloaded again and again,
// the host's answers drawn from the seed; the library must leave the process
// each time, start afresh and leave the heap as it found it.
#include <link.h>
#include <malloc.h>

#include <array>
#include <optional>
#include <random>

#include "alloc.h"
#include "evidence.h"
#include "exits.h"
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
                Evidence& evidence, Report& report) {
    Host& host = Host::Get();
    std::mt19937_64 rng(seed);
    auto anyDate = [&rng] { return static_cast<int>(rng() % 2000000000) + 1; };
    std::array<std::optional<Verdict>, kCheckCount> over;
    // The heap is measured over the second half of the cycles, after the
    // host's containers have grown to their working size.
    const int warm = options.loadCycles / 2;
    std::size_t baseline = 0, last = 0;
    Evidence seen;
    for (int cycle = 0; cycle < options.loadCycles; ++cycle) {
        seen = Evidence{};
        seen.cycle = cycle;
        host.Reset();
        // The date number the host answers at load: 0, its own, or any.
        const int kind = static_cast<int>(rng() % 3);
        if (kind == 0) host.settings.date2int = 0;
        if (kind == 2) host.settings.date2int = anyDate();
        std::string error;
        Module* m = host.LoadModule(path, &error);
        seen.load = {m != nullptr, error};
        if (!m) {
            // Nothing else is checked of a library that does not load.
            evidence = std::move(seen);
            return;
        }
        const char* why = "";
        if (!alloc::Watch(m->library, &why)) {
            seen.unwatched = std::string("cannot watch the allocations: ") + why;
        }
        WatchExits(*m);

        seen.fresh = {Count(host.journal, EntryKind::Call, "InitLib"),
                      Count(host.journal, EntryKind::Call, "Date2Int")};
        // The version, and what the next ask gives: again where Date2Int
        // answered 0, the same where it answered another.
        const auto answers = host.journal.Find(EntryKind::Call, "Date2Int");
        Evidence::Version& version = seen.version.emplace();
        version.given = m->version;
        version.answered = answers.empty() || !answers[0]->result
                               ? -1
                               : std::get<std::int64_t>(*answers[0]->result);
        if (version.answered == 0) {
            version.date = anyDate();
            host.settings.date2int = version.date;
            version.again[0] = host.AskVersion(*m);
            host.settings.date2int = anyDate();
            version.again[1] = host.AskVersion(*m);
        } else {
            host.settings.date2int = anyDate();
            version.again[0] = host.AskVersion(*m);
        }
        version.asks = Count(host.journal, EntryKind::Call, "Date2Int");

        // One vessel of its class, created and destroyed.
        for (const std::string& c : options.plainClasses) host.AddPlainClass(c);
        const std::string cls = ClassOf(*m, options);
        host.BindClass(cls, m);
        const StatusRecord status = vhost::MakeStatus({1, 2, 3});
        seen.created = host.CreateVessel("v", cls, &status) != nullptr;
        if (cycle == 0) {
            report.Fact("loaded", static_cast<const link_map*>(m->library)->l_name);
            report.Fact("class", cls);
        }
        host.DestroyAll();
        seen.left.emplace();
        seen.left->objects = m->objects;
        seen.left->allocations = alloc::Get();
        const Kept kept = KeptObjects();
        seen.left->kept = kept.count;
        seen.left->firstKept = kept.first;
        alloc::Unwatch();

        seen.unloaded = host.UnloadModule(m);
        host.Reset();
        Fold(seen, over);
        if (cycle == warm) baseline = HeapInUse();
        if (cycle == options.loadCycles - 1) last = HeapInUse();
    }
    evidence.overCycles = over;
    report.Figure("loadcycles", options.loadCycles);
    const long growth = static_cast<long>(last) - static_cast<long>(baseline);
    evidence.heap = {growth, options.loadCycles, warm};
    if (options.loadCycles - 1 - warm >= kHeapCycles) report.Figure("heapgrowth", growth);
}

}  // namespace vtool::validate
