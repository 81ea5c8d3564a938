// The envelope ramp and clip, and the level meter's slide, decibel curve and posting schedule.
#include "patcher/dsp/Envelope.h"
#include "patcher/dsp/LevelMeter.h"
#include "tests/support/DspStages.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace {

using namespace PRT::dsp;

// The envelope's settings after start-up: 25-fold, clipped at 0.5.
const Envelope::Settings kSettings { .gainA = 5.0, .gainB = 5.0, .clip = 0.5 };

// Runs one block through the shared test stage with kSettings and returns the envelope; the
// per-sample clipped values are copied out only when a destination is passed.
std::vector<double> envelopeOf(Envelope& e, const std::vector<double>& level, std::vector<double>* clipped = nullptr)
{
    std::vector<double> c(level.size()), env(level.size());
    velmora::test::processBlock(e, level.data(), c.data(), env.data(), level.size(), kSettings);
    if (clipped != nullptr)
        *clipped = c;
    return env;
}

TEST(DspEnvelope, ConstantLevelAfterSilenceRampsInAHundredEqualSteps)
{
    Envelope e;
    const std::vector<double> level(300, 0.01);
    std::vector<double> c;
    const std::vector<double> env = envelopeOf(e, level, &c);
    // Level times gainA times gainB, which is 0.01 × 5 × 5 = 0.25 and under the 0.5 clip.
    const double r = (0.01 * 5.0) * 5.0; // 0.25
    // From silence the line to r takes 100 samples: sample 0 holds 0.0025, sample 49 holds 0.125
    // and sample 99 holds the full 0.25.
    for (int i = 0; i < 100; ++i)
        EXPECT_NEAR(c[i], r * (i + 1) / 100.0, 1e-15) << i;
    // The envelope is the clipped value doubled, so the ramp's end gives 0.25 + 0.25 = 0.5.
    EXPECT_NEAR(env[99], 0.5, 1e-15);
    for (std::size_t i = 100; i < env.size(); ++i) {
        ASSERT_EQ(c[i], r) << i;
        ASSERT_EQ(env[i], r + r) << i;
    }
}

TEST(DspEnvelope, LoudLevelIsClippedToHalfSoTheGainEndsAtOne)
{
    // 0.02 × 25 lands exactly on the 0.5 clip, and 4.0 is far above it. -0.3 must also end at
    // +1.0, so its magnitude of 7.5 is what gets clipped.
    for (double level : { 0.02, -0.3, 4.0 }) {
        Envelope e;
        const std::vector<double> env = envelopeOf(e, std::vector<double>(200, level));
        EXPECT_EQ(env[150], 1.0) << level;
        EXPECT_LE(env[40], 1.0);
    }
}

TEST(DspEnvelope, OnAudioTheRampIsAOnePoleSmootherOfAHundredthPerSample)
{
    Envelope e;
    double expected = 0.0;
    for (int i = 0; i < 500; ++i) {
        // Stays between 0.001 and 0.007, so r is at most 0.175 and the 0.5 clip never acts.
        const double x = 0.003 * std::sin(0.05 * i) + 0.004; // changes every sample
        const double r = (std::fabs(x) * 5.0) * 5.0;
        // Repeats the smoother's step in the same operation order, so ASSERT_EQ can demand
        // identical bits.
        expected = expected + (r - expected) / 100.0;
        e.tick(x, kSettings);
        ASSERT_EQ(e.rampValue, expected) << i;
    }
}

TEST(DspEnvelope, RepeatedInputLetsARunningLineFinish)
{
    Envelope e;
    const Envelope::Settings unclipped { .gainA = 5.0, .gainB = 5.0, .clip = 10.0 };
    e.tick(0.01, unclipped); // starts a line to 0.25
    e.tick(0.01, unclipped); // same input: the line runs on
    // Two of the hundred steps of 0.0025 give 0.25 × 2 / 100 = 0.005, with 98 steps left.
    EXPECT_NEAR(e.rampValue, 0.005, 1e-15);
    EXPECT_EQ(e.rampRemaining, 98.0);
}

TEST(DspEnvelope, NaNLevelGivesTheClipValueAndTheNextSampleRecovers)
{
    Envelope e;
    EXPECT_EQ(e.tick(std::numeric_limits<double>::quiet_NaN(), kSettings), 0.5);
    // The next finite level comes out at once as 0.004 × 25 = 0.1, without a hundred-step ramp.
    EXPECT_EQ(e.tick(0.004, kSettings), (0.004 * 5.0) * 5.0);
}

TEST(DspLevelMeter, CurveIsZeroAtOrBelowMinusFortyDecibels)
{
    EXPECT_EQ(LevelMeter::curve(0.0), 0.0);
    EXPECT_EQ(LevelMeter::curve(-1.0), 0.0);
    EXPECT_EQ(LevelMeter::curve(0.001), 0.0);
    EXPECT_EQ(LevelMeter::curve(0.01), 0.0);
    // The curve is 1 − 10^(0.75·(−40 − dB)/20). 0.5 is about −6.02 dB, giving 1 − 10^(−1.274) ≈ 1
    // − 0.053 = 0.947.
    EXPECT_NEAR(LevelMeter::curve(0.5), 1.0 - std::pow(10.0, 0.75 * (-40.0 - 20.0 * std::log10(0.5)) / 20.0), 1e-15);
    EXPECT_NEAR(LevelMeter::curve(0.5), 0.947, 5e-4);
    EXPECT_GT(LevelMeter::curve(0.1), 0.0);
}

TEST(DspLevelMeter, SlideRisesWithFortyEightHundredAndFallsWithTwentyThousandSamples)
{
    const double up = LevelMeter::slideLevel(0.0, 0.5);
    // When rising, the level moves 1/4800 of the gap per call, so going from 0 toward 0.5 reaches
    // 0.5/4800.
    EXPECT_EQ(up, (1.0 / 4800.0) * 0.5);
    // When falling it moves only 1/20000 of the gap, so the meter drops more slowly than it rises.
    EXPECT_EQ(LevelMeter::slideLevel(up, 0.0), (1.0 / 20000.0) * (0.0 - up) + up);
}

struct Recorder final : MeterPostSink {
    std::vector<std::pair<double, double>> posts;
    void postMeterValue(MillisecondTime time, double value) noexcept override { posts.emplace_back(time, value); }
};

TEST(DspLevelMeter, PostsEveryHundredMillisecondsWithTheEndOfTheBlockAsTime)
{
    LevelMeter m;
    Recorder sink;
    const double rate = 44100.0;
    const std::vector<double> c(512, 0.3);
    std::vector<int> blocksWithPosts;
    for (int block = 0; block < 20; ++block) {
        const std::size_t before = sink.posts.size();
        const double start = block * 512 * 1000.0 / rate;
        // The time passed to each block is its end: the block's start plus 512 samples, in
        // milliseconds.
        velmora::test::processBlock(m, c.data(), 512, { .intervalMs = 100.0 }, rate, (1.0 / rate * 1000.0) * 512 + start,
                                    &sink);
        if (sink.posts.size() > before)
            blocksWithPosts.push_back(block);
    }
    // Samples 0, 4410 and 8820 lie in blocks 0, 8 and 17.
    EXPECT_EQ(blocksWithPosts, (std::vector<int> { 0, 8, 17 }));
    ASSERT_EQ(sink.posts.size(), 3u);
    // The second post comes from block 8, so it carries block 8's end time of 9 × 512 samples.
    EXPECT_DOUBLE_EQ(sink.posts[1].first, 9 * 512 * 1000.0 / rate);
    // 100 ms at 44100 Hz is 4410 samples, so after three posts the next one is due at sample
    // 13230.
    EXPECT_EQ(m.meterNextPost, 3 * 4410.0);
    EXPECT_EQ(m.meterSamplesElapsed, 20 * 512);
    EXPECT_EQ(sink.posts[0].second, LevelMeter::curve((1.0 / 4800.0) * 0.3));
}

TEST(DspLevelMeter, NothingPostsWithoutAnIntervalOrWithoutSamples)
{
    LevelMeter m;
    Recorder sink;
    const std::vector<double> c(64, 0.3);
    // With a zero interval nothing posts and no samples are counted, yet the level still slides
    // toward 0.3.
    velmora::test::processBlock(m, c.data(), 64, { .intervalMs = 0.0 }, 44100, 1.0, &sink);
    EXPECT_TRUE(sink.posts.empty());
    EXPECT_EQ(m.meterSamplesElapsed, 0);
    EXPECT_GT(m.meterLevel, 0.0);
    const LevelMeter before = m;
    // A zero-sample block leaves the level and the posting schedule untouched, even with an
    // interval set.
    velmora::test::processBlock(m, c.data(), 0, { .intervalMs = 100.0 }, 44100, 1.0, &sink);
    EXPECT_TRUE(sink.posts.empty());
    EXPECT_EQ(m.meterLevel, before.meterLevel);
    EXPECT_EQ(m.meterNextPost, before.meterNextPost);
}

} // namespace
