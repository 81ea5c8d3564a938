/*
 * Loads the first plug-in type that JUCE's VST3 format finds in a bundle, prepares it at the given
 * rate and block size, and wraps the calls the commands share. Every parameter lookup goes through
 * visibleParameters, so the hidden MIDI controller parameters cannot be named or set, and
 * applySets resolves each name through parameter. runSilence feeds process a silent buffer, then
 * pumps the message loop until the visible values stop changing.
 */
#include "HostedPlugin.h"

#include "Errors.h"

#include <vector>

namespace velmora_host {

namespace {
// The plug-in reports what its blocks changed on its own message thread, and this host takes the reports in on its
// message loop; on a busy machine either can be late. The loop runs until the parameters have been still for
// `stillForMs`, at most `settleLimitMs`, looking every `settleStepMs`.
constexpr int settleStepMs = 10;
constexpr double stillForMs = 250.0;
// With these values the loop turns roughly 5000 / 10 = 500 times at most.
constexpr double settleLimitMs = 5000.0;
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
    // A bundle holding several types yields only the first.
    desc = *types[0];

    juce::String error;
    plugin = format.createInstanceFromDescription(desc, sampleRate, blockSize, error);
    if (plugin == nullptr)
        throw CheckFailed("cannot create " + desc.name.toStdString() + ": " + error.toStdString());

    // Buses are enabled before preparing, so the channel counts that channelCount and process rely
    // on include every bus.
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

// A linear search by full name over the visible parameters; if two share a name, the first one
// wins.
juce::AudioProcessorParameter& HostedPlugin::parameter(const juce::String& name) const
{
    for (auto* candidate : visibleParameters())
        if (candidate->getName(1024) == name)
            return *candidate;
    throw UsageError("no parameter named " + name.toStdString());
}

void HostedPlugin::applySets(const std::vector<std::pair<juce::String, double>>& sets)
{
    for (const auto& [name, value] : sets) {
        auto& target = parameter(name);
        target.beginChangeGesture();
        // The value is normalised (0..1) and narrowed to float, and the gesture around it makes it
        // arrive like a user edit.
        target.setValueNotifyingHost(static_cast<float>(value));
        target.endChangeGesture();
    }
}

int HostedPlugin::channelCount() const
{
    // One buffer serves both sides, so it needs the larger count: 1 input and 2 outputs give 2.
    return juce::jmax(plugin->getTotalNumInputChannels(), plugin->getTotalNumOutputChannels());
}

void HostedPlugin::process(juce::AudioBuffer<float>& audio, int blockSize)
{
    jassert(audio.getNumChannels() >= channelCount());
    juce::MidiBuffer midi;
    const auto total = audio.getNumSamples();
    for (int start = 0; start < total; start += blockSize) {
        const auto length = juce::jmin(blockSize, total - start);
        // Each block points into the memory of audio, so the plug-in works in place; with 1000
        // frames and blocks of 512 it sees 512 frames, then 488.
        juce::AudioBuffer<float> block(audio.getArrayOfWritePointers(), audio.getNumChannels(), start, length);
        midi.clear();
        plugin->processBlock(block, midi);
    }
}

void HostedPlugin::runSilence(int blocks)
{
    // At least one channel, even for a plug-in without audio; 4 blocks of 512 give 2048 frames.
    juce::AudioBuffer<float> silence(juce::jmax(1, channelCount()), maxBlock * blocks);
    silence.clear();
    process(silence, maxBlock);

    const auto values = [this] {
        std::vector<float> current;
        for (auto* parameter : visibleParameters())
            current.push_back(parameter->getValue());
        return current;
    };
    const double start = juce::Time::getMillisecondCounterHiRes();
    double stillSince = start;
    auto last = values();
    while (juce::Time::getMillisecondCounterHiRes() - start < settleLimitMs) {
        juce::MessageManager::getInstance()->runDispatchLoopUntil(settleStepMs);
        const double now = juce::Time::getMillisecondCounterHiRes();
        // Any change restarts the stillness timer, so values that keep moving run the loop to its
        // limit.
        if (auto current = values(); current != last) {
            last = std::move(current);
            stillSince = now;
        } else if (now - stillSince >= stillForMs) {
            break;
        }
    }
}

} // namespace velmora_host
