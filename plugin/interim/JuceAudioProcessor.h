#pragma once
// TEMPORARY STAND-IN for the runtime-backed PRT::JuceAudioProcessor, so that the module, the command-line host
// and the end-to-end tests run before the patch runtime and the generated patcher exist. It presents what the
// host will see (buses, MIDI input, the nine parameters with their ranges, defaults and texts, the programs, a
// JSON state chunk) but passes the audio through unchanged. The real processor replaces this directory.
// Threads: constructed and destroyed on the host's calling thread; processBlock on the audio thread; parameters
// from any thread (JUCE's parameters are atomic); state and programs on the host's calling thread.

#include "plugin/PrtBinaryData.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <map>
#include <string>
#include <vector>

namespace PRT {

class JuceAudioProcessor : public juce::AudioProcessor, private juce::AsyncUpdater
{
public:
    JuceAudioProcessor(const nlohmann::json& description, const nlohmann::json& presets, BinaryData& data);
    ~JuceAudioProcessor() override;

    const juce::String getName() const override;
    void prepareToPlay(double sampleRate, int samplesPerBlock) override;
    void releaseResources() override;
    void processBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    double getTailLengthSeconds() const override;
    bool acceptsMidi() const override;
    bool producesMidi() const override;
    bool isMidiEffect() const override;
    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override;

    int getNumPrograms() override;
    int getCurrentProgram() override;
    void setCurrentProgram(int index) override;
    const juce::String getProgramName(int index) override;
    void changeProgramName(int index, const juce::String& name) override;
    void getStateInformation(juce::MemoryBlock& destination) override;
    void setStateInformation(const void* data, int size) override;

    bool isBusesLayoutSupported(const BusesLayout& layout) const override;

private:
    struct Program
    {
        juce::String name;
        std::map<std::string, double> values; // parameter name to real value
    };

    nlohmann::json currentValues() const;
    void applyValues(const nlohmann::json& values);
    void handleAsyncUpdate() override;

    std::vector<juce::RangedAudioParameter*> parameters; // owned by the AudioProcessor base
    std::vector<Program> programs;
    int currentProgram = 0;
    // A chosen program takes effect at the start of the next block and reaches the parameters, and through them
    // the host, on the message thread.
    std::atomic<int> chosenProgram{-1};
    std::atomic<int> dueProgram{-1};

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(JuceAudioProcessor)
};

} // namespace PRT
