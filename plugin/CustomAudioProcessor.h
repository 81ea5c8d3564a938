#pragma once
// The product's processor: the runtime-backed processor whose editor is the product's own. Created by the host
// through createPluginFilter on the thread that asks for an instance.

#include "plugin/PrtBinaryData.h"
#include "plugin/JuceAudioProcessor.h"

#include <nlohmann/json.hpp>

class CustomAudioProcessor : public PRT::JuceAudioProcessor {
public:
    CustomAudioProcessor(const nlohmann::json& description, const nlohmann::json& presets, PRT::BinaryData& data);
    ~CustomAudioProcessor() override;

    juce::AudioProcessorEditor* createEditor() override;
};

// Builds one instance from copies of the embedded description and preset list; owned by the caller.
CustomAudioProcessor* createCustomAudioProcessor();
