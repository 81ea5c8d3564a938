// A band-limited pulse oscillator with settable pulse width: the naive pulse is corrected on the samples next to
// each edge by a polynomial step and followed by a DC blocker; the output is half of that. The product runs tick,
// sample by sample, inside TopSignalChain::process. Audio thread only; no allocation.
// Reference: V. Valimaki and A. Huovilainen, "Antialiasing Oscillators in Subtractive Synthesis", IEEE Signal
// Processing Magazine 24(2), 2007 (the polynomial band-limited step, here sized for a step of 1 where the pulse
// jumps by 2); the DC blocker is J. O. Smith's, "Introduction to Digital Filters with Audio Applications".
#pragma once

#include "patcher/dsp/DspTypes.h"

#include <cmath>

namespace PRT::dsp {

class PulseOscillator {
public:
    // The Wave parameter sets it, through its lookup.
    struct Settings {
        double pulseWidth = 0.5; // fraction of the period the pulse is high, limited to 0.01..0.99
    };

    static constexpr double kMinPulseWidth = 0.01;
    static constexpr double kMaxPulseWidth = 0.99;
    static constexpr double kDcBlockerPole = 0.9997;

    double phase = 0.0; // in [0, 1)
    double lastShaped = 0.0;
    double dcOut = 0.0;

    static double limitPulseWidth(double width) noexcept
    {
        if (width > kMaxPulseWidth)
            width = kMaxPulseWidth;
        if (width < kMinPulseWidth)
            width = kMinPulseWidth;
        return width;
    }

    // One sample at frequency f (Hz) with a width already limited. |f| / sampleRate must be finite (the chain's
    // frequencies stay below an eighth of the rate).
    double tick(double f, double width, double sampleRate) noexcept
    {
        // Away from both edges neither the wraps nor the corrections apply and the step reduces to the naive
        // pulse and a plain phase step; the test is exact, so the result is the general step's to the bit. With
        // prev <= phase <= next, the pulse is the same at all three phases when it is high at next or low at prev.
        const double dt = std::fabs(f) / sampleRate;
        const double prev = phase - dt;
        const double next = phase + dt;
        const bool high = width > next;
        if (prev >= 0.0 && next < 1.0 && (high || !(width > prev))) {
            phase = next;
            return shape(high ? 1.0 : -1.0);
        }
        return tickGeneral(f, width, sampleRate);
    }

    // One sample, spelled out in full: the naive pulse at three phases, the edge corrections, the phase step.
    double tickGeneral(double f, double width, double sampleRate) noexcept
    {
        const double dt = std::fabs(f) / sampleRate;
        double prev = phase - dt;
        while (prev < 0.0)
            prev = prev + 1.0;
        double next = phase + dt;
        if (next > 1.0) {
            while (next >= 1.0)
                next = next - 1.0;
        }
        const double vNext = width > next ? 1.0 : -1.0;
        double v = width > phase ? 1.0 : -1.0;
        const double vPrev = width > prev ? 1.0 : -1.0;
        if (dt != 0.0) {
            // The corrections are a step of 1 although the pulse jumps by 2, and the ones before an edge grow with
            // +t: that is the instrument's sound, so they stay as they are.
            if (v > vPrev) {
                const double t = phase / dt;
                v = v + ((t - (t * 0.5) * t) - 0.5);
            } else if (vNext > v) {
                const double t = (1.0 - phase) / dt;
                v = v + (((t * 0.5) * t + t) + 0.5);
            } else if (vPrev > v) {
                const double t = (phase - width) / dt;
                v = v - ((t - (t * 0.5) * t) - 0.5);
            } else if (v > vNext) {
                const double t = (width - phase) / dt;
                v = v - (((t * 0.5) * t + t) + 0.5);
            }
            phase = phase + dt;
            while (phase >= 1.0)
                phase = phase - 1.0;
        }
        return shape(v);
    }

    // The DC blocker and the output scale.
    double shape(double v) noexcept
    {
        const double y = (v - lastShaped) + dcOut * kDcBlockerPole;
        lastShaped = v;
        dcOut = y;
        return y * 0.5;
    }

    void reset() noexcept { *this = PulseOscillator {}; }
};

} // namespace PRT::dsp
