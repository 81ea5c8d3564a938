// A bare signal chain as the patcher's own start-up leaves it, for tests and benchmarks of the chain alone. The
// settings and the filter sections' Q and gain come from the patcher's start-up messages and parameter defaults
// themselves, so no value is written out a second time: a patcher from the factory is started inside an engine by a
// block of no frames (start-up runs at the start of the first block, and an empty block leaves the signal state
// new), and its chain is copied without the patcher's meter sink. Test-only: allocates.
#pragma once

#include "patcher/PatcherFactory.h"
#include "patcher/Prtmatic.h"
#include "runtime/EngineCore.h"

namespace velmora::test {

inline PRT::dsp::TopSignalChain startedChain(double sampleRate, PRT::SampleIndex maxBlockSize)
{
    PRT::EngineCore engine;
    PRT::UniquePatcherPtr created = PRT::createPatcher();
    const auto& patcher = dynamic_cast<const PRT::prtmatic<PRT::EXTERNALENGINE>&>(*created);
    engine.setPatcher(std::move(created));
    engine.prepareToProcess(sampleRate, maxBlockSize, false);
    engine.process(nullptr, 0, nullptr, 0, 0, nullptr, nullptr);
    PRT::dsp::TopSignalChain chain = patcher.signalChain();
    chain.meterSink = nullptr;
    return chain;
}

} // namespace velmora::test
