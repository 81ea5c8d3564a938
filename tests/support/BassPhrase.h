// A short bass phrase at 48 kHz for golden renders and benchmarks: plucked notes from 41 Hz to 110 Hz with
// harmonics, pick noise and decay, a slide, and a rest of silence. Built from +, -, *, / and floor only (its own
// sine polynomial and noise generator), so the samples are bit-identical with any compiler and maths library that
// honour IEEE double arithmetic without contraction.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace velmora::test {

struct BassPhrase {
    static constexpr double kSampleRate = 48000.0;
    static constexpr std::size_t kFrames = 144000; // 3 s

    // Where the tests look for the sub octave: a held A1 and the end of the slide, held at A2.
    struct Window {
        std::size_t begin, end;
        double fundamental;
    };
    static constexpr Window kHeldA1 { 45600, 60000, 55.0 }; // 0.95 s to 1.25 s
    static constexpr Window kHeldA2 { 81600, 94080, 110.0 }; // 1.70 s to 1.96 s
    static constexpr Window kRest { 100800, 115200, 0.0 }; // 2.10 s to 2.40 s: no input at all

    // sin(2 pi x) for any x, to about 1e-6: reduced to a quarter turn, then a Taylor polynomial.
    static double sineOfTurns(double x)
    {
        constexpr double kTwoPi = 6.283185307179586;
        double t = x - std::floor(x);
        if (t >= 0.5)
            t -= 1.0;
        if (t > 0.25)
            t = 0.5 - t;
        else if (t < -0.25)
            t = -0.5 - t;
        const double r = t * kTwoPi;
        const double r2 = r * r;
        return r * (1.0 - r2 / 6.0 * (1.0 - r2 / 20.0 * (1.0 - r2 / 42.0 * (1.0 - r2 / 72.0 * (1.0 - r2 / 110.0)))));
    }

    // A 32-bit linear congruential generator (Numerical Recipes constants) mapped to -1..1: fixed everywhere,
    // unlike the standard library's distributions.
    struct Noise {
        std::uint32_t state = 0x2545F491u;
        double next()
        {
            state = state * 1664525u + 1013904223u;
            return static_cast<double>(state) / 2147483648.0 - 1.0;
        }
    };

    struct Note {
        double start, end; // seconds
        double from, to; // Hz; a slide when they differ
        double slideStart, slideEnd; // seconds after the note's start
        double level;
    };

    static std::vector<double> render()
    {
        // E1, A1, D2 sliding up to A2, a rest, G1; 50 ms of silence first.
        static constexpr Note kNotes[] = {
            { 0.05, 0.75, 41.2034, 41.2034, 0.0, 0.0, 0.45 },
            { 0.75, 1.30, 55.0, 55.0, 0.0, 0.0, 0.40 },
            { 1.30, 2.00, 73.4162, 110.0, 0.12, 0.36, 0.40 },
            { 2.40, 2.90, 48.9994, 48.9994, 0.0, 0.0, 0.45 },
        };
        constexpr int kHarmonics = 6;
        constexpr double kAttackSamples = 96.0; // 2 ms
        constexpr double kReleaseSamples = 480.0; // 10 ms fade at the note's end (a muted string)
        constexpr double kPickSamples = 240.0; // 5 ms of pick noise
        constexpr double kPickLevel = 0.08;
        // Per-sample decay of the fundamental's envelope; harmonic k decays k times as fast (brighter attack).
        constexpr double kDecayPerSample = 0.00002;

        std::vector<double> out(kFrames, 0.0);
        Noise noise;
        for (const Note& note : kNotes) {
            const auto first = static_cast<std::size_t>(note.start * kSampleRate);
            const auto last = static_cast<std::size_t>(note.end * kSampleRate);
            const double length = static_cast<double>(last - first);
            double phase = 0.0;
            double decay[kHarmonics];
            for (int k = 0; k < kHarmonics; ++k)
                decay[k] = 1.0;
            for (std::size_t i = first; i < last && i < kFrames; ++i) {
                const double n = static_cast<double>(i - first);
                const double t = n / kSampleRate;
                double frequency = note.from;
                if (note.to != note.from && t > note.slideStart) {
                    const double f = t >= note.slideEnd ? 1.0
                                                        : (t - note.slideStart) / (note.slideEnd - note.slideStart);
                    frequency = note.from + (note.to - note.from) * f;
                }
                double sample = 0.0;
                for (int k = 0; k < kHarmonics; ++k) {
                    const double harmonic = static_cast<double>(k + 1);
                    sample += decay[k] / harmonic * sineOfTurns(harmonic * phase);
                    decay[k] *= 1.0 - kDecayPerSample * harmonic;
                }
                const double attack = n < kAttackSamples ? n / kAttackSamples : 1.0;
                const double release = length - n < kReleaseSamples ? (length - n) / kReleaseSamples : 1.0;
                sample *= note.level * attack * release;
                if (n < kPickSamples)
                    sample += kPickLevel * (1.0 - n / kPickSamples) * noise.next();
                out[i] = sample;
                phase += frequency / kSampleRate;
                phase -= std::floor(phase);
            }
        }
        return out;
    }
};

} // namespace velmora::test
