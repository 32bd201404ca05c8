// One whole split inside the stand-in host: the stack's creation, its three
// vessels (the module's with its class capabilities) and its deletion.
#include <benchmark/benchmark.h>

#include "host.h"
#include "ratios.h"

namespace {

void Setup(vhost::Host& host) {
    host.Reset();
    host.BindClass("tavrin_stack", host.LoadModule(TAVRIN_TMP_PATH));
    host.BindClass("tavrin_dov", host.LoadModule(TAVRIN_DOV_PATH));
    host.AddPlainClass("tavrin");
    host.AddPlainClass("tavrin_qel");
}

void BM_Split(benchmark::State& state) {
    vhost::Host& host = vhost::Host::Get();
    Setup(host);
    host.journal.enabled = state.range(0) != 0;
    const StatusRecord status = vhost::MakeStatus({1e6, 2e6, 3e6}, {0, 7000, 0}, {0.1, 0.2, 0.3});
    const bool journal = state.range(0) != 0;
    long runs = 0;
    for (auto _ : state) {
        host.CreateVessel("stack", "tavrin_stack", &status);
        state.PauseTiming();
        host.DestroyAll();
        host.journal.Clear();
        if (++runs % 4096 == 0) {  // the host keeps destroyed vessels' records until reset
            Setup(host);
            host.journal.enabled = journal;
        }
        state.ResumeTiming();
    }
    state.SetLabel(state.range(0) ? "with journal" : "journal off");
    host.Reset();
}
BENCHMARK(BM_Split)->Arg(1)->Arg(0);

}  // namespace

int main(int argc, char** argv) {
    return benchratio::Main(
        argc, argv, {{"one split with the journal / without", "BM_Split/1", "BM_Split/0", ""}});
}
