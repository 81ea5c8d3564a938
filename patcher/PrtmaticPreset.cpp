// The top patcher's preset state: its nine parameter values under their identifiers, the preset id, and one
// (empty) nested state per subpatcher under "__sps".

#include "patcher/Prtmatic.h"
#include "runtime/PatcherState.h"

namespace PRT {

namespace {

using Patcher = prtmatic<EXTERNALENGINE>;

constexpr const char* presetIdKey = "__presetid";
constexpr const char* presetIdValue = "prt";
constexpr const char* subpatchersKey = "__sps";
constexpr const char* valueKey = "value";

// The order in which presets are written and applied.
constexpr Patcher::ParameterId presetOrder[] = {
    Patcher::SubMix,
    Patcher::Sub2,
    Patcher::Wave,
    Patcher::Sub1,
    Patcher::LowPassFilter,
    Patcher::Dry,
    Patcher::Range,
    Patcher::HighPassFilter,
    Patcher::InstrumentRange,
};

// The stored value of a parameter's nested state, when it holds one as a double. A preset comes from saved state
// or a preset list, that is from outside: a nested state without a number under "value" keeps the parameter as
// it is instead of throwing out of the preset application (which may run on the audio thread).
bool presetValueOf(PatcherStateInterface& parameterState, double& value)
{
    if (auto* state = dynamic_cast<PatcherState*>(&parameterState)) {
        const ValueHolder* holder = state->find(valueKey);
        if (holder == nullptr || holder->getType() != ValueType::Double)
            return false;
    }
    value = parameterState.getDouble(valueKey);
    return true;
}

} // namespace

void Patcher::getPreset(PatcherStateInterface& preset)
{
    timeUpdate(getEngine()->getCurrentTime());
    preset.setString(presetIdKey, presetIdValue);
    for (ParameterId index : presetOrder)
        preset.getSubState(getParameterId(index)).setDouble(valueKey, parameterValues[index]);
    for (patcher::Subpatcher* subpatcher : subpatchers())
        subpatcher->getPreset(preset.getSubState(subpatchersKey).getSubState(subpatcher->getName()));
}

void Patcher::setPreset(MillisecondTime time, PatcherStateInterface& preset)
{
    timeUpdate(time);
    for (patcher::Subpatcher* subpatcher : subpatchers())
        subpatcher->setPreset(time, preset.getSubState(subpatchersKey).getSubState(subpatcher->getName()));
    for (ParameterId index : presetOrder) {
        PatcherStateInterface& parameterState = preset.getSubState(getParameterId(index));
        if (parameterState.isEmpty())
            continue;
        double value = 0.0;
        if (presetValueOf(parameterState, value))
            applyParameter(index, value);
    }
}

} // namespace PRT
