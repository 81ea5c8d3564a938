// The top patcher's nine parameters: their table, the parameter operations, the conversions, the setters that
// feed the signal side, and the MIDI control mappings that drive four of them.

#include <cmath>

#include "patcher/Prtmatic.h"

namespace PRT {

namespace {

using patcher::clampValue;
using patcher::roundHalfAway;

using Patcher = prtmatic<EXTERNALENGINE>;

// Indices below this count belong to the top patcher. Higher indices belong to the subpatchers in
// order, starting at this count, which matches the offsets that initialize assigns.
constexpr ParameterIndex numTopParameters = Patcher::NumParameters;

const char* const waveEnumValues[] = { "Half", "Full" };
const char* const instrumentRangeEnumValues[] = { "Standard", "Low", "High" };

// One row per top parameter. A nonzero steps marks a stepped parameter, and its enumValues then
// names each step.
struct ParameterRow {
    const char* name;
    ParameterValue maximum;
    ParameterValue initialValue;
    int steps;
    const char* const* enumValues;
};

// Rows are looked up directly by parameter index, so their order must follow the ParameterId
// values used by applyParameter and the preset order.
constexpr ParameterRow parameterTable[numTopParameters] = {
    { "Dry", 1.0, 0.5, 0, nullptr },
    { "SubMix", 1.0, 0.5, 0, nullptr },
    { "Range", 1.0, 0.32, 0, nullptr },
    { "Sub-1", 1.0, 0.5, 0, nullptr },
    { "Sub-2", 1.0, 0.0, 0, nullptr },
    { "Wave", 1.0, 0.0, 2, waveEnumValues },
    { "LowPassFilter", 1.0, 0.0, 0, nullptr },
    { "HighPassFilter", 1.0, 0.1, 0, nullptr },
    { "InstrumentRange", 2.0, 0.0, 3, instrumentRangeEnumValues },
};

// Negative indices are rejected here, so they also fall through to forOwningSubpatchers, which
// returns false for them.
bool isTopParameter(ParameterIndex index) { return index >= 0 && index < numTopParameters; }

// Offers an index of 9 or more to the subpatchers in order; calls f(subpatcher, local index) for each one whose
// range contains it, and stops after the first when firstOnly is set. Returns whether any subpatcher claimed it.
template <class F>
bool forOwningSubpatchers(ParameterIndex index, const std::array<patcher::Subpatcher*, 4>& subpatchers, bool firstOnly,
                          F&& f)
{
    // Worked example: with subpatcher counts 2, 0, 3 and 1, index 12 leaves 3. The first
    // subpatcher reduces it to 1, the second leaves it at 1, and the third claims local index 1.
    if (index < numTopParameters)
        return false;
    ParameterIndex remaining = index - numTopParameters;
    bool claimed = false;
    for (patcher::Subpatcher* subpatcher : subpatchers) {
        const ParameterIndex count = subpatcher->getNumParameters();
        if (remaining < count) {
            f(*subpatcher, remaining);
            claimed = true;
            if (firstOnly)
                return true;
        } else {
            remaining -= count;
        }
    }
    return claimed;
}

} // namespace

// The subpatchers in visiting order.
std::array<patcher::Subpatcher*, 4> Patcher::subpatchers()
{
    // forOwningSubpatchers and initialize both walk this order, so reordering it changes which
    // subpatcher owns which global index.
    return { &subpatcher05, &subpatcher06, &subpatcher07, &subpatcher08 };
}

ParameterIndex Patcher::getNumParameters()
{
    // The subpatcher counts are summed in reverse order; addition makes the order irrelevant.
    return numTopParameters + subpatcher08.getNumParameters() + subpatcher07.getNumParameters() + subpatcher06.getNumParameters() + subpatcher05.getNumParameters();
}

const char* Patcher::getParameterName(ParameterIndex index)
{
    if (isTopParameter(index))
        return parameterTable[index].name;
    // "bogus" is returned when no subpatcher claims the index, either because it is negative or
    // past the total count.
    const char* answer = "bogus";
    forOwningSubpatchers(index, subpatchers(), true,
                         [&](patcher::Subpatcher& sub, ParameterIndex i) { answer = sub.getParameterName(i); });
    return answer;
}

const char* Patcher::getParameterId(ParameterIndex index)
{
    if (isTopParameter(index))
        return parameterTable[index].name;
    const char* answer = "bogus";
    forOwningSubpatchers(index, subpatchers(), true,
                         [&](patcher::Subpatcher& sub, ParameterIndex i) { answer = sub.getParameterId(i); });
    return answer;
}

void Patcher::getParameterInfo(ParameterIndex index, ParameterInfo* info)
{
    // A null info is ignored. For enum-less rows, enumValues is left as the caller set it.
    if (info == nullptr)
        return;
    if (!isTopParameter(index)) {
        // firstOnly is false, so every subpatcher that claims the index writes into the same info,
        // and the last one wins.
        forOwningSubpatchers(index, subpatchers(), false,
                             [&](patcher::Subpatcher& sub, ParameterIndex i) { sub.getParameterInfo(i, info); });
        return;
    }
    const ParameterRow& row = parameterTable[index];
    info->type = ParameterTypeNumber;
    info->ioType = IOTypeUndefined;
    info->minimum = 0.0;
    info->maximum = row.maximum;
    info->initialValue = row.initialValue;
    info->exponent = 1.0;
    info->steps = row.steps;
    info->debug = false;
    info->saveable = true;
    info->transmittable = true;
    info->initialized = true;
    info->visible = true;
    if (row.enumValues != nullptr)
        info->enumValues = row.enumValues;
    info->displayName = "";
    info->unit = "";
    info->signalIndex = -1;
}

ParameterValue Patcher::getParameterValue(ParameterIndex index)
{
    if (isTopParameter(index))
        return parameterValues[index];
    // An index that nobody claims reads as 0.
    ParameterValue answer = 0.0;
    forOwningSubpatchers(index, subpatchers(), true,
                         [&](patcher::Subpatcher& sub, ParameterIndex i) { answer = sub.getParameterValue(i); });
    return answer;
}

void Patcher::setParameterValue(ParameterIndex index, ParameterValue value, MillisecondTime time)
{
    timeUpdate(time);
    // Top parameters go through applyParameter, which clamps, rounds, stores and reports them.
    // Subpatchers receive their local index and the original time.
    if (isTopParameter(index)) {
        applyParameter(index, value);
        return;
    }
    forOwningSubpatchers(index, subpatchers(), false,
                         [&](patcher::Subpatcher& sub, ParameterIndex i) { sub.setParameterValue(i, value, time); });
}

ParameterValue Patcher::constrainParameterValue(ParameterIndex index, ParameterValue value)
{
    // The stepped parameters are handled before the generic clamp. For example, 1.6 for
    // InstrumentRange clamps to 1.6 and rounds to 2, and 0.5 for Wave rounds away from zero to 1.
    // Unclaimed indices come back unchanged.
    switch (index) {
    case Wave:
        return roundHalfAway(clampValue(value, 0.0, 1.0));
    case InstrumentRange:
        return roundHalfAway(clampValue(value, 0.0, 2.0));
    default:
        break;
    }
    if (isTopParameter(index))
        return clampValue(value, 0.0, 1.0);
    ParameterValue answer = value;
    forOwningSubpatchers(index, subpatchers(), true,
                         [&](patcher::Subpatcher& sub, ParameterIndex i) { answer = sub.constrainParameterValue(i, value); });
    return answer;
}

ParameterValue Patcher::convertToNormalizedParameterValue(ParameterIndex index, ParameterValue value)
{
    switch (index) {
    case Wave:
        return roundHalfAway(clampValue(value, 0.0, 1.0));
    case InstrumentRange:
        // The *0.5*2 cancels, so this maps steps 0, 1 and 2 to 0, 0.5 and 1. For example, 1.3
        // rounds to 1 and gives 0.5.
        return roundHalfAway(clampValue(value, 0.0, 2.0) * 0.5 * 2.0) * 0.5;
    default:
        break;
    }
    if (isTopParameter(index))
        return clampValue(value, 0.0, 1.0);
    ParameterValue answer = value;
    forOwningSubpatchers(index, subpatchers(), true, [&](patcher::Subpatcher& sub, ParameterIndex i) {
        answer = sub.convertToNormalizedParameterValue(i, value);
    });
    return answer;
}

ParameterValue Patcher::convertFromNormalizedParameterValue(ParameterIndex index, ParameterValue normalized)
{
    // Clamping first means every branch, including the subpatchers, sees a value in 0..1.
    const ParameterValue n = clampValue(normalized, 0.0, 1.0);
    switch (index) {
    case Wave:
        return roundHalfAway(n);
    case InstrumentRange:
        // Example: 0.7 gives 1.4, which rounds to step 1. 0.75 gives 1.5, which rounds away from
        // zero to step 2.
        return roundHalfAway(2.0 * n) * 0.5 * 2.0;
    default:
        break;
    }
    if (isTopParameter(index))
        return n;
    ParameterValue answer = n;
    forOwningSubpatchers(index, subpatchers(), true, [&](patcher::Subpatcher& sub, ParameterIndex i) {
        answer = sub.convertFromNormalizedParameterValue(i, n);
    });
    return answer;
}

void Patcher::reportParameterValue(ParameterIndex index, bool ignoreValue)
{
    // With ignoreValue set, 0 is sent in place of the stored value.
    getEngine()->notifyParameterValueChanged(index, ignoreValue ? 0.0 : getParameterValue(index), ignoreValue);
}

void Patcher::processParameterEvent(ParameterIndex index, ParameterValue value, MillisecondTime time)
{
    setParameterValue(index, value, time);
}

void Patcher::processNormalizedParameterEvent(ParameterIndex index, ParameterValue normalized,
                                              MillisecondTime time)
{
    setParameterValueNormalized(index, normalized, time);
}

void Patcher::processParameterResendEvent(ParameterIndex index, MillisecondTime time)
{
    // A resend re-applies the stored value, so the setters push it into the signal chain again.
    // initialize schedules one resend per top parameter at start-up.
    setParameterValue(index, getParameterValue(index), time);
}

// ---------------------------------------------------------------------------------------------------------------
// Setters

void Patcher::storeAndReport(ParameterIndex index, ParameterValue value)
{
    // Every store is reported, but the preset is marked changed only when the value differs from
    // the last marked one. Since lastChangeValues start at 0, a nonzero initial value such as
    // Dry's 0.5 marks it on its first resend.
    parameterValues[index] = value;
    reportParameterValue(index, false);
    if (parameterValues[index] != lastChangeValues[index]) {
        getEngine()->markPresetChanged();
        lastChangeValues[index] = parameterValues[index];
    }
}

// A NaN carries no value: the parameter, its report and its signal field keep what they have, whichever path
// (host, editor, preset, resend) brought it.
void Patcher::setPlainParameter(ParameterIndex index, ParameterValue value, double& signalField)
{
    if (std::isnan(value))
        return;
    // The plain parameters all share the range 0..1, matching their table maximum of 1.0.
    const ParameterValue v = clampValue(value, 0.0, 1.0);
    storeAndReport(index, v);
    signalField = v;
}

void Patcher::setDry(ParameterValue value) { setPlainParameter(Dry, value, chain.settings.dryGain); }
void Patcher::setSubMix(ParameterValue value) { setPlainParameter(SubMix, value, chain.settings.subMixGain); }
void Patcher::setRange(ParameterValue value) { setPlainParameter(Range, value, chain.settings.rangeControl); }
void Patcher::setSub1(ParameterValue value) { setPlainParameter(Sub1, value, chain.settings.sub1Gain); }
void Patcher::setSub2(ParameterValue value) { setPlainParameter(Sub2, value, chain.settings.sub2Gain); }
void Patcher::setLowPassFilter(ParameterValue value)
{
    setPlainParameter(LowPassFilter, value, chain.settings.lowPassControl);
}
void Patcher::setHighPassFilter(ParameterValue value)
{
    setPlainParameter(HighPassFilter, value, chain.settings.highPassControl);
}

void Patcher::setWave(ParameterValue value)
{
    if (std::isnan(value))
        return;
    // Wave becomes 0 or 1 before being used as the lookup key. When the lookup finds nothing, both
    // pulse widths keep their previous values, while the parameter is still stored and reported.
    const ParameterValue v = roundHalfAway(clampValue(value, 0.0, 1.0));
    storeAndReport(Wave, v);
    double pulseWidth = 0.0;
    if (waveLookup.lookup(v, pulseWidth)) {
        chain.settings.oscillatorB.pulseWidth = pulseWidth;
        chain.settings.oscillatorA.pulseWidth = pulseWidth;
    }
}

void Patcher::setInstrumentRange(ParameterValue value)
{
    if (std::isnan(value))
        return;
    // The rounded step 0, 1 or 2 is stored first. Only a successful lookup feeds its multiplier
    // through the number box.
    const ParameterValue v = roundHalfAway(clampValue(value, 0.0, 2.0));
    storeAndReport(InstrumentRange, v);
    double multiplier = 0.0;
    if (rangeLookup.lookup(v, multiplier))
        receiveRangeNumberBox(multiplier);
}

void Patcher::receiveRangeNumberBox(double x)
{
    // The number box's output, not its input, drives both multipliers. A valin message for
    // number_obj-60 reaches this same path.
    const double out = numberObj60.receive(x);
    chain.settings.trackingCutoffMultiplier = out;
    chain.settings.instrumentFilterMultiplier = out;
}

void Patcher::applyParameter(ParameterIndex index, ParameterValue value)
{
    // Indices outside the nine are ignored. Each setter does its own NaN check and constraining.
    switch (index) {
    case Dry:
        setDry(value);
        break;
    case SubMix:
        setSubMix(value);
        break;
    case Range:
        setRange(value);
        break;
    case Sub1:
        setSub1(value);
        break;
    case Sub2:
        setSub2(value);
        break;
    case Wave:
        setWave(value);
        break;
    case LowPassFilter:
        setLowPassFilter(value);
        break;
    case HighPassFilter:
        setHighPassFilter(value);
        break;
    case InstrumentRange:
        setInstrumentRange(value);
        break;
    default:
        break;
    }
}

// ---------------------------------------------------------------------------------------------------------------
// MIDI: four control-change mappings, in the order SubMix, Sub-2, Sub-1, Range.

namespace {

// Mapping m drives mappedParameters[m], so numControlMappings must not exceed the four entries
// here.
constexpr ParameterIndex mappedParameters[] = { Patcher::SubMix, Patcher::Sub2, Patcher::Sub1, Patcher::Range };
constexpr std::size_t controlChangeLength = 3;
// The high nibble of the status byte marks a control change on any channel.
constexpr unsigned controlChangeStatus = 0xB;

} // namespace

void Patcher::processMidiEvent(MillisecondTime time, int32_t, const uint8_t* data, size_t length)
{
    timeUpdate(time);
    // A control change needs its status, controller and value bytes; anything shorter is not read.
    if (data == nullptr || length < controlChangeLength)
        return;
    const unsigned status = data[0];
    if ((status >> 4) != controlChangeStatus)
        return;
    // MIDI channels are counted from 1 here. For example, status 0xB3 gives channel 4.
    const double eventChannel = static_cast<double>((status & 0x0F) + 1);
    const double controllerNumber = data[1];
    const double controllerValue = data[2];
    for (std::size_t m = 0; m < numControlMappings; ++m) {
        patcher::ControlMapping& mapping = midiMappings[m];
        // anyValue acts as a wildcard, so one event can match several mappings, and each match
        // applies its own parameter.
        if (!(eventChannel == mapping.channel || mapping.channel == patcher::ControlMapping::anyValue))
            continue;
        if (!(controllerNumber == mapping.controller || mapping.controller == patcher::ControlMapping::anyValue))
            continue;
        mapping.lastValue = controllerValue;
        // The controller value is scaled by the mapping's own factor; with a scale of 1/127, a
        // value of 127 gives 1.0. convertFromNormalizedParameterValue then clamps the result to
        // 0..1 before it is applied.
        mapping.normalizedValue = controllerValue * mapping.scale;
        const ParameterIndex index = mappedParameters[m];
        applyParameter(index, convertFromNormalizedParameterValue(index, mapping.normalizedValue));
    }
}

} // namespace PRT
