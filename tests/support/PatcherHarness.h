#pragma once
// Runs a Velmora patcher from the factory inside a PRT::EngineCore, with a synchronous client interface whose
// handler records every event the engine sends (parameter reports, start-up and preset notices). Blocks are
// processed on the test's thread, which is then the engine's audio thread; between blocks the test may call the
// patcher directly, as the engine would while delivering events.
#include <cstddef>
#include <vector>

#include "patcher/PatcherFactory.h"
#include "patcher/Prtmatic.h"
#include "runtime/EngineCore.h"
#include "tests/support/RecordingEventHandler.h"

namespace velmora::test {

using Velmora = PRT::prtmatic<PRT::EXTERNALENGINE>;

class PatcherHarness {
public:
    static constexpr double kSampleRate = 44100.0;
    static constexpr PRT::SampleIndex kBlockSize = 64;

    PRT::EngineCore engine;
    RecordingEventHandler handler;
    PRT::ParameterEventInterfaceUniquePtr client;
    Velmora* patcher = nullptr;
    std::vector<double> in1, in2, out1, out2;

    // Installs a new patcher; prepares the engine unless told not to. No block is processed yet.
    explicit PatcherHarness(bool prepare = true)
        : client(engine.createParameterInterface(PRT::ParameterInterfaceType::Sync, &handler))
    {
        PRT::UniquePatcherPtr created = PRT::createPatcher();
        patcher = dynamic_cast<Velmora*>(created.get());
        engine.setPatcher(std::move(created));
        if (prepare)
            engine.prepareToProcess(kSampleRate, kBlockSize, false);
        resizeBuffers(kBlockSize);
    }

    void resizeBuffers(PRT::SampleIndex n)
    {
        for (auto* buffer : { &in1, &in2, &out1, &out2 })
            if (buffer->size() < n)
                buffer->resize(n, 0.0);
    }

    // One block over the harness's buffers, with optional MIDI input.
    void processBlock(PRT::SampleIndex n = kBlockSize, const PRT::MidiEventList* midi = nullptr)
    {
        resizeBuffers(n);
        const double* inputs[] = { in1.data(), in2.data() };
        double* outputs[] = { out1.data(), out2.data() };
        engine.process(inputs, 2, outputs, 2, n, midi, nullptr);
    }

    // Start-up runs with the first block.
    void startUp()
    {
        processBlock();
        handler.clear();
    }

    // Start-up alone: a block of no frames delivers the start-up events and plays nothing, so every filter, ramp
    // and oscillator is still new.
    void deliverStartUp()
    {
        processBlock(0);
        handler.clear();
    }

    void schedule(PRT::EventVariant event) { engine.scheduleEvent(std::move(event)); }

    // A parameter change as a host would send it (no source, so the client sees the report), applied by a block.
    void setParameter(PRT::ParameterIndex index, double value)
    {
        schedule(PRT::ParameterEvent { index, engine.getCurrentTime(), value, nullptr, nullptr });
        processBlock();
    }

    std::vector<PRT::ParameterEvent> reportsFor(PRT::ParameterIndex index) const
    {
        std::vector<PRT::ParameterEvent> found;
        for (const auto& report : handler.eventsOf<PRT::ParameterEvent>())
            if (report.index == index)
                found.push_back(report);
        return found;
    }

    std::size_t touchedCount() const
    {
        std::size_t count = 0;
        for (const auto& event : handler.eventsOf<PRT::PresetEvent>())
            if (event.type == PRT::PresetEventType::Touched)
                ++count;
        return count;
    }

    const PRT::dsp::TopSignalChain& chain() const { return patcher->signalChain(); }
};

} // namespace velmora::test
