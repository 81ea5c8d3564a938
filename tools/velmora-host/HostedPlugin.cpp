#include "HostedPlugin.h"

#include "Errors.h"

namespace velmora_host {

namespace {
constexpr int messageSettleMs = 50;
}

bool isMidiControllerParameter(const juce::AudioProcessorParameter& parameter)
{
    // JUCE's VST3 wrapper names them "MIDI CC <channel>|<controller>" and makes them neither automatable nor
    // visible in a host's parameter lists.
    return !parameter.isAutomatable() && parameter.getName(64).startsWith("MIDI CC ");
}

HostedPlugin::HostedPlugin(const juce::String& bundlePath, double sampleRate, int blockSize)
    : rate(sampleRate), maxBlock(blockSize)
{
    const juce::File bundle = juce::File::getCurrentWorkingDirectory().getChildFile(bundlePath);
    if (!bundle.exists())
        throw UsageError("no such bundle: " + bundlePath.toStdString());

    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> types;
    format.findAllTypesForFile(types, bundle.getFullPathName());
    if (types.isEmpty())
        throw CheckFailed("no VST3 plug-in found in " + bundle.getFullPathName().toStdString());
    desc = *types[0];

    juce::String error;
    plugin = format.createInstanceFromDescription(desc, sampleRate, blockSize, error);
    if (plugin == nullptr)
        throw CheckFailed("cannot create " + desc.name.toStdString() + ": " + error.toStdString());

    plugin->enableAllBuses();
    plugin->setRateAndBufferSizeDetails(sampleRate, blockSize);
    plugin->prepareToPlay(sampleRate, blockSize);
}

HostedPlugin::~HostedPlugin()
{
    if (plugin != nullptr)
        plugin->releaseResources();
}

std::vector<juce::AudioProcessorParameter*> HostedPlugin::visibleParameters() const
{
    std::vector<juce::AudioProcessorParameter*> result;
    for (auto* parameter : plugin->getParameters())
        if (!isMidiControllerParameter(*parameter))
            result.push_back(parameter);
    return result;
}

int HostedPlugin::hiddenMidiControllerParameterCount() const
{
    int count = 0;
    for (auto* parameter : plugin->getParameters())
        count += isMidiControllerParameter(*parameter) ? 1 : 0;
    return count;
}

juce::AudioProcessorParameter& HostedPlugin::parameter(const juce::String& name) const
{
    for (auto* candidate : visibleParameters())
        if (candidate->getName(1024) == name)
            return *candidate;
    throw UsageError("no parameter named " + name.toStdString());
}

void HostedPlugin::applySets(const std::vector<std::pair<juce::String, double>>& sets)
{
    for (const auto& [name, value] : sets)
    {
        auto& target = parameter(name);
        target.beginChangeGesture();
        target.setValueNotifyingHost(static_cast<float>(value));
        target.endChangeGesture();
    }
}

int HostedPlugin::channelCount() const
{
    return juce::jmax(plugin->getTotalNumInputChannels(), plugin->getTotalNumOutputChannels());
}

void HostedPlugin::process(juce::AudioBuffer<float>& audio, int blockSize)
{
    jassert(audio.getNumChannels() >= channelCount());
    juce::MidiBuffer midi;
    const auto total = audio.getNumSamples();
    for (int start = 0; start < total; start += blockSize)
    {
        const auto length = juce::jmin(blockSize, total - start);
        juce::AudioBuffer<float> block(audio.getArrayOfWritePointers(), audio.getNumChannels(), start, length);
        midi.clear();
        plugin->processBlock(block, midi);
    }
}

void HostedPlugin::runSilence(int blocks)
{
    juce::AudioBuffer<float> silence(juce::jmax(1, channelCount()), maxBlock * blocks);
    silence.clear();
    process(silence, maxBlock);
    // A plug-in reports the changes its processing made through the message thread, as in a running host.
    juce::MessageManager::getInstance()->runDispatchLoopUntil(messageSettleMs);
}

} // namespace velmora_host
