// The top signal chain: its fused per-block processing against the stage-by-stage evaluation, and the behaviour
// at its edges (silence, in-place buffers, empty and oversized blocks, bad input, bad sample rates).
#include "patcher/dsp/TopSignalChain.h"
#include "tests/support/DspReferenceChain.h"
#include "tests/support/StartedChain.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

namespace {

using namespace PRT::dsp;
using velmora::test::bassSignal;
using velmora::test::referenceProcess;
using velmora::test::Signal;
using velmora::test::startedChain;

// Keeps every (time, value) post in order, so two runs can be compared post for post.
struct RecordingSink final : MeterPostSink {
    std::vector<std::pair<double, double>> posts;
    void postMeterValue(MillisecondTime time, double value) noexcept override { posts.emplace_back(time, value); }
};

// Compares bit patterns, so −0.0 and 0.0 differ and identical NaNs match, unlike ==.
bool sameBits(double a, double b)
{
    return std::memcmp(&a, &b, sizeof a) == 0;
}

::testing::AssertionResult sameBits(const Signal& a, const Signal& b)
{
    // Reports the first differing index, or a size mismatch.
    if (a.size() != b.size())
        return ::testing::AssertionFailure() << "sizes " << a.size() << " and " << b.size();
    for (std::size_t i = 0; i < a.size(); ++i)
        if (!sameBits(a[i], b[i]))
            return ::testing::AssertionFailure() << "sample " << i << ": " << a[i] << " vs " << b[i];
    return ::testing::AssertionSuccess();
}

// Runs `signal` through the chain in blocks of `block` with process, and through a copy with the reference.
struct Comparison {
    Signal chainOut1, chainOut2, referenceOut1, referenceOut2;
    RecordingSink chainPosts, referencePosts;
};

// Both chains see the same blocks. The chain runs its fused process and posts to chainPosts; the
// reference is evaluated stage by stage and posts to referencePosts. Time advances by len × 1000 /
// rate milliseconds per block, e.g. 512 samples at 44.1 kHz add about 11.61 ms.
void runBoth(TopSignalChain& chain, TopSignalChain& reference, const Signal& left, const Signal& right,
             std::size_t block, Comparison& result, double time = 0.0)
{
    const std::size_t n = left.size();
    result.chainOut1.resize(n);
    result.chainOut2.resize(n);
    result.referenceOut1.resize(n);
    result.referenceOut2.resize(n);
    chain.meterSink = &result.chainPosts;
    for (std::size_t start = 0; start < n; start += block) {
        const std::size_t len = std::min(block, n - start);
        const double* in[] = { left.data() + start, right.data() + start };
        double* out[] = { result.chainOut1.data() + start, result.chainOut2.data() + start };
        chain.process(in, 2, out, 2, len, time);
        referenceProcess(reference, left.data() + start, right.data() + start, result.referenceOut1.data() + start,
                         result.referenceOut2.data() + start, len, time, &result.referencePosts);
        time += static_cast<double>(len) * 1000.0 / chain.sampleRate;
    }
    // Cleared so the chain keeps no pointer to result's sink once result is gone.
    chain.meterSink = nullptr;
}

// Spot-checks state across the chain: filter memories, a calculator countdown, the envelope ramp,
// the meter level and its sample count, the tracker's one-pole state, and both oscillators.
void expectSameState(const TopSignalChain& a, const TopSignalChain& b)
{
    EXPECT_TRUE(sameBits(a.trackingFilters.d.state.y1, b.trackingFilters.d.state.y1));
    EXPECT_TRUE(sameBits(a.highPassFilter.highPass.state.y1, b.highPassFilter.highPass.state.y1));
    EXPECT_EQ(a.trackingFilters.a.calculator.countdown, b.trackingFilters.a.calculator.countdown);
    EXPECT_TRUE(sameBits(a.envelope.rampValue, b.envelope.rampValue));
    EXPECT_TRUE(sameBits(a.levelMeter.meterLevel, b.levelMeter.meterLevel));
    EXPECT_EQ(a.levelMeter.meterSamplesElapsed, b.levelMeter.meterSamplesElapsed);
    EXPECT_TRUE(sameBits(a.tracker.onePoleState, b.tracker.onePoleState));
    EXPECT_TRUE(sameBits(a.oscillatorA.phase, b.oscillatorA.phase));
    EXPECT_TRUE(sameBits(a.oscillatorB.dcOut, b.oscillatorB.dcOut));
}

TEST(DspChain, FusedProcessingEqualsStageByStageEvaluationBitForBit)
{
    struct Case {
        double rate;
        std::size_t block;
        double wave;
        double sub1, sub2;
    };
    // Three rates with blocks of 512, 64 and 100, so a block size that is not a power of two is
    // covered too.
    for (const Case& c : { Case { 44100, 512, 0.75, 0.5, 0.0 }, Case { 48000, 64, 0.5, 0.3, 0.7 },
                           Case { 96000, 100, 0.75, 1.0, 1.0 } }) {
        SCOPED_TRACE(c.rate);
        TopSignalChain chain = startedChain(c.rate, c.block);
        chain.settings.oscillatorA.pulseWidth = chain.settings.oscillatorB.pulseWidth = c.wave;
        chain.settings.sub1Gain = c.sub1;
        chain.settings.sub2Gain = c.sub2;
        // The copy is taken after the settings change, so both start identical.
        TopSignalChain reference = chain;
        const Signal left = bassSignal(30000, c.rate);
        const Signal right = bassSignal(30000, c.rate, 55.0);
        Comparison r;
        runBoth(chain, reference, left, right, c.block, r);
        EXPECT_TRUE(sameBits(r.chainOut1, r.referenceOut1));
        EXPECT_TRUE(sameBits(r.chainOut2, r.referenceOut2));
        EXPECT_EQ(r.chainPosts.posts, r.referencePosts.posts);
        expectSameState(chain, reference);
        // The sub is really there: the wet path moved the output away from the dry signal.
        double wet = 0.0;
        for (std::size_t i = 0; i < left.size(); ++i)
            wet = std::max(wet, std::fabs(r.chainOut1[i] - 0.5 * (left[i] + right[i]) * 0.5));
        EXPECT_GT(wet, 0.01);
    }
}

TEST(DspChain, ParameterChangesBetweenBlocksMatchTheReference)
{
    TopSignalChain chain = startedChain(48000, 256);
    TopSignalChain reference = chain;
    const Signal in = bassSignal(256 * 12, 48000);
    Comparison r;
    Signal out1, out2, ref1, ref2;
    for (int step = 0; step < 12; ++step) {
        for (TopSignalChain* c : { &chain, &reference }) {
            // Both chains get the same settings before each 256-sample block, and each run's time
            // starts where the previous one ended.
            c->settings.rangeControl = step * 0.08;
            c->settings.lowPassControl = (step % 3) * 0.5;
            c->settings.highPassControl = (step % 4) * 0.25;
            c->settings.instrumentFilterMultiplier = c->settings.trackingCutoffMultiplier = step % 2 == 0 ? 1.0 : 1.5;
            c->settings.oscillatorA.pulseWidth = c->settings.oscillatorB.pulseWidth = step % 2 == 0 ? 0.75 : 0.5;
        }
        const Signal block(in.begin() + step * 256, in.begin() + (step + 1) * 256);
        runBoth(chain, reference, block, block, 256, r, step * 256 * 1000.0 / 48000);
        out1.insert(out1.end(), r.chainOut1.begin(), r.chainOut1.end());
        ref1.insert(ref1.end(), r.referenceOut1.begin(), r.referenceOut1.end());
    }
    EXPECT_TRUE(sameBits(out1, ref1));
    expectSameState(chain, reference);
}

TEST(DspChain, MeterPostsMatchTheReferenceForAnyInterval)
{
    // Intervals include tiny, zero and negative ones; the next post time must also match.
    for (double interval : { 100.0, 3.0, 0.01, 0.0, -5.0 }) {
        SCOPED_TRACE(interval);
        TopSignalChain chain = startedChain(44100, 128);
        chain.settings.meter.intervalMs = interval;
        TopSignalChain reference = chain;
        const Signal in = bassSignal(2000, 44100);
        Comparison r;
        runBoth(chain, reference, in, in, 128, r, 3.5);
        EXPECT_EQ(r.chainPosts.posts, r.referencePosts.posts);
        EXPECT_EQ(chain.levelMeter.meterNextPost, reference.levelMeter.meterNextPost);
        EXPECT_TRUE(sameBits(r.chainOut1, r.referenceOut1));
    }
}

TEST(DspChain, SectionStateWrittenFromOutsideIsStillFollowedExactly)
{
    TopSignalChain chain = startedChain(48000, 256);
    const Signal in = bassSignal(1024, 48000);
    const double* ins[] = { in.data(), in.data() };
    // One block with no outputs fills the section memories before they are overwritten by hand.
    chain.process(ins, 2, nullptr, 0, 256);
    // The fused path must start from state written directly into the sections, exactly as the
    // reference does.
    chain.trackingFilters.d.state = BiquadState { 0.1, -0.2, 0.3, -0.4 };
    chain.highPassFilter.highPass.state.x2 = 0.25;
    TopSignalChain reference = chain;
    Comparison r;
    runBoth(chain, reference, in, in, 256, r);
    EXPECT_TRUE(sameBits(r.chainOut1, r.referenceOut1));
    expectSameState(chain, reference);
}

TEST(DspChain, ResetReturnsTheSignalStateToNew)
{
    TopSignalChain fresh = startedChain(44100, 64);
    TopSignalChain used = fresh;
    const Signal in = bassSignal(640, 44100);
    for (std::size_t start = 0; start < in.size(); start += 64) {
        const double* ins[] = { in.data() + start, in.data() + start };
        used.process(ins, 2, nullptr, 0, 64);
    }
    // Ten blocks of processing, then a reset; the next block must match a chain that never ran.
    used.reset();
    Signal a(64), b(64);
    const double* ins[] = { in.data(), in.data() };
    // A null second output with a count of 2 is accepted.
    double* oa[] = { a.data(), nullptr };
    double* ob[] = { b.data(), nullptr };
    used.process(ins, 2, oa, 2, 64);
    fresh.process(ins, 2, ob, 2, 64);
    EXPECT_TRUE(sameBits(a, b));
}

TEST(DspChain, DryAndSubMixAtZeroGiveExactZeros)
{
    TopSignalChain chain = startedChain(44100, 512);
    chain.settings.dryGain = 0.0;
    chain.settings.subMixGain = 0.0;
    const Signal in = bassSignal(4096, 44100);
    // The outputs are prefilled with 1.0, so any sample left unwritten would fail the zero check.
    Signal out1(in.size(), 1.0), out2(in.size(), 1.0);
    for (std::size_t start = 0; start < in.size(); start += 512) {
        const double* ins[] = { in.data() + start, in.data() + start };
        double* outs[] = { out1.data() + start, out2.data() + start };
        chain.process(ins, 2, outs, 2, 512);
    }
    for (std::size_t i = 0; i < in.size(); ++i) {
        ASSERT_EQ(out1[i], 0.0) << i;
        ASSERT_EQ(out2[i], 0.0) << i;
    }
}

TEST(DspChain, InPlaceProcessingEqualsSeparateBuffers)
{
    TopSignalChain separate = startedChain(48000, 128);
    TopSignalChain inPlace = separate;
    const Signal left = bassSignal(1024, 48000);
    const Signal right = bassSignal(1024, 48000, 61.7);
    Signal out1(1024), out2(1024);
    Signal buf1 = left, buf2 = right;
    for (std::size_t start = 0; start < 1024; start += 128) {
        const double* ins[] = { left.data() + start, right.data() + start };
        double* outs[] = { out1.data() + start, out2.data() + start };
        separate.process(ins, 2, outs, 2, 128);
        double* io[] = { buf1.data() + start, buf2.data() + start };
        const double* ioIn[] = { io[0], io[1] };
        // The inputs alias the outputs, so each block reads its input from the buffer it
        // overwrites.
        inPlace.process(ioIn, 2, io, 2, 128);
    }
    EXPECT_TRUE(sameBits(out1, buf1));
    EXPECT_TRUE(sameBits(out2, buf2));
}

TEST(DspChain, ZeroFrameBlockChangesNothing)
{
    TopSignalChain chain = startedChain(44100, 256);
    const Signal in = bassSignal(256, 44100);
    Signal out(256);
    const double* ins[] = { in.data(), in.data() };
    // Both outputs point at the same buffer, which is harmless because an empty block writes
    // nothing.
    double* outs[] = { out.data(), out.data() + 0 };
    double* outs2[] = { out.data(), nullptr };
    chain.process(ins, 2, outs2, 2, 256);
    TopSignalChain before = chain;
    RecordingSink sink;
    chain.meterSink = &sink;
    // An empty block at time 5.8 ms must post nothing and change no state, the next post time
    // included.
    chain.process(ins, 2, outs, 2, 0, 5.8);
    EXPECT_TRUE(sink.posts.empty());
    chain.meterSink = nullptr;
    expectSameState(chain, before);
    EXPECT_EQ(chain.levelMeter.meterNextPost, before.levelMeter.meterNextPost);
    EXPECT_EQ(chain.blockLength, 0u);
    // The next block continues exactly as if the empty one had not been there.
    Signal a(256), b(256);
    double* oa[] = { a.data(), nullptr };
    double* ob[] = { b.data(), nullptr };
    chain.process(ins, 2, oa, 2, 256);
    before.process(ins, 2, ob, 2, 256);
    EXPECT_TRUE(sameBits(a, b));
}

TEST(DspChain, OnlyTheFirstInputGivesHalfLevelAndAbsentOutputsAreSafe)
{
    TopSignalChain chain = startedChain(44100, 64);
    chain.settings.subMixGain = 0.0;
    chain.settings.dryGain = 1.0;
    const Signal in = bassSignal(64, 44100);
    Signal out1(64);
    const double* ins[] = { in.data() };
    double* outs[] = { out1.data() };
    chain.process(ins, 1, outs, 1, 64);
    for (std::size_t i = 0; i < 64; ++i)
        EXPECT_EQ(out1[i], in[i] * 0.5);
    // Neither inputs nor outputs: computed into the chain's own buffers.
    chain.process(nullptr, 0, nullptr, 0, 64);
}

TEST(DspChain, BlockLongerThanPreparedIsProcessedInPiecesWithTheSameResult)
{
    // Prepared sizes of 1, 64 and 100 all receive 1000-sample blocks, which must match the
    // stage-by-stage reference exactly.
    for (SampleIndex prepared : { SampleIndex { 1 }, SampleIndex { 64 }, SampleIndex { 100 } }) {
        SCOPED_TRACE(prepared);
        TopSignalChain chain = startedChain(44100, prepared);
        TopSignalChain reference = chain;
        const Signal left = bassSignal(2000, 44100);
        const Signal right = bassSignal(2000, 44100, 49.0);
        Comparison r;
        runBoth(chain, reference, left, right, 1000, r, 10.0);
        EXPECT_TRUE(sameBits(r.chainOut1, r.referenceOut1));
        EXPECT_TRUE(sameBits(r.chainOut2, r.referenceOut2));
        EXPECT_EQ(r.chainPosts.posts, r.referencePosts.posts);
        expectSameState(chain, reference);
    }
}

TEST(DspChain, UnpreparedChainOutputsSilence)
{
    TopSignalChain chain;
    chain.settings.dryGain = 1.0; // prepared, it would pass the input through
    const Signal in(32, 0.3);
    // The output is prefilled with 7.0, so the check below shows that every sample was written as
    // 0.0.
    Signal out(32, 7.0);
    const double* ins[] = { in.data(), in.data() };
    double* outs[] = { out.data(), nullptr };
    chain.process(ins, 2, outs, 2, 32);
    for (double v : out)
        EXPECT_EQ(v, 0.0);
}

TEST(DspChain, NonFiniteInputSamplesCountAsSilence)
{
    TopSignalChain chain = startedChain(44100, 256);
    TopSignalChain clean = chain;
    Signal in = bassSignal(256 * 8, 44100);
    Signal dirty = in;
    // Samples 300 and 301 fall in the second 256-sample block and 900 in the fourth; zeroing the
    // same positions must give bit-identical output.
    dirty[300] = std::numeric_limits<double>::quiet_NaN();
    dirty[301] = std::numeric_limits<double>::infinity();
    dirty[900] = -std::numeric_limits<double>::infinity();
    Signal zeroed = in;
    zeroed[300] = zeroed[301] = zeroed[900] = 0.0;
    Signal outDirty(in.size()), outClean(in.size());
    for (std::size_t start = 0; start < in.size(); start += 256) {
        const double* a[] = { dirty.data() + start, in.data() + start };
        const double* b[] = { zeroed.data() + start, in.data() + start };
        double* oa[] = { outDirty.data() + start, nullptr };
        double* ob[] = { outClean.data() + start, nullptr };
        chain.process(a, 2, oa, 2, 256);
        clean.process(b, 2, ob, 2, 256);
    }
    EXPECT_TRUE(sameBits(outDirty, outClean));
    for (double v : outDirty)
        ASSERT_TRUE(std::isfinite(v));
}

TEST(DspChain, PrepareRefusesUnusableSampleRates)
{
    TopSignalChain chain = startedChain(48000, 128);
    const TopSignalChain before = chain;
    // Zero, negative, NaN and infinite rates are refused, and neither the chain nor its tracking
    // filters take the new rate or size.
    for (double rate : { 0.0, -44100.0, std::numeric_limits<double>::quiet_NaN(),
                         std::numeric_limits<double>::infinity() }) {
        EXPECT_FALSE(chain.prepare(rate, 256));
        EXPECT_EQ(chain.sampleRate, 48000.0);
        EXPECT_EQ(chain.maxBlockSize, 128u);
        EXPECT_EQ(chain.trackingFilters.sampleRate, 48000.0);
        // The calculator's update interval follows the prepared block size, 128 here.
        EXPECT_EQ(chain.trackingFilters.a.calculator.updateInterval, 128);
    }
    // A size no vector can hold is refused as well.
    EXPECT_FALSE(chain.prepare(48000, SampleIndex { 1 } << 62));
    EXPECT_EQ(chain.maxBlockSize, 128u);
    // The filter group refuses a NaN rate on its own as well.
    EXPECT_FALSE(chain.trackingFilters.prepare(std::numeric_limits<double>::quiet_NaN(), 64));
    EXPECT_EQ(chain.trackingFilters.maxBlockSize, 128u);
    // And the chain still runs as before.
    TopSignalChain same = before;
    const Signal in = bassSignal(128, 48000);
    Signal a(128), b(128);
    const double* ins[] = { in.data(), in.data() };
    double* oa[] = { a.data(), nullptr };
    double* ob[] = { b.data(), nullptr };
    chain.process(ins, 2, oa, 2, 128);
    same.process(ins, 2, ob, 2, 128);
    EXPECT_TRUE(sameBits(a, b));
}

TEST(DspChain, PrepareResetsOnlyOnAChange)
{
    // The first prepare resets whatever its arguments, here the rate and size a new chain already has.
    TopSignalChain fresh;
    fresh.envelope.rampLastInput = 0.3;
    fresh.trackingFilters.a.state.y1 = 0.2;
    // Both fields were dirtied beforehand, so these checks show that the first prepare cleared
    // them.
    ASSERT_TRUE(fresh.prepare(fresh.sampleRate, fresh.maxBlockSize));
    EXPECT_EQ(fresh.envelope.rampLastInput, 0.0);
    EXPECT_EQ(fresh.trackingFilters.a.state.y1, 0.0);
    EXPECT_TRUE(fresh.tracker.onePoleDirty);

    TopSignalChain chain = startedChain(44100, 256);
    const Signal in = bassSignal(256, 44100);
    const double* ins[] = { in.data(), in.data() };
    chain.process(ins, 2, nullptr, 0, 256);
    const double state = chain.trackingFilters.a.state.y1;
    ASSERT_NE(state, 0.0);

    // The same rate and size again: filter and envelope state are kept.
    EXPECT_TRUE(chain.prepare(44100, 256));
    EXPECT_EQ(chain.trackingFilters.a.state.y1, state);
    EXPECT_NE(chain.envelope.rampLastInput, 0.0);

    // A smaller size: state cleared, oscillators run on.
    const double phase = chain.oscillatorB.phase;
    // A smaller block size clears the filter and envelope state and marks the tracker dirty, while
    // the oscillator phase carries on and the update interval follows the new size.
    EXPECT_TRUE(chain.prepare(44100, 128));
    EXPECT_EQ(chain.maxBlockSize, 128u);
    EXPECT_EQ(chain.trackingFilters.a.state.y1, 0.0);
    EXPECT_EQ(chain.envelope.rampLastInput, 0.0);
    EXPECT_TRUE(chain.tracker.onePoleDirty);
    EXPECT_EQ(chain.oscillatorB.phase, phase);
    EXPECT_EQ(chain.trackingFilters.a.calculator.updateInterval, 128);
}

TEST(DspChain, AfterARateChangeEveryFilterUsesTheNewRate)
{
    TopSignalChain chain = startedChain(44100, 256);
    const Signal in = bassSignal(256, 44100);
    const double* ins[] = { in.data(), in.data() };
    chain.process(ins, 2, nullptr, 0, 256);
    ASSERT_TRUE(chain.prepare(96000, 256));
    // One block after the new rate lets each section recompute, so its coefficients can be checked
    // against a fresh design at 96 kHz.
    chain.process(ins, 2, nullptr, 0, 256);

    const BiquadCoefficients none {};
    auto expectDesignedAt = [&](const BiquadSection& s, double cutoff) {
        const BiquadCoefficients want = BiquadCalculator::design(cutoff, none, s.settings, 96000);
        EXPECT_EQ(s.calculator.coefficients.b0, want.b0);
        EXPECT_EQ(s.calculator.coefficients.a1, want.a1);
        EXPECT_EQ(s.calculator.coefficients.a2, want.a2);
    };
    // 1.0 × (0.32 × 63 + 80) = 100.16 Hz.
    const double trackCut = 1.0 * (0.32 * 63 + 80);
    expectDesignedAt(chain.trackingFilters.c, 1000.0);
    expectDesignedAt(chain.trackingFilters.a, trackCut);
    expectDesignedAt(chain.trackingFilters.f, trackCut);
    expectDesignedAt(chain.instrumentTrackingFilter.highPass, 80.0);
    expectDesignedAt(chain.lowPassFilter.second, 100.0);
    // 0.1 × 115 + 5 = 16.5 Hz.
    expectDesignedAt(chain.highPassFilter.highPass, 0.1 * 115 + 5);
    // The expected coefficient is 1 − e^(−2π·10/96000), computed in the same order as the chain
    // does.
    EXPECT_EQ(chain.tracker.onePoleCoeff, 1.0 - std::exp((10.0 * -kTwoPi) / 96000));
}

TEST(DspChain, SilenceDecaysToSilence)
{
    TopSignalChain chain = startedChain(44100, 512);
    const Signal in = bassSignal(44100, 44100);
    // 86 full blocks, 44032 samples, of signal, then 2000 silent blocks, about 23 s at 44.1 kHz,
    // with no inputs.
    for (std::size_t start = 0; start + 512 <= in.size(); start += 512) {
        const double* ins[] = { in.data() + start, in.data() + start };
        chain.process(ins, 2, nullptr, 0, 512);
    }
    Signal out(512);
    double* outs[] = { out.data(), nullptr };
    for (int block = 0; block < 2000; ++block)
        chain.process(nullptr, 0, outs, 1, 512);
    // Only the last silent block is checked; every sample must have decayed below 1e-6.
    for (double v : out)
        EXPECT_LT(std::fabs(v), 1e-6);
}

} // namespace
