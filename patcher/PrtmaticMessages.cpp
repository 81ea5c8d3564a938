// The top patcher's start-up (initialize, the object defaults, the loadmess clocks and the parameter resends), its
// message and clock handlers, and its names for message tags.

#include <cmath>

#include "patcher/Prtmatic.h"

namespace PRT {

namespace {

using Patcher = prtmatic<EXTERNALENGINE>;

constexpr MessageTag startupbangTag = tagOf("startupbang");
constexpr MessageTag valinTag = tagOf("valin");
constexpr MessageTag formatTag = tagOf("format");
constexpr MessageTag numberObj1Tag = tagOf("number_obj-1");
constexpr MessageTag numberObj60Tag = tagOf("number_obj-60");

// The level meter posts its display value under this clock.
constexpr ClockId meterClockId = dsp::LevelMeter::kMeterClockId;

// The top patcher's loadmess objects in start-up order (their clock events and the "startupbang" test).
enum TopLoadmess : std::size_t { obj25,
                                 obj42,
                                 obj83,
                                 obj13,
                                 obj4,
                                 obj10 };

struct TopLoadmessDefinition {
    const char* name;
    ClockId clockId;
    double message;
};

constexpr TopLoadmessDefinition topLoadmess[] = {
    { "loadmess_obj-25", -834257525, 5.0 }, // envelope gains
    { "loadmess_obj-42", 29237386, 0.5 }, // envelope clip
    { "loadmess_obj-83", 892732297, 0.25 }, // oscillator A ratio
    { "loadmess_obj-13", -1697752436, 0.5 }, // oscillator B ratio
    { "loadmess_obj-4", 870225038, 80.0 }, // instrument filter base cutoff
    { "loadmess_obj-10", 1733719949, 10.0 }, // tracker smoothing cutoff
};

constexpr const char* knownNames[] = {
    "setup",
    "valin",
    "format",
    "valout",
    "startupbang",
    "number_obj-1",
    "number_obj-60",
    "loadmess_obj-4",
    "loadmess_obj-10",
    "loadmess_obj-13",
    "loadmess_obj-25",
    "loadmess_obj-42",
    "loadmess_obj-83",
};

constexpr double waveTable[] = { 0.75, 0.5 };
constexpr double rangeTable[] = { 1.0, 0.5, 1.5 };

// Room that the transport histories keep, so that a block full of transport changes does not allocate.
constexpr std::uint64_t historyReserve = 64;

template <std::size_t N>
void assignList(list& target, const double (&values)[N])
{
    list source;
    for (double v : values)
        source.push(v);
    target = source;
}

} // namespace

// Construction leaves every list empty and every buffer absent; initialize gives the fields their values.
Patcher::prtmatic()
{
    for (std::size_t i = 0; i < numLoadmess; ++i) {
        loadmess[i].name = topLoadmess[i].name;
        loadmess[i].tag = tagOf(topLoadmess[i].name);
        loadmess[i].clockId = topLoadmess[i].clockId;
    }
}

// Buffers go first, then the subpatchers (last declared first), then the lists: the member order gives this.
Patcher::~prtmatic() = default;

const StaticInfoRecord& Patcher::getStaticInfoRecord()
{
    static const StaticInfoRecord record { "", 2 };
    return record;
}

void Patcher::assignDefaults()
{
    for (ParameterIndex i = 0; i < NumParameters; ++i) {
        ParameterInfo info;
        getParameterInfo(i, &info);
        parameterValues[i] = info.initialValue;
        lastChangeValues[i] = 0.0;
    }
    assignList(waveLookup.table, waveTable);
    assignList(rangeLookup.table, rangeTable);
    numberObj60 = {};
    numberObj1 = {};

    for (std::size_t i = 0; i < numLoadmess; ++i) {
        list message;
        message.push(topLoadmess[i].message);
        loadmess[i].message = message;
    }

    for (patcher::ControlMapping& mapping : midiMappings)
        mapping = {};

    patcherTime = 0.0;
    blockLength = 0;
    maxBlockSize = 0;
    sampleRate = dsp::kDefaultSampleRate;
    invSampleRate = 1.0 / dsp::kDefaultSampleRate;
    currentTempo = patcher::defaultTempo;
    tempoChanged = false;
    currentTransportState = 0.0;
    transportChanged = false;
    assignList(beatTimeHistory, { 0.0, 0.0 });
    assignList(timeSignatureHistory,
               { patcher::defaultSignatureNumerator, patcher::defaultSignatureDenominator, 0.0 });
    patcher::reserveEmpty(beatTimeHistory, historyReserve);
    patcher::reserveEmpty(timeSignatureHistory, historyReserve);
    beatTimeOffset = 0.0;
    tempoBuffer.clear();
    transportBuffer.clear();

    // The chain's own state and every setting take their values before start-up; the start-up messages and the
    // parameter resends then give the settings theirs.
    chain.reset();
    chain.settings = {};
    chain.meterSink = this;
}

void Patcher::initialize()
{
    assignDefaults();

    // The lookups keep their last input without allocating on the audio thread.
    patcher::reserveEmpty(waveLookup.lastInput, 1);
    patcher::reserveEmpty(rangeLookup.lastInput, 1);

    EngineInterface* engine = getEngine();
    auto* self = static_cast<PatcherEventTarget*>(this);
    ParameterIndex offset = NumParameters;
    for (patcher::Subpatcher* subpatcher : subpatchers()) {
        subpatcher->link(engine, self, this);
        subpatcher->initialize();
        subpatcher->setParameterOffset(offset);
        offset += subpatcher->getNumParameters();
    }

    numberObj1.format = patcher::NumberBox::passThroughFormat;
    numberObj60.format = patcher::NumberBox::passThroughFormat;
    chain.tracker.previousNegative = false;

    timeUpdate(engine->getCurrentTime());
    for (patcher::Subpatcher* subpatcher : subpatchers())
        subpatcher->scheduleStartupClocks();
    for (const patcher::Loadmess& object : loadmess)
        engine->scheduleClockEvent(self, object.clockId, patcherTime + 0.0);

    for (ParameterIndex i = 0; i < NumParameters; ++i) {
        paramInitIndices.push(i);
        paramInitOrder.push(0);
    }
    sortStartupResends(0, static_cast<std::int64_t>(paramInitIndices.length) - 1);
    for (std::uint64_t i = 0; i < paramInitIndices.length; ++i)
        engine->scheduleParameterResend(paramInitIndices[i], 0.0);
}

// Quicksort with the Lomuto partition over the resend order; equal keys keep the indices in their order.
void Patcher::sortStartupResends(std::int64_t start, std::int64_t end)
{
    while (start < end) {
        const double pivot = static_cast<double>(paramInitOrder[end]);
        std::int64_t i = start - 1;
        auto swapEntries = [this](std::int64_t a, std::int64_t b) {
            std::swap(paramInitOrder[a], paramInitOrder[b]);
            std::swap(paramInitIndices[a], paramInitIndices[b]);
        };
        for (std::int64_t j = start; j < end; ++j) {
            if (pivot >= static_cast<double>(paramInitOrder[j])) {
                ++i;
                swapEntries(i, j);
            }
        }
        swapEntries(i + 1, end);
        sortStartupResends(start, i);
        start = i + 2;
    }
}

// ---------------------------------------------------------------------------------------------------------------
// Loadmess objects and clocks

void Patcher::runLoadmess(std::size_t i)
{
    // The constant message is read in place rather than through a copy: its clock events arrive on the audio
    // thread.
    const double value = loadmess[i].firstElement();
    switch (i) {
    case obj25:
        chain.settings.envelope.gainB = value;
        chain.settings.envelope.gainA = value;
        break;
    case obj42:
        chain.settings.envelope.clip = value;
        break;
    case obj83:
        chain.settings.tracker.ratioA = value;
        break;
    case obj13:
        chain.settings.tracker.ratioB = value;
        break;
    case obj4:
        chain.settings.instrumentFilterBaseCutoff = value;
        break;
    case obj10:
        chain.settings.tracker.onePoleCutoff = value;
        break;
    default:
        break;
    }
}

void Patcher::processClockEvent(MillisecondTime time, ClockId clockId, bool, double value)
{
    timeUpdate(time);
    if (clockId == meterClockId) {
        numberObj1.receive(value);
        return;
    }
    for (std::size_t i = 0; i < numLoadmess; ++i)
        if (loadmess[i].clockId == clockId)
            runLoadmess(i);
}

// ---------------------------------------------------------------------------------------------------------------
// Messages

void Patcher::processNumberMessage(MessageTag tag, MessageTag objectId, MillisecondTime time, double payload)
{
    timeUpdate(time);
    if (tag == valinTag) {
        if (objectId == numberObj1Tag) {
            numberObj1.receive(payload);
        } else if (objectId == numberObj60Tag && !std::isnan(payload)) {
            // A NaN would reach the filter cutoffs and stay in the filter state for good.
            receiveRangeNumberBox(payload);
        }
    } else if (tag == formatTag) {
        if (objectId == numberObj1Tag)
            numberObj1.setFormat(payload);
        else if (objectId == numberObj60Tag)
            numberObj60.setFormat(payload);
    }
    for (patcher::Subpatcher* subpatcher : subpatchers())
        subpatcher->processNumberMessage(tag, objectId, time, payload);
}

void Patcher::processListMessage(MessageTag tag, MessageTag objectId, MillisecondTime time, const listbase<double, 0>& payload)
{
    timeUpdate(time);
    for (patcher::Subpatcher* subpatcher : subpatchers())
        subpatcher->processListMessage(tag, objectId, time, payload);
}

void Patcher::processBangMessage(MessageTag tag, MessageTag objectId, MillisecondTime time)
{
    timeUpdate(time);
    if (tag == startupbangTag) {
        for (std::size_t i = 0; i < numLoadmess; ++i)
            if (loadmess[i].tag == objectId)
                runLoadmess(i);
    }
    for (patcher::Subpatcher* subpatcher : subpatchers())
        subpatcher->processBangMessage(tag, objectId, time);
}

void Patcher::processDataRefEvent(int64_t index, MillisecondTime time)
{
    for (patcher::Subpatcher* subpatcher : subpatchers())
        subpatcher->processDataRefEvent(index, time);
}

void Patcher::processOutletAtEventTime(EngineLink* sender, int64_t index, ParameterValue value,
                                       MillisecondTime time)
{
    timeUpdate(time);
    processOutletEvent(sender, index, value);
}

void Patcher::processOutletEvent(EngineLink*, int64_t, ParameterValue) {}

const char* Patcher::getNameForTag(MessageTag tag)
{
    for (const char* name : knownNames)
        if (tagOf(name) == tag)
            return name;
    for (patcher::Subpatcher* subpatcher : subpatchers())
        if (const char* name = subpatcher->getNameForTag(tag))
            return name;
    return "";
}

} // namespace PRT
