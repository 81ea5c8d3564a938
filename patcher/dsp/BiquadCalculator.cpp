/*
 * Designs normalized biquad coefficients from a cutoff, gain, Q and mode, and caches them so
 * changing inputs are redesigned at most once per countdown. Callers use one of two paths.
 * computeBiquadCoefficients fills per-sample coefficient arrays. beginRun instead returns how many
 * samples may share one decision, and endRun must follow with the count actually used. recompute
 * is the only place the cache, recorded inputs and countdown are refreshed; reset restores the
 * start state.
 */
#include "patcher/dsp/BiquadCalculator.h"

#include <algorithm>
#include <cmath>

namespace PRT::dsp {

namespace {
// Lower clamp of the cutoff; the upper clamp is half the sample rate.
constexpr double kMinFrequency = 1.0;
// Floors Q so the 1 / qf below never divides by zero.
constexpr double kMinQ = 1e-9;
} // namespace

BiquadCoefficients BiquadCalculator::design(double frequency, const BiquadCoefficients& current,
                                            const BiquadSettings& settings, double sampleRate) noexcept
{
    const double gain = settings.gain;
    const double q = settings.q;
    const double half = sampleRate * 0.5;
    // For example 30000 Hz at 48000 Hz becomes 24000, and 0 Hz becomes 1.
    const double fc = frequency > half ? half : (frequency < kMinFrequency ? kMinFrequency : frequency);
    const double omega = (kTwoPi / sampleRate) * fc;
    const double cs = std::cos(omega);
    const double sn = std::sin(omega);
    // Reciprocal gain, 0 for a gain of 0 or less.
    const double g1 = gain > 0.0 ? 1.0 / gain : 0.0;
    const double qf = q < kMinQ ? kMinQ : q;
    // alpha = sin(omega) / (2Q); at 48000 Hz, 1000 Hz and Q 0.7071, sn is about 0.1305 and alpha
    // about 0.0923.
    const double alpha = (sn * 0.5) * (1.0 / qf);
    // 1 / (1 + alpha) is the reciprocal of the leading denominator term, so every result below
    // comes with that term divided out.
    const double l = 1.0 / (alpha + 1.0);
    const double commonA1 = (cs * -2.0) * l;
    const double commonA2 = (1.0 - alpha) * l;
    const double p = 1.0 / (alpha * g1 + g1);
    // Square root of the gain, used as the amplitude by the peaking and shelf modes; 0 for a gain
    // of 0 or less.
    const double a = gain > 0.0 ? std::sqrt(gain) : 0.0;

    // Starting from the current coefficients is why a mode outside the switch returns them
    // unchanged.
    BiquadCoefficients c = current;
    switch (settings.mode) {
    case BiquadMode::LowPass:
        c.b0 = ((1.0 - cs) * 0.5) * l;
        c.b1 = (1.0 - cs) * l;
        c.b2 = c.b0;
        c.a1 = commonA1;
        c.a2 = commonA2;
        break;
    case BiquadMode::HighPass:
        c.b0 = ((1.0 + cs) * 0.5) * l;
        c.b1 = -(1.0 + cs) * l;
        c.b2 = c.b0;
        c.a1 = commonA1;
        c.a2 = commonA2;
        break;
    case BiquadMode::BandPass:
        c.b0 = l * alpha;
        c.b1 = 0.0;
        c.b2 = -alpha * l;
        c.a1 = commonA1;
        c.a2 = commonA2;
        break;
    case BiquadMode::Notch:
        c.b0 = l;
        c.b1 = (cs * -2.0) * l;
        c.b2 = l;
        c.a1 = commonA1;
        c.a2 = commonA2;
        break;
    case BiquadMode::Peaking: {
        // Guards the reciprocal when a is 0, which makes l4 1.
        const double d = a != 0.0 ? 1.0 / a : 0.0;
        const double l4 = 1.0 / (d * alpha + 1.0);
        c.b0 = (a * alpha + 1.0) * l4;
        c.b1 = (cs * -2.0) * l4;
        c.b2 = (1.0 - a * alpha) * l4;
        c.a1 = c.b1;
        c.a2 = (1.0 - d * alpha) * l4;
        break;
    }
    case BiquadMode::LowShelf:
    case BiquadMode::HighShelf: {
        // The radicand under the square root; when it is not positive the root, and with it v, is
        // 0.
        const double j = (a * a + 1.0) * (1.0 / qf) - (a - 1.0) * (a - 1.0);
        const double root = j > 0.0 ? std::sqrt(j) : 0.0;
        const double v = root * sn;
        if (settings.mode == BiquadMode::LowShelf) {
            const double x = 1.0 / (((a - 1.0) * cs + (a + 1.0)) + v);
            c.b0 = (((v + (a + 1.0)) - (a - 1.0) * cs) * a) * x;
            c.b1 = (((a - 1.0) - (a + 1.0) * cs) * (2.0 * a)) * x;
            c.b2 = ((((a + 1.0) - (a - 1.0) * cs) - v) * a) * x;
            c.a1 = (-2.0 * ((a + 1.0) * cs + (a - 1.0))) * x;
            c.a2 = (((a - 1.0) * cs + (a + 1.0)) - v) * x;
        } else {
            const double x = 1.0 / (((a + 1.0) - (a - 1.0) * cs) + v);
            c.b0 = (((v + (a - 1.0) * cs) + (a + 1.0)) * a) * x;
            c.b1 = (((a + 1.0) * cs + (a - 1.0)) * (-2.0 * a)) * x;
            c.b2 = ((((a - 1.0) * cs + (a + 1.0)) - v) * a) * x;
            c.a1 = (2.0 * ((a - 1.0) - (a + 1.0) * cs)) * x;
            c.a2 = (((a + 1.0) - (a - 1.0) * cs) - v) * x;
        }
        break;
    }
    case BiquadMode::BandPassPeakQ:
        c.b0 = (alpha * qf) * l;
        c.b1 = 0.0;
        c.b2 = (-alpha * qf) * l;
        c.a1 = commonA1;
        c.a2 = commonA2;
        break;
    case BiquadMode::AllPass:
        c.b0 = (1.0 - alpha) * l;
        c.b1 = (cs * -2.0) * l;
        c.b2 = 1.0;
        c.a1 = commonA1;
        c.a2 = commonA2;
        break;
    // The gain-scaled variants divide by zero for a gain of 0 or less (p infinite); nothing here uses them, and
    // the IEEE result is kept.
    case BiquadMode::LowPassWithGain:
        c.b0 = ((1.0 - cs) * 0.5) * p;
        c.b1 = (1.0 - cs) * p;
        c.b2 = c.b0;
        c.a1 = commonA1;
        c.a2 = commonA2;
        break;
    case BiquadMode::HighPassWithGain:
        c.b0 = ((1.0 + cs) * 0.5) * p;
        c.b1 = -(1.0 + cs) * p;
        c.b2 = c.b0;
        c.a1 = commonA1;
        c.a2 = commonA2;
        break;
    case BiquadMode::BandPassWithGain:
        c.b0 = (alpha * gain) * l;
        c.b1 = 0.0;
        c.b2 = (-alpha * gain) * l;
        c.a1 = commonA1;
        c.a2 = commonA2;
        break;
    case BiquadMode::NotchWithGain:
        c.b0 = p;
        c.b1 = (cs * -2.0) * p;
        c.b2 = p;
        c.a1 = commonA1;
        c.a2 = commonA2;
        break;
    case BiquadMode::BandPassPeakQWithGain:
        c.b0 = ((alpha * gain) * qf) * l;
        c.b1 = 0.0;
        c.b2 = ((-alpha * gain) * qf) * l;
        c.a1 = commonA1;
        c.a2 = commonA2;
        break;
    case BiquadMode::AllPassWithGain:
        c.b0 = (1.0 - alpha) * p;
        c.b1 = (cs * -2.0) * p;
        c.b2 = gain;
        c.a1 = commonA1;
        c.a2 = commonA2;
        break;
    case BiquadMode::PassThrough:
        c.b0 = 1.0;
        c.b1 = 0.0;
        c.b2 = 0.0;
        c.a1 = 0.0;
        c.a2 = 0.0;
        break;
    }
    return c; // any other number designs nothing
}

// Storing the inputs lets later samples with the same inputs skip design, and restarting the
// countdown holds these coefficients for up to updateInterval changed samples.
void BiquadCalculator::recompute(double frequency, const BiquadSettings& settings, double sampleRate) noexcept
{
    coefficients = design(frequency, coefficients, settings, sampleRate);
    countdown = updateInterval;
    lastFrequency = frequency;
    lastGain = settings.gain;
    lastQ = settings.q;
    lastMode = settings.mode;
    rateChanged = false;
}

void BiquadCalculator::computeBiquadCoefficients(const double* frequency, double* b0, double* b1, double* b2,
                                                 double* a1, double* a2, SampleIndex n, const BiquadSettings& settings,
                                                 double sampleRate) noexcept
{
    // A local copy, so the settings are read once for the whole loop.
    const BiquadSettings s = settings;
    for (SampleIndex i = 0; i < n; ++i) {
        const double f = frequency[i];
        if (!sameInputs(f, s)) {
            // A changed input first uses up the countdown: with countdown 3, three changed samples
            // keep the old coefficients and the fourth redesigns. A rate change skips the wait.
            if (countdown > 0 && !rateChanged)
                countdown = countdown - 1;
            else
                recompute(f, s, sampleRate);
        }
        b0[i] = coefficients.b0;
        b1[i] = coefficients.b1;
        b2[i] = coefficients.b2;
        a1[i] = coefficients.a1;
        a2[i] = coefficients.a2;
    }
}

SampleIndex BiquadCalculator::beginRun(double frequency, SampleIndex maxCount, const BiquadSettings& settings,
                                       double sampleRate) noexcept
{
    // Unchanged inputs hold the coefficients for the whole run.
    if (sameInputs(frequency, settings)) {
        run = Run::Hold;
        return maxCount;
    }
    // While waiting, the run covers only the remaining countdown, and endRun subtracts it.
    if (countdown > 0 && !rateChanged) {
        run = Run::Countdown;
        return std::min(static_cast<SampleIndex>(countdown), maxCount);
    }
    recompute(frequency, settings, sampleRate);
    // A second check after the redesign: equal inputs now let the rest of the run hold.
    if (sameInputs(frequency, settings)) {
        run = Run::Hold;
        return maxCount;
    }
    // A NaN input never equals itself: the samples after the recompute count down again.
    run = Run::RecomputedThenCountdown;
    const SampleIndex waiting = countdown > 0 ? static_cast<SampleIndex>(countdown) : 0;
    // The recomputed sample plus the remaining countdown, e.g. countdown 8 and maxCount 64 give 9,
    // after which endRun(9) leaves 0.
    return 1 + std::min(waiting, maxCount - 1);
}

void BiquadCalculator::endRun(SampleIndex count) noexcept
{
    // Only the samples after the recompute count against the countdown, which is why 1 is
    // subtracted in the second case.
    if (run == Run::Countdown)
        countdown -= static_cast<std::int64_t>(count);
    else if (run == Run::RecomputedThenCountdown)
        countdown -= static_cast<std::int64_t>(count - 1);
    run = Run::Hold;
}

void BiquadCalculator::reset() noexcept
{
    coefficients = BiquadCoefficients {};
    lastFrequency = 0.0;
    lastGain = 1.0;
    lastQ = 1.0;
    lastMode = BiquadMode::PassThrough;
    // A countdown of -1 makes the first changed input redesign at once.
    countdown = -1;
    rateChanged = false;
    run = Run::Hold;
}

} // namespace PRT::dsp
