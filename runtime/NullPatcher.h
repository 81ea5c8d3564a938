#pragma once
// The do-nothing patcher the engine holds whenever no real patcher is installed, so an engine is never without
// one: no parameters, no inputs, two output channels of silence. Owned by the engine like any patcher and deleted
// through `destroy`. `process` and the event handlers run on the audio thread and allocate nothing.

#include "runtime/PatcherInterface.h"

namespace PRT {

class NullPatcher final : public PatcherInterfaceImpl {
public:
    static constexpr size_t kNumOutputChannels = 2;

    NullPatcher() = default;
    ~NullPatcher() override = default;

    // Parameters: none, so every question answers "" or 0 and records stay as the caller prepared them.
    ParameterIndex getNumParameters() override { return 0; }
    const char* getParameterName(ParameterIndex) override { return ""; }
    const char* getParameterId(ParameterIndex) override { return ""; }
    void getParameterInfo(ParameterIndex, ParameterInfo*) override {}
    ParameterValue getParameterValue(ParameterIndex) override { return 0.0; }
    void setParameterValue(ParameterIndex, ParameterValue, MillisecondTime) override {}
    ParameterValue convertToNormalizedParameterValue(ParameterIndex, ParameterValue) override { return 0.0; }
    ParameterValue convertFromNormalizedParameterValue(ParameterIndex, ParameterValue) override { return 0.0; }

    void initialize() override {}
    size_t getNumMidiInputPorts() override { return 0; }
    size_t getNumMidiOutputPorts() override { return 0; }
    size_t getNumInputChannels() override { return 0; }
    size_t getNumOutputChannels() override { return kNumOutputChannels; }

    void prepareToProcess(double sampleRate, SampleIndex maxBlockSize, bool force) override;
    // Writes silence to every output channel; inputs are not read.
    void process(const double* const* inputs, size_t numInputs, double* const* outputs, size_t numOutputs,
                 SampleIndex sampleFrames) override;

    void getPreset(PatcherStateInterface&) override {}
    void setPreset(MillisecondTime, PatcherStateInterface&) override {}
    size_t getNumExternalDataRefs() override { return 0; }
    PatcherDataRef* getExternalDataRef(size_t) override { return nullptr; }
    size_t getNumSignalInParameters() override { return 0; }
    size_t getNumSignalOutParameters() override { return 0; }
    const char* getNameForTag(MessageTag) override { return ""; }
    int getPatcherSerial() override { return 0; }
    SampleIndex getMaxBlockSize() override { return _maxBlockSize; }
    double getSampleRate() override { return _sampleRate; }
    bool requiresFixedBlockSize() override { return false; }
    MillisecondTime getPatcherTime() override { return 0.0; }
    void reportParameterValue(ParameterIndex, bool) override {}

    // Event target: every event is ignored.
    void processMidiEvent(MillisecondTime, int32_t, const uint8_t*, size_t) override {}
    void processClockEvent(MillisecondTime, ClockId, bool, double) override {}
    void processNormalizedParameterEvent(ParameterIndex, ParameterValue, MillisecondTime) override {}
    void processParameterEvent(ParameterIndex, ParameterValue, MillisecondTime) override {}
    void processOutletAtEventTime(EngineLink*, int64_t, double, MillisecondTime) override {}
    void processOutletEvent(EngineLink*, int64_t, double) override {}
    void processDataRefEvent(int64_t, MillisecondTime) override {}
    void processNumberMessage(MessageTag, MessageTag, MillisecondTime, double) override {}
    void processListMessage(MessageTag, MessageTag, MillisecondTime, const listbase<double, 0>&) override {}
    void processBangMessage(MessageTag, MessageTag, MillisecondTime) override {}
    void processTempoEvent(MillisecondTime, double) override {}
    void processTransportEvent(MillisecondTime, int32_t) override {}
    void processBeatTimeEvent(MillisecondTime, double) override {}
    void processTimeSignatureEvent(MillisecondTime, int64_t, int64_t) override {}
    void processBBUEvent(MillisecondTime, double, double, double) override {}
    void processParameterResendEvent(ParameterIndex, MillisecondTime) override {}

private:
    double _sampleRate = 0.0;
    SampleIndex _maxBlockSize = 0;
};

} // namespace PRT
