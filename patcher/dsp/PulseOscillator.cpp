/*
 * Runs the oscillator over a block at a per-sample frequency.
 */
#include "patcher/dsp/PulseOscillator.h"

namespace PRT::dsp {

void PulseOscillator::process(const double* frequency, double* out, SampleIndex n, double pulseWidth,
                              double sampleRate) noexcept
{
    // Width is limited once for the block, as tick expects.
    const double width = limitPulseWidth(pulseWidth);
    for (SampleIndex i = 0; i < n; ++i)
        out[i] = tick(frequency[i], width, sampleRate);
}

} // namespace PRT::dsp
