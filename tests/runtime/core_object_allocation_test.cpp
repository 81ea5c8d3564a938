// Real-time safety of the core object's float path: in steady state a block neither allocates nor frees on the
// audio thread while another thread feeds parameter changes through the core object's asynchronous interface and
// the patcher's reports flow back to the client, or creates more interfaces than the engine has room for at the
// start, and no block shape allocates once the core object is prepared.
#define VELMORA_DEFINE_ALLOCATION_COUNTER
#include "tests/support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

#include "runtime/CoreObject.h"
#include "runtime/EngineCore.h"
#include "tests/support/FakePatcher.h"

namespace {

using velmora::test::AllocationScope;
using velmora::test::FakePatcher;

constexpr std::size_t kChannels = 2;
constexpr std::size_t kFrames = 256;
constexpr int kWarmUpBlocks = 200;
constexpr int kCountedBlocks = 1000;

class CountingHandler : public PRT::EventHandler {
public:
    void eventsAvailable() override { available.fetch_add(1); }
    void handleParameterEvent(const PRT::ParameterEvent&) override { ++heard; }

    std::atomic<int> available { 0 };
    int heard = 0;
};

struct FloatBlock {
    std::vector<std::vector<float>> in = std::vector<std::vector<float>>(kChannels, std::vector<float>(kFrames, 0.1f));
    std::vector<std::vector<float>> out = std::vector<std::vector<float>>(kChannels, std::vector<float>(kFrames));
    const float* ins[kChannels] = { in[0].data(), in[1].data() };
    float* outs[kChannels] = { out[0].data(), out[1].data() };
};

PRT::UniquePatcherPtr quietPatcher()
{
    auto patcher = std::make_unique<FakePatcher>(4);
    patcher->recording = false;
    patcher->inputChannels = kChannels;
    return PRT::UniquePatcherPtr(patcher.release());
}

TEST(CoreObjectAllocation, FloatBlocksFedFromAnotherThreadNeitherAllocateNorFree)
{
    CountingHandler handler;
    PRT::CoreObject core(&handler, quietPatcher);
    core.prepareToProcess(48000.0, kFrames);
    FloatBlock block;

    std::atomic<bool> stop { false };
    std::atomic<int> sent { 0 };
    std::thread feeder([&] {
        int i = 0;
        while (!stop.load()) {
            core.setParameterValue(i % 4, 0.001 * (i % 1000), 0.0);
            sent.fetch_add(1);
            ++i;
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });

    std::uint64_t allocations = 0;
    std::uint64_t deallocations = 0;
    for (int b = 0; b < kWarmUpBlocks + kCountedBlocks; ++b) {
        {
            AllocationScope scope;
            core.process(block.ins, kChannels, block.outs, kChannels, kFrames);
            if (b >= kWarmUpBlocks) {
                allocations += scope.allocations();
                deallocations += scope.deallocations();
            }
        }
        // The client's own thread would drain; here the block loop does it between blocks, outside the count.
        core.getParameterInterface().drainEvents();
        std::this_thread::sleep_for(std::chrono::microseconds(300));
    }
    stop.store(true);
    feeder.join();

    EXPECT_GT(sent.load(), 100);
    EXPECT_GT(handler.available.load(), 0);
    EXPECT_EQ(allocations, 0u);
    EXPECT_EQ(deallocations, 0u);
}

// Interfaces made on another thread while blocks run join the dispatch list at a block start; the room for them is
// made on the creating thread, so the audio thread's appends never grow the list.
TEST(CoreObjectAllocation, InterfacesJoiningWhileBlocksRunNeverGrowTheListOnTheAudioThread)
{
    constexpr std::size_t kJoining = 3 * PRT::EngineCore::kReservedInterfaces;
    PRT::CoreObject core(nullptr, quietPatcher);
    core.prepareToProcess(48000.0, kFrames);
    FloatBlock block;
    const auto& list = core.getEngine().getDispatchList();
    const std::size_t before = list.size();
    const auto processCounted = [&](std::uint64_t& heapCalls) {
        AllocationScope scope;
        core.process(block.ins, kChannels, block.outs, kChannels, kFrames);
        heapCalls += scope.allocations() + scope.deallocations();
    };
    std::uint64_t ignored = 0;
    for (int b = 0; b < kWarmUpBlocks; ++b)
        processCounted(ignored);

    std::atomic<bool> created { false };
    std::vector<PRT::ParameterEventInterfaceUniquePtr> interfaces;
    std::thread client([&] {
        for (std::size_t i = 0; i < kJoining; ++i)
            interfaces.push_back(
                core.createParameterInterface(PRT::ParameterInterfaceType::AsyncMultiProducer, nullptr));
        created.store(true);
    });
    std::uint64_t heapCalls = 0;
    while (!created.load())
        processCounted(heapCalls);
    client.join();
    processCounted(heapCalls); // the last requests are applied here

    EXPECT_EQ(list.size(), before + kJoining);
    EXPECT_EQ(heapCalls, 0u);
}

// Hosts change the block size from block to block (loop points, automation splits): storage reserved when the core
// object is prepared serves every block, and a block longer than prepared is processed in prepared-size pieces
// with the same result as one long block.
TEST(CoreObjectAllocation, NoBlockShapeAllocatesAfterPrepare)
{
    constexpr std::size_t kPrepared = 512;
    constexpr std::size_t kLongest = 3 * kPrepared + 17;
    constexpr std::size_t kTotal = 1 + 511 + 64 + 512 + 100 + kLongest + 7;
    const auto render = [](std::initializer_list<std::size_t> sizes, std::uint64_t* allocations) {
        PRT::CoreObject core(nullptr, quietPatcher);
        core.prepareToProcess(48000.0, kPrepared);
        std::vector<std::vector<float>> in(kChannels, std::vector<float>(kTotal, 0.1f));
        std::vector<std::vector<float>> out(kChannels, std::vector<float>(kTotal));
        std::vector<float> rendered;
        rendered.reserve(kTotal);
        for (std::size_t n : sizes) {
            const float* ins[kChannels] = { in[0].data(), in[1].data() };
            float* outs[kChannels] = { out[0].data(), out[1].data() };
            {
                AllocationScope scope;
                core.process(ins, kChannels, outs, kChannels, n);
                *allocations += scope.allocations() + scope.deallocations();
            }
            rendered.insert(rendered.end(), out[0].begin(), out[0].begin() + static_cast<std::ptrdiff_t>(n));
        }
        return rendered;
    };
    std::uint64_t allocations = 0;
    const auto pieces = render({ 1, 511, 64, 512, 100, kLongest, 7 }, &allocations);
    EXPECT_EQ(allocations, 0u);
    std::uint64_t ignored = 0;
    const auto whole = render({ kTotal }, &ignored);
    EXPECT_EQ(pieces, whole);
}

} // namespace
