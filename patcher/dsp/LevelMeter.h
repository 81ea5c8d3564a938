// The level meter: a slow follower of the clipped envelope, shown on a decibel curve (0 at or below -40 dB,
// toward 1 for louder levels) and posted at a fixed interval. Not part of the audio path.
// The product runs slideLevel and the post steps, sample by sample, inside TopSignalChain::process. Audio thread
// only; no allocation. Posts go to a MeterPostSink called there.
// Reference: the follower is the branching peak detector of D. Giannoulis, M. Massberg and J. D. Reiss, "Digital
// Dynamic Range Compressor Design - A Tutorial and Analysis", JAES 60(6), 2012, with its own rise and fall
// coefficients.
#pragma once

#include "patcher/dsp/DspTypes.h"

#include <cmath>
#include <cstdint>

namespace PRT::dsp {

// Receives the meter's posts on the audio thread, in posting order. The control side forwards each one to the
// engine as a clock event (kMeterClockId, time, value) for the number box that shows the meter. It must not
// touch the chain that calls it.
class MeterPostSink {
public:
    virtual void postMeterValue(MillisecondTime time, double value) noexcept = 0;

protected:
    ~MeterPostSink() = default;
};

class LevelMeter {
public:
    // Set by start-up initialisation; nothing changes it.
    struct Settings {
        double intervalMs = 100.0; // ms between posts; 0 or less posts nothing
    };

    static constexpr std::int64_t kMeterClockId = 1646922831;
    static constexpr double kRiseCoefficient = 1.0 / 4800.0;
    static constexpr double kFallCoefficient = 1.0 / 20000.0;

    double meterLevel = 0.0;
    // Sample position of the next post.
    double meterNextPost = 0.0;
    std::int64_t meterSamplesElapsed = 0;

    // One sample of the slide: the follower's next level after `level`, given the clipped envelope.
    static double slideLevel(double level, double clipped) noexcept
    {
        const double k = clipped > level ? kRiseCoefficient : kFallCoefficient;
        return k * (clipped - level) + level;
    }

    // The decibel curve for a level m: 1 - 10^(min(0, 0.75 × (-40 - dB(m))) / 20), evaluated step by step.
    static double curve(double level) noexcept;

    // Post step of one sample: posts when sample `index` of the current block is due, with postTime, the time every
    // post of the block carries (its end). The chain calls it per sample and then advance() once per block piece;
    // sink may be null (the posts are dropped).
    void postIfDue(SampleIndex index, double level, double step, MillisecondTime postTime, MeterPostSink* sink) noexcept
    {
        if (static_cast<double>(meterSamplesElapsed + static_cast<std::int64_t>(index)) >= meterNextPost)
            post(level, step, postTime, sink);
    }
    // Posts the curve of `level` now and moves the next post on by step samples.
    void post(double level, double step, MillisecondTime postTime, MeterPostSink* sink) noexcept;
    // The first index of the current block at which postIfDue would post (kNeverDue if none could): the chain
    // compares integers per sample instead. Exact: positions below 2^53 convert to double without rounding.
    static constexpr SampleIndex kNeverDue = ~SampleIndex { 0 };
    SampleIndex firstDueIndex() const noexcept
    {
        constexpr double kLimit = 9.0e15;
        const double due = std::ceil(meterNextPost);
        if (!(due < kLimit))
            return kNeverDue;
        const std::int64_t ahead = static_cast<std::int64_t>(due > -kLimit ? due : -kLimit) - meterSamplesElapsed;
        return ahead <= 0 ? 0 : static_cast<SampleIndex>(ahead);
    }
    void advance(SampleIndex n) noexcept { meterSamplesElapsed += static_cast<std::int64_t>(n); }
    static double postStep(double meterIntervalMs, double sampleRate) noexcept
    {
        return (meterIntervalMs * sampleRate) * 0.001;
    }

    void reset() noexcept { *this = LevelMeter {}; }
};

} // namespace PRT::dsp
