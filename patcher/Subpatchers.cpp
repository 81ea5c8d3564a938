#include "patcher/Subpatchers.h"

#include <algorithm>

namespace PRT::patcher {

namespace {

constexpr MessageTag startupbangTag = tagOf("startupbang");

constexpr double unityGain = 1.0;
constexpr double initialQ = 1.0;
constexpr double highPassQ = 0.7071;
constexpr double lowPassQ1 = 0.541196;
constexpr double lowPassQ2 = 1.306563;

// A section as initialize leaves it: its mode, gain 1, Q 1, calculator and filter state new.
void initializeSection(dsp::BiquadSection& section, dsp::BiquadMode mode) {
    section = dsp::BiquadSection(mode);
    section.gain = unityGain;
    section.q = initialQ;
}

}  // namespace

// ---------------------------------------------------------------------------------------------------------------
// Subpatcher

Subpatcher::Subpatcher(const char* name, dsp::FilterSubpatcher& filter, std::span<const LoadmessDefinition> loadmess)
    : subpatcherName(name), filterBase(filter), loadmessCount(std::min(loadmess.size(), maxLoadmess)) {
    for (std::size_t i = 0; i < loadmessCount; ++i) {
        loadmessStorage[i].name = loadmess[i].name;
        loadmessStorage[i].tag = tagOf(loadmess[i].name);
        loadmessStorage[i].clockId = loadmess[i].clockId;
        loadmessMessages[i] = loadmess[i].message;
    }
}

void Subpatcher::link(EngineInterface* engineIn, PatcherEventTarget* parentTarget, PatcherInterface* parentPatcherIn) {
    engine = engineIn;
    parent = parentTarget;
    parentPatcher = parentPatcherIn;
}

PatcherInterface* Subpatcher::getParentPatcher() { return parent != nullptr ? parentPatcher : nullptr; }

void Subpatcher::initialize() {
    initializeSections();
    for (std::size_t i = 0; i < loadmessCount; ++i) {
        list message;
        message.push(loadmessMessages[i]);
        loadmessStorage[i].message = message;
    }
    patcherTime = 0.0;
    filterBase.sampleRate = defaultSampleRate;
    filterBase.invSampleRate = 1.0 / defaultSampleRate;
    filterBase.blockLength = 0;
    filterBase.maxBlockSize = 0;
    parameterOffset = 0;
}

void Subpatcher::scheduleStartupClocks() {
    timeUpdate(getEngine()->getCurrentTime());
    for (std::size_t i = 0; i < loadmessCount; ++i)
        getEngine()->scheduleClockEvent(static_cast<PatcherEventTarget*>(this), loadmessStorage[i].clockId,
                                        patcherTime + 0.0);
}

void Subpatcher::beginBlock(SampleIndex n) {
    filterBase.setBlockLength(n);
    timeUpdate(getEngine()->getCurrentTime());
}

void Subpatcher::reportParameterValue(ParameterIndex index, bool ignoreValue) {
    if (PatcherInterface* owner = getParentPatcher()) owner->reportParameterValue(index + parameterOffset, ignoreValue);
}

const char* Subpatcher::getNameForTag(MessageTag tag) {
    for (std::size_t i = 0; i < loadmessCount; ++i)
        if (loadmessStorage[i].tag == tag) return loadmessStorage[i].name;
    if (tag == startupbangTag) return "startupbang";
    return nullptr;
}

void Subpatcher::runLoadmess(std::size_t i) {
    // The message is constant and holds one value, so its first element is read in place rather than through a
    // copy: the clock events that run it arrive on the audio thread.
    applyLoadmess(i, loadmessStorage[i].firstElement());
}

void Subpatcher::processClockEvent(MillisecondTime time, ClockId clockId, bool, double) {
    timeUpdate(time);
    for (std::size_t i = 0; i < loadmessCount; ++i)
        if (loadmessStorage[i].clockId == clockId) runLoadmess(i);
}

void Subpatcher::processBangMessage(MessageTag tag, MessageTag objectId, MillisecondTime time) {
    timeUpdate(time);
    if (tag != startupbangTag) return;
    for (std::size_t i = 0; i < loadmessCount; ++i)
        if (loadmessStorage[i].tag == objectId) runLoadmess(i);
}

void Subpatcher::processParameterEvent(ParameterIndex index, ParameterValue value, MillisecondTime time) {
    setParameterValue(index, value, time);
}

void Subpatcher::processNormalizedParameterEvent(ParameterIndex index, ParameterValue normalized,
                                                 MillisecondTime time) {
    setParameterValueNormalized(index, normalized, time);
}

void Subpatcher::processParameterResendEvent(ParameterIndex index, MillisecondTime time) {
    setParameterValue(index, getParameterValue(index), time);
}

void Subpatcher::processOutletAtEventTime(EngineLink* sender, int64_t index, double value, MillisecondTime time) {
    timeUpdate(time);
    processOutletEvent(sender, index, value);
}

void Subpatcher::prepareToProcess(double sampleRate, SampleIndex maxBlockSize, bool force) {
    if (zeroBuffer.size() < maxBlockSize) {
        zeroBuffer.resize(maxBlockSize, 0.0);
        for (std::vector<double>& scratch : scratchBuffers) scratch.resize(maxBlockSize, 0.0);
    }
    filterBase.prepare(sampleRate, maxBlockSize, force);
}

const double* Subpatcher::inputOrSilence(const double* const* inputs, size_t numInputs, size_t k) const {
    if (inputs != nullptr && numInputs > k && inputs[k] != nullptr) return inputs[k];
    return zeroBuffer.data();
}

double* Subpatcher::outputOrScratch(double* const* outputs, size_t numOutputs, size_t k) {
    if (outputs != nullptr && numOutputs > k && outputs[k] != nullptr) return outputs[k];
    return scratchBuffers[k].data();
}

void Subpatcher::silence(double* const* outputs, size_t numOutputs, SampleIndex n) {
    for (size_t k = 0; outputs != nullptr && k < numOutputs; ++k)
        if (outputs[k] != nullptr) std::fill(outputs[k], outputs[k] + n, 0.0);
}

double Subpatcher::cutoffOf(const double* const* inputs, size_t numInputs, SampleIndex n) {
    if (n == 0 || inputs == nullptr || numInputs < 2 || inputs[1] == nullptr) return 0.0;
    return inputs[1][0];
}

// ---------------------------------------------------------------------------------------------------------------
// HighPassSubpatcher: obj-40 sets the gain, obj-68 the Q.

HighPassSubpatcher::HighPassSubpatcher(const char* name, const char* obj40, const char* obj68,
                                       dsp::HighPassFilter& filterIn)
    : Subpatcher(name, filterIn,
                 std::array<LoadmessDefinition, 2>{{{obj40, 29237386, unityGain}, {obj68, 892732297, highPassQ}}}),
      filter(filterIn) {}

void HighPassSubpatcher::initializeSections() { initializeSection(filter.highPass, dsp::kBiquadHighPass); }

void HighPassSubpatcher::applyLoadmess(std::size_t i, double value) {
    if (i == 0)
        filter.highPass.gain = value;
    else
        filter.highPass.q = value;
}

void HighPassSubpatcher::process(const double* const* inputs, size_t numInputs, double* const* outputs,
                                 size_t numOutputs, SampleIndex n) {
    beginBlock(n);
    if (n > filter.maxBlockSize) return silence(outputs, numOutputs, n);
    filter.process(inputOrSilence(inputs, numInputs, 0), cutoffOf(inputs, numInputs, n),
                   outputOrScratch(outputs, numOutputs, 0), n);
}

// ---------------------------------------------------------------------------------------------------------------
// TrackingFiltersSubpatcher: sections A to F; the loadmess objects in start-up order.

namespace {

enum TrackingLoadmess : std::size_t { obj15, obj13, obj14, obj6, obj116, obj4, obj5, obj114, obj115 };

constexpr std::array<Subpatcher::LoadmessDefinition, 9> trackingLoadmess{{
    {"tracking_filters/loadmess_obj-15", -834257525, unityGain},
    {"tracking_filters/loadmess_obj-13", 892732297, lowPassQ2},
    {"tracking_filters/loadmess_obj-14", 29237386, lowPassQ1},
    {"tracking_filters/loadmess_obj-6", 870225038, unityGain},
    {"tracking_filters/loadmess_obj-116", -1720259695, unityGain},
    {"tracking_filters/loadmess_obj-4", -1697752436, lowPassQ2},
    {"tracking_filters/loadmess_obj-5", 1733719949, lowPassQ1},
    {"tracking_filters/loadmess_obj-114", 6730127, lowPassQ2},
    {"tracking_filters/loadmess_obj-115", -856764784, lowPassQ1},
}};

}  // namespace

TrackingFiltersSubpatcher::TrackingFiltersSubpatcher(dsp::TrackingFilters& filterIn)
    : Subpatcher("tracking_filters", filterIn, trackingLoadmess), filter(filterIn) {}

void TrackingFiltersSubpatcher::initializeSections() {
    for (dsp::BiquadSection* section : {&filter.a, &filter.b, &filter.c, &filter.d, &filter.e, &filter.f})
        initializeSection(*section, dsp::kBiquadLowPass);
}

void TrackingFiltersSubpatcher::applyLoadmess(std::size_t i, double value) {
    switch (i) {
        case obj15: filter.d.gain = value; filter.c.gain = value; break;
        case obj14: filter.c.q = value; break;
        case obj13: filter.d.q = value; break;
        case obj6: filter.f.gain = value; filter.e.gain = value; break;
        case obj5: filter.e.q = value; break;
        case obj4: filter.f.q = value; break;
        case obj116: filter.b.gain = value; filter.a.gain = value; break;
        case obj115: filter.a.q = value; break;
        case obj114: filter.b.q = value; break;
        default: break;
    }
}

void TrackingFiltersSubpatcher::process(const double* const* inputs, size_t numInputs, double* const* outputs,
                                        size_t numOutputs, SampleIndex n) {
    beginBlock(n);
    if (n > filter.maxBlockSize) return silence(outputs, numOutputs, n);
    filter.process(inputOrSilence(inputs, numInputs, 0), cutoffOf(inputs, numInputs, n),
                   outputOrScratch(outputs, numOutputs, 0), outputOrScratch(outputs, numOutputs, 1), n);
}

// ---------------------------------------------------------------------------------------------------------------
// LowPassSubpatcher: obj-81 sets both gains, obj-77 and obj-76 the Qs.

namespace {

enum LowPassLoadmess : std::size_t { obj81, obj77, obj76 };

constexpr std::array<Subpatcher::LoadmessDefinition, 3> lowPassLoadmess{{
    {"LPF/loadmess_obj-81", -834257525, unityGain},
    {"LPF/loadmess_obj-77", 892732297, lowPassQ2},
    {"LPF/loadmess_obj-76", 29237386, lowPassQ1},
}};

}  // namespace

LowPassSubpatcher::LowPassSubpatcher(dsp::LowPassFilter& filterIn)
    : Subpatcher("LPF", filterIn, lowPassLoadmess), filter(filterIn) {}

void LowPassSubpatcher::initializeSections() {
    initializeSection(filter.first, dsp::kBiquadLowPass);
    initializeSection(filter.second, dsp::kBiquadLowPass);
}

void LowPassSubpatcher::applyLoadmess(std::size_t i, double value) {
    switch (i) {
        case obj81: filter.second.gain = value; filter.first.gain = value; break;
        case obj77: filter.second.q = value; break;
        case obj76: filter.first.q = value; break;
        default: break;
    }
}

void LowPassSubpatcher::process(const double* const* inputs, size_t numInputs, double* const* outputs,
                                size_t numOutputs, SampleIndex n) {
    beginBlock(n);
    if (n > filter.maxBlockSize) return silence(outputs, numOutputs, n);
    filter.process(inputOrSilence(inputs, numInputs, 0), cutoffOf(inputs, numInputs, n),
                   outputOrScratch(outputs, numOutputs, 0), n);
}

}  // namespace PRT::patcher
