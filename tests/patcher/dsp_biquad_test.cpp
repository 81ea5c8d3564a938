// Biquad coefficient sets, the recompute rule and the filter section built on them. The filter subpatchers' own
// arrangements of sections are tested in patcher_subpatcher_test.cpp.
#include "patcher/dsp/BiquadCalculator.h"
#include "patcher/dsp/BiquadSection.h"
#include "tests/support/DspStages.h"
#include "tests/support/ExpectSameCoefficients.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

namespace {

using namespace PRT::dsp;
using velmora::test::expectSame;

// Passed as the current set to design. The designs here all use known modes, so its values never
// reach a result.
const BiquadCoefficients kNone {};

// Wraps design with gain 1 and a rate of 44100 unless given.
BiquadCoefficients designed(double f, double q, BiquadMode mode, double rate = 44100.0, double gain = 1.0)
{
    return BiquadCalculator::design(f, kNone, { .gain = gain, .q = q, .mode = mode }, rate);
}

// Evaluates |H| on the unit circle with z1 = e^(-jω), ω = 2πf/rate, and a0 taken as 1. At a
// quarter of the rate z1 = -j and z2 = -1; at half the rate z1 = -1.
double magnitudeAt(const BiquadCoefficients& c, double f, double rate)
{
    const std::complex<double> z1 = std::polar(1.0, -kTwoPi * f / rate);
    const std::complex<double> z2 = z1 * z1;
    return std::abs((c.b0 + c.b1 * z1 + c.b2 * z2) / (1.0 + c.a1 * z1 + c.a2 * z2));
}

TEST(DspBiquad, QuarterRateSectionsWithQOneHalfHaveHandCheckableCoefficients)
{
    // At a quarter of the rate cos ω = 0 and sin ω = 1; Q 0.5 makes α = 1 and L = 1/2.
    struct Case {
        BiquadMode mode;
        BiquadCoefficients want;
    };
    // Low-pass: b0 = (1 − cos)/2·L = 0.25, b1 = (1 − cos)·L = 0.5, a1 = −2cos·L = 0, a2 = (1 −
    // α)·L = 0. High-pass flips b1 to −(1 + cos)·L = −0.5.
    for (const Case& c : { Case { BiquadMode::LowPass, { 0.25, 0.5, 0.25, 0.0, 0.0 } },
                           Case { BiquadMode::HighPass, { 0.25, -0.5, 0.25, 0.0, 0.0 } } }) {
        // The tolerance is 1e-15 rather than exact, since cos of a quarter turn in doubles is not
        // exactly zero.
        const BiquadCoefficients got = designed(11025.0, 0.5, c.mode);
        EXPECT_NEAR(got.b0, c.want.b0, 1e-15);
        EXPECT_NEAR(got.b1, c.want.b1, 1e-15);
        EXPECT_NEAR(got.b2, c.want.b2, 1e-15);
        EXPECT_NEAR(got.a1, c.want.a1, 1e-15);
        EXPECT_NEAR(got.a2, c.want.a2, 1e-15);
    }
}

TEST(DspBiquad, LowAndHighPassHaveGainQAtTheCutoffAndPassTheirBand)
{
    for (double f : { 5.0, 80.0, 100.0, 1000.0 }) {
        SCOPED_TRACE(f);
        const BiquadCoefficients lp = designed(f, 0.7071, BiquadMode::LowPass, 48000);
        const BiquadCoefficients hp = designed(f, 0.7071, BiquadMode::HighPass, 48000);
        // With Q 0.7071 the magnitude at the cutoff equals Q for both shapes, at every listed
        // frequency.
        EXPECT_NEAR(magnitudeAt(lp, f, 48000), 0.7071, 1e-6);
        EXPECT_NEAR(magnitudeAt(hp, f, 48000), 0.7071, 1e-6);
        // DC gain is H at z = 1, the sum of the b coefficients over 1 + a1 + a2.
        EXPECT_NEAR((lp.b0 + lp.b1 + lp.b2) / (1 + lp.a1 + lp.a2), 1.0, 1e-9); // DC
        // The high-pass numerator cancels at DC: (1 + c)/2 − (1 + c) + (1 + c)/2 = 0, times L.
        EXPECT_NEAR(hp.b0 + hp.b1 + hp.b2, 0.0, 1e-15);
        EXPECT_NEAR(magnitudeAt(hp, 24000, 48000), 1.0, 1e-9);
    }
    // The written order at 1000 Hz / 44.1 kHz, Q 0.541196.
    const double w = (kTwoPi / 44100.0) * 1000.0;
    const double alpha = (std::sin(w) * 0.5) * (1.0 / 0.541196);
    const double l = 1.0 / (alpha + 1.0);
    const BiquadCoefficients lp = designed(1000.0, 0.541196, BiquadMode::LowPass);
    // Exact equality holds only while design computes in this very order of operations; regrouping
    // any product would change the last bits and fail these checks.
    EXPECT_EQ(lp.b0, ((1.0 - std::cos(w)) * 0.5) * l);
    EXPECT_EQ(lp.b1, (1.0 - std::cos(w)) * l);
    EXPECT_EQ(lp.b2, lp.b0);
    EXPECT_EQ(lp.a1, (std::cos(w) * -2.0) * l);
    EXPECT_EQ(lp.a2, (1.0 - alpha) * l);
}

TEST(DspBiquad, FrequencyAndQAreClampedAndOtherModesBehave)
{
    // Frequencies at or below zero are clamped to 1 Hz, and those above half the rate are clamped
    // to 22050 at 44.1 kHz.
    expectSame(designed(0.0, 0.7, BiquadMode::LowPass), designed(1.0, 0.7, BiquadMode::LowPass));
    expectSame(designed(-50.0, 0.7, BiquadMode::HighPass), designed(1.0, 0.7, BiquadMode::HighPass));
    expectSame(designed(30000.0, 0.7, BiquadMode::LowPass), designed(22050.0, 0.7, BiquadMode::LowPass));
    // A Q of 0 designs as 1e-9, and PassThrough gives the identity set.
    expectSame(designed(500.0, 0.0, BiquadMode::LowPass), designed(500.0, 1e-9, BiquadMode::LowPass));
    expectSame(designed(500.0, 0.7, BiquadMode::PassThrough), BiquadCoefficients { 1, 0, 0, 0, 0 });
    // A mode outside the known ones returns the current set unchanged, so {1, 2, 3, 4, 5} comes
    // back as it went in.
    const BiquadCoefficients current { 1, 2, 3, 4, 5 };
    // A number that names no design, as a patch might send one.
    for (BiquadMode outside : { static_cast<BiquadMode>(16), static_cast<BiquadMode>(-1) })
        expectSame(BiquadCalculator::design(500.0, current, { .gain = 1.0, .q = 0.7, .mode = outside }, 44100), current);
    // Peaking with 0 dB gain and an all-pass are flat.
    EXPECT_NEAR(magnitudeAt(designed(300, 2.0, BiquadMode::Peaking), 1234, 44100), 1.0, 1e-12);
    EXPECT_NEAR(magnitudeAt(designed(300, 2.0, BiquadMode::AllPass), 1234, 44100), 1.0, 1e-12);
    // Shelves: A = 2 (gain 4) boosts their own side by 4 (12 dB), leaves the other side alone.
    EXPECT_NEAR(magnitudeAt(designed(300, 1.0, BiquadMode::LowShelf, 44100, 4.0), 1, 44100), 4.0, 1e-3);
    // The looser 1e-2 tolerance allows for 20000 and 22000 Hz lying near, not at, the shelf's far
    // limits.
    EXPECT_NEAR(magnitudeAt(designed(300, 1.0, BiquadMode::LowShelf, 44100, 4.0), 20000, 44100), 1.0, 1e-2);
    EXPECT_NEAR(magnitudeAt(designed(3000, 1.0, BiquadMode::HighShelf, 44100, 4.0), 22000, 44100), 4.0, 1e-2);
}

// The calculator's per-sample form over blocks whose cutoff changes only between blocks.
struct BlockRun {
    BiquadCalculator calc;
    std::vector<double> b0, b1, b2, a1, a2;
    // A new calculator with the given recompute interval; each block call fills per-sample
    // coefficient vectors.
    explicit BlockRun(std::int64_t interval) { calc.updateInterval = interval; }
    void block(double f, std::size_t n)
    {
        std::vector<double> freq(n, f);
        b0.assign(n, 0.0);
        // The chained assignment copies the zeroed b0 into the other four vectors before they are
        // filled.
        b1 = a1 = a2 = b2 = b0;
        calc.computeBiquadCoefficients(freq.data(), b0.data(), b1.data(), b2.data(), a1.data(), a2.data(), n,
                                       { .gain = 1.0, .q = 0.7071, .mode = BiquadMode::LowPass }, 44100);
    }
    // Exact comparison of every sample's five coefficients against one set.
    bool allAre(const BiquadCoefficients& c) const
    {
        for (std::size_t i = 0; i < b0.size(); ++i)
            if (b0[i] != c.b0 || b1[i] != c.b1 || b2[i] != c.b2 || a1[i] != c.a1 || a2[i] != c.a2)
                return false;
        return true;
    }
};

// Trace at interval 4: the first block designs for 100 and sets countdown 4. An unchanged block
// leaves it at 4. Four samples at 200 count it down to 0 while 100 stays in effect. The next block
// recomputes for 200.
TEST(DspBiquad, AChangeTakesEffectOneBlockLate)
{
    BlockRun r(4);
    r.block(100.0, 4);
    EXPECT_TRUE(r.allAre(designed(100.0, 0.7071, BiquadMode::LowPass)));
    EXPECT_EQ(r.calc.countdown, 4);
    r.block(100.0, 4); // unchanged: no recompute, nothing counts down
    EXPECT_EQ(r.calc.countdown, 4);
    r.block(200.0, 4); // the four differing samples count down from 4 to 0
    EXPECT_TRUE(r.allAre(designed(100.0, 0.7071, BiquadMode::LowPass)));
    EXPECT_EQ(r.calc.countdown, 0);
    r.block(200.0, 4);
    EXPECT_TRUE(r.allAre(designed(200.0, 0.7071, BiquadMode::LowPass)));
    EXPECT_EQ(r.calc.lastFrequency, 200.0);
}

TEST(DspBiquad, ANewValueEveryBlockRecomputesEverySecondBlockForThatBlocksValue)
{
    BlockRun r(8);
    const double values[] = { 100, 200, 300, 400, 500, 600 };
    // At interval 8, block 0 designs 100 and block 1 counts down with 200 unused. Block 2 then
    // recomputes for 300, the value current at that moment, not the 200 that started the
    // countdown.
    const double inEffect[] = { 100, 100, 300, 300, 500, 500 };
    for (int k = 0; k < 6; ++k) {
        r.block(values[k], 8);
        EXPECT_TRUE(r.allAre(designed(inEffect[k], 0.7071, BiquadMode::LowPass))) << k;
    }
}

TEST(DspBiquad, ClampedFrequencyIsRecordedUnclamped)
{
    BlockRun r(2);
    // Zero designs as the clamped 1 Hz, but lastFrequency keeps 0. The later samples at 0
    // therefore match it and cause no recompute, and the countdown stays at 2.
    r.block(0.0, 3);
    EXPECT_TRUE(r.allAre(designed(1.0, 0.7071, BiquadMode::LowPass)));
    EXPECT_EQ(r.calc.lastFrequency, 0.0);
    EXPECT_EQ(r.calc.countdown, 2); // no second recompute
}

TEST(DspBiquad, RunFormEqualsPerSampleFormSampleForSample)
{
    // A fixed seed, so a failing piece replays identically.
    std::mt19937 rng(7);
    // Repeats test the unchanged path; NaN, 0 and 30000 test clamping and a value that never
    // compares equal.
    const double values[] = { 100.0, 100.0, 250.0, std::numeric_limits<double>::quiet_NaN(), 0.0, 30000.0 };
    for (std::int64_t interval : { std::int64_t { 0 }, std::int64_t { 1 }, std::int64_t { 3 }, std::int64_t { 16 } }) {
        BiquadCalculator perSample, runs;
        perSample.updateInterval = runs.updateInterval = interval;
        for (int piece = 0; piece < 200; ++piece) {
            const double f = values[rng() % 6];
            const double q = rng() % 5 == 0 ? 0.9 : 0.7;
            const SampleIndex n = 1 + rng() % 20;
            // About one piece in 17 flags a rate change on both calculators alike.
            if (rng() % 17 == 0)
                perSample.rateChanged = runs.rateChanged = true;
            std::vector<double> freq(n, f), b0(n), b1(n), b2(n), a1(n), a2(n);
            const BiquadSettings settings { .gain = 1.0, .q = q, .mode = BiquadMode::LowPass };
            perSample.computeBiquadCoefficients(freq.data(), b0.data(), b1.data(), b2.data(), a1.data(), a2.data(), n,
                                                settings, 44100);
            for (SampleIndex i = 0; i < n;) {
                // Take fewer samples than offered now and then, as the chain does when another section is shorter.
                const SampleIndex offered = runs.beginRun(f, n - i, settings, 44100);
                // When more than one sample is offered, one time in three takes between 1 and
                // offered − 1 samples.
                const SampleIndex taken = offered > 1 && rng() % 3 == 0 ? 1 + rng() % (offered - 1) : offered;
                for (SampleIndex k = i; k < i + taken; ++k) {
                    // memcmp compares bits, so NaN coefficients, which fail ==, still count as the
                    // same.
                    ASSERT_TRUE(std::memcmp(&b0[k], &runs.coefficients.b0, sizeof(double)) == 0)
                        << interval << " " << piece << " " << k;
                    ASSERT_TRUE(std::memcmp(&a2[k], &runs.coefficients.a2, sizeof(double)) == 0);
                }
                runs.endRun(taken);
                i += taken;
            }
            // After every piece both forms must also agree on the countdown, not only on the
            // output.
            ASSERT_EQ(perSample.countdown, runs.countdown);
        }
    }
}

TEST(DspBiquad, NaNFrequencyRecomputesOncePerIntervalOfSamples)
{
    BiquadCalculator calc;
    calc.updateInterval = 2;
    const double nan = std::numeric_limits<double>::quiet_NaN();
    std::vector<double> freq(7, nan), b0(7), b1(7), b2(7), a1(7), a2(7);
    std::vector<std::int64_t> countdowns;
    for (int i = 0; i < 7; ++i) {
        // NaN never equals lastFrequency, so every sample counts as changed. Sample 0 designs and
        // sets 2, samples 1 and 2 count down to 0, and sample 3 recomputes and sets 2 again;
        // recomputes fall on samples 0, 3 and 6.
        calc.computeBiquadCoefficients(&freq[i], &b0[i], &b1[i], &b2[i], &a1[i], &a2[i], 1, BiquadSettings {}, 44100);
        countdowns.push_back(calc.countdown);
    }
    EXPECT_EQ(countdowns, (std::vector<std::int64_t> { 2, 1, 0, 2, 1, 0, 2 }));
}

TEST(DspBiquadSection, ImpulseThroughQuarterRateLowPass)
{
    BiquadSection s(BiquadMode::LowPass);
    s.settings.q = 0.5;
    s.setUpdateInterval(8);
    // With feedback coefficients of zero, the impulse response is the three feed-forward taps
    // followed by exact zeros.
    double x[6] = { 1, 0, 0, 0, 0, 0 };
    // Processes x in place with 11025 and 44100, a quarter of the rate, where Q 0.5 gives the taps
    // 0.25, 0.5, 0.25.
    velmora::test::processBlock(s, x, x, 6, 11025.0, 44100.0);
    const double want[6] = { 0.25, 0.5, 0.25, 0, 0, 0 };
    for (int i = 0; i < 6; ++i)
        EXPECT_NEAR(x[i], want[i], 1e-15) << i;
}

} // namespace
