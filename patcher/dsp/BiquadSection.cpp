#include "patcher/dsp/BiquadSection.h"

namespace PRT::dsp {

void BiquadSection::process(const double* in, double* out, SampleIndex n, double cutoff, double sampleRate) noexcept
{
    // The set changes only where the calculator recomputes, so the block filters in runs of constant coefficients.
    BiquadState s = state;
    SampleIndex i = 0;
    while (i < n) {
        const SampleIndex count = calculator.beginRun(cutoff, gain, q, mode, sampleRate, n - i);
        const BiquadCoefficients c = calculator.coefficients;
        for (SampleIndex end = i + count; i < end; ++i)
            out[i] = biquadTick(c, s, in[i]);
        calculator.endRun(count);
    }
    state = s;
}

} // namespace PRT::dsp
