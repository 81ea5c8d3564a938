#pragma once
// The Velmora patcher: the top patcher prtmatic<EXTERNALENGINE> with its nine parameters, start-up messages, MIDI
// control mappings, transport handling and preset state, and its four filter subpatchers, all in one object.
// The signal processing is the signal chain's (patcher/dsp); the patcher feeds its settings and runs it.
//
// Threads: the engine constructs, initialises, prepares and destroys it on the thread that installs or prepares
// it; event handlers, setters and process run on the thread the engine delivers events on (the audio thread, or
// the thread applying a preset). Parameter names, information and conversions read only constants and may be
// called from any thread. The patcher has no lock and no atomic; the engine keeps its callers apart.
//
// The implementation is split by concern: PrtmaticParameters.cpp (parameters, setters, MIDI mappings),
// PrtmaticMessages.cpp (start-up, messages, clocks), PrtmaticTransport.cpp (time and transport),
// PrtmaticPreset.cpp (preset state) and PrtmaticProcess.cpp (prepare and process).

#include <array>
#include <cstdint>
#include <vector>

#include "patcher/PatcherObjects.h"
#include "patcher/Subpatchers.h"
#include "patcher/dsp/TopSignalChain.h"
#include "runtime/Interfaces.h"
#include "runtime/List.h"
#include "runtime/Types.h"

namespace PRT {

// The engine binding of the generated patcher: the patcher reaches its engine through the runtime's interfaces.
struct EXTERNALENGINE {};

template <class Engine>
class prtmatic;

template <>
class prtmatic<EXTERNALENGINE> final : public PatcherInterfaceImpl, private dsp::MeterPostSink {
public:
    // Parameter indices, in the order of the parameter table.
    enum ParameterId : ParameterIndex {
        Dry = 0,
        SubMix,
        Range,
        Sub1,
        Sub2,
        Wave,
        LowPassFilter,
        HighPassFilter,
        InstrumentRange,
        NumParameters
    };

    // The four filter subpatchers, each bound to its filter in the signal chain.
    class PRTSubpatcher_05 final : public patcher::HighPassSubpatcher {
    public:
        explicit PRTSubpatcher_05(dsp::HighPassFilter& filter)
            : HighPassSubpatcher("instrument_tracking_filter", "instrument_tracking_filter/loadmess_obj-40",
                                 "instrument_tracking_filter/loadmess_obj-68", filter) {}
    };
    class PRTSubpatcher_06 final : public patcher::TrackingFiltersSubpatcher {
    public:
        explicit PRTSubpatcher_06(dsp::TrackingFilters& filter) : TrackingFiltersSubpatcher(filter) {}
    };
    class PRTSubpatcher_07 final : public patcher::HighPassSubpatcher {
    public:
        explicit PRTSubpatcher_07(dsp::HighPassFilter& filter)
            : HighPassSubpatcher("HPF", "HPF/loadmess_obj-40", "HPF/loadmess_obj-68", filter) {}
    };
    class PRTSubpatcher_08 final : public patcher::LowPassSubpatcher {
    public:
        explicit PRTSubpatcher_08(dsp::LowPassFilter& filter) : LowPassSubpatcher(filter) {}
    };

    prtmatic();
    ~prtmatic() override;
    prtmatic(const prtmatic&) = delete;
    prtmatic& operator=(const prtmatic&) = delete;

    // --- Parameters ---
    ParameterIndex getNumParameters() override;
    const char* getParameterName(ParameterIndex index) override;
    const char* getParameterId(ParameterIndex index) override;
    void getParameterInfo(ParameterIndex index, ParameterInfo* info) override;
    ParameterValue getParameterValue(ParameterIndex index) override;
    void setParameterValue(ParameterIndex index, ParameterValue value, MillisecondTime time) override;
    ParameterValue convertToNormalizedParameterValue(ParameterIndex index, ParameterValue value) override;
    ParameterValue convertFromNormalizedParameterValue(ParameterIndex index, ParameterValue normalized) override;
    ParameterValue constrainParameterValue(ParameterIndex index, ParameterValue value) override;
    void reportParameterValue(ParameterIndex index, bool ignoreValue) override;

    // --- Lifecycle, ports and processing ---
    void initialize() override;
    size_t getNumMidiInputPorts() override { return 1; }
    size_t getNumMidiOutputPorts() override { return 0; }
    size_t getNumInputChannels() override { return 2; }
    size_t getNumOutputChannels() override { return 2; }
    void prepareToProcess(double sampleRate, SampleIndex maxBlockSize, bool force) override;
    void process(const double* const* inputs, size_t numInputs, double* const* outputs, size_t numOutputs,
                 SampleIndex n) override;

    // --- Presets, data references, names ---
    void getPreset(PatcherStateInterface& preset) override;
    void setPreset(MillisecondTime time, PatcherStateInterface& preset) override;
    size_t getNumExternalDataRefs() override { return 0; }
    PatcherDataRef* getExternalDataRef(size_t) override { return nullptr; }
    size_t getNumSignalInParameters() override { return 0; }
    size_t getNumSignalOutParameters() override { return 0; }
    const char* getNameForTag(MessageTag tag) override;
    int getPatcherSerial() override { return 0; }
    const StaticInfoRecord& getStaticInfoRecord() override;
    SampleIndex getMaxBlockSize() override { return maxBlockSize; }
    double getSampleRate() override { return sampleRate; }
    bool requiresFixedBlockSize() override { return false; }
    MillisecondTime getPatcherTime() override { return patcherTime; }

    // --- Event target ---
    void processMidiEvent(MillisecondTime time, int32_t port, const uint8_t* data, size_t length) override;
    void processClockEvent(MillisecondTime time, ClockId clockId, bool hasValue, double value) override;
    void processNormalizedParameterEvent(ParameterIndex index, ParameterValue normalized,
                                         MillisecondTime time) override;
    void processParameterEvent(ParameterIndex index, ParameterValue value, MillisecondTime time) override;
    void processOutletAtEventTime(EngineLink* sender, int64_t index, double value, MillisecondTime time) override;
    void processOutletEvent(EngineLink* sender, int64_t index, double value) override;
    void processDataRefEvent(int64_t dataRefIndex, MillisecondTime time) override;
    void processNumberMessage(MessageTag tag, MessageTag objectId, MillisecondTime time, double number) override;
    void processListMessage(MessageTag tag, MessageTag objectId, MillisecondTime time,
                            const listbase<double, 0>& payload) override;
    void processBangMessage(MessageTag tag, MessageTag objectId, MillisecondTime time) override;
    void processTempoEvent(MillisecondTime time, double tempo) override;
    void processTransportEvent(MillisecondTime time, int32_t state) override;
    void processBeatTimeEvent(MillisecondTime time, double beatTime) override;
    void processTimeSignatureEvent(MillisecondTime time, int64_t numerator, int64_t denominator) override;
    void processBBUEvent(MillisecondTime time, double bars, double beats, double units) override;
    void processParameterResendEvent(ParameterIndex index, MillisecondTime time) override;

    // --- Time and transport ---
    void timeUpdate(MillisecondTime time) { patcherTime = time; }
    // The beat position (in quarter notes) at a time, from the beat-time history, tempo and transport state.
    double beatTimeAt(MillisecondTime time);
    // The time signature in effect at a time.
    void timeSignatureAt(MillisecondTime time, double& numerator, double& denominator);
    // The tempo and transport state in effect at a time of the current block.
    double tempoAt(MillisecondTime time);
    double transportStateAt(MillisecondTime time);
    double getBeatTimeOffset() const { return beatTimeOffset; }
    double getCurrentTempo() const { return currentTempo; }
    double getCurrentTransportState() const { return currentTransportState; }
    const list& getBeatTimeHistory() const { return beatTimeHistory; }
    const list& getTimeSignatureHistory() const { return timeSignatureHistory; }

    // --- Parameter setters: clamp (and round), store, report, mark the preset changed, feed the signal side ---
    void setDry(ParameterValue value);
    void setSubMix(ParameterValue value);
    void setRange(ParameterValue value);
    void setSub1(ParameterValue value);
    void setSub2(ParameterValue value);
    void setWave(ParameterValue value);
    void setLowPassFilter(ParameterValue value);
    void setHighPassFilter(ParameterValue value);
    void setInstrumentRange(ParameterValue value);

    // Read access for diagnostics and tests.
    const dsp::TopSignalChain& signalChain() const { return chain; }
    PRTSubpatcher_05& instrumentTrackingFilter() { return subpatcher05; }
    PRTSubpatcher_06& trackingFilters() { return subpatcher06; }
    PRTSubpatcher_07& highPassFilter() { return subpatcher07; }
    PRTSubpatcher_08& lowPassFilter() { return subpatcher08; }
    const patcher::NumberBox& levelDisplay() const { return numberObj1; }
    const patcher::NumberBox& rangeNumberBox() const { return numberObj60; }
    const patcher::ControlMapping& controlMapping(std::size_t i) const { return midiMappings[i]; }
    ParameterValue lastChangeValue(ParameterIndex index) const { return lastChangeValues[index]; }

private:
    static constexpr std::size_t numLoadmess = 6;
    static constexpr std::size_t numControlMappings = 4;
    static constexpr std::size_t numSubpatchers = 4;

    void assignDefaults();
    std::array<patcher::Subpatcher*, numSubpatchers> subpatchers();
    void storeAndReport(ParameterIndex index, ParameterValue value);
    void setPlainParameter(ParameterIndex index, ParameterValue value, double& signalField);
    void applyParameter(ParameterIndex index, ParameterValue value);
    void runLoadmess(std::size_t i);
    void receiveRangeNumberBox(double x);
    void sortStartupResends(std::int64_t start, std::int64_t end);
    void rebaseBeatTime(MillisecondTime time, double numerator, double denominator, double bars, double beats,
                        double units);
    bool sampleIndexInBlock(MillisecondTime time, std::size_t& index);
    std::size_t filledLength() const;
    void fillTransportBuffers(SampleIndex from);
    void refreshTransportAtBlockEnd();
    void postMeterValue(MillisecondTime time, double value) noexcept override;

    // Parameters.
    std::array<ParameterValue, NumParameters> parameterValues {};
    std::array<ParameterValue, NumParameters> lastChangeValues {};
    patcher::ListLookup waveLookup;
    patcher::ListLookup rangeLookup;
    patcher::NumberBox numberObj60;
    patcher::NumberBox numberObj1;

    // Start-up messages and resend order.
    std::array<patcher::Loadmess, numLoadmess> loadmess;
    indexlist paramInitIndices;
    indexlist paramInitOrder;

    // MIDI.
    std::array<patcher::ControlMapping, numControlMappings> midiMappings;

    // Time and transport.
    MillisecondTime patcherTime = 0.0;
    SampleIndex blockLength = 0;
    SampleIndex maxBlockSize = 0;
    double sampleRate = dsp::kDefaultSampleRate;
    double invSampleRate = 1.0 / dsp::kDefaultSampleRate;
    double currentTempo = patcher::defaultTempo;
    bool tempoChanged = false;
    double currentTransportState = 0.0;
    bool transportChanged = false;
    list beatTimeHistory;
    list timeSignatureHistory;
    double beatTimeOffset = 0.0;

    // Signal processing: the chain's settings are what setters and start-up messages feed; the subpatchers are the
    // patcher-side faces of its four filters. Declared before the buffers so that the buffers go first on
    // destruction, then the subpatchers (last declared first), then the lists.
    dsp::TopSignalChain chain;
    PRTSubpatcher_05 subpatcher05 { chain.instrumentTrackingFilter };
    PRTSubpatcher_06 subpatcher06 { chain.trackingFilters };
    PRTSubpatcher_07 subpatcher07 { chain.highPassFilter };
    PRTSubpatcher_08 subpatcher08 { chain.lowPassFilter };
    bool prepared = false;
    std::vector<double> tempoBuffer;
    std::vector<double> transportBuffer;
};

} // namespace PRT
