// Real-time safety of the engine's block processing: once the first blocks have run, a block allocates and frees
// nothing on the audio thread while events flow through every path (client parameter changes, MIDI in and out,
// self-rescheduling clocks, clock flushes, parameter reports, preset-changed notices, trigger deliveries).
#define VELMORA_DEFINE_ALLOCATION_COUNTER
#include "tests/support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>

#include "runtime/EngineCore.h"
#include "tests/support/EngineTestBench.h"

namespace {

using velmora::test::AllocationScope;
using velmora::test::EngineTestBench;
using velmora::test::FakePatcher;
using velmora::test::PatcherCall;
using Kind = PatcherCall::Kind;

constexpr int kWarmUpBlocks = 16;
constexpr int kCountedBlocks = 2000;
constexpr int kParameterChangesPerBlock = 100;
constexpr std::size_t kMidiInPerBlock = 3;

struct BusyEngine {
    BusyEngine()
    {
        FakePatcher& patcher = *bench.patcher;
        patcher.recording = false;
        bench.engine->scheduleClockEvent(&patcher, 1, 0.0);
        bench.handler.events.reserve(1 << 16);
        midiOut.reserve(64);
        midiIn.resize(kMidiInPerBlock);
        trigger = bench.engine->createParameterInterface(PRT::ParameterInterfaceType::Trigger, nullptr);

        // A clock that reschedules itself every 2.5 ms, flushes a second clock, sends MIDI and moves a parameter.
        patcher.onCall = [this](FakePatcher& p, const PatcherCall& call) {
            if (call.kind != Kind::Clock)
                return;
            auto& engine = p.engine();
            if (call.index == 1) {
                engine.scheduleClockEvent(p.target(), 1, call.time + 2.5);
                engine.scheduleClockEventWithValue(p.target(), 3, call.time + 1.0, 0.5);
                engine.flushClockEvents(p.target(), 3, (++flushes % 2) == 0);
                engine.sendMidiEvent(0, 0xB0, 7, static_cast<uint8_t>(flushes), call.time);
                p.changeParameter(2, static_cast<double>(flushes % 7));
            }
        };
    }

    // One block as a host would drive it: client changes and MIDI first, then the block, then reading the output.
    void block()
    {
        const double now = bench.engine->getCurrentTime();
        for (int i = 0; i < kParameterChangesPerBlock; ++i)
            bench.sync->setParameterValue(i % 2, static_cast<double>((i + counter) % 5), now + 0.05 * i);
        for (std::size_t i = 0; i < midiIn.size(); ++i) {
            midiIn[i].time = now + static_cast<double>(i);
            midiIn[i].length = 3;
            midiIn[i].data[0] = 0x90;
            midiIn[i].data[1] = static_cast<uint8_t>(60 + i);
        }
        trigger->setParameterValue(3, static_cast<double>(counter % 3), now);
        ++counter;

        {
            AllocationScope scope;
            bench.run(EngineTestBench::kBlock, &midiIn, &midiOut);
            allocations += scope.allocations();
            deallocations += scope.deallocations();
        }
        midiSent += midiOut.size();
        midiOut.clear();
        heard += bench.handler.events.size();
        bench.handler.events.clear();
    }

    EngineTestBench bench { 4 };
    PRT::ParameterEventInterfaceUniquePtr trigger;
    PRT::MidiEventList midiIn;
    PRT::MidiEventList midiOut;
    int flushes = 0;
    int counter = 0;
    std::uint64_t allocations = 0;
    std::uint64_t deallocations = 0;
    std::size_t midiSent = 0;
    std::size_t heard = 0;
};

TEST(EngineAllocation, BlocksWithEventsFlowingNeitherAllocateNorFree)
{
    BusyEngine busy;
    for (int i = 0; i < kWarmUpBlocks; ++i)
        busy.block();
    busy.allocations = 0;
    busy.deallocations = 0;
    busy.midiSent = 0;
    busy.heard = 0;
    const int flushesBefore = busy.flushes;

    for (int i = 0; i < kCountedBlocks; ++i)
        busy.block();

    EXPECT_EQ(busy.allocations, 0u);
    EXPECT_EQ(busy.deallocations, 0u);
    // The paths were really taken: four clock firings per 10 ms block, their MIDI, and the reports.
    EXPECT_EQ(busy.flushes - flushesBefore, 4 * kCountedBlocks);
    EXPECT_EQ(busy.midiSent, static_cast<std::size_t>(4 * kCountedBlocks));
    EXPECT_GT(busy.heard, static_cast<std::size_t>(kCountedBlocks));
    EXPECT_EQ(busy.bench.engine->getFaultCount(), 0u);
}

// The measurement above would see an allocation made anywhere inside a block.
TEST(EngineAllocation, AnAllocationInsideABlockIsCounted)
{
    BusyEngine busy;
    for (int i = 0; i < kWarmUpBlocks; ++i)
        busy.block();
    busy.allocations = 0;
    busy.bench.patcher->onCall = [](FakePatcher&, const PatcherCall& call) {
        static int* volatile sink = nullptr;
        if (call.kind == Kind::Process) {
            sink = new int(1);
            delete sink;
        }
    };
    busy.block();
    EXPECT_EQ(busy.allocations, 1u);
}

} // namespace
