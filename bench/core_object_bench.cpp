// The core object's float path for one 2 x 512 block (conversion in and out around the engine), and how long a
// state save waits when it is handed to an audio thread that runs 128-frame blocks in real time at 48 kHz.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "runtime/CoreObject.h"
#include "tests/support/FakePatcher.h"

namespace {

PRT::UniquePatcherPtr quietPatcher()
{
    auto patcher = std::make_unique<velmora::test::FakePatcher>(9);
    patcher->recording = false;
    patcher->inputChannels = 2;
    return PRT::UniquePatcherPtr(patcher.release());
}

void floatBlock(benchmark::State& state)
{
    constexpr std::size_t kFrames = 512;
    PRT::CoreObject core(nullptr, quietPatcher);
    core.prepareToProcess(48000.0, kFrames);
    std::vector<std::vector<float>> buffers(2, std::vector<float>(kFrames, 0.1f));
    float* channels[] = { buffers[0].data(), buffers[1].data() };
    for (auto _ : state) {
        core.process(channels, 2, channels, 2, kFrames);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(kFrames));
}
BENCHMARK(floatBlock);

void saveWhileBlocksRun(benchmark::State& state)
{
    constexpr std::size_t kFrames = 128;
    const auto blockPeriod = std::chrono::microseconds(kFrames * 1000000 / 48000);
    PRT::CoreObject core(nullptr, quietPatcher);
    core.prepareToProcess(48000.0, kFrames);
    std::atomic<bool> stop { false };
    std::thread audio([&] {
        std::vector<std::vector<float>> buffers(2, std::vector<float>(kFrames, 0.1f));
        float* channels[] = { buffers[0].data(), buffers[1].data() };
        auto next = std::chrono::steady_clock::now();
        while (!stop.load()) {
            core.process(channels, 2, channels, 2, kFrames);
            next += blockPeriod;
            std::this_thread::sleep_until(next);
        }
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    for (auto _ : state)
        benchmark::DoNotOptimize(core.getPreset());
    stop.store(true);
    audio.join();
}
BENCHMARK(saveWhileBlocksRun)->Unit(benchmark::kMicrosecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
