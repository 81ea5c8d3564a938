#include "plugin/CustomAudioProcessor.h"

CustomAudioProcessor::CustomAudioProcessor(const nlohmann::json& description, const nlohmann::json& presets,
                                           PRT::BinaryData& data)
    : PRT::JuceAudioProcessor(description, presets, data)
{
}

CustomAudioProcessor::~CustomAudioProcessor()
{
    stopDataLoadingThread();
}

juce::AudioProcessorEditor* CustomAudioProcessor::createEditor()
{
    // Until the web page editor is in, the host gets JUCE's generic editor over the same parameters. An editor
    // that cannot be built leaves the host without one rather than with an exception.
    try {
        return new juce::GenericAudioProcessorEditor(*this);
    } catch (...) {
        return nullptr;
    }
}
