// Coefficients of one second-order filter section (Audio EQ Cookbook designs normalised to a0 = 1, plus
// gain-scaled variants), recomputed only when the section's inputs change and then at most once per
// `updateInterval` differing samples. The product runs the run form (beginRun, endRun) inside
// TopSignalChain::process; the per-sample form serves a subpatcher driven on its own. Audio thread only; no
// allocation.
#pragma once

#include "patcher/dsp/DspTypes.h"

#include <cstdint>

namespace PRT::dsp {

// Filter design of a section; values outside 0..15 keep the current coefficient set.
using BiquadMode = std::int64_t;
inline constexpr BiquadMode kBiquadLowPass = 0;
inline constexpr BiquadMode kBiquadHighPass = 1;
inline constexpr BiquadMode kBiquadPassThrough = 15;

struct BiquadCoefficients {
    double b0 = 0.0;
    double b1 = 0.0;
    double b2 = 0.0;
    double a1 = 0.0;
    double a2 = 0.0;
};

class BiquadCalculator {
public:
    // The current set, kept between blocks.
    BiquadCoefficients coefficients;
    // Inputs of the last recompute as received (frequency before clamping, Q before flooring).
    double lastFrequency = 0.0;
    double lastGain = 1.0;
    double lastQ = 1.0;
    BiquadMode lastMode = kBiquadPassThrough;
    // Differing samples still to skip before the next recompute; reloaded from updateInterval after each one.
    std::int64_t countdown = -1;
    std::int64_t updateInterval = -1;
    // Set when the sample rate changed: the next sample recomputes whatever the inputs and the countdown say,
    // so that a section whose inputs never change still follows the new rate.
    bool rateChanged = false;

    // Per-sample form: writes the set in effect at every sample i < n into the five arrays.
    void computeBiquadCoefficients(const double* frequency, double gain, double q, BiquadMode mode, double sampleRate,
                                   double* b0, double* b1, double* b2, double* a1, double* a2, SampleIndex n) noexcept;

    // Run form, for an input that is constant over the next maxCount (> 0) samples: brings the set up to date
    // for the first of them and returns how many samples from there on use `coefficients` unchanged (at least 1).
    // The caller then filters some count of samples, 1 <= count <= the returned value, and calls endRun(count).
    // Equivalent, sample for sample, to the per-sample form.
    SampleIndex beginRun(double frequency, double gain, double q, BiquadMode mode, double sampleRate,
                         SampleIndex maxCount) noexcept;
    void endRun(SampleIndex count) noexcept;

    // Back to the state of a new section: the first sample recomputes.
    void reset() noexcept;

    // The formulas alone: the set for these inputs, or `current` for a mode outside 0..15.
    static BiquadCoefficients design(double frequency, double gain, double q, BiquadMode mode, double sampleRate,
                                     const BiquadCoefficients& current) noexcept;

private:
    enum class Run : std::uint8_t { Hold, Countdown, RecomputedThenCountdown };

    bool sameInputs(double frequency, double gain, double q, BiquadMode mode) const noexcept
    {
        return !rateChanged && frequency == lastFrequency && gain == lastGain && q == lastQ && mode == lastMode;
    }
    void recompute(double frequency, double gain, double q, BiquadMode mode, double sampleRate) noexcept;

    Run run = Run::Hold;
};

} // namespace PRT::dsp
