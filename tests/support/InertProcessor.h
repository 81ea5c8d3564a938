// A JUCE audio processor that does nothing, for tests that need one to hang parameters and an editor on: it
// processes no audio, has one unnamed program and no state, and creates no editor of its own. A test derives from
// it, adds its parameters and overrides what it looks at. Message thread (the test's own) only, like the editors
// those tests build; its audio callbacks are empty and never run.
#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

namespace velmora::test {

class InertProcessor : public juce::AudioProcessor {
public:
    const juce::String getName() const override { return "Test"; }
    void prepareToPlay(double, int) override {}
    void releaseResources() override {}
    void processBlock(juce::AudioBuffer<float>&, juce::MidiBuffer&) override {}
    double getTailLengthSeconds() const override { return 0.0; }
    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return false; }
    juce::AudioProcessorEditor* createEditor() override { return nullptr; }
    bool hasEditor() const override { return false; }
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram(int) override {}
    const juce::String getProgramName(int) override { return {}; }
    void changeProgramName(int, const juce::String&) override {}
    void getStateInformation(juce::MemoryBlock&) override {}
    void setStateInformation(const void*, int) override {}
};

} // namespace velmora::test
