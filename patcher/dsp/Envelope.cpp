/*
 * Runs the envelope step over a block, writing the clipped envelope and the sub's gain, which is
 * twice that value.
 */
#include "patcher/dsp/Envelope.h"

namespace PRT::dsp {

void Envelope::process(const double* levelSource, double* clipped, double* env, SampleIndex n, double gainA,
                       double gainB, double clip) noexcept
{
    for (SampleIndex i = 0; i < n; ++i) {
        const double c = tick(levelSource[i], gainA, gainB, clip);
        // Either output array may be null and is then skipped.
        if (clipped != nullptr)
            clipped[i] = c;
        if (env != nullptr)
            env[i] = c + c;
    }
}

} // namespace PRT::dsp
