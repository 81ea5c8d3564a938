#pragma once
// A bench for engine tests: an engine core with a FakePatcher installed and prepared, a synchronous interface whose
// handler records what the engine reports, output buffers, and `run` to process one block. `RecordingInterface`
// is a parameter-event interface that records the engine's calls on it in order, for tests about what the engine
// calls when. Single-threaded.
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "runtime/EngineCore.h"
#include "tests/support/FakePatcher.h"
#include "tests/support/RecordingEventHandler.h"

namespace velmora::test {

// Records the engine's calls on an interface of its dispatch list as short texts ("transfer@10", "flush@10",
// "push:Touched@10", "queue:3=0.5", "notify"), and keeps the pushed events.
class RecordingInterface : public PRT::ParameterEventInterfaceImpl {
public:
    std::vector<std::string> calls;
    std::vector<PRT::EventVariant> pushed;
    std::vector<PRT::ParameterEvent> causes; // the cause of every queued parameter change

    PRT::ParameterIndex getNumParameters() override { return 0; }
    const char* getParameterName(PRT::ParameterIndex) override { return ""; }
    const char* getParameterId(PRT::ParameterIndex) override { return ""; }
    void getParameterInfo(PRT::ParameterIndex, PRT::ParameterInfo*) override {}
    PRT::ParameterValue getParameterValue(PRT::ParameterIndex) override { return 0.0; }
    void setParameterValue(PRT::ParameterIndex, PRT::ParameterValue, PRT::MillisecondTime) override {}
    PRT::ParameterValue convertToNormalizedParameterValue(PRT::ParameterIndex, PRT::ParameterValue v) override
    {
        return v;
    }
    PRT::ParameterValue convertFromNormalizedParameterValue(PRT::ParameterIndex, PRT::ParameterValue v) override
    {
        return v;
    }
    void scheduleEvent(PRT::EventVariant) override {}
    void setScheduleCallback(PRT::ScheduleCallback) override {}
    void drainEvents() override {}

    void refreshParameterCache() override { calls.push_back("refresh"); }
    void queueParameterChange(const PRT::ParameterEvent& cause, PRT::ParameterIndex index,
                              PRT::ParameterValue value) override
    {
        causes.push_back(cause);
        calls.push_back("queue:" + std::to_string(index) + "=" + shortNumber(value) + (cause.source ? " from source" : ""));
    }
    void transferOutgoingEvents(PRT::EventSchedule&, PRT::MillisecondTime start) override
    {
        calls.push_back("transfer@" + shortNumber(start));
    }
    void flushParameterChanges(PRT::MillisecondTime now) override { calls.push_back("flush@" + shortNumber(now)); }
    void pushIncomingEvent(PRT::EventVariant event) override
    {
        calls.push_back("push:" + kindName(event) + "@" + shortNumber(event.getTime()));
        pushed.push_back(std::move(event));
    }
    void notifyEventsAvailable() override { calls.push_back("notify"); }
    bool isRegistered() override { return true; }
    void clearRegistered() override {}
    void requestUnregister() override {}

    static std::string shortNumber(double v)
    {
        std::string text = std::to_string(v);
        while (text.size() > 1 && text.back() == '0')
            text.pop_back();
        if (!text.empty() && text.back() == '.')
            text.pop_back();
        return text;
    }

    static std::string kindName(const PRT::EventVariant& event)
    {
        if (event.holds<PRT::PresetEvent>()) {
            static const char* names[] = { "Set", "Touched", "Get", "SetBegin", "SetEnd" };
            return names[static_cast<int>(event.get<PRT::PresetEvent>().type)];
        }
        if (event.holds<PRT::StartupEvent>())
            return event.get<PRT::StartupEvent>().type == PRT::StartupEventType::Begin ? "Begin" : "End";
        if (event.holds<PRT::ParameterEvent>())
            return "Parameter" + std::to_string(event.get<PRT::ParameterEvent>().index);
        return "kind" + std::to_string(event.getType());
    }
};

struct EngineTestBench {
    static constexpr double kSampleRate = 48000.0;
    static constexpr PRT::SampleIndex kBlock = 480; // 10 ms at 48 kHz

    explicit EngineTestBench(std::size_t numParameters = 2, double sampleRate = kSampleRate,
                             PRT::SampleIndex maxBlockSize = kBlock)
        : EngineTestBench(std::make_unique<PRT::EngineCore>(), numParameters, sampleRate, maxBlockSize)
    {
    }

    EngineTestBench(std::unique_ptr<PRT::EngineCore> engine_, std::size_t numParameters, double sampleRate,
                    PRT::SampleIndex maxBlockSize)
        : engine(std::move(engine_))
    {
        auto owned = std::make_unique<FakePatcher>(numParameters);
        patcher = owned.get();
        engine->setPatcher(PRT::UniquePatcherPtr(owned.release()));
        if (sampleRate > 0.0)
            engine->prepareToProcess(sampleRate, maxBlockSize, false);
        sync = engine->createParameterInterface(PRT::ParameterInterfaceType::Sync, &handler);
        setOutputs(2, maxBlockSize);
    }

    void setOutputs(std::size_t channels, PRT::SampleIndex frames, double fill = 9.0)
    {
        buffers.assign(channels, std::vector<double>(frames, fill));
        outputs.clear();
        for (auto& channel : buffers)
            outputs.push_back(channel.data());
    }

    // One block of `frames` samples over the current output buffers (at most their length).
    void run(PRT::SampleIndex frames = kBlock, const PRT::MidiEventList* midiIn = nullptr,
             PRT::MidiEventList* midiOut = nullptr)
    {
        engine->process(nullptr, 0, outputs.data(), outputs.size(), frames, midiIn, midiOut);
    }

    std::unique_ptr<PRT::EngineCore> engine;
    FakePatcher* patcher = nullptr; // owned by the engine
    RecordingEventHandler handler;
    PRT::ParameterEventInterfaceUniquePtr sync;
    std::vector<std::vector<double>> buffers;
    std::vector<double*> outputs;
};

} // namespace velmora::test
