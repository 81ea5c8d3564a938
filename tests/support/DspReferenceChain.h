// The signal chain written out a second time: stage after stage over whole arrays, in the order of the top
// patcher's block. The fused chain (patcher/dsp/TopSignalChain.cpp) is compared with it bit for bit in
// tests/patcher/dsp_chain_test.cpp.
//
// What it pins is how the stages are combined: their order and wiring, which signal feeds which stage, the
// cutoffs and other per-block constants, the meter's posts and their times, and that the chain's runs of constant
// coefficients, its pieces of long blocks and its interleaving of the stages change no bit. It calls none of the
// chain's per-sample steps: every stage is spelled out again below, so a fault in one of them shows as a difference
// unless it is made twice. The filter coefficients come from the calculator's per-sample form, not from the run
// form the chain uses.
//
// Each stage's own formulas are pinned by that stage's tests: the coefficient designs, the recompute rule (run form
// against per-sample form) and the sections in dsp_biquad_test.cpp, the envelope and the level meter in
// dsp_envelope_test.cpp, the frequency tracker and the pulse oscillators in dsp_oscillator_test.cpp, the filter
// subpatchers driven on their own in patcher_subpatcher_test.cpp.
//
// It works on the state of a TopSignalChain (the stages' documented fields), so that a chain and its copy can run
// the same blocks, one each way, and be compared sample by sample and state by state. Test-only: allocates freely.
#pragma once

#include "patcher/dsp/TopSignalChain.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace velmora::test {

using Signal = std::vector<double>;

namespace reference {

constexpr double kTwoPi = 6.283185307179586;

// Coefficients per sample from the calculator's per-sample form, then a direct form I.
inline Signal section(PRT::dsp::BiquadSection& s, const Signal& in, double cutoff, double sampleRate)
{
    const std::size_t n = in.size();
    const Signal frequency(n, cutoff);
    Signal b0(n), b1(n), b2(n), a1(n), a2(n), out(n);
    s.calculator.computeBiquadCoefficients(frequency.data(), b0.data(), b1.data(), b2.data(), a1.data(), a2.data(), n,
                                           s.settings, sampleRate);
    double x1 = s.state.x1, x2 = s.state.x2, y1 = s.state.y1, y2 = s.state.y2;
    for (std::size_t i = 0; i < n; ++i) {
        const double x = in[i];
        const double y = ((b1[i] * x1 + b0[i] * x) + b2[i] * x2) - (a2[i] * y2 + a1[i] * y1);
        x2 = x1;
        x1 = x;
        y2 = y1;
        y1 = y;
        out[i] = y;
    }
    s.state = { x1, x2, y1, y2 };
    return out;
}

// The rectified level times both gains follows a 100-sample line to each new value, and is clipped.
inline Signal clippedEnvelope(PRT::dsp::Envelope& e, const Signal& level, const PRT::dsp::Envelope::Settings& settings)
{
    const std::size_t n = level.size();
    Signal r(n), c(n);
    for (std::size_t i = 0; i < n; ++i)
        r[i] = std::fabs(level[i]);
    for (std::size_t i = 0; i < n; ++i)
        r[i] = r[i] * settings.gainA;
    for (std::size_t i = 0; i < n; ++i)
        r[i] = r[i] * settings.gainB;
    for (std::size_t i = 0; i < n; ++i) {
        const double x = r[i];
        const bool changed = !(x - e.rampLastInput == 0.0);
        e.rampLastInput = x;
        if (changed && (x > e.rampValue || x < e.rampValue)) {
            e.rampStep = (x - e.rampValue) / 100.0;
            e.rampRemaining = 99.0;
            e.rampValue = e.rampValue + e.rampStep;
        } else if (e.rampRemaining > 0.0) {
            e.rampValue = e.rampValue + e.rampStep;
            e.rampRemaining = e.rampRemaining - 1.0;
        } else {
            e.rampValue = x;
        }
        c[i] = e.rampValue;
    }
    for (std::size_t i = 0; i < n; ++i)
        c[i] = c[i] < settings.clip ? c[i] : settings.clip;
    return c;
}

// The slide, the decibels and the display curve at every sample, then the posts that fall due in the block.
inline void levelMeter(PRT::dsp::LevelMeter& m, const Signal& clipped, double intervalMs, double sampleRate,
                       double postTime, PRT::dsp::MeterPostSink* sink)
{
    const std::size_t n = clipped.size();
    Signal level(n), decibels(n), display(n);
    for (std::size_t i = 0; i < n; ++i) {
        const double k = clipped[i] > m.meterLevel ? 1.0 / 4800.0 : 1.0 / 20000.0;
        m.meterLevel = k * (clipped[i] - m.meterLevel) + m.meterLevel;
        level[i] = m.meterLevel;
    }
    for (std::size_t i = 0; i < n; ++i)
        decibels[i] = level[i] <= 0.0 ? -999.0 : 20.0 * std::log10(level[i] > 1e-10 ? level[i] : 1e-10);
    for (std::size_t i = 0; i < n; ++i) {
        double u = -40.0 - decibels[i];
        u = u * 0.75;
        u = u > 0.0 ? 0.0 : u;
        u = 0.0 + u;
        display[i] = (std::pow(10.0, u * 0.05) - 1.0) * -1.0;
    }
    if (!(intervalMs > 0.0))
        return;
    const double step = (intervalMs * sampleRate) * 0.001;
    for (std::size_t i = 0; i < n; ++i) {
        if (static_cast<double>(m.meterSamplesElapsed + static_cast<std::int64_t>(i)) >= m.meterNextPost) {
            if (sink != nullptr)
                sink->postMeterValue(postTime, display[i]);
            m.meterNextPost = m.meterNextPost + step;
        }
    }
    m.meterSamplesElapsed = m.meterSamplesElapsed + static_cast<std::int64_t>(n);
}

// Sign changes of the pitch signal, smoothed by the one-pole low-pass: the crossing density per sample.
inline Signal crossingDensity(PRT::dsp::FrequencyTracker& t, const Signal& pitch, double cutoff, double sampleRate)
{
    const std::size_t n = pitch.size();
    Signal pulse(n), density(n);
    for (std::size_t i = 0; i < n; ++i) {
        const bool negative = pitch[i] < 0.0;
        pulse[i] = negative != t.previousNegative ? 1.0 : 0.0;
        t.previousNegative = negative;
    }
    for (std::size_t i = 0; i < n; ++i) {
        if (!(t.onePoleLastCutoff == cutoff) || t.onePoleDirty) {
            t.onePoleLastCutoff = cutoff;
            double a = 1.0 - std::exp((cutoff * -kTwoPi) / sampleRate);
            a = a < 1e-5 ? 1e-5 : a;
            a = a > 0.99999 ? 0.99999 : a;
            t.onePoleCoeff = a;
            t.onePoleFeedback = 1.0 - a;
            t.onePoleDirty = false;
        }
        t.onePoleState = t.onePoleFeedback * t.onePoleState + pulse[i] * t.onePoleCoeff;
        density[i] = std::fabs(t.onePoleState);
    }
    return density;
}

// The naive pulse at the previous, current and next phase, corrected next to each edge, stepped on, DC-blocked and
// halved.
inline Signal pulseOscillator(PRT::dsp::PulseOscillator& o, const Signal& frequency, double width, double sampleRate)
{
    const double w = width > 0.99 ? 0.99 : (width < 0.01 ? 0.01 : width);
    Signal out(frequency.size());
    for (std::size_t i = 0; i < frequency.size(); ++i) {
        const double dt = std::fabs(frequency[i]) / sampleRate;
        double prev = o.phase - dt;
        while (prev < 0.0)
            prev = prev + 1.0;
        double next = o.phase + dt;
        if (next > 1.0) {
            while (next >= 1.0)
                next = next - 1.0;
        }
        const double vNext = w > next ? 1.0 : -1.0;
        double v = w > o.phase ? 1.0 : -1.0;
        const double vPrev = w > prev ? 1.0 : -1.0;
        if (dt != 0.0) {
            if (v > vPrev) {
                const double t = o.phase / dt;
                v = v + ((t - (t * 0.5) * t) - 0.5);
            } else if (vNext > v) {
                const double t = (1.0 - o.phase) / dt;
                v = v + (((t * 0.5) * t + t) + 0.5);
            } else if (vPrev > v) {
                const double t = (o.phase - w) / dt;
                v = v - ((t - (t * 0.5) * t) - 0.5);
            } else if (v > vNext) {
                const double t = (w - o.phase) / dt;
                v = v - (((t * 0.5) * t + t) + 0.5);
            }
            o.phase = o.phase + dt;
            while (o.phase >= 1.0)
                o.phase = o.phase - 1.0;
        }
        const double y = (v - o.lastShaped) + o.dcOut * 0.9997;
        o.lastShaped = v;
        o.dcOut = y;
        out[i] = y * 0.5;
    }
    return out;
}

} // namespace reference

// One whole block, however long, on the state of `ch`; inputs and outputs may be null (silence / discarded).
inline void referenceProcess(PRT::dsp::TopSignalChain& ch, const double* in1, const double* in2, double* out1,
                             double* out2, std::size_t n, double blockStartTime, PRT::dsp::MeterPostSink* sink)
{
    const PRT::dsp::TopSignalChain::Settings& set = ch.settings;
    ch.blockLength = n;
    ch.instrumentTrackingFilter.setBlockLength(n);
    ch.trackingFilters.setBlockLength(n);
    ch.highPassFilter.setBlockLength(n);
    ch.lowPassFilter.setBlockLength(n);
    // A NaN or infinite input sample counts as silence.
    auto finite = [](const double* p, std::size_t i) { return p == nullptr || !std::isfinite(p[i]) ? 0.0 : p[i]; };

    Signal mono(n), dry(n);
    for (std::size_t i = 0; i < n; ++i)
        mono[i] = (finite(in1, i) + finite(in2, i)) * 0.5;
    for (std::size_t i = 0; i < n; ++i)
        dry[i] = set.dryGain * mono[i];
    const double lowCut = set.lowPassControl * 60 + 100;
    const double instrumentCut = set.instrumentFilterMultiplier * set.instrumentFilterBaseCutoff;
    const Signal instrumentOut = reference::section(ch.instrumentTrackingFilter.highPass, mono, instrumentCut,
                                                    ch.instrumentTrackingFilter.sampleRate);
    Signal trackIn(n);
    for (std::size_t i = 0; i < n; ++i)
        trackIn[i] = instrumentOut[i] * 1.5;
    const double halfRate = ch.sampleRate * 0.5;
    const double trackCut = set.trackingCutoffMultiplier * (set.rangeControl * 63 + 80);

    auto& tf = ch.trackingFilters;
    const Signal a = reference::section(tf.a, trackIn, trackCut, tf.sampleRate);
    const Signal b = reference::section(tf.b, a, trackCut, tf.sampleRate);
    const Signal c = reference::section(tf.c, b, 1000.0, tf.sampleRate);
    const Signal levelSource = reference::section(tf.d, c, trackCut, tf.sampleRate);
    const Signal e = reference::section(tf.e, b, trackCut, tf.sampleRate);
    const Signal pitchSource = reference::section(tf.f, e, trackCut, tf.sampleRate);

    const Signal clipped = reference::clippedEnvelope(ch.envelope, levelSource, set.envelope);
    Signal env(n);
    for (std::size_t i = 0; i < n; ++i)
        env[i] = clipped[i] + clipped[i];
    reference::levelMeter(ch.levelMeter, clipped, set.meter.intervalMs, ch.sampleRate,
                          (ch.invSampleRate * 1000) * static_cast<double>(n) + blockStartTime, sink);

    const Signal density = reference::crossingDensity(ch.tracker, pitchSource, set.tracker.onePoleCutoff, ch.sampleRate);
    Signal fA(n), fB(n);
    for (std::size_t i = 0; i < n; ++i) {
        fA[i] = (set.tracker.ratioA * density[i]) * halfRate;
        fB[i] = (set.tracker.ratioB * density[i]) * halfRate;
    }
    const Signal oscA = reference::pulseOscillator(ch.oscillatorA, fA, set.oscillatorA.pulseWidth, ch.sampleRate);
    const Signal oscB = reference::pulseOscillator(ch.oscillatorB, fB, set.oscillatorB.pulseWidth, ch.sampleRate);

    Signal sub(n);
    for (std::size_t i = 0; i < n; ++i)
        sub[i] = env[i] * (set.sub2Gain * oscA[i] + set.sub1Gain * oscB[i]);
    const Signal first = reference::section(ch.lowPassFilter.first, sub, lowCut, ch.lowPassFilter.sampleRate);
    const Signal lowOut = reference::section(ch.lowPassFilter.second, first, lowCut, ch.lowPassFilter.sampleRate);
    const double highCut = set.highPassControl * 115 + 5;
    const Signal highOut = reference::section(ch.highPassFilter.highPass, lowOut, highCut, ch.highPassFilter.sampleRate);
    for (std::size_t i = 0; i < n; ++i) {
        const double wet = set.subMixGain * highOut[i];
        if (out1 != nullptr)
            out1[i] = dry[i] + wet;
        if (out2 != nullptr)
            out2[i] = dry[i] + wet;
    }
}

// A bass-like test signal: a plucked low E (41.2 Hz) with harmonics and a decaying envelope, re-plucked every
// half second, at a level a DI'd bass reaches.
inline Signal bassSignal(std::size_t n, double sampleRate, double fundamental = 41.2)
{
    Signal s(n);
    const double pluck = 0.5 * sampleRate;
    for (std::size_t i = 0; i < n; ++i) {
        const double t = static_cast<double>(i) / sampleRate;
        const double sinceP = std::fmod(static_cast<double>(i), pluck) / sampleRate;
        const double w = 6.283185307179586 * fundamental * t;
        s[i] = 0.4 * std::exp(-3.0 * sinceP) * (std::sin(w) + 0.5 * std::sin(2 * w) + 0.25 * std::sin(3 * w));
    }
    return s;
}

} // namespace velmora::test
