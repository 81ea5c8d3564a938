// Cost of the engine's block processing around the patcher: scheduling, draining and delivering N parameter events
// per 480-sample block, plus the end-of-block reports, with a patcher that only fills its outputs.
#include <benchmark/benchmark.h>

#include "runtime/EngineCore.h"
#include "tests/support/EngineTestBench.h"

namespace {

void engineBlockWithEvents(benchmark::State& state)
{
    velmora::test::EngineTestBench bench(4);
    bench.patcher->recording = false;
    bench.handler.events.reserve(1 << 16);
    const auto eventsPerBlock = static_cast<int>(state.range(0));
    for (auto _ : state) {
        const double now = bench.engine->getCurrentTime();
        for (int i = 0; i < eventsPerBlock; ++i)
            bench.sync->setParameterValue(i % 4, static_cast<double>(i % 5), now + 0.05 * i);
        bench.run();
        bench.handler.events.clear();
    }
    state.SetItemsProcessed(state.iterations() * eventsPerBlock);
}

BENCHMARK(engineBlockWithEvents)->Arg(0)->Arg(16)->Arg(128);

} // namespace

BENCHMARK_MAIN();
