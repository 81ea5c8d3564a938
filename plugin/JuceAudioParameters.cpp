/*
 * Turns the patcher's parameters into host parameters. The factory first copies each description
 * entry's "meta" object into a map keyed by parameter index. Then, for each visible parameter, it
 * reads a version hint and an automatable flag from that meta. It builds an EnumParameter when the
 * core reports enum names and a positive step count, and a FloatParameter otherwise. Both
 * parameter types keep only fixed facts (names, range, default); every value read, write and
 * conversion goes to the core object by index, through a held reference.
 */
#include "plugin/JuceAudioParameters.h"

#include "runtime/Types.h"

#include <cmath>
#include <cstdio>
#include <iostream>
#include <limits>

namespace PRT {

namespace {

// Used whenever a parameter has no meta or its "versionhint" is missing, not a number or out of
// int range.
constexpr int defaultVersionHint = 1;

// A null or empty display name falls back to the patcher's parameter identifier.
juce::String displayNameOf(const ParameterInfo& info, CoreObject& coreObject, ParameterIndex index)
{
    if (info.displayName != nullptr && info.displayName[0] != '\0')
        return juce::String::fromUTF8(info.displayName);
    return juce::String::fromUTF8(coreObject.getParameterId(index));
}

// A number from the description that converts to T without leaving T's range (the conversion truncates).
template <typename T>
bool integralInRange(double number)
{
    // Truncation rounds toward zero, so the lower bound is min minus one, exclusive: for int,
    // -2147483648.5 truncates to min and passes. NaN and infinities fail the isfinite test before
    // any comparison.
    return std::isfinite(number) && number > static_cast<double>(std::numeric_limits<T>::min()) - 1.0
        && number < static_cast<double>(std::numeric_limits<T>::max());
}

} // namespace

// ---- FloatParameter

FloatParameter::FloatParameter(ParameterIndex index, const ParameterInfo& info, CoreObject& core, int versionHint,
                               bool automatable_)
    : juce::RangedAudioParameter(juce::ParameterID(juce::String::fromUTF8(core.getParameterId(index)), versionHint),
                                 juce::String::fromUTF8(core.getParameterName(index))),
      parameterIndex(index),
      coreObject(core),
      hashedId(JuceAudioParameterFactory::makeParameterID(core, index, versionHint)),
      label(info.unit != nullptr ? juce::String::fromUTF8(info.unit) : juce::String()),
      displayName(displayNameOf(info, core, index)),
      defaultValue(static_cast<float>(core.convertToNormalizedParameterValue(index, info.initialValue))),
      range(static_cast<float>(info.minimum), static_cast<float>(info.maximum), info.steps != 0 ? 1.0f : 0.0f),
      automatable(automatable_)
{
}

FloatParameter::~FloatParameter() = default;

float FloatParameter::getValue() const
{
    // Read straight from the core object's value each time; the parameter caches nothing.
    return static_cast<float>(coreObject.getParameterNormalized(parameterIndex));
}

void FloatParameter::setValue(float normalised)
{
    if (std::isnan(normalised))
        return;
    // For example, a host value of 1.3 becomes 1.0 here.
    normalised = juce::jlimit(0.0f, 1.0f, normalised);
    // Writing the current value again would queue a change in the core object for nothing, so
    // equal values stop here.
    if (normalised == getValue())
        return;
    coreObject.setParameterValueNormalized(parameterIndex, normalised, 0.0);
}

// Normalised once at construction from the patcher's initial value.
float FloatParameter::getDefaultValue() const { return defaultValue; }

// The display name is cut to the host's length limit.
juce::String FloatParameter::getName(int maximumLength) const { return displayName.substring(0, maximumLength); }

juce::String FloatParameter::getLabel() const { return label; }

double FloatParameter::toReal(float normalised) const
{
    return coreObject.convertFromNormalizedParameterValue(parameterIndex, normalised);
}

juce::String FloatParameter::getText(float normalised, int) const
{
    // The real value through the patcher's conversion, shown with two decimals. The maximum length
    // is not applied here.
    return juce::String(static_cast<float>(toReal(normalised)), 2);
}

float FloatParameter::getValueForText(const juce::String& text) const
{
    const double number = text.getDoubleValue();
    // Text that does not read as a number yields 0 from JUCE's parser. Non-finite numbers are
    // replaced by 0 before conversion.
    const double normalised = coreObject.convertToNormalizedParameterValue(parameterIndex, std::isfinite(number) ? number : 0.0);
    // A conversion that yields NaN maps to 0. Any other result is clamped, so the host always gets
    // 0..1.
    return std::isnan(normalised) ? 0.0f : juce::jlimit(0.0f, 1.0f, static_cast<float>(normalised));
}

bool FloatParameter::isAutomatable() const { return automatable; }

juce::String FloatParameter::getParameterID() const
{
    return juce::String::fromUTF8(coreObject.getParameterId(parameterIndex));
}

const juce::NormalisableRange<float>& FloatParameter::getNormalisableRange() const { return range; }

// The constructor sets the interval to 1 whenever the patcher reports steps and to 0 otherwise. So
// any stepped parameter is discrete.
bool FloatParameter::isDiscrete() const { return range.interval > 0.0f; }

// ---- EnumParameter

EnumParameter::EnumParameter(ParameterIndex index, const ParameterInfo& info, CoreObject& core, int versionHint,
                             bool automatable_)
    : FloatParameter(index, info, core, versionHint, automatable_)
{
    // Exactly steps names are read when the table exists. A null entry becomes an empty string, so
    // position k still names real value k.
    for (int32_t i = 0; i < info.steps && info.enumValues != nullptr; ++i)
        enumNames.add(juce::String::fromUTF8(info.enumValues[i] != nullptr ? info.enumValues[i] : ""));
}

EnumParameter::~EnumParameter() = default;

juce::String EnumParameter::getText(float normalised, int maximumLength) const
{
    const double real = toReal(normalised);
    if (!std::isfinite(real))
        return {};
    // The real value rounds to a name position: 1.6 becomes 2 and shows enumNames[2]. Positions
    // outside the list give empty text.
    const int k = juce::roundToInt(real);
    const juce::String text = k >= 0 && k < enumNames.size() ? enumNames[k] : juce::String();
    return text.substring(0, maximumLength);
}

// ---- JuceAudioParameterFactory

JuceAudioParameterFactory::JuceAudioParameterFactory(const nlohmann::json& description_)
    : description(description_)
{
    // Starts with at least 8 buckets and lets the map average one entry per bucket before it
    // grows.
    metaByIndex.rehash(8);
    metaByIndex.max_load_factor(1.0f);
    // A JSON access that throws is logged. Entries stored before it remain usable.
    try {
        const auto parameters = description.find("parameters");
        if (parameters == description.end() || !parameters->is_array())
            return;
        for (const auto& entry : *parameters) {
            if (!entry.is_object())
                continue;
            const auto index = entry.find("index");
            const auto meta = entry.find("meta");
            // Entries without a numeric index or an object meta are skipped, so those parameters
            // get the defaults.
            if (index == entry.end() || !index->is_number() || meta == entry.end() || !meta->is_object())
                continue;
            // The index may be any finite number in range and is truncated, so 3.7 becomes 3. A
            // later entry with the same index replaces the earlier one.
            const double number = index->get<double>();
            if (!integralInRange<ParameterIndex>(number))
                continue;
            metaByIndex[static_cast<ParameterIndex>(number)] = *meta;
        }
    } catch (const std::exception& e) {
        std::cerr << "exception reading parameters json " << e.what() << std::endl;
    }
}

JuceAudioParameterFactory::~JuceAudioParameterFactory() = default;

std::unique_ptr<FloatParameter> JuceAudioParameterFactory::createParameter(CoreObject& coreObject,
                                                                           ParameterIndex index)
{
    ParameterInfo info;
    coreObject.getParameterInfo(index, &info);
    // Callers skip a null result, so hidden parameters never reach the host.
    if (!info.visible)
        return nullptr;
    // A null JSON value stands in for missing meta. Every reader below treats it as "use the
    // defaults".
    static const nlohmann::json none;
    const auto found = metaByIndex.find(index);
    const nlohmann::json& meta = found != metaByIndex.end() ? found->second : none;
    int versionHint = defaultVersionHint;
    if (meta.is_object()) {
        const auto hint = meta.find("versionhint");
        // Truncated like the index: a hint of 2.9 gives version 2.
        if (hint != meta.end() && hint->is_number() && integralInRange<int>(hint->get<double>()))
            versionHint = static_cast<int>(hint->get<double>());
    }
    return createParameterFromInfo(coreObject, index, info, versionHint, meta);
}

std::unique_ptr<FloatParameter> JuceAudioParameterFactory::createParameterFromInfo(CoreObject& coreObject,
                                                                                   ParameterIndex index,
                                                                                   const ParameterInfo& info,
                                                                                   int versionHint,
                                                                                   const nlohmann::json& meta)
{
    // Both builders are virtual, so a derived factory can change the choice or the parameter type
    // made.
    if (info.enumValues != nullptr && info.steps > 0)
        return createEnumParameter(coreObject, index, info, versionHint, meta);
    return createFloatParameter(coreObject, index, info, versionHint, meta);
}

std::unique_ptr<FloatParameter> JuceAudioParameterFactory::createEnumParameter(CoreObject& coreObject,
                                                                               ParameterIndex index,
                                                                               const ParameterInfo& info,
                                                                               int versionHint,
                                                                               const nlohmann::json& meta)
{
    return std::make_unique<EnumParameter>(index, info, coreObject, versionHint, automateFromMeta(meta));
}

std::unique_ptr<FloatParameter> JuceAudioParameterFactory::createFloatParameter(CoreObject& coreObject,
                                                                                ParameterIndex index,
                                                                                const ParameterInfo& info,
                                                                                int versionHint,
                                                                                const nlohmann::json& meta)
{
    return std::make_unique<FloatParameter>(index, info, coreObject, versionHint, automateFromMeta(meta));
}

bool JuceAudioParameterFactory::automateFromMeta(const nlohmann::json& meta)
{
    // With no meta object, a parameter is automatable.
    if (!meta.is_object())
        return true;
    const auto automate = meta.find("automate");
    // Only a boolean false turns automation off. A missing key or any non-boolean value counts as
    // true.
    return automate == meta.end() || !automate->is_boolean() || automate->get<bool>();
}

juce::ParameterID JuceAudioParameterFactory::makeParameterID(CoreObject& coreObject, ParameterIndex index,
                                                             int versionHint)
{
    const char* id = coreObject.getParameterId(index);
    // "hashed_0x" (9 characters), eight hex digits and the terminator need 18 bytes, which fit in
    // 20.
    char text[20];
    // A null identifier is hashed as an empty string, so the call always has text to hash.
    std::snprintf(text, sizeof text, "hashed_0x%08x", static_cast<unsigned>(hashString(id != nullptr ? id : "")));
    return juce::ParameterID(text, versionHint);
}

} // namespace PRT
