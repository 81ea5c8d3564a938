/*
 * Stands in for a generated patcher behind the engine's patcher interface. Every entry point ends
 * in record(), which stamps the receiving target, appends the call to the record while recording
 * is on, and then runs onCall, so a hook sees each call after it is stored. Parameter writes from
 * setParameterValue, processParameterEvent and setPreset all pass through changeParameter, which
 * clamps, stores and notifies the engine, and marks the preset changed only when the stored value
 * differs. initialize, process, getPreset and every parameter change reach the engine through
 * engine(), so an engine must be attached first.
 */
#pragma once
// A scripted patcher for engine tests. It records every call the engine makes on it (each event with the time it
// was given, each process call with its channel counts), answers a configurable sample rate, block size and
// channel layout, keeps a few parameters that it reports back to the engine like a generated patcher does, and
// runs the test's hooks when an event arrives or its start-up runs.
//
// The record is a vector with room reserved up front and the hooks are called by reference, so a test can count
// allocations around an engine block while events flow through this patcher. Single-threaded, like any patcher.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "runtime/Interfaces.h"
#include "runtime/PatcherState.h"

namespace velmora::test {

// Fields that don't apply to a kind keep their defaults. The first five members are built by
// aggregate initialisation as { kind, time, index, value, hasValue }, so their order matters to
// every record site.
struct PatcherCall {
    enum class Kind {
        Initialize,
        Prepare,
        Process,
        SetPreset,
        GetPreset,
        Midi,
        Clock,
        NormalizedParameter,
        Parameter,
        OutletAtTime,
        Outlet,
        DataRef,
        NumberMessage,
        ListMessage,
        BangMessage,
        Tempo,
        Transport,
        BeatTime,
        TimeSignature,
        BBU,
        ParameterResend,
    };

    Kind kind = Kind::Initialize;
    // The time the engine passed in, or the engine's current time for initialize, process and
    // getPreset. Outlet events carry no time and record 0.
    PRT::MillisecondTime time = 0.0;
    // Clock index, parameter index, outlet index, data-reference index or message tag, by kind.
    std::int64_t index = 0;
    // The payload by kind: parameter or message value, tempo, beat time, bar count, list length,
    // time-signature denominator, or prepare's sample rate.
    double value = 0.0;
    // Set only by clock events.
    bool hasValue = false;
    const void* target = nullptr; // the event target that received the call
    std::size_t numInputs = 0; // process
    std::size_t numOutputs = 0; // process
    PRT::SampleIndex frames = 0; // process, prepare (block size)
    // At most the first three bytes are kept. midiLength keeps the full length, so a longer
    // message shows as a length above 3.
    std::uint8_t midi[3] = { 0, 0, 0 };
    std::size_t midiLength = 0;
};

class FakePatcher : public PRT::PatcherInterfaceImpl {
public:
    using Kind = PatcherCall::Kind;
    // 16384 calls. Recording more than that grows the vector, which allocates, so an
    // allocation-counting test stays below it or turns recording off.
    static constexpr std::size_t kReservedCalls = 1 << 14;

    // Parameters start at 0.0 and are identified as param0, param1 and so on. These ids also serve
    // as the names and as the preset keys.
    explicit FakePatcher(std::size_t numParameters = 0) : parameters(numParameters, 0.0)
    {
        calls.reserve(kReservedCalls);
        for (std::size_t i = 0; i < numParameters; ++i)
            parameterIds.push_back("param" + std::to_string(i));
    }

    // ---- Script
    double sampleRate = 0.0;
    PRT::SampleIndex maxBlockSize = 0;
    // Returned unchanged by requiresFixedBlockSize.
    bool fixedBlockSize = false;
    std::size_t inputChannels = 0;
    std::size_t outputChannels = 2;
    std::size_t signalInputs = 0;
    std::size_t signalOutputs = 0;
    double outputValue = 0.5; // what process writes into every channel it is given
    double parameterMaximum = 1.0e9; // parameter values are clamped to it, as a patcher constrains them
    std::vector<double> parameters;
    std::vector<std::string> parameterIds;
    // Called after an event (or a process or initialize call) has been recorded.
    std::function<void(FakePatcher&, const PatcherCall&)> onCall;
    // Scheduled at start-up, like a generated patcher's loadmess clocks: (clock index) at the engine's time.
    std::vector<PRT::ClockId> startupClocks;
    // When false, initialize schedules no resends, so stored values are not reported at start-up.
    bool resendParametersAtStartup = true;
    // Turning this off stops appending to calls, but onCall still runs for each call.
    bool recording = true;

    // ---- Record
    std::vector<PatcherCall> calls;

    // Copies the matching calls in record order. This allocates, so call it outside a counted
    // region.
    std::vector<PatcherCall> callsOf(Kind kind) const
    {
        std::vector<PatcherCall> found;
        for (const auto& call : calls)
            if (call.kind == kind)
                found.push_back(call);
        return found;
    }

    // Dereferences getEngine()'s result as is.
    PRT::EngineInterface& engine() { return *getEngine(); }
    PRT::EventTarget* target() { return this; }

    // Sets a parameter as the generated patcher does: store, report, mark the preset changed on a change.
    void changeParameter(PRT::ParameterIndex index, double value, bool ignoreValue = false)
    {
        // An out-of-range index is ignored: nothing is stored, reported or marked.
        if (index < 0 || static_cast<std::size_t>(index) >= parameters.size())
            return;
        value = constrainParameterValue(index, value);
        // The comparison uses the clamped value. With the default maximum of 1e9, setting 2e9
        // twice stores 1e9 both times, so the preset is marked changed only the first time.
        const bool changed = parameters[static_cast<std::size_t>(index)] != value;
        parameters[static_cast<std::size_t>(index)] = value;
        // Reported even when the value did not change.
        engine().notifyParameterValueChanged(index, value, ignoreValue);
        if (changed)
            engine().markPresetChanged();
    }

    // ---- ParameterInterface
    PRT::ParameterIndex getNumParameters() override { return static_cast<PRT::ParameterIndex>(parameters.size()); }
    const char* getParameterName(PRT::ParameterIndex index) override { return getParameterId(index); }
    const char* getParameterId(PRT::ParameterIndex index) override
    {
        // An out-of-range index gives an empty string, not a null pointer.
        return inRange(index) ? parameterIds[static_cast<std::size_t>(index)].c_str() : "";
    }
    void getParameterInfo(PRT::ParameterIndex index, PRT::ParameterInfo* info) override
    {
        // Only visibility is set; every other field keeps what the caller put there.
        if (inRange(index) && info)
            info->visible = true;
    }
    PRT::ParameterValue getParameterValue(PRT::ParameterIndex index) override
    {
        return inRange(index) ? parameters[static_cast<std::size_t>(index)] : 0.0;
    }
    void setParameterValue(PRT::ParameterIndex index, PRT::ParameterValue value, PRT::MillisecondTime) override
    {
        changeParameter(index, value);
    }
    // The identity in both directions, so normalized and plain values are the same.
    PRT::ParameterValue convertToNormalizedParameterValue(PRT::ParameterIndex, PRT::ParameterValue value) override
    {
        return value;
    }
    PRT::ParameterValue convertFromNormalizedParameterValue(PRT::ParameterIndex, PRT::ParameterValue value) override
    {
        return value;
    }
    PRT::ParameterValue constrainParameterValue(PRT::ParameterIndex, PRT::ParameterValue value) override
    {
        // Clamps only from above: a negative value passes through unchanged.
        return value > parameterMaximum ? parameterMaximum : value;
    }

    // ---- BaseInterface and ProcessInterface
    void initialize() override
    {
        // Recorded before anything is scheduled, so an onCall hook sees Initialize first.
        record({ Kind::Initialize, engine().getCurrentTime() });
        const PRT::MillisecondTime now = engine().getCurrentTime();
        // Each start-up clock targets this patcher at the engine's current time.
        for (PRT::ClockId clock : startupClocks)
            engine().scheduleClockEvent(this, clock, now);
        if (resendParametersAtStartup)
            for (std::size_t i = 0; i < parameters.size(); ++i)
                engine().scheduleParameterResend(static_cast<PRT::ParameterIndex>(i), 0.0);
    }
    std::size_t getNumMidiInputPorts() override { return 1; }
    std::size_t getNumMidiOutputPorts() override { return 1; }
    std::size_t getNumInputChannels() override { return inputChannels; }
    std::size_t getNumOutputChannels() override { return outputChannels; }

    void prepareToProcess(double rate, PRT::SampleIndex blockSize, bool) override
    {
        // Stored so that getSampleRate and getMaxBlockSize report what the engine chose. The third
        // argument is ignored.
        sampleRate = rate;
        maxBlockSize = blockSize;
        PatcherCall call { Kind::Prepare };
        call.value = rate;
        call.frames = blockSize;
        record(call);
    }

    void process(const double* const*, std::size_t numInputs, double* const* outputs, std::size_t numOutputs,
                 PRT::SampleIndex frames) override
    {
        // Fills every given output channel with outputValue for frames samples. The inputs are
        // never read.
        for (std::size_t c = 0; c < numOutputs; ++c)
            for (PRT::SampleIndex i = 0; i < frames; ++i)
                outputs[c][i] = outputValue;
        PatcherCall call { Kind::Process, engine().getCurrentTime() };
        call.numInputs = numInputs;
        call.numOutputs = numOutputs;
        call.frames = frames;
        record(call);
    }

    // ---- PatcherInterface
    void getPreset(PRT::PatcherStateInterface& preset) override
    {
        record({ Kind::GetPreset, engine().getCurrentTime() });
        // Writes each parameter under its id, after recording the call.
        for (std::size_t i = 0; i < parameters.size(); ++i)
            preset.setDouble(parameterIds[i].c_str(), parameters[i]);
    }
    void setPreset(PRT::MillisecondTime time, PRT::PatcherStateInterface& preset) override
    {
        record({ Kind::SetPreset, time });
        // Only keys the preset contains are applied, each through changeParameter, so it is
        // clamped, reported and may mark the preset changed. The time argument is only recorded.
        for (std::size_t i = 0; i < parameters.size(); ++i)
            if (preset.containsValue(parameterIds[i].c_str()))
                changeParameter(static_cast<PRT::ParameterIndex>(i), preset.getDouble(parameterIds[i].c_str()));
    }
    std::size_t getNumExternalDataRefs() override { return 0; }
    PRT::PatcherDataRef* getExternalDataRef(std::size_t) override { return nullptr; }
    std::size_t getNumSignalInParameters() override { return signalInputs; }
    std::size_t getNumSignalOutParameters() override { return signalOutputs; }
    const char* getNameForTag(PRT::MessageTag) override { return ""; }
    int getPatcherSerial() override { return 0; }
    PRT::SampleIndex getMaxBlockSize() override { return maxBlockSize; }
    double getSampleRate() override { return sampleRate; }
    bool requiresFixedBlockSize() override { return fixedBlockSize; }
    // Only processParameterEvent updates this, so it stays 0 until the first parameter event.
    PRT::MillisecondTime getPatcherTime() override { return lastEventTime; }
    void reportParameterValue(PRT::ParameterIndex index, bool ignoreValue) override
    {
        if (inRange(index))
            engine().notifyParameterValueChanged(index, parameters[static_cast<std::size_t>(index)], ignoreValue);
    }

    // ---- PatcherEventTarget
    void processMidiEvent(PRT::MillisecondTime time, std::int32_t port, const std::uint8_t* data,
                          std::size_t length) override
    {
        PatcherCall call { Kind::Midi, time };
        call.index = port;
        call.midiLength = length;
        for (std::size_t i = 0; i < length && i < 3; ++i)
            call.midi[i] = data[i];
        record(call);
    }
    void processClockEvent(PRT::MillisecondTime time, PRT::ClockId clockIndex, bool hasValue, double value) override
    {
        // Fills in { kind, time, index = clock, value, hasValue } in member order.
        PatcherCall call { Kind::Clock, time, clockIndex, value, hasValue };
        record(call);
    }
    void processNormalizedParameterEvent(PRT::ParameterIndex index, PRT::ParameterValue value,
                                         PRT::MillisecondTime time) override
    {
        record({ Kind::NormalizedParameter, time, index, value });
    }
    void processParameterEvent(PRT::ParameterIndex index, PRT::ParameterValue value, PRT::MillisecondTime time) override
    {
        // Order: store the time, change the parameter (which notifies the engine), then record. An
        // onCall hook therefore runs after the engine has heard the new value.
        lastEventTime = time;
        changeParameter(index, value);
        record({ Kind::Parameter, time, index, value });
    }
    void processOutletAtEventTime(PRT::EngineLink*, std::int64_t index, double value, PRT::MillisecondTime time) override
    {
        record({ Kind::OutletAtTime, time, index, value });
    }
    void processOutletEvent(PRT::EngineLink*, std::int64_t index, double value) override
    {
        // No time is given, so 0.0 is recorded.
        record({ Kind::Outlet, 0.0, index, value });
    }
    void processDataRefEvent(std::int64_t dataRefIndex, PRT::MillisecondTime time) override
    {
        record({ Kind::DataRef, time, dataRefIndex });
    }
    void processNumberMessage(PRT::MessageTag tag, PRT::MessageTag, PRT::MillisecondTime time, double number) override
    {
        record({ Kind::NumberMessage, time, tag, number });
    }
    void processListMessage(PRT::MessageTag tag, PRT::MessageTag, PRT::MillisecondTime time,
                            const PRT::listbase<double, 0>& list) override
    {
        // Only the list's size is kept, as the value.
        record({ Kind::ListMessage, time, tag, static_cast<double>(list.size()) });
    }
    void processBangMessage(PRT::MessageTag tag, PRT::MessageTag, PRT::MillisecondTime time) override
    {
        record({ Kind::BangMessage, time, tag });
    }
    void processTempoEvent(PRT::MillisecondTime time, double tempo) override { record({ Kind::Tempo, time, 0, tempo }); }
    void processTransportEvent(PRT::MillisecondTime time, std::int32_t state) override
    {
        record({ Kind::Transport, time, state });
    }
    void processBeatTimeEvent(PRT::MillisecondTime time, double beatTime) override
    {
        record({ Kind::BeatTime, time, 0, beatTime });
    }
    void processTimeSignatureEvent(PRT::MillisecondTime time, std::int64_t numerator, std::int64_t denominator) override
    {
        // The numerator goes into index and the denominator into value: 3/4 records index 3 and
        // value 4.0.
        record({ Kind::TimeSignature, time, numerator, static_cast<double>(denominator) });
    }
    void processBBUEvent(PRT::MillisecondTime time, double bars, double, double) override
    {
        // Only the bar count is kept; the other two arguments are dropped.
        record({ Kind::BBU, time, 0, bars });
    }
    void processParameterResendEvent(PRT::ParameterIndex index, PRT::MillisecondTime time) override
    {
        // Records the resend and then reports the currently stored value. An out-of-range index is
        // recorded but reports nothing.
        record({ Kind::ParameterResend, time, index });
        reportParameterValue(index, false);
    }

private:
    bool inRange(PRT::ParameterIndex index) const
    {
        // A negative index is rejected before the cast to size_t, where it would wrap to a huge
        // value.
        return index >= 0 && static_cast<std::size_t>(index) < parameters.size();
    }

    void record(PatcherCall call)
    {
        // Cast to EventTarget* so the stamp compares equal to target().
        call.target = static_cast<PRT::EventTarget*>(this);
        if (recording)
            calls.push_back(call);
        // onCall runs whether or not the call was stored, and receives the stamped copy.
        if (onCall)
            onCall(*this, call);
    }

    // Updated only by processParameterEvent.
    PRT::MillisecondTime lastEventTime = 0.0;
};

} // namespace velmora::test
