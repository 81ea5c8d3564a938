#include "plugin/CustomAudioProcessor.h"

#include "editor/WebBrowserAudioEditor.h"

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
    // An exception must never reach the host: without the web page editor it gets JUCE's plain one.
    try {
        return new WebBrowserAudioEditor(*this);
    } catch (...) {
        return new juce::GenericAudioProcessorEditor(*this);
    }
}
