#pragma once
// The host's view of the patcher's parameters. JuceAudioParameterFactory makes one host parameter per visible
// patcher parameter while the processor is being built (the building thread only). FloatParameter and
// EnumParameter store no value of their own: reads, writes and conversions go through the core object's
// parameter interface, whose shadow values are atomic and whose changes travel on a multi-producer queue, so any
// thread the host or an editor uses may call them.
//
// Host parameter numbers: JUCE's VST3 wrapper of this JUCE version numbers a parameter from the identifier member
// of its base (AudioProcessorParameterWithID::paramID) and never asks getParameterID. The base therefore carries
// the patcher's plain identifier ("Dry", ...), so the numbers a host sees derive from it; the hashed identifier
// ("hashed_0x21ee3acb") is kept beside it and offered by getHashedParameterID. For the same reason a parameter
// whose range has an interval says it is discrete, or the wrapper would hide its steps.

#include "runtime/CoreObject.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <nlohmann/json.hpp>

#include <memory>
#include <unordered_map>

namespace PRT {

class FloatParameter : public juce::RangedAudioParameter {
public:
    FloatParameter(ParameterIndex index, const ParameterInfo& info, CoreObject& coreObject, int versionHint,
                   bool automatable);
    ~FloatParameter() override;

    float getValue() const override;
    // NaN is ignored; other values are clamped to 0..1.
    void setValue(float normalised) override;
    float getDefaultValue() const override;
    juce::String getName(int maximumLength) const override;
    juce::String getLabel() const override;
    juce::String getText(float normalised, int maximumLength) const override;
    float getValueForText(const juce::String& text) const override;
    bool isAutomatable() const override;
    // The patcher's plain identifier.
    juce::String getParameterID() const override;
    const juce::NormalisableRange<float>& getNormalisableRange() const override;
    // Stepped when the range has an interval: JUCE's VST3 wrapper reports a step count only for discrete
    // parameters, so this is how the interval's steps reach the host.
    bool isDiscrete() const override;

    ParameterIndex getParameterIndex() const noexcept { return parameterIndex; }
    // The hashed identifier text ("hashed_0x" and eight hexadecimal digits) with its version hint.
    const juce::ParameterID& getHashedParameterID() const noexcept { return hashedId; }

protected:
    // The real value of a normalised one, through the patcher's conversion.
    double toReal(float normalised) const;

    const ParameterIndex parameterIndex;
    CoreObject& coreObject;

private:
    juce::ParameterID hashedId;
    juce::String label;
    juce::String displayName;
    float defaultValue = 0.0f;
    juce::NormalisableRange<float> range;
    bool automatable = true;
};

class EnumParameter : public FloatParameter {
public:
    EnumParameter(ParameterIndex index, const ParameterInfo& info, CoreObject& coreObject, int versionHint,
                  bool automatable);
    ~EnumParameter() override;

    juce::String getText(float normalised, int maximumLength) const override;

    const juce::StringArray& getEnumNames() const noexcept { return enumNames; }

private:
    juce::StringArray enumNames;
};

class JuceAudioParameterFactory {
public:
    explicit JuceAudioParameterFactory(const nlohmann::json& description);
    virtual ~JuceAudioParameterFactory();

    // Null for a parameter that is not visible.
    std::unique_ptr<FloatParameter> createParameter(CoreObject& coreObject, ParameterIndex index);

    virtual std::unique_ptr<FloatParameter> createParameterFromInfo(CoreObject& coreObject, ParameterIndex index,
                                                                    const ParameterInfo& info, int versionHint,
                                                                    const nlohmann::json& meta);
    virtual std::unique_ptr<FloatParameter> createEnumParameter(CoreObject& coreObject, ParameterIndex index,
                                                                const ParameterInfo& info, int versionHint,
                                                                const nlohmann::json& meta);
    virtual std::unique_ptr<FloatParameter> createFloatParameter(CoreObject& coreObject, ParameterIndex index,
                                                                 const ParameterInfo& info, int versionHint,
                                                                 const nlohmann::json& meta);

    static bool automateFromMeta(const nlohmann::json& meta);
    // "hashed_0x" and the eight lower-case hexadecimal digits of the hash of the patcher's parameter identifier.
    static juce::ParameterID makeParameterID(CoreObject& coreObject, ParameterIndex index, int versionHint);

private:
    const nlohmann::json& description;
    std::unordered_map<ParameterIndex, nlohmann::json> metaByIndex;
};

} // namespace PRT
