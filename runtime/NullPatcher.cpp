/*
 * Records the sample rate and block size that `getSampleRate` and `getMaxBlockSize` report, and
 * fills every given output channel with silence.
 */
#include "runtime/NullPatcher.h"

#include <algorithm>

namespace PRT {

void NullPatcher::prepareToProcess(double sampleRate, SampleIndex maxBlockSize, bool /*force*/)
{
    _sampleRate = sampleRate;
    _maxBlockSize = maxBlockSize;
}

void NullPatcher::process(const double* const* /*inputs*/, size_t /*numInputs*/, double* const* outputs,
                          size_t numOutputs, SampleIndex sampleFrames)
{
    if (outputs == nullptr)
        return;
    for (size_t channel = 0; channel < numOutputs; ++channel) {
        // Null channel pointers are skipped; each other channel gets `sampleFrames` zeros.
        if (outputs[channel] != nullptr)
            std::fill_n(outputs[channel], sampleFrames, 0.0);
    }
}

} // namespace PRT
