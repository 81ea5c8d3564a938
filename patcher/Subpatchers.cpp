/*
 * Binds each filter subpatcher to its DSP sections and runs their start-up settings and, if asked,
 * their filtering. The base class copies a table of loadmess objects (name, tag, clock id,
 * constant value), capped at maxLoadmess. initialize resets the sections through
 * initializeSections. scheduleStartupClocks then queues one zero-delay clock per entry, and each
 * clock, or a startupbang naming the entry, hands its value to the derived applyLoadmess, which
 * writes a gain or Q into sections. process splits a block into stretches of at most maxStretch
 * samples, and each derived filterStretch chains its sections through filterSection.
 */
#include "patcher/Subpatchers.h"

#include <algorithm>

#include "patcher/dsp/BiquadSection.h"

namespace PRT::patcher {

namespace {

// Computed once from the same name getNameForTag returns, so a bang's tag and the reverse lookup
// stay consistent.
constexpr MessageTag startupbangTag = tagOf("startupbang");

// The start-up messages' values: every section's gain, the Q of the high-pass sections, and the Qs of the first
// and second section of each fourth-order low-pass. The one place these numbers stand.
constexpr double unityGain = 1.0;
// Q of the lone high-pass section; the two values below go to the first and second section of each
// low-pass pair.
constexpr double highPassQ = 0.7071;
constexpr double lowPassQ1 = 0.541196;
constexpr double lowPassQ2 = 1.306563;

// A section as initialize leaves it: its mode, gain and Q at their initial values, calculator and filter state new.
void initializeSection(dsp::BiquadSection& section, dsp::BiquadMode mode) { section = dsp::BiquadSection(mode); }

} // namespace

// ---------------------------------------------------------------------------------------------------------------
// Subpatcher

Subpatcher::Subpatcher(const char* name, dsp::FilterSubpatcher& filter, std::span<const LoadmessDefinition> loadmess)
    : subpatcherName(name), filterBase(filter), loadmessCount(std::min(loadmess.size(), maxLoadmess))
{
    // Only the first loadmessCount definitions are kept, e.g. a span of 12 keeps 9. The tag is
    // derived from the name, so a startupbang's objectId can find its entry by name.
    for (std::size_t i = 0; i < loadmessCount; ++i) {
        loadmessStorage[i].name = loadmess[i].name;
        loadmessStorage[i].tag = tagOf(loadmess[i].name);
        loadmessStorage[i].clockId = loadmess[i].clockId;
        loadmessMessages[i] = loadmess[i].message;
    }
}

void Subpatcher::link(EngineInterface* engineIn, PatcherEventTarget* parentTarget, PatcherInterface* parentPatcherIn)
{
    engine = engineIn;
    parent = parentTarget;
    parentPatcher = parentPatcherIn;
}

// Before link sets a parent target this yields nullptr, so reportParameterValue reports nothing.
PatcherInterface* Subpatcher::getParentPatcher() { return parent != nullptr ? parentPatcher : nullptr; }

// Order matters: sections are reset before any loadmess can set their gain or Q. The rates go back
// to the default with block sizes 0, so process silences every non-empty block until
// filterBase.maxBlockSize is raised again.
void Subpatcher::initialize()
{
    initializeSections();
    for (std::size_t i = 0; i < loadmessCount; ++i) {
        // Each entry's stored message is rebuilt as a one-element list holding its constant value.
        list message;
        message.push(loadmessMessages[i]);
        loadmessStorage[i].message = message;
    }
    patcherTime = 0.0;
    filterBase.sampleRate = dsp::kDefaultSampleRate;
    filterBase.invSampleRate = 1.0 / dsp::kDefaultSampleRate;
    filterBase.blockLength = 0;
    filterBase.maxBlockSize = 0;
    parameterOffset = 0;
}

void Subpatcher::scheduleStartupClocks()
{
    // Updating time first makes patcherTime + 0.0 the engine's current time, so every loadmess
    // clock fires with no delay, in table order.
    timeUpdate(getEngine()->getCurrentTime());
    for (std::size_t i = 0; i < loadmessCount; ++i)
        getEngine()->scheduleClockEvent(static_cast<PatcherEventTarget*>(this), loadmessStorage[i].clockId,
                                        patcherTime + 0.0);
}

// Maps the local index into the parent's numbering, e.g. offset 5 and index 2 report as 7.
void Subpatcher::reportParameterValue(ParameterIndex index, bool ignoreValue)
{
    if (PatcherInterface* owner = getParentPatcher())
        owner->reportParameterValue(index + parameterOffset, ignoreValue);
}

// Loadmess names are searched first, then the one fixed tag; any other tag yields nullptr.
const char* Subpatcher::getNameForTag(MessageTag tag)
{
    for (std::size_t i = 0; i < loadmessCount; ++i)
        if (loadmessStorage[i].tag == tag)
            return loadmessStorage[i].name;
    if (tag == startupbangTag)
        return "startupbang";
    return nullptr;
}

// Calls the derived applyLoadmess with the entry's index, so index order must match the derived
// class's table.
void Subpatcher::runLoadmess(std::size_t i)
{
    // The message is constant and holds one value, so its first element is read in place rather than through a
    // copy: the clock events that run it arrive on the audio thread.
    applyLoadmess(i, loadmessStorage[i].firstElement());
}

// Every entry whose clock id matches runs, in table order; hasValue and the value are ignored
// because each entry's value is constant.
void Subpatcher::processClockEvent(MillisecondTime time, ClockId clockId, bool, double)
{
    timeUpdate(time);
    for (std::size_t i = 0; i < loadmessCount; ++i)
        if (loadmessStorage[i].clockId == clockId)
            runLoadmess(i);
}

// Time advances even for bangs that are not startupbang, which are otherwise dropped.
void Subpatcher::processBangMessage(MessageTag tag, MessageTag objectId, MillisecondTime time)
{
    timeUpdate(time);
    if (tag != startupbangTag)
        return;
    for (std::size_t i = 0; i < loadmessCount; ++i)
        if (loadmessStorage[i].tag == objectId)
            runLoadmess(i);
}

void Subpatcher::processParameterEvent(ParameterIndex index, ParameterValue value, MillisecondTime time)
{
    setParameterValue(index, value, time);
}

void Subpatcher::processNormalizedParameterEvent(ParameterIndex index, ParameterValue normalized,
                                                 MillisecondTime time)
{
    setParameterValueNormalized(index, normalized, time);
}

void Subpatcher::processParameterResendEvent(ParameterIndex index, MillisecondTime time)
{
    setParameterValue(index, getParameterValue(index), time);
}

void Subpatcher::processOutletAtEventTime(EngineLink* sender, int64_t index, double value, MillisecondTime time)
{
    timeUpdate(time);
    processOutletEvent(sender, index, value);
}

void Subpatcher::prepareToProcess(double sampleRate, SampleIndex maxBlockSize, bool force)
{
    filterBase.prepare(sampleRate, maxBlockSize, force);
}

void Subpatcher::process(const double* const* inputs, size_t numInputs, double* const* outputs, size_t numOutputs,
                         SampleIndex n)
{
    // Block length is recorded even when the block turns out too long and is silenced below.
    filterBase.setBlockLength(n);
    timeUpdate(getEngine()->getCurrentTime());
    auto input = [&](size_t k) -> const double* { return inputs != nullptr && numInputs > k ? inputs[k] : nullptr; };
    auto output = [&](size_t k) -> double* { return outputs != nullptr && numOutputs > k ? outputs[k] : nullptr; };
    // An over-long block writes zeros to every present output and leaves section state untouched.
    if (n > filterBase.maxBlockSize) {
        for (size_t k = 0; k < numOutputs; ++k)
            if (double* out = output(k))
                std::fill(out, out + n, 0.0);
        return;
    }

    // Read in place of absent audio; static so no per-call zeroing is needed.
    static constexpr double silence[maxStretch] = {};
    // Write targets for absent outputs, overwritten each stretch and never read back.
    double discarded[2][maxStretch];
    const double* audio = input(0);
    const double* cutoffSignal = input(1);
    // Only sample 0 of the cutoff signal is used for the whole block; the n > 0 test keeps an
    // empty block from reading it.
    const double cutoff = n > 0 && cutoffSignal != nullptr ? cutoffSignal[0] : 0.0;
    double* out1 = output(0);
    double* out2 = output(1);
    // For example n = 150 runs stretches of 64, 64 and 22, each offset by `at` into every buffer.
    for (SampleIndex at = 0; at < n; at += maxStretch) {
        const SampleIndex count = std::min(maxStretch, n - at);
        filterStretch(audio != nullptr ? audio + at : silence, out1 != nullptr ? out1 + at : discarded[0],
                      out2 != nullptr ? out2 + at : discarded[1], count, cutoff);
    }
}

// The frequency array is filled to maxStretch but the calculator reads only n entries. Its
// countdown may keep earlier coefficients for some samples after the cutoff changes.
void Subpatcher::filterSection(dsp::BiquadSection& section, const double* in, double* out, SampleIndex n,
                               double cutoff) const
{
    double frequency[maxStretch];
    double b0[maxStretch], b1[maxStretch], b2[maxStretch], a1[maxStretch], a2[maxStretch];
    std::fill_n(frequency, maxStretch, cutoff);
    section.calculator.computeBiquadCoefficients(frequency, b0, b1, b2, a1, a2, n, section.settings,
                                                 filterBase.sampleRate);
    // Each sample reads in[i] before writing out[i], which is why out may alias in.
    for (SampleIndex i = 0; i < n; ++i)
        out[i] = dsp::biquadTick({ b0[i], b1[i], b2[i], a1[i], a2[i] }, section.state, in[i]);
}

// ---------------------------------------------------------------------------------------------------------------
// HighPassSubpatcher: obj-40 sets the gain, obj-68 the Q.

HighPassSubpatcher::HighPassSubpatcher(const char* name, const char* obj40, const char* obj68,
                                       dsp::HighPassFilter& filterIn)
    : Subpatcher(name, filterIn,
                 std::array<LoadmessDefinition, 2> { { { obj40, 29237386, unityGain }, { obj68, 892732297, highPassQ } } }),
      filter(filterIn) {}

void HighPassSubpatcher::initializeSections() { initializeSection(filter.highPass, dsp::BiquadMode::HighPass); }

void HighPassSubpatcher::applyLoadmess(std::size_t i, double value)
{
    // Index 0 is the gain object and 1 the Q object, in the order the constructor builds its
    // table.
    if (i == 0)
        filter.highPass.settings.gain = value;
    else
        filter.highPass.settings.q = value;
}

// One output: out2 is never written.
void HighPassSubpatcher::filterStretch(const double* audio, double* out1, double*, SampleIndex n, double cutoff)
{
    filterSection(filter.highPass, audio, out1, n, cutoff);
}

// ---------------------------------------------------------------------------------------------------------------
// TrackingFiltersSubpatcher: sections A to F; the loadmess objects in start-up order.

namespace {

// Each enumerator is its object's position in trackingLoadmess, so the two must stay in the same
// order.
enum TrackingLoadmess : std::size_t { obj15,
                                      obj13,
                                      obj14,
                                      obj6,
                                      obj116,
                                      obj4,
                                      obj5,
                                      obj114,
                                      obj115 };

// The enum order above fixes each entry's index; applyLoadmess maps that index to sections, so
// reordering either breaks the mapping.
constexpr std::array<Subpatcher::LoadmessDefinition, 9> trackingLoadmess { {
    { "tracking_filters/loadmess_obj-15", -834257525, unityGain },
    { "tracking_filters/loadmess_obj-13", 892732297, lowPassQ2 },
    { "tracking_filters/loadmess_obj-14", 29237386, lowPassQ1 },
    { "tracking_filters/loadmess_obj-6", 870225038, unityGain },
    { "tracking_filters/loadmess_obj-116", -1720259695, unityGain },
    { "tracking_filters/loadmess_obj-4", -1697752436, lowPassQ2 },
    { "tracking_filters/loadmess_obj-5", 1733719949, lowPassQ1 },
    { "tracking_filters/loadmess_obj-114", 6730127, lowPassQ2 },
    { "tracking_filters/loadmess_obj-115", -856764784, lowPassQ1 },
} };

} // namespace

TrackingFiltersSubpatcher::TrackingFiltersSubpatcher(dsp::TrackingFilters& filterIn)
    : Subpatcher("tracking_filters", filterIn, trackingLoadmess), filter(filterIn) {}

void TrackingFiltersSubpatcher::initializeSections()
{
    // All six sections are low-pass; their Qs and gains come only from the loadmess values that
    // follow.
    for (dsp::BiquadSection* section : { &filter.a, &filter.b, &filter.c, &filter.d, &filter.e, &filter.f })
        initializeSection(*section, dsp::BiquadMode::LowPass);
}

void TrackingFiltersSubpatcher::applyLoadmess(std::size_t i, double value)
{
    // Each gain object drives one pair of sections: obj116 sets A and B, obj15 sets C and D, obj6
    // sets E and F. The Q objects each set one section.
    switch (i) {
    case obj15:
        filter.d.settings.gain = value;
        filter.c.settings.gain = value;
        break;
    case obj14:
        filter.c.settings.q = value;
        break;
    case obj13:
        filter.d.settings.q = value;
        break;
    case obj6:
        filter.f.settings.gain = value;
        filter.e.settings.gain = value;
        break;
    case obj5:
        filter.e.settings.q = value;
        break;
    case obj4:
        filter.f.settings.q = value;
        break;
    case obj116:
        filter.b.settings.gain = value;
        filter.a.settings.gain = value;
        break;
    case obj115:
        filter.a.settings.q = value;
        break;
    case obj114:
        filter.b.settings.q = value;
        break;
    default:
        break;
    }
}

// A -> B; B -> C -> D -> output 1, where C holds at its fixed frequency; B -> E -> F -> output 2.
void TrackingFiltersSubpatcher::filterStretch(const double* audio, double* out1, double* out2, SampleIndex n,
                                              double cutoff)
{
    // shared holds A's and then B's output; level and pitch hold C's and E's outputs before the
    // last section of each path.
    double shared[maxStretch], level[maxStretch], pitch[maxStretch];
    filterSection(filter.a, audio, shared, n, cutoff);
    // B filters shared in place, which filterSection allows.
    filterSection(filter.b, shared, shared, n, cutoff);
    // C ignores the input cutoff and runs at the filter's fixed frequency.
    filterSection(filter.c, shared, level, n, dsp::TrackingFilters::kFixedFrequency);
    filterSection(filter.d, level, out1, n, cutoff);
    // E still reads B's output, because C wrote into level rather than shared.
    filterSection(filter.e, shared, pitch, n, cutoff);
    filterSection(filter.f, pitch, out2, n, cutoff);
}

// ---------------------------------------------------------------------------------------------------------------
// LowPassSubpatcher: obj-81 sets both gains, obj-77 and obj-76 the Qs.

namespace {

// Positions in lowPassLoadmess; the two must stay in the same order.
enum LowPassLoadmess : std::size_t { obj81,
                                     obj77,
                                     obj76 };

constexpr std::array<Subpatcher::LoadmessDefinition, 3> lowPassLoadmess { {
    { "LPF/loadmess_obj-81", -834257525, unityGain },
    { "LPF/loadmess_obj-77", 892732297, lowPassQ2 },
    { "LPF/loadmess_obj-76", 29237386, lowPassQ1 },
} };

} // namespace

LowPassSubpatcher::LowPassSubpatcher(dsp::LowPassFilter& filterIn)
    : Subpatcher("LPF", filterIn, lowPassLoadmess), filter(filterIn) {}

void LowPassSubpatcher::initializeSections()
{
    initializeSection(filter.first, dsp::BiquadMode::LowPass);
    initializeSection(filter.second, dsp::BiquadMode::LowPass);
}

void LowPassSubpatcher::applyLoadmess(std::size_t i, double value)
{
    // obj81 sets the gain of both sections; each Q object sets one section.
    switch (i) {
    case obj81:
        filter.second.settings.gain = value;
        filter.first.settings.gain = value;
        break;
    case obj77:
        filter.second.settings.q = value;
        break;
    case obj76:
        filter.first.settings.q = value;
        break;
    default:
        break;
    }
}

void LowPassSubpatcher::filterStretch(const double* audio, double* out1, double*, SampleIndex n, double cutoff)
{
    filterSection(filter.first, audio, out1, n, cutoff);
    // The second section runs in place on out1, which process always points at real or scratch
    // memory.
    filterSection(filter.second, out1, out1, n, cutoff);
}

} // namespace PRT::patcher
