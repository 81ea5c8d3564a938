#pragma once
// The filter subpatchers of the Velmora patcher, as shared bases for the nested classes PRTSubpatcher_05 to _08
// of prtmatic<EXTERNALENGINE>. A subpatcher has no parameters and writes nothing into presets; what it adds is its
// filter sections' settings, the loadmess objects that set their Q and gain at start-up, its own time fields and
// its link to the top patcher. The filter DSP objects live in the top patcher's signal chain, which runs them
// inside its block; a subpatcher is bound to its filter and is the patcher-side face of it.
//
// The product never calls a subpatcher's prepareToProcess or process: the chain prepares the filters and filters
// their sections inside its own block. Both stay for a caller that drives a subpatcher on its own; process then
// filters in short stretches on the stack, so a subpatcher owns no buffers.
//
// Threads: as the top patcher, which is the only caller: constructed, initialised and destroyed with it, driven on
// the thread on which the engine delivers events and processes blocks. No locks.

#include <array>
#include <cstddef>
#include <span>

#include "patcher/PatcherObjects.h"
#include "patcher/dsp/FilterSubpatchers.h"
#include "runtime/Interfaces.h"
#include "runtime/Types.h"

namespace PRT::patcher {

class Subpatcher : public PatcherInterfaceImpl {
public:
    // The subpatcher's name: its preset child key and the prefix of its object names.
    const char* getName() const { return subpatcherName; }

    // Wiring done by the top patcher's initialize.
    void link(EngineInterface* engine, PatcherEventTarget* parentTarget, PatcherInterface* parentPatcher);
    void setParameterOffset(ParameterIndex offset) { parameterOffset = offset; }
    ParameterIndex getParameterOffset() const { return parameterOffset; }
    // Time update with the engine's time, then one clock event per loadmess object, in loadmess order.
    void scheduleStartupClocks();

    void timeUpdate(MillisecondTime time) { patcherTime = time; }

    // --- Parameters: none of its own ---
    ParameterIndex getNumParameters() override { return 0; }
    const char* getParameterName(ParameterIndex) override { return "bogus"; }
    const char* getParameterId(ParameterIndex) override { return "bogus"; }
    void getParameterInfo(ParameterIndex, ParameterInfo*) override {}
    ParameterValue getParameterValue(ParameterIndex) override { return 0.0; }
    void setParameterValue(ParameterIndex, ParameterValue, MillisecondTime) override {}
    ParameterValue convertToNormalizedParameterValue(ParameterIndex, ParameterValue value) override { return value; }
    ParameterValue convertFromNormalizedParameterValue(ParameterIndex, ParameterValue normalized) override
    {
        return clampValue(normalized, 0.0, 1.0);
    }
    ParameterValue constrainParameterValue(ParameterIndex, ParameterValue value) override { return value; }
    void reportParameterValue(ParameterIndex index, bool ignoreValue) override;

    // --- Lifecycle, ports, processing ---
    void initialize() override;
    size_t getNumMidiInputPorts() override { return 0; }
    size_t getNumMidiOutputPorts() override { return 0; }
    size_t getNumInputChannels() override { return 2; }
    void prepareToProcess(double sampleRate, SampleIndex maxBlockSize, bool force) override;
    // Input 1 is the audio, input 2 the cutoff in Hz, taken from its first sample (it is constant within a block in
    // this patcher; 0 when absent). An absent input reads as silence, an absent output is computed and discarded.
    // A block longer than the last preparation comes out silent.
    void process(const double* const* inputs, size_t numInputs, double* const* outputs, size_t numOutputs,
                 SampleIndex n) override;

    void getPreset(PatcherStateInterface&) override {}
    void setPreset(MillisecondTime, PatcherStateInterface&) override {}
    size_t getNumExternalDataRefs() override { return 0; }
    PatcherDataRef* getExternalDataRef(size_t) override { return nullptr; }
    size_t getNumSignalInParameters() override { return 0; }
    size_t getNumSignalOutParameters() override { return 0; }
    const char* getNameForTag(MessageTag tag) override;
    int getPatcherSerial() override { return 0; }
    SampleIndex getMaxBlockSize() override { return filterBase.maxBlockSize; }
    double getSampleRate() override { return filterBase.sampleRate; }
    bool requiresFixedBlockSize() override { return false; }
    MillisecondTime getPatcherTime() override { return patcherTime; }
    PatcherInterface* getParentPatcher() override;

    // --- Event target ---
    void processMidiEvent(MillisecondTime, int32_t, const uint8_t*, size_t) override {}
    void processClockEvent(MillisecondTime time, ClockId clockId, bool hasValue, double value) override;
    void processNormalizedParameterEvent(ParameterIndex index, ParameterValue normalized,
                                         MillisecondTime time) override;
    void processParameterEvent(ParameterIndex index, ParameterValue value, MillisecondTime time) override;
    void processOutletAtEventTime(EngineLink* sender, int64_t index, double value, MillisecondTime time) override;
    void processOutletEvent(EngineLink*, int64_t, double) override {}
    void processDataRefEvent(int64_t, MillisecondTime) override {}
    void processNumberMessage(MessageTag, MessageTag, MillisecondTime, double) override {}
    void processListMessage(MessageTag, MessageTag, MillisecondTime, const listbase<double, 0>&) override {}
    void processBangMessage(MessageTag tag, MessageTag objectId, MillisecondTime time) override;
    void processTempoEvent(MillisecondTime, double) override {}
    void processTransportEvent(MillisecondTime, int32_t) override {}
    void processBeatTimeEvent(MillisecondTime, double) override {}
    void processTimeSignatureEvent(MillisecondTime, int64_t, int64_t) override {}
    void processBBUEvent(MillisecondTime, double, double, double) override {}
    void processParameterResendEvent(ParameterIndex index, MillisecondTime time) override;

    // A loadmess object as the subpatcher class declares it: full name, clock identifier, constant message.
    struct LoadmessDefinition {
        const char* name;
        ClockId clockId;
        double message;
    };

protected:
    static constexpr std::size_t maxLoadmess = 9;

    Subpatcher(const char* name, dsp::FilterSubpatcher& filter, std::span<const LoadmessDefinition> loadmess);
    ~Subpatcher() override = default;

    // Sets every section's mode, gain 1 and Q 1 and resets its calculator and state (initialize, step 1).
    virtual void initializeSections() = 0;
    // Writes a loadmess object's value to the section fields it drives.
    virtual void applyLoadmess(std::size_t i, double value) = 0;

    // The most samples filterStretch is given at once.
    static constexpr SampleIndex maxStretch = 64;
    // The sections over n <= maxStretch samples, in signal order. out2 is written only by a subpatcher with two
    // outputs; either output may be `audio`.
    virtual void filterStretch(const double* audio, double* out1, double* out2, SampleIndex n, double cutoff) = 0;
    // One section over n <= maxStretch samples at a constant cutoff: its coefficients from the calculator's
    // per-sample form, then the direct form I. `out` may be `in`.
    void filterSection(dsp::BiquadSection& section, const double* in, double* out, SampleIndex n, double cutoff) const;

private:
    void runLoadmess(std::size_t i);

    const char* subpatcherName;
    dsp::FilterSubpatcher& filterBase;
    PatcherInterface* parentPatcher = nullptr;
    ParameterIndex parameterOffset = 0;
    MillisecondTime patcherTime = 0.0;
    std::array<Loadmess, maxLoadmess> loadmessStorage;
    std::array<double, maxLoadmess> loadmessMessages {};
    std::size_t loadmessCount = 0;
};

// One high-pass section with its cutoff from input 2: the instrument tracking filter and the HPF.
class HighPassSubpatcher : public Subpatcher {
public:
    size_t getNumOutputChannels() override { return 1; }

    const dsp::HighPassFilter& dsp() const { return filter; }

protected:
    // obj40 and obj68: the full names of the gain and Q loadmess objects.
    HighPassSubpatcher(const char* name, const char* obj40, const char* obj68, dsp::HighPassFilter& filter);
    void initializeSections() override;
    void applyLoadmess(std::size_t i, double value) override;
    void filterStretch(const double* audio, double* out1, double* out2, SampleIndex n, double cutoff) override;

private:
    dsp::HighPassFilter& filter;
};

// Six low-pass sections on the tracking path, two outputs: "tracking_filters".
class TrackingFiltersSubpatcher : public Subpatcher {
public:
    size_t getNumOutputChannels() override { return 2; }

    const dsp::TrackingFilters& dsp() const { return filter; }

protected:
    explicit TrackingFiltersSubpatcher(dsp::TrackingFilters& filter);
    void initializeSections() override;
    void applyLoadmess(std::size_t i, double value) override;
    void filterStretch(const double* audio, double* out1, double* out2, SampleIndex n, double cutoff) override;

private:
    dsp::TrackingFilters& filter;
};

// Two low-pass sections on the sub signal: "LPF".
class LowPassSubpatcher : public Subpatcher {
public:
    size_t getNumOutputChannels() override { return 1; }

    const dsp::LowPassFilter& dsp() const { return filter; }

protected:
    explicit LowPassSubpatcher(dsp::LowPassFilter& filter);
    void initializeSections() override;
    void applyLoadmess(std::size_t i, double value) override;
    void filterStretch(const double* audio, double* out1, double* out2, SampleIndex n, double cutoff) override;

private:
    dsp::LowPassFilter& filter;
};

} // namespace PRT::patcher
