// The frequency tracker: sign changes of the pitch signal, smoothed by a one-pole low-pass, give the crossing
// density per sample; times half the sample rate that is the fundamental, which the two ratios scale into the sub
// oscillators' frequencies. The product runs tick, sample by sample, inside TopSignalChain::process. Audio thread
// only; no allocation.
// Reference: L. R. Rabiner and R. W. Schafer, "Digital Processing of Speech Signals", the zero-crossing rate; the
// smoothing is the one-pole low-pass y += a (x - y), a = 1 - exp(-2 pi fc / fs).
#pragma once

#include "patcher/dsp/DspTypes.h"

#include <cmath>

namespace PRT::dsp {

class FrequencyTracker {
public:
    // Start-up messages set all three, before the first block.
    struct Settings {
        double onePoleCutoff = 1000.0; // Hz, > 0: cutoff of the smoothing of the crossing density
        double ratioA = 0.0; // oscillator A's frequency over the fundamental, > 0 (0.25: two octaves down)
        double ratioB = 0.0; // oscillator B's frequency over the fundamental, > 0 (0.5: one octave down)
    };

    static constexpr double kMinCoefficient = 1e-5;
    static constexpr double kMaxCoefficient = 0.99999;

    bool previousNegative = false;
    double onePoleState = 0.0;
    double onePoleCoeff = 0.0;
    double onePoleFeedback = 0.0;
    double onePoleLastCutoff = 0.0;
    bool onePoleDirty = false;

    // One sample: returns the smoothed density d = |s| (crossings per sample).
    double tick(double pitch, const Settings& settings, double sampleRate) noexcept
    {
        const bool negative = pitch < 0.0;
        const double pulse = negative != previousNegative ? 1.0 : 0.0;
        previousNegative = negative;
        if (!(onePoleLastCutoff == settings.onePoleCutoff) || onePoleDirty)
            updateCoefficients(settings.onePoleCutoff, sampleRate);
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
        *this = FrequencyTracker {};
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
