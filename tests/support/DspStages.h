// Each stage of the signal chain over a whole block, through the stage's own per-sample step: what the stage tests
// drive, and what the stage-by-stage benchmark measures the fused chain against. The product runs none of these
// loops: TopSignalChain interleaves the same steps sample by sample. Arguments: the stage, its inputs, its outputs,
// the count, its settings. No allocation.
#pragma once

#include "patcher/dsp/BiquadSection.h"
#include "patcher/dsp/Envelope.h"
#include "patcher/dsp/FrequencyTracker.h"
#include "patcher/dsp/LevelMeter.h"
#include "patcher/dsp/PulseOscillator.h"

namespace velmora::test {

using PRT::dsp::SampleIndex;

// A section at a cutoff that is constant within the block, a run of constant coefficients at a time, as the chain
// filters it. `out` may be `in`.
inline void processBlock(PRT::dsp::BiquadSection& section, const double* in, double* out, SampleIndex n, double cutoff,
                         double sampleRate)
{
    PRT::dsp::BiquadState state = section.state;
    for (SampleIndex i = 0; i < n;) {
        const SampleIndex count = section.calculator.beginRun(cutoff, n - i, section.settings, sampleRate);
        const PRT::dsp::BiquadCoefficients c = section.calculator.coefficients;
        for (const SampleIndex end = i + count; i < end; ++i)
            out[i] = PRT::dsp::biquadTick(c, state, in[i]);
        section.calculator.endRun(count);
    }
    section.state = state;
}

// clipped[i] is the clipped envelope c, env[i] = c + c. Either output may be null; `level` may be either output.
inline void processBlock(PRT::dsp::Envelope& envelope, const double* level, double* clipped, double* env,
                         SampleIndex n, const PRT::dsp::Envelope::Settings& settings)
{
    for (SampleIndex i = 0; i < n; ++i) {
        const double c = envelope.tick(level[i], settings);
        if (clipped != nullptr)
            clipped[i] = c;
        if (env != nullptr)
            env[i] = c + c;
    }
}

// Slides over `clipped`, then posts where due; every post carries postTime. sink may be null.
inline void processBlock(PRT::dsp::LevelMeter& meter, const double* clipped, SampleIndex n,
                         const PRT::dsp::LevelMeter::Settings& settings, double sampleRate,
                         PRT::dsp::MillisecondTime postTime, PRT::dsp::MeterPostSink* sink)
{
    const bool posting = settings.intervalMs > 0.0;
    const double step = PRT::dsp::LevelMeter::postStep(settings.intervalMs, sampleRate);
    for (SampleIndex i = 0; i < n; ++i) {
        meter.meterLevel = PRT::dsp::LevelMeter::slideLevel(meter.meterLevel, clipped[i]);
        if (posting)
            meter.postIfDue(i, meter.meterLevel, step, postTime, sink);
    }
    if (posting)
        meter.advance(n);
}

// fA[i] = (ratioA × d) × halfRate and fB[i] = (ratioB × d) × halfRate for the tracker's density d, with halfRate
// = sampleRate × 0.5. `pitch` may be either output.
inline void processBlock(PRT::dsp::FrequencyTracker& tracker, const double* pitch, double* fA, double* fB,
                         SampleIndex n, const PRT::dsp::FrequencyTracker::Settings& settings, double sampleRate)
{
    const double halfRate = sampleRate * 0.5;
    for (SampleIndex i = 0; i < n; ++i) {
        const double d = tracker.tick(pitch[i], settings, sampleRate);
        fA[i] = (settings.ratioA * d) * halfRate;
        fB[i] = (settings.ratioB * d) * halfRate;
    }
}

// out[i] is the oscillator's sample at frequency[i] Hz; `out` may be `frequency`.
inline void processBlock(PRT::dsp::PulseOscillator& oscillator, const double* frequency, double* out, SampleIndex n,
                         const PRT::dsp::PulseOscillator::Settings& settings, double sampleRate)
{
    const double width = PRT::dsp::PulseOscillator::limitPulseWidth(settings.pulseWidth);
    for (SampleIndex i = 0; i < n; ++i)
        out[i] = oscillator.tick(frequency[i], width, sampleRate);
}

} // namespace velmora::test
