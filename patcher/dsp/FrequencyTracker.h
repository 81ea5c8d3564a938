// The frequency tracker: sign changes of the pitch signal, smoothed by a one-pole low-pass (10 Hz after start-up),
// give the crossing density per sample; times half the sample rate that is the fundamental, scaled by the two
// octave ratios. The product runs tick, sample by sample, inside TopSignalChain::process. Audio thread only; no
// allocation.
#pragma once

#include "patcher/dsp/DspTypes.h"

#include <cmath>

namespace PRT::dsp {

class FrequencyTracker {
public:
    static constexpr double kMinCoefficient = 1e-5;
    static constexpr double kMaxCoefficient = 0.99999;

    bool previousNegative = false;
    double onePoleState = 0.0;
    double onePoleCoeff = 0.0;
    double onePoleFeedback = 0.0;
    double onePoleLastCutoff = 0.0;
    bool onePoleDirty = false;

    // One sample: returns the smoothed density d = |s| (crossings per sample).
    double tick(double pitch, double onePoleCutoff, double sampleRate) noexcept
    {
        const bool negative = pitch < 0.0;
        const double pulse = negative != previousNegative ? 1.0 : 0.0;
        previousNegative = negative;
        if (!(onePoleLastCutoff == onePoleCutoff) || onePoleDirty)
            updateCoefficients(onePoleCutoff, sampleRate);
        onePoleState = onePoleFeedback * onePoleState + pulse * onePoleCoeff;
        return std::fabs(onePoleState);
    }

    // What a prepare with a change of rate or size resets: the next sample recomputes the smoothing coefficients.
    void resetSmoothing() noexcept
    {
        onePoleDirty = true;
        onePoleState = 0.0;
        onePoleCoeff = 0.0;
        onePoleFeedback = 0.0;
    }
    void reset() noexcept
    {
        *this = FrequencyTracker{};
        onePoleDirty = true;
    }

    void updateCoefficients(double onePoleCutoff, double sampleRate) noexcept
    {
        onePoleLastCutoff = onePoleCutoff;
        const double e = std::exp((onePoleCutoff * -kTwoPi) / sampleRate);
        double a = 1.0 - e;
        if (a < kMinCoefficient)
            a = kMinCoefficient;
        if (a > kMaxCoefficient)
            a = kMaxCoefficient;
        onePoleCoeff = a;
        onePoleFeedback = 1.0 - a;
        onePoleDirty = false;
    }
};

} // namespace PRT::dsp
