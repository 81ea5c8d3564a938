// Steady-state blocks allocate nothing: the same block shape, steady transport and ordinary MIDI traffic.
#define VELMORA_DEFINE_ALLOCATION_COUNTER
#include "tests/support/AllocationCounter.h"

#include "tests/support/ProcessorFixture.h"

#include <gtest/gtest.h>

#include "tests/support/PlayingPlayHead.h"

namespace velmora::test {
namespace {

// Reports the same stopped position on every call, so after the first block the transport never
// changes and never produces events.
class SteadyPlayHead : public juce::AudioPlayHead {
public:
    juce::Optional<PositionInfo> getPosition() const override
    {
        PositionInfo info;
        info.setBpm(120.0);
        info.setTimeSignature(juce::AudioPlayHead::TimeSignature { 4, 4 });
        info.setPpqPosition(0.0);
        info.setIsPlaying(false);
        return info;
    }
};

using ProcessorAllocation = ProcessorTest;

TEST_F(ProcessorAllocation, PlayingTransportBlocksAllocateNothing)
{
    PlayingPlayHead playHead { 0.125 };
    processor->setPlayHead(&playHead);
    juce::AudioBuffer<float> buffer(2, blockSize);
    juce::MidiBuffer midi;
    // Warm-up blocks, each followed by settling the message thread, so start-up allocations are
    // done before counting begins.
    for (int i = 0; i < 200; ++i) {
        buffer.clear();
        processor->processBlock(buffer, midi);
        settleMessageThread();
    }
    // Counting starts here and covers only the measured loop below.
    AllocationScope scope;
    for (int i = 0; i < 500; ++i) {
        buffer.clear();
        processor->processBlock(buffer, midi);
    }
    EXPECT_EQ(scope.allocations(), 0u);
    EXPECT_EQ(scope.deallocations(), 0u);
}

TEST_F(ProcessorAllocation, SteadyStateBlocksAllocateNothing)
{
    SteadyPlayHead playHead;
    processor->setPlayHead(&playHead);
    juce::AudioBuffer<float> buffer(2, blockSize);
    juce::MidiBuffer midi;
    // Reserves storage up front. processBlock empties the buffer each block, so refilling it
    // reuses that storage instead of growing it.
    midi.ensureSize(1024);
    const auto fill = [&] {
        midi.addEvent(juce::MidiMessage::controllerEvent(1, 0, 40), 3);
        midi.addEvent(juce::MidiMessage::noteOn(1, 40, 0.5f), 100);
    };
    // Warm-up: start-up, the first transport values and the conversion buffers.
    for (int i = 0; i < 50; ++i) {
        fill();
        buffer.clear();
        processor->processBlock(buffer, midi);
        settleMessageThread();
    }
    // Queued before counting starts; delivering it during the measured blocks must not allocate
    // either.
    parameterNamed(*processor, "Dry").setValueNotifyingHost(0.7f); // a queued host change is delivered too
    AllocationScope scope;
    for (int i = 0; i < 200; ++i) {
        fill();
        // A nonzero input, so the measured blocks process real signal rather than silence.
        for (int c = 0; c < 2; ++c)
            for (int n = 0; n < blockSize; ++n)
                buffer.setSample(c, n, 0.3f * std::sin(0.05f * static_cast<float>(n)));
        processor->processBlock(buffer, midi);
    }
    EXPECT_EQ(scope.allocations(), 0u);
    EXPECT_EQ(scope.deallocations(), 0u);
}

} // namespace
} // namespace velmora::test
