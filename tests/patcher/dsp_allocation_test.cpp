// Real-time safety of the signal chain: processing, in every shape of block, neither allocates nor frees.
#define VELMORA_DEFINE_ALLOCATION_COUNTER
#include "tests/support/AllocationCounter.h"

#include "patcher/dsp/TopSignalChain.h"
#include "tests/support/DspReferenceChain.h"
#include "tests/support/StartedChain.h"

#include <gtest/gtest.h>

namespace {

using namespace PRT::dsp;

// Counts meter posts, so the test can show that the meter path really ran while allocations were
// being counted.
struct CountingSink final : MeterPostSink {
    int posts = 0;
    void postMeterValue(MillisecondTime, double) noexcept override { ++posts; }
};

TEST(DspAllocation, ProcessNeitherAllocatesNorFrees)
{
    TopSignalChain chain = velmora::test::startedChain(48000, 512);
    CountingSink sink;
    chain.meterSink = &sink;
    const velmora::test::Signal in = velmora::test::bassSignal(48000, 48000);
    std::vector<double> out1(4096), out2(4096);

    // Counting starts here, after the chain, the signal and the output vectors were built.
    velmora::test::AllocationScope scope;
    std::size_t pos = 0;
    // Sizes include an empty block, one sample, odd lengths, and 2048 and 4096, beyond the 512
    // prepared. The outputs hold 4096 samples, so the largest fits.
    for (SampleIndex frames : { 512u, 64u, 0u, 1u, 511u, 2048u, 4096u, 300u }) {
        for (int repeat = 0; repeat < 4; ++repeat) {
            const double* ins[] = { in.data() + pos, in.data() + pos };
            double* outs[] = { out1.data(), out2.data() };
            // pos / 48 is the block's start in milliseconds at 48 kHz; for example, pos 4800 gives
            // 100 ms.
            chain.process(ins, 2, outs, 2, frames, static_cast<double>(pos) / 48.0);
            chain.process(ins, 1, outs, 1, frames); // absent channels use the chain's own buffers
            // Wrapping at 40000 keeps pos + 4096 at most 44095, inside the 48000-sample signal.
            pos = (pos + frames) % 40000;
        }
        // Flips between 0.1 and 0.9 after each size, so processing with a changed setting is
        // counted too.
        chain.settings.rangeControl = chain.settings.rangeControl > 0.5 ? 0.1 : 0.9; // coefficient recomputes
    }
    EXPECT_EQ(scope.allocations(), 0u);
    EXPECT_EQ(scope.deallocations(), 0u);
    EXPECT_GT(sink.posts, 0);
}

} // namespace
