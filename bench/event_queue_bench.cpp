// Cost of one event crossing a queue (enqueue then dequeue) in steady state, where no block is allocated.
#include <benchmark/benchmark.h>

#include "runtime/EventQueue.h"

namespace {

// The factory is a template argument, so one body measures both queue kinds with identical code.
template <PRT::EventQueueUniquePtr (*make)()>
void enqueueDequeue(benchmark::State& state)
{
    auto queue = make();
    const PRT::EventVariant event = PRT::ParameterEvent { 3, 1.0, 0.5, nullptr, nullptr };
    PRT::EventVariant out;
    const auto batch = static_cast<int>(state.range(0));
    for (auto _ : state) {
        // All enqueues come before the dequeues, so up to batch events (64 at most) sit in the
        // queue at once, and there are as many dequeues as enqueues in each iteration.
        for (int i = 0; i < batch; ++i)
            queue->enqueue(event);
        for (int i = 0; i < batch; ++i)
            queue->tryDequeue(out);
        benchmark::DoNotOptimize(out);
    }
    state.SetItemsProcessed(state.iterations() * batch);
}

void listMessageCopy(benchmark::State& state)
{
    auto list = std::make_shared<PRT::MessageList>();
    list->push(1.0);
    const PRT::EventVariant event = PRT::MessageEvent { 1, 2, 0.0, PRT::MessagePayloadType::List, 0.0, list };
    for (auto _ : state) {
        // Copies the event, with its shared list, without any queue: the cost of the variant copy
        // alone.
        PRT::EventVariant copy = event;
        benchmark::DoNotOptimize(copy);
    }
}

} // namespace

BENCHMARK(enqueueDequeue<PRT::makeSingleProducerEventQueue>)->Name("SingleProducerQueue")->Arg(1)->Arg(64);
BENCHMARK(enqueueDequeue<PRT::makeMultiProducerEventQueue>)->Name("MultiProducerQueue")->Arg(1)->Arg(64);
BENCHMARK(listMessageCopy);
BENCHMARK_MAIN();
