// The zero-crossing tracker with its one-pole smoothing and the band-limited pulse oscillators.
#include "patcher/dsp/FrequencyTracker.h"
#include "patcher/dsp/PulseOscillator.h"
#include "tests/support/DspStages.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

namespace {

using namespace PRT::dsp;

// A 0 after a negative sample counts as a crossing, so the first output is the coefficient a
// itself. Later zeros are not crossings, and the output only decays by 1 − a per sample.
TEST(DspTracker, ZerosAfterANegativeSampleGiveOnePulseThenDecay)
{
    FrequencyTracker t;
    t.previousNegative = true;
    const double a = 1.0 - std::exp((10.0 * -kTwoPi) / 44100.0);
    const FrequencyTracker::Settings tenHertz { .onePoleCutoff = 10.0 };
    EXPECT_EQ(t.tick(0.0, tenHertz, 44100), a);
    EXPECT_EQ(t.onePoleCoeff, a);
    EXPECT_EQ(t.onePoleFeedback, 1.0 - a);
    double expected = a;
    for (int i = 0; i < 100; ++i) {
        expected = (1.0 - a) * expected + 0.0 * a;
        ASSERT_EQ(t.tick(0.0, tenHertz, 44100), expected);
    }
}

TEST(DspTracker, SmoothingCoefficientIsLimited)
{
    FrequencyTracker t;
    // Cutoffs of 0 and 1e9 fall outside the coefficient's limits and are clamped to them.
    t.updateCoefficients(0.0, 44100);
    EXPECT_EQ(t.onePoleCoeff, FrequencyTracker::kMinCoefficient);
    t.updateCoefficients(1e9, 44100);
    EXPECT_EQ(t.onePoleCoeff, FrequencyTracker::kMaxCoefficient);
    // Resetting zeroes the smoother and marks the coefficients dirty, which makes the next tick
    // recompute them whatever the cutoff.
    t.resetSmoothing();
    EXPECT_TRUE(t.onePoleDirty);
    EXPECT_EQ(t.onePoleState, 0.0);
    t.tick(1.0, { .onePoleCutoff = 0.0 }, 44100); // same cutoff as last time, but dirty: recomputed
    EXPECT_FALSE(t.onePoleDirty);
}

TEST(DspTracker, HundredHertzSineSettlesTheOctaveDownNearFifty)
{
    FrequencyTracker t;
    const std::size_t n = 44100 * 2;
    std::vector<double> in(n), fA(n), fB(n);
    for (std::size_t i = 0; i < n; ++i)
        in[i] = std::sin(kTwoPi * 100.0 * (static_cast<double>(i) + 0.25) / 44100.0);
    velmora::test::processBlock(t, in.data(), fA.data(), fB.data(), n,
                                { .onePoleCutoff = 10.0, .ratioA = 0.25, .ratioB = 0.5 }, 44100);
    double meanA = 0, meanB = 0;
    // Only the second second is averaged, after the 10 Hz smoother has settled.
    for (std::size_t i = n / 2; i < n; ++i) {
        meanA += fA[i];
        meanB += fB[i];
        ASSERT_NEAR(fB[i], 50.0, 10.0); // each crossing kicks the 10 Hz smoother
    }
    // ratioB of 0.5 takes the 100 Hz crossings one octave down to 50 Hz, and ratioA of 0.25 takes
    // them two octaves down to 25 Hz.
    EXPECT_NEAR(meanB / (n / 2), 50.0, 0.5);
    EXPECT_NEAR(meanA / (n / 2), 25.0, 0.25);
}

// dt = 8 / 64 = 1/8 and width 1/2: every t below is 1/2, so each correction is ±1/8 or ±9/8 of a step.
TEST(DspOscillator, EdgeCorrectionsAsWritten)
{
    struct Case {
        const char* name;
        double phase;
        double shaped;
    };
    // A phase below the width gives +1 and a phase above it gives −1. Near an edge, the shaped
    // value adds or subtracts the edge correction.
    const Case cases[] = {
        { "rising edge just before", 0.0625, 1.0 + ((0.5 - 0.125) - 0.5) }, // 0.875
        { "rising edge before next", 0.9375, -1.0 + ((0.125 + 0.5) + 0.5) }, // 0.125
        { "falling edge just before", 0.5625, -1.0 - ((0.5 - 0.125) - 0.5) }, // -0.875
        { "falling edge before next", 0.4375, 1.0 - ((0.125 + 0.5) + 0.5) }, // -0.125
        { "no edge", 0.25, 1.0 },
        { "next exactly one stays one", 0.875, -1.0 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PulseOscillator osc;
        osc.phase = c.phase;
        EXPECT_EQ(osc.tick(8.0, 0.5, 64.0), c.shaped * 0.5); // DC blocker starts empty: y = v
        EXPECT_EQ(osc.lastShaped, c.shaped);
        // The phase advances by dt = 0.125 and wraps, so 0.9375 becomes 0.0625.
        EXPECT_EQ(osc.phase, std::fmod(c.phase + 0.125, 1.0));
    }
}

TEST(DspOscillator, ZeroFrequencyHoldsThePhaseAndDecaysThroughTheDcBlocker)
{
    PulseOscillator osc;
    osc.phase = 0.3;
    // Phase 0.3 is under the width, so the shaped value is +1, and doubling undoes the half scale.
    double y = osc.tick(0.0, 0.5, 44100) * 2.0;
    EXPECT_EQ(y, 1.0);
    for (int i = 0; i < 10; ++i) {
        // With a constant input the DC blocker shrinks the output by 0.9997 each sample.
        y = y * 0.9997;
        ASSERT_EQ(osc.tick(0.0, 0.5, 44100), y * 0.5);
    }
    EXPECT_EQ(osc.phase, 0.3);
}

TEST(DspOscillator, PulseWidthIsLimitedAndTheOutputSettlesAroundZero)
{
    EXPECT_EQ(PulseOscillator::limitPulseWidth(1.5), 0.99);
    EXPECT_EQ(PulseOscillator::limitPulseWidth(-1.0), 0.01);
    EXPECT_EQ(PulseOscillator::limitPulseWidth(0.75), 0.75);
    PulseOscillator osc;
    const std::size_t n = 48000;
    std::vector<double> f(n, 55.0), out(n);
    velmora::test::processBlock(osc, f.data(), out.data(), n, { .pulseWidth = 0.5 }, 48000);
    double mean = 0, peak = 0;
    // Measured over the second half, once the DC blocker has removed the pulse's offset.
    for (std::size_t i = n / 2; i < n; ++i) {
        mean += out[i];
        peak = std::max(peak, std::fabs(out[i]));
    }
    EXPECT_NEAR(mean / (n / 2), 0.0, 0.01);
    EXPECT_GT(peak, 0.4);
    EXPECT_LT(peak, 1.2);
}

} // namespace

namespace {

using namespace PRT::dsp;

// The oscillator's shortcut away from the edges must give the spelled-out step's bits, state included.
TEST(DspOscillator, ShortcutEqualsTheGeneralStepBitForBit)
{
    // A fixed seed makes every run check the same 200000 states.
    std::mt19937_64 rng(11);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    const double widths[] = { 0.01, 0.5, 0.75, 0.99, 0.25 };
    for (int trial = 0; trial < 200000; ++trial) {
        PulseOscillator fast;
        // Every 7th trial puts the phase on a multiple of 1/16, which includes the widths 0.25,
        // 0.5 and 0.75, so phases sitting exactly on edges are covered.
        fast.phase = trial % 7 == 0 ? std::floor(unit(rng) * 16.0) / 16.0 : unit(rng);
        fast.lastShaped = unit(rng) * 2.0 - 1.0;
        fast.dcOut = unit(rng) - 0.5;
        PulseOscillator general = fast;
        const double rate = trial % 2 == 0 ? 48000.0 : 44100.0;
        // Every 11th trial has zero frequency. Of the rest, every 5th uses rate/16, a step of
        // exactly 1/16 that can land on those grid phases, and the others draw up to rate/8.
        const double f = trial % 11 == 0 ? 0.0 : (trial % 5 == 0 ? rate / 16.0 : unit(rng) * rate / 8.0);
        const double width = widths[trial % 5];
        const double a = fast.tick(f, width, rate);
        const double b = general.tickGeneral(f, width, rate);
        // memcmp compares raw bits, so a differing sign of zero or NaN payload also counts as a
        // mismatch.
        ASSERT_EQ(std::memcmp(&a, &b, sizeof a), 0) << trial;
        ASSERT_EQ(std::memcmp(&fast.phase, &general.phase, sizeof(double)), 0) << trial;
        ASSERT_EQ(std::memcmp(&fast.dcOut, &general.dcOut, sizeof(double)), 0) << trial;
    }
}

} // namespace
