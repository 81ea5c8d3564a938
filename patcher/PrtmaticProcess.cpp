// Preparing and running the top patcher's block: the transport arrays are the patcher's, everything else is the
// signal chain's, which prepares the four filter subpatchers' filters and runs them inside its block.

#include <algorithm>

#include "patcher/Prtmatic.h"

namespace PRT {

namespace {

using Patcher = prtmatic<EXTERNALENGINE>;

} // namespace

void Patcher::prepareToProcess(double sr, SampleIndex size, bool force)
{
    // The chain refuses a rate that is not finite and positive; the patcher then keeps its preparation too.
    if (!chain.prepare(sr, size, force))
        return;

    if (tempoBuffer.size() < size) {
        tempoBuffer.resize(size, 0.0);
        transportBuffer.resize(size, 0.0);
    }

    const bool rateOrSizeChanged = !(sr == sampleRate) || size != maxBlockSize;
    if (rateOrSizeChanged) {
        sampleRate = sr;
        invSampleRate = 1.0 / sr;
        maxBlockSize = size;
        blockLength = size;
    }
    if (rateOrSizeChanged || force || !prepared) {
        fillTransportBuffers(0);
        tempoChanged = false;
        transportChanged = false;
    }
    prepared = true;
}

void Patcher::process(const double* const* inputs, size_t numInputs, double* const* outputs, size_t numOutputs,
                      SampleIndex n)
{
    blockLength = n;
    timeUpdate(getEngine()->getCurrentTime());
    for (patcher::Subpatcher* subpatcher : subpatchers())
        subpatcher->timeUpdate(patcherTime);
    chain.process(inputs, numInputs, outputs, numOutputs, n, patcherTime);
    refreshTransportAtBlockEnd();
}

void Patcher::postMeterValue(MillisecondTime time, double value) noexcept
{
    getEngine()->scheduleClockEventWithValue(static_cast<PatcherEventTarget*>(this), dsp::LevelMeter::kMeterClockId,
                                             time, value);
}

} // namespace PRT
