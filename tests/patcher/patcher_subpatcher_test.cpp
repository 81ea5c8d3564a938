// The filter subpatchers driven on their own through their patcher interface, as a caller other than the top
// patcher would drive them (the product filters their sections inside the signal chain instead): the wiring of
// their sections, their prepare rule and their edge cases.
#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/DspStages.h"
#include "tests/support/ExpectSameCoefficients.h"
#include "tests/support/PatcherHarness.h"

namespace {

using namespace PRT::dsp;
using velmora::test::expectSame;
using velmora::test::PatcherHarness;

BiquadCoefficients designed(double f, double q, BiquadMode mode, double rate)
{
    return BiquadCalculator::design(f, BiquadCoefficients {}, { .gain = 1.0, .q = q, .mode = mode }, rate);
}

// One block through a subpatcher: the audio and a constant cutoff signal in, out1 (and out2) out.
void run(PRT::patcher::Subpatcher& subpatcher, const double* audio, double cutoff, double* out1, double* out2,
         SampleIndex n)
{
    const std::vector<double> cutoffSignal(std::max<SampleIndex>(n, 1), cutoff);
    const double* inputs[] = { audio, cutoffSignal.data() };
    double* outputs[] = { out1, out2 };
    subpatcher.process(inputs, 2, outputs, out2 != nullptr ? 2 : 1, n);
}

TEST(SubpatcherFilters, TrackingFiltersLevelPathStaysBelowItsFixedThousandHertz)
{
    PatcherHarness h;
    h.deliverStartUp(); // the sections' start-up Qs
    auto& tf = h.patcher->trackingFilters();
    tf.prepareToProcess(44100, 4410, false);
    ASSERT_EQ(tf.getMaxBlockSize(), 4410u);
    std::vector<double> in(4410), out1(4410), out2(4410);
    for (std::size_t i = 0; i < in.size(); ++i)
        in[i] = std::sin(kTwoPi * 5000.0 * static_cast<double>(i) / 44100.0);
    run(tf, in.data(), 18000.0, out1.data(), out2.data(), in.size());
    double peak1 = 0, peak2 = 0;
    for (std::size_t i = 2000; i < in.size(); ++i) {
        peak1 = std::max(peak1, std::fabs(out1[i]));
        peak2 = std::max(peak2, std::fabs(out2[i]));
    }
    EXPECT_LT(peak1, 0.06);
    EXPECT_GT(peak2, 0.9);
}

// The subpatcher's own filtering (per-sample coefficients) against its sections in series, each filtered the way
// the chain filters it (runs of constant coefficients).
TEST(SubpatcherFilters, ArrangementsEqualTheirSectionsInSeries)
{
    PatcherHarness h;
    h.deliverStartUp();
    auto& lp = h.patcher->lowPassFilter();
    lp.prepareToProcess(48000, 64, false);
    ASSERT_EQ(lp.getMaxBlockSize(), 64u);
    BiquadSection first = lp.dsp().first, second = lp.dsp().second;
    std::vector<double> in(64), viaFilter(64), viaSections(64);
    for (std::size_t i = 0; i < in.size(); ++i)
        in[i] = std::sin(0.3 * static_cast<double>(i));
    run(lp, in.data(), 130.0, viaFilter.data(), nullptr, 64);
    velmora::test::processBlock(first, in.data(), viaSections.data(), 64, 130.0, 48000);
    velmora::test::processBlock(second, viaSections.data(), viaSections.data(), 64, 130.0, 48000);
    EXPECT_EQ(viaFilter, viaSections);
    EXPECT_EQ(lp.dsp().blockLength, 64u);
}

TEST(SubpatcherFilters, PrepareClearsStateButKeepsCoefficientsUnlessTheRateChanged)
{
    PatcherHarness h;
    h.deliverStartUp();
    auto& hp = h.patcher->highPassFilter();
    const BiquadSection& section = hp.dsp().highPass;
    hp.prepareToProcess(44100, 32, false);
    EXPECT_EQ(section.calculator.updateInterval, 32);
    std::vector<double> x(32, 1.0);
    run(hp, x.data(), 80.0, x.data(), nullptr, 32);
    const BiquadCoefficients at44 = section.calculator.coefficients;
    const BiquadState state = section.state;

    hp.prepareToProcess(44100, 32, false); // nothing changed: nothing happens
    EXPECT_EQ(section.state.y1, state.y1);

    hp.prepareToProcess(44100, 32, true); // forced: state cleared, coefficients kept
    EXPECT_EQ(section.state.y1, 0.0);
    expectSame(section.calculator.coefficients, at44);
    std::vector<double> zero(32, 0.0);
    run(hp, zero.data(), 80.0, zero.data(), nullptr, 32);
    for (double v : zero)
        EXPECT_EQ(v, 0.0);
    expectSame(section.calculator.coefficients, at44);

    // A new rate with the same cutoff: recomputed for the new rate on the next sample.
    hp.prepareToProcess(96000, 32, false);
    EXPECT_EQ(hp.getSampleRate(), 96000.0);
    EXPECT_EQ(hp.dsp().invSampleRate, 1.0 / 96000.0);
    run(hp, x.data(), 80.0, x.data(), nullptr, 1);
    expectSame(section.calculator.coefficients, designed(80.0, section.settings.q, BiquadMode::HighPass, 96000));
}

TEST(SubpatcherFilters, FixedFrequencySectionFollowsARateChange)
{
    PatcherHarness h; // not started: every Q is 1
    auto& tf = h.patcher->trackingFilters();
    tf.prepareToProcess(44100, 16, false);
    std::vector<double> in(16, 0.1), o1(16), o2(16);
    run(tf, in.data(), 200.0, o1.data(), o2.data(), 16);
    expectSame(tf.dsp().c.calculator.coefficients, designed(1000.0, 1.0, BiquadMode::LowPass, 44100));
    tf.prepareToProcess(48000, 16, false);
    run(tf, in.data(), 200.0, o1.data(), o2.data(), 16);
    expectSame(tf.dsp().c.calculator.coefficients, designed(1000.0, 1.0, BiquadMode::LowPass, 48000));
    expectSame(tf.dsp().a.calculator.coefficients, designed(200.0, 1.0, BiquadMode::LowPass, 48000));
}

TEST(SubpatcherFilters, ZeroFrameBlockLeavesEveryStateAlone)
{
    PatcherHarness h;
    auto& tf = h.patcher->trackingFilters();
    tf.prepareToProcess(44100, 16, false);
    std::vector<double> in(16, 0.1), o1(16), o2(16);
    run(tf, in.data(), 200.0, o1.data(), o2.data(), 16);
    const TrackingFilters before = tf.dsp();
    run(tf, in.data(), 900.0, o1.data(), o2.data(), 0);
    const TrackingFilters& now = tf.dsp();
    for (auto [section, was] :
         { std::pair { &now.a, &before.a }, std::pair { &now.d, &before.d }, std::pair { &now.f, &before.f } }) {
        EXPECT_EQ(section->state.y1, was->state.y1);
        EXPECT_EQ(section->calculator.countdown, was->calculator.countdown);
        EXPECT_EQ(section->calculator.lastFrequency, was->calculator.lastFrequency);
    }
}

} // namespace
