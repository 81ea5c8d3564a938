// The patcher factory and the patcher's life: creation, installation, processing, replacement and destruction,
// and a steady-state block that allocates nothing.
// GCC 12 takes the counter's free() for a mismatch once it inlines a vector's operator new next to it.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#define VELMORA_DEFINE_ALLOCATION_COUNTER
#include "tests/support/AllocationCounter.h"
#pragma GCC diagnostic pop

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/PatcherHarness.h"
#include "tests/support/StartedChain.h"

namespace {

using velmora::test::PatcherHarness;
using velmora::test::Velmora;

// Creates a patcher through the factory and destroys it without ever handing it to an engine or
// preparing it. The dynamic_cast checks that the factory returns the Velmora type, and the count
// of nine parameters can be read before any start-up.
TEST(PatcherFactory, CreatedPatcherCanBeDestroyedWithoutInitialisation)
{
    PRT::UniquePatcherPtr patcher = PRT::createPatcher();
    ASSERT_NE(dynamic_cast<Velmora*>(patcher.get()), nullptr);
    EXPECT_EQ(patcher->getNumParameters(), 9);
    patcher.reset(); // destroy() on an empty shell
}

// Checks that patcherFactoryAddress returns createPatcher itself, then uses that pointer as a host
// would: an engine takes the patcher, is prepared at 48000 Hz with 32-sample blocks and runs one
// silent block.
TEST(PatcherFactory, FactoryAddressIsCreatePatcher)
{
    PRT::PatcherFactoryFunctionPtr factory = PRT::patcherFactoryAddress();
    ASSERT_EQ(factory, &PRT::createPatcher);
    PRT::EngineCore engine;
    PRT::UniquePatcherPtr patcher = factory();
    // The raw pointer is taken before the move because setPatcher leaves the UniquePatcherPtr
    // empty; the engine keeps the object alive until the end of the test.
    auto* velmora = dynamic_cast<Velmora*>(patcher.get());
    ASSERT_NE(velmora, nullptr);
    engine.setPatcher(std::move(patcher));
    engine.prepareToProcess(48000.0, 32, false);
    // Only in is zero-initialised, so the block is silent; the test never reads a sample of out1
    // or out2.
    double in[32] = {}, out1[32], out2[32];
    const double* inputs[] = { in, in };
    double* outputs[] = { out1, out2 };
    engine.process(inputs, 2, outputs, 2, 32, nullptr, nullptr);
    // The test makes no separate start-up call, so these values come from the engine's setPatcher,
    // prepareToProcess and process calls alone.
    EXPECT_EQ(velmora->signalChain().settings.tracker.onePoleCutoff, 10.0);
    EXPECT_EQ(engine.getPatcher().getSampleRate(), 48000.0);
}

// The channel counts the patcher gives the engine, seen in what the engine does with a host's extra channels: both
// inputs reach the chain, a third is never read, and a third output comes back silent, next to the chain's mix.
TEST(PatcherFactory, TwoChannelsEachWayReachTheChain)
{
    // The harness engine and a separately started chain with the same rate and block size get
    // identical input, so any difference in the first two outputs comes from how the engine
    // handles the host's channels.
    PatcherHarness h;
    PRT::dsp::TopSignalChain chain = velmora::test::startedChain(PatcherHarness::kSampleRate, PatcherHarness::kBlockSize);
    const PRT::SampleIndex n = PatcherHarness::kBlockSize;
    std::vector<double> in1(n), in2(n), in3(n), out1(n), out2(n), out3(n), want1(n), want2(n);
    // Twenty blocks let the chain's internal state move on. t counts samples across blocks, so the
    // sines run on without a jump at block edges; for example, sample 0 of block 1 has t = n.
    for (int block = 0; block < 20; ++block) {
        for (PRT::SampleIndex i = 0; i < n; ++i) {
            const double t = static_cast<double>(block * n + i);
            in1[i] = 0.5 * std::sin(0.013 * t);
            in2[i] = 0.3 * std::sin(0.029 * t);
            // The third input alternates between 0.9 and -0.9 on every sample, a loud signal that
            // would disturb out1 or out2 if the engine read it.
            in3[i] = i % 2 == 0 ? 0.9 : -0.9;
        }
        // out3 is refilled with 7.0 before each block, so the all-zero check shows that the engine
        // wrote silence there rather than leaving the buffer untouched.
        std::fill(out3.begin(), out3.end(), 7.0);
        const double* hostInputs[] = { in1.data(), in2.data(), in3.data() };
        double* hostOutputs[] = { out1.data(), out2.data(), out3.data() };
        h.engine.process(hostInputs, 3, hostOutputs, 3, n, nullptr, nullptr);
        const double* chainInputs[] = { in1.data(), in2.data() };
        double* chainOutputs[] = { want1.data(), want2.data() };
        // The reference chain gets only the first two inputs. Exact equality needs both paths to
        // start from the same state and see the same samples, block after block.
        chain.process(chainInputs, 2, chainOutputs, 2, n);
        ASSERT_EQ(out1, want1) << "block " << block;
        ASSERT_EQ(out2, want2) << "block " << block;
        ASSERT_EQ(out3, std::vector<double>(n, 0.0)) << "block " << block;
    }
}

// Two harnesses are started side by side. Changing Dry and the range number box format on a must
// leave b at its defaults: 0.5 in both the parameter and the chain's dryGain, and format 6.
TEST(PatcherFactory, TwoPatchersShareNoState)
{
    PatcherHarness a;
    PatcherHarness b;
    a.startUp();
    b.startUp();
    a.setParameter(Velmora::Dry, 0.9);
    // This format message changes a's range number box. RangeNumberBoxFormatTruncatesTheMultiplier
    // shows what the same message does to the signal side.
    a.patcher->processNumberMessage(PRT::tagOf("format"), PRT::tagOf("number_obj-60"), 0.0, 0.0);
    EXPECT_EQ(b.patcher->getParameterValue(Velmora::Dry), 0.5);
    EXPECT_EQ(b.chain().settings.dryGain, 0.5);
    EXPECT_EQ(b.patcher->rangeNumberBox().format, 6);
}

TEST(PatcherFactory, ReplacedAndDestroyedAfterProcessing)
{
    PatcherHarness h;
    h.startUp();
    // A sine input gives the ten blocks something other than silence to process before the patcher
    // is replaced.
    for (std::size_t i = 0; i < h.in1.size(); ++i)
        h.in1[i] = std::sin(0.05 * static_cast<double>(i));
    for (int block = 0; block < 10; ++block)
        h.processBlock();
    // A new patcher replaces the prepared one, which the engine destroys; then the engine goes with the harness.
    h.engine.setPatcher(PRT::createPatcher());
    // The engine is prepared again with the harness's rate and block size before the replacement
    // processes its first block.
    h.engine.prepareToProcess(PatcherHarness::kSampleRate, PatcherHarness::kBlockSize, false);
    h.processBlock();
    // getPatcher now returns the replacement, and its tracker ratioA of 0.25 after one block
    // matches a freshly started patcher.
    auto* replacement = dynamic_cast<Velmora*>(&h.engine.getPatcher());
    ASSERT_NE(replacement, nullptr);
    EXPECT_EQ(replacement->signalChain().settings.tracker.ratioA, 0.25);
}

// Runs 400 blocks in place: each channel's input and output pointers name the same array, so the
// engine must cope with aliased buffers.
TEST(PatcherFactory, ProcessOutputsFiniteSoundAndRunsInPlace)
{
    PatcherHarness h;
    h.startUp();
    std::vector<double> io1(PatcherHarness::kBlockSize), io2(PatcherHarness::kBlockSize);
    double energy = 0.0;
    for (int block = 0; block < 400; ++block) {
        for (std::size_t i = 0; i < io1.size(); ++i) {
            const double t = static_cast<double>(block * io1.size() + i) / PatcherHarness::kSampleRate;
            // t is in seconds, the sample count across blocks divided by the sample rate, so the
            // 110 Hz sine stays continuous from block to block and both channels get the same
            // samples.
            io1[i] = io2[i] = 0.5 * std::sin(2.0 * 3.141592653589793 * 110.0 * t);
        }
        const double* inputs[] = { io1.data(), io2.data() };
        double* outputs[] = { io1.data(), io2.data() };
        h.engine.process(inputs, 2, outputs, 2, io1.size(), nullptr, nullptr);
        for (std::size_t i = 0; i < io1.size(); ++i) {
            ASSERT_TRUE(std::isfinite(io1[i]));
            // Identical input on both channels must give identical output, sample for sample.
            EXPECT_EQ(io1[i], io2[i]);
            // energy sums squares over all 400 blocks and only has to be above zero, which shows
            // that the output is not silent.
            energy += io1[i] * io1[i];
        }
    }
    EXPECT_GT(energy, 0.0);
}

TEST(PatcherFactory, UnpreparedAndOversizedBlocks)
{
    // This harness is built with false and processed without being prepared. The input is 0.5 and
    // the output is prefilled with 7.0, so the zero check shows that silence was written.
    PatcherHarness unprepared(false);
    std::fill(unprepared.in1.begin(), unprepared.in1.end(), 0.5);
    std::fill(unprepared.out1.begin(), unprepared.out1.end(), 7.0);
    unprepared.processBlock();
    for (double sample : unprepared.out1)
        EXPECT_EQ(sample, 0.0);
    EXPECT_EQ(unprepared.chain().settings.tracker.ratioA, 0.25) << "start-up still ran";

    // A host block three times the prepared size is processed whole, with the transport read in range.
    PatcherHarness h;
    h.startUp();
    // Buffers three times kBlockSize are larger than anything startUp prepared for.
    const PRT::SampleIndex n = 3 * PatcherHarness::kBlockSize;
    h.resizeBuffers(n);
    for (PRT::SampleIndex i = 0; i < n; ++i)
        h.in1[i] = h.in2[i] = std::sin(0.03 * static_cast<double>(i));
    const double t = h.engine.getCurrentTime();
    // The transport event and the tempo change at t + 2.0 are scheduled before the first oversized
    // block.
    h.schedule(PRT::TransportEvent { t, 1 });
    h.schedule(PRT::TempoEvent { t + 2.0, 90.0 });
    h.processBlock(n);
    // The second tempo change is scheduled from the time after the first oversized block, so a
    // final tempo of 95 shows that the second block's events were read as well.
    h.schedule(PRT::TempoEvent { h.engine.getCurrentTime() + 2.0, 95.0 });
    h.processBlock(n);
    for (PRT::SampleIndex i = 0; i < n; ++i)
        ASSERT_TRUE(std::isfinite(h.out1[i]));
    EXPECT_EQ(h.patcher->getCurrentTempo(), 95.0);
}

// Calls the four subpatchers directly, bypassing the engine's process call.
TEST(PatcherFactory, SubpatchersProcessOnTheirOwn)
{
    PatcherHarness h;
    h.startUp();
    const PRT::SampleIndex n = PatcherHarness::kBlockSize;
    // Outputs are prefilled with 9.0, so a changed last sample shows that a subpatcher wrote its
    // output.
    std::vector<double> audio(n), cutoff(n, 200.0), out1(n, 9.0), out2(n, 9.0);
    for (PRT::SampleIndex i = 0; i < n; ++i)
        audio[i] = (i % 16 < 8) ? 1.0 : -1.0;
    const double* inputs[] = { audio.data(), cutoff.data() };
    double* outputs[] = { out1.data(), out2.data() };

    // From here the scope counts heap allocations across the four subpatcher calls.
    velmora::test::AllocationScope scope;
    h.patcher->lowPassFilter().process(inputs, 2, outputs, 1, n);
    EXPECT_NE(out1[n - 1], 9.0);
    h.patcher->trackingFilters().process(inputs, 2, outputs, 2, n);
    EXPECT_NE(out2[n - 1], 9.0);
    // Absent channels: silence in, computed and discarded out.
    h.patcher->highPassFilter().process(inputs, 1, outputs, 0, n);
    h.patcher->instrumentTrackingFilter().process(nullptr, 0, nullptr, 0, n);
    EXPECT_EQ(scope.allocations(), 0u) << "a subpatcher filters without buffers of its own";
    // The subpatcher's own time matches the engine's current time after the direct calls.
    EXPECT_EQ(h.patcher->lowPassFilter().getPatcherTime(), h.engine.getCurrentTime());
    // A block longer than the preparation comes out silent.
    std::vector<double> longAudio(2 * n, 0.5), longOut(2 * n, 9.0);
    const double* longInputs[] = { longAudio.data(), longAudio.data() };
    double* longOutputs[] = { longOut.data() };
    // 2 * n samples is twice the block size the subpatcher was prepared for. longOut starts at 9.0
    // and must come back all zero.
    h.patcher->lowPassFilter().process(longInputs, 2, longOutputs, 1, 2 * n);
    for (double sample : longOut)
        EXPECT_EQ(sample, 0.0);
}

TEST(PatcherFactory, SteadyStateBlockAllocatesNothing)
{
    PatcherHarness h;
    h.startUp();
    for (std::size_t i = 0; i < h.in1.size(); ++i)
        h.in1[i] = h.in2[i] = (i % 40 < 20) ? 0.3 : -0.3;
    const double t = h.engine.getCurrentTime();
    // Warm up: a transport change and a full history once, so later blocks reuse what exists.
    h.schedule(PRT::TransportEvent { t, 1 });
    h.schedule(PRT::TempoEvent { t, 100.0 });
    for (int block = 0; block < 50; ++block)
        h.processBlock();

    h.handler.events.reserve(h.handler.events.size() + 1000); // the recorder is the test's, not the engine's

    velmora::test::AllocationScope scope;
    for (int block = 0; block < 50; ++block) {
        const double now = h.engine.getCurrentTime();
        // Each counted block carries a beat-time event and two real parameter changes: Wave
        // alternates between 0 and 1, and InstrumentRange cycles through 0, 1 and 2.
        h.schedule(PRT::BeatTimeEvent { now, 100.0 + block });
        h.schedule(PRT::ParameterEvent { Velmora::Wave, now, static_cast<double>(block % 2), nullptr, nullptr });
        h.schedule(PRT::ParameterEvent { Velmora::InstrumentRange, now, static_cast<double>(block % 3), nullptr, nullptr });
        h.processBlock();
    }
    // The count covers event handling, parameter changes and processing for all 50 blocks.
    EXPECT_EQ(scope.allocations(), 0u);
}

} // namespace
