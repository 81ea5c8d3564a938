// The host-order yardstick: the plainest JUCE plug-in there is (a gain with a dry mix, an AudioProcessorValueTree-
// State for its parameters and state, one program), built as a VST3 module beside Velmora's. The host-order
// sequences run against it too, without program steps: it passing them shows that the sequences ask nothing of a
// plug-in that JUCE's own host and wrapper do not give a plain one.
#include <juce_audio_processors/juce_audio_processors.h>

namespace {

// A gain plug-in with a dry mix whose three parameters live in an AudioProcessorValueTreeState;
// the audio thread reads them through atomic pointers, and the saved state is that tree written
// out as XML.
class YardstickProcessor final : public juce::AudioProcessor {
public:
    YardstickProcessor()
        : juce::AudioProcessor(BusesProperties()
                                   .withInput("Input", juce::AudioChannelSet::stereo())
                                   .withOutput("Output", juce::AudioChannelSet::stereo())),
          state(*this, nullptr, "Yardstick", layout())
    {
        // Fetched once here, so processBlock never looks parameters up by ID; the pointers refer
        // to values held by the parameters that `state` owns.
        dry = state.getRawParameterValue("Dry");
        gain = state.getRawParameterValue("Gain");
        shape = state.getRawParameterValue("Shape");
    }

    const juce::String getName() const override { return "HostOrderYardstick"; }
    void prepareToPlay(double, int) override {}
    void releaseResources() override {}
    // Accepts only matching, enabled main buses: stereo in with stereo out, or mono with mono, but
    // not mono in with stereo out.
    bool isBusesLayoutSupported(const BusesLayout& layouts) const override
    {
        return layouts.getMainInputChannelSet() == layouts.getMainOutputChannelSet()
            && !layouts.getMainOutputChannelSet().isDisabled();
    }

    void processBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer&) override
    {
        // The raw value of a choice parameter is its index, so Shape scales the wet gain by 1, 1.5
        // or 2; for example, 6 dB (about 1.995) with Hot gives about 3.99.
        const float wet = juce::Decibels::decibelsToGain(gain->load()) * (1.0f + 0.5f * shape->load());
        const float mix = dry->load();
        // Each sample is scaled by mix + (1 - mix) * wet; at the defaults (0.5, 0 dB, Clean) that
        // is 0.5 + 0.5 * 1 = 1, so the audio passes through unchanged.
        for (int c = 0; c < buffer.getNumChannels(); ++c) {
            auto* samples = buffer.getWritePointer(c);
            for (int n = 0; n < buffer.getNumSamples(); ++n)
                samples[n] = samples[n] * (mix + (1.0f - mix) * wet);
        }
    }

    double getTailLengthSeconds() const override { return 0.0; }
    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return false; }
    juce::AudioProcessorEditor* createEditor() override { return nullptr; }
    bool hasEditor() const override { return false; }

    // One fixed program, so the program setters below ignore their arguments.
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram(int) override {}
    const juce::String getProgramName(int) override { return "Default"; }
    void changeProgramName(int, const juce::String&) override {}

    void getStateInformation(juce::MemoryBlock& destination) override
    {
        // If the tree cannot be turned into XML, nothing is written.
        if (auto xml = state.copyState().createXml())
            copyXmlToBinary(*xml, destination);
    }

    void setStateInformation(const void* data, int size) override
    {
        // Restores only data that parses as XML whose tag matches the tree's type; anything else
        // is ignored and the current values stay.
        if (auto xml = getXmlFromBinary(data, size))
            if (xml->hasTagName(state.state.getType()))
                state.replaceState(juce::ValueTree::fromXml(*xml));
    }

private:
    static juce::AudioProcessorValueTreeState::ParameterLayout layout()
    {
        // Dry runs from 0 to 1 (default 0.5), Gain from -24 to 12 dB (default 0), and Shape
        // defaults to Clean; all three IDs are version 1.
        return { std::make_unique<juce::AudioParameterFloat>(juce::ParameterID { "Dry", 1 }, "Dry",
                                                             juce::NormalisableRange<float>(0.0f, 1.0f), 0.5f),
                 std::make_unique<juce::AudioParameterFloat>(juce::ParameterID { "Gain", 1 }, "Gain",
                                                             juce::NormalisableRange<float>(-24.0f, 12.0f), 0.0f),
                 std::make_unique<juce::AudioParameterChoice>(juce::ParameterID { "Shape", 1 }, "Shape",
                                                              juce::StringArray { "Clean", "Warm", "Hot" }, 0) };
    }

    juce::AudioProcessorValueTreeState state;
    std::atomic<float>* dry = nullptr;
    std::atomic<float>* gain = nullptr;
    std::atomic<float>* shape = nullptr;
};

} // namespace

// The JUCE wrapper's factory for the plug-in instance; the caller takes ownership of the returned
// object.
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter() { return new YardstickProcessor(); }
