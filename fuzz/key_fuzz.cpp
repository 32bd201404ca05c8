// The module vessel's key handler over any key code, flag and keyboard state:
// 1 exactly for a press of key code 2, else 0; it neither touches the
// keyboard state nor calls the host.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "host.h"
#include "module_vessel.h"

namespace {

ModuleVessel* Vessel() {
    static ModuleVessel* vessel = [] {
        vhost::Host& host = vhost::Host::Get();
        host.Reset();
        host.AddPlainClass("carrier");
        const StatusRecord status = vhost::MakeStatus({0, 0, 0});
        const VesselHandle h = host.CreateVessel("carrier", "carrier", &status);
        auto* v = new ModuleVessel(h, 1);
        host.journal.Clear();
        return v;
    }();
    return vessel;
}

}  // namespace

// Input: key code (4 bytes, little-endian), flags (bit 0: press, bit 1: no
// keyboard state), then the keyboard state's bytes.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    ModuleVessel* vessel = Vessel();
    std::uint8_t head[5] = {};
    std::memcpy(head, data, size < sizeof head ? size : sizeof head);
    const std::uint32_t key =
        static_cast<std::uint32_t>(head[0]) | static_cast<std::uint32_t>(head[1]) << 8 |
        static_cast<std::uint32_t>(head[2]) << 16 | static_cast<std::uint32_t>(head[3]) << 24;
    const bool down = head[4] & 1;
    const bool noState = head[4] & 2;
    char state[256] = {};
    if (size > sizeof head) {
        const std::size_t n = size - sizeof head < sizeof state ? size - sizeof head : sizeof state;
        std::memcpy(state, data + sizeof head, n);
    }
    char before[sizeof state];
    std::memcpy(before, state, sizeof state);

    const int got = vessel->clbkConsumeBufferedKey(key, down, noState ? nullptr : state);
    const int want = down && key == 2 ? 1 : 0;
    if (got != want) {
        std::fprintf(stderr, "key %#x %s: %d, expected %d\n", static_cast<unsigned>(key),
                     down ? "press" : "release", got, want);
        std::abort();
    }
    if (std::memcmp(before, state, sizeof state) != 0) {
        std::fprintf(stderr, "key %#x: the keyboard state changed\n", static_cast<unsigned>(key));
        std::abort();
    }
    if (!vhost::Host::Get().journal.Entries().empty()) {
        std::fprintf(stderr, "key %#x: the handler called the host\n", static_cast<unsigned>(key));
        std::abort();
    }
    return 0;
}
