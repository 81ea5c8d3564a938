/*
 * Turns the pitch signal into the two oscillator frequencies over a block.
 */
#include "patcher/dsp/FrequencyTracker.h"

namespace PRT::dsp {

void FrequencyTracker::process(const double* pitchSource, SampleIndex n, double onePoleCutoff, double ratioA,
                               double ratioB, double sampleRate, double* fA, double* fB) noexcept
{
    // A 100 Hz sine at 48 kHz crosses zero 200 times a second: d ≈ 1/240, times 24000 gives 100
    // Hz.
    const double halfRate = sampleRate * 0.5;
    for (SampleIndex i = 0; i < n; ++i) {
        const double d = tick(pitchSource[i], onePoleCutoff, sampleRate);
        fA[i] = (ratioA * d) * halfRate;
        fB[i] = (ratioB * d) * halfRate;
    }
}

} // namespace PRT::dsp
