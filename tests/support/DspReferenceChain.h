// The signal chain evaluated stage by stage over whole arrays, in the order the top patcher's block processing
// lists its steps, on the state of a TopSignalChain. Tests and benchmarks compare the chain's fused processing
// with it bit for bit. Test-only: allocates freely.
#pragma once

#include "patcher/dsp/TopSignalChain.h"

#include <cmath>
#include <cstddef>
#include <vector>

namespace velmora::test {

using PRT::dsp::BiquadSection;
using PRT::dsp::MeterPostSink;
using PRT::dsp::SampleIndex;
using PRT::dsp::TopSignalChain;

using Signal = std::vector<double>;

// Coefficients per sample from the calculator's per-sample form, then a direct form I written out again.
inline void referenceSection(BiquadSection& s, const Signal& in, const Signal& frequency, Signal& out, double sampleRate)
{
    const std::size_t n = in.size();
    Signal b0(n), b1(n), b2(n), a1(n), a2(n);
    s.calculator.computeBiquadCoefficients(frequency.data(), s.gain, s.q, s.mode, sampleRate, b0.data(), b1.data(),
                                           b2.data(), a1.data(), a2.data(), n);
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
    s.state = {x1, x2, y1, y2};
}

// One whole block, however long; inputs and outputs may be null (silence / discarded).
inline void referenceProcess(TopSignalChain& ch, const double* in1, const double* in2, double* out1, double* out2,
                             std::size_t n, double blockStartTime, MeterPostSink* sink)
{
    ch.blockLength = n;
    for (PRT::dsp::FilterSubpatcher* f : {static_cast<PRT::dsp::FilterSubpatcher*>(&ch.instrumentTrackingFilter),
                                          static_cast<PRT::dsp::FilterSubpatcher*>(&ch.trackingFilters),
                                          static_cast<PRT::dsp::FilterSubpatcher*>(&ch.highPassFilter),
                                          static_cast<PRT::dsp::FilterSubpatcher*>(&ch.lowPassFilter)})
        f->setBlockLength(n);
    auto constant = [n](double v) { return Signal(n, v); };
    auto finite = [](const double* p, std::size_t i) { return p == nullptr || !std::isfinite(p[i]) ? 0.0 : p[i]; };

    Signal mono(n), dry(n);
    for (std::size_t i = 0; i < n; ++i)
        mono[i] = (finite(in1, i) + finite(in2, i)) * 0.5;
    for (std::size_t i = 0; i < n; ++i)
        dry[i] = ch.dryGain * mono[i];
    const Signal lowCut = constant(ch.lowPassControl * 60 + 100);
    const Signal instrumentCut = constant(ch.instrumentFilterMultiplier * ch.instrumentFilterBaseCutoff);
    Signal instrumentOut(n);
    referenceSection(ch.instrumentTrackingFilter.highPass, mono, instrumentCut, instrumentOut,
                     ch.instrumentTrackingFilter.sampleRate);
    Signal trackIn(n);
    for (std::size_t i = 0; i < n; ++i)
        trackIn[i] = instrumentOut[i] * 1.5;
    const Signal halfRate = constant(ch.sampleRate * 0.5);
    const Signal trackCut = constant(ch.trackingCutoffMultiplier * (ch.rangeControl * 63 + 80));

    auto& tf = ch.trackingFilters;
    Signal a(n), b(n), c(n), levelSource(n), e(n), pitchSource(n);
    referenceSection(tf.a, trackIn, trackCut, a, tf.sampleRate);
    referenceSection(tf.b, a, trackCut, b, tf.sampleRate);
    referenceSection(tf.c, b, constant(tf.c.frequency), c, tf.sampleRate);
    referenceSection(tf.d, c, trackCut, levelSource, tf.sampleRate);
    referenceSection(tf.e, b, trackCut, e, tf.sampleRate);
    referenceSection(tf.f, e, trackCut, pitchSource, tf.sampleRate);

    Signal clipped(n), env(n);
    ch.envelope.process(levelSource.data(), clipped.data(), env.data(), n, ch.envelopeGainA, ch.envelopeGainB,
                        ch.envelopeClip);
    ch.levelMeter.process(clipped.data(), n, ch.meterIntervalMs, ch.sampleRate,
                          (ch.invSampleRate * 1000) * static_cast<double>(n) + blockStartTime, sink);

    Signal fA(n), fB(n), oscA(n), oscB(n);
    ch.tracker.process(pitchSource.data(), n, ch.onePoleCutoff, ch.ratioA, ch.ratioB, halfRate[0] * 2, fA.data(),
                       fB.data());
    ch.oscillatorA.process(fA.data(), oscA.data(), n, ch.pulseWidthA, ch.sampleRate);
    ch.oscillatorB.process(fB.data(), oscB.data(), n, ch.pulseWidthB, ch.sampleRate);

    Signal sub(n), first(n), lowOut(n), highOut(n);
    for (std::size_t i = 0; i < n; ++i)
        sub[i] = env[i] * (ch.sub2Gain * oscA[i] + ch.sub1Gain * oscB[i]);
    referenceSection(ch.lowPassFilter.first, sub, lowCut, first, ch.lowPassFilter.sampleRate);
    referenceSection(ch.lowPassFilter.second, first, lowCut, lowOut, ch.lowPassFilter.sampleRate);
    const Signal highCut = constant(ch.highPassControl * 115 + 5);
    referenceSection(ch.highPassFilter.highPass, lowOut, highCut, highOut, ch.highPassFilter.sampleRate);
    for (std::size_t i = 0; i < n; ++i) {
        const double wet = ch.subMixGain * highOut[i];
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
