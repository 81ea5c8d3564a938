// Coefficients of one second-order filter section, recomputed only when the section's inputs change and then at
// most once per `updateInterval` differing samples. The product runs the run form (beginRun, endRun) inside
// TopSignalChain::process; the per-sample form serves a subpatcher driven on its own. Audio thread only; no
// allocation.
// Reference: R. Bristow-Johnson, "Cookbook formulae for audio EQ biquad filter coefficients" (the Audio EQ
// Cookbook), normalised to a0 = 1; the designs "with gain" scale the cookbook's by the section's gain.
#pragma once

#include "patcher/dsp/DspTypes.h"

#include <cstdint>

namespace PRT::dsp {

// A section's filter design, numbered as the patch numbers its modes, so that a patch's number converts with a cast.
// Any other number designs nothing: a section given one keeps its current coefficients.
enum class BiquadMode : std::int64_t {
    LowPass = 0,
    HighPass = 1,
    BandPass = 2, // 0 dB peak
    Notch = 3,
    Peaking = 4,
    LowShelf = 5, // Q is the slope
    HighShelf = 6,
    BandPassPeakQ = 7, // peak gain Q
    AllPass = 8,
    LowPassWithGain = 9, // these six are scaled by the gain
    HighPassWithGain = 10,
    BandPassWithGain = 11,
    NotchWithGain = 12,
    BandPassPeakQWithGain = 13,
    AllPassWithGain = 14,
    PassThrough = 15,
};

// What a section gives its calculator, read once per call. The cutoff comes separately, per block or per sample.
struct BiquadSettings {
    // Linear, > 0. The designs with gain scale by it; the peaking and shelf designs take its square root as their
    // amplitude. The low- and high-pass designs in use ignore it.
    double gain = 1.0;
    double q = 1.0; // > 0, floored at 1e-9; the shelves' slope
    BiquadMode mode = BiquadMode::LowPass;
};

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
    BiquadMode lastMode = BiquadMode::PassThrough;
    // Differing samples still to skip before the next recompute; reloaded from updateInterval after each one.
    std::int64_t countdown = -1;
    std::int64_t updateInterval = -1;
    // Set when the sample rate changed: the next sample recomputes whatever the inputs and the countdown say,
    // so that a section whose inputs never change still follows the new rate.
    bool rateChanged = false;

    // Per-sample form: writes the set in effect at every sample i < n, for that sample's frequency (Hz, clamped to
    // 1..sampleRate / 2), into the five arrays.
    void computeBiquadCoefficients(const double* frequency, double* b0, double* b1, double* b2, double* a1, double* a2,
                                   SampleIndex n, const BiquadSettings& settings, double sampleRate) noexcept;

    // Run form, for a frequency (Hz) that is constant over the next maxCount (> 0) samples: brings the set up to
    // date for the first of them and returns how many samples from there on use `coefficients` unchanged (at least
    // 1). The caller then filters some count of samples, 1 <= count <= the returned value, and calls
    // endRun(count). Equivalent, sample for sample, to the per-sample form.
    SampleIndex beginRun(double frequency, SampleIndex maxCount, const BiquadSettings& settings,
                         double sampleRate) noexcept;
    void endRun(SampleIndex count) noexcept;

    // Back to the state of a new section: the first sample recomputes.
    void reset() noexcept;

    // The formulas alone: the set at this frequency (Hz), or `current` for a mode that designs nothing.
    static BiquadCoefficients design(double frequency, const BiquadCoefficients& current,
                                     const BiquadSettings& settings, double sampleRate) noexcept;

private:
    enum class Run : std::uint8_t { Hold,
                                    Countdown,
                                    RecomputedThenCountdown };

    bool sameInputs(double frequency, const BiquadSettings& s) const noexcept
    {
        return !rateChanged && frequency == lastFrequency && s.gain == lastGain && s.q == lastQ && s.mode == lastMode;
    }
    void recompute(double frequency, const BiquadSettings& settings, double sampleRate) noexcept;

    Run run = Run::Hold;
};

} // namespace PRT::dsp
