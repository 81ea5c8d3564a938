#pragma once
// One plug-in instance loaded from a VST3 bundle through JUCE's VST3 hosting, with the few operations the
// commands share: parameter lookup by name, --set application, and block processing of a whole buffer.
// Message thread only (VST3 instances are created, and their state moved, on the message thread).

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>
#include <utility>
#include <vector>

namespace velmora_host {

class HostedPlugin {
public:
    // Throws UsageError when the bundle does not exist, CheckFailed when it holds no loadable plug-in.
    HostedPlugin(const juce::String& bundlePath, double sampleRate, int blockSize);
    ~HostedPlugin();

    juce::AudioPluginInstance& instance() { return *plugin; }
    const juce::PluginDescription& description() const { return desc; }

    // The parameters a user sees: everything but the wrapper's hidden per-channel MIDI controller parameters.
    std::vector<juce::AudioProcessorParameter*> visibleParameters() const;
    int hiddenMidiControllerParameterCount() const;

    // Throws UsageError for an unknown name.
    juce::AudioProcessorParameter& parameter(const juce::String& name) const;
    void applySets(const std::vector<std::pair<juce::String, double>>& sets);

    // Runs `audio` through the plug-in in place, in blocks of at most `blockSize` frames.
    void process(juce::AudioBuffer<float>& audio, int blockSize);
    // Lets queued parameter changes reach the processor, and the processor's reports reach the host side.
    void runSilence(int blocks);

    int channelCount() const;

private:
    juce::PluginDescription desc;
    std::unique_ptr<juce::AudioPluginInstance> plugin;
    double rate;
    int maxBlock;
};

// True for the per-channel MIDI controller parameters that JUCE's VST3 wrapper adds to a plug-in taking MIDI. It
// names them "MIDI CC <channel>|<controller>" and makes them neither automatable nor visible in a host's lists.
// Inline, so that other in-process hosts of the tree (the host-order test) tell them apart the same way.
inline bool isMidiControllerParameter(const juce::AudioProcessorParameter& parameter)
{
    return !parameter.isAutomatable() && parameter.getName(64).startsWith("MIDI CC ");
}

} // namespace velmora_host
