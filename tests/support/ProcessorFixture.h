// A processor built as the host builds it (from the embedded description and preset list), on a test thread that
// is JUCE's message thread, with helpers to run blocks and to read parameters by name.
#pragma once

#include "plugin/CustomAudioProcessor.h"
#include "plugin/EmbeddedConfiguration.h"

#include <gtest/gtest.h>

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>
#include <stdexcept>
#include <string>

namespace velmora::test {

inline std::unique_ptr<CustomAudioProcessor> makeProcessor()
{
    return std::unique_ptr<CustomAudioProcessor>(createCustomAudioProcessor());
}

inline juce::RangedAudioParameter& parameterNamed(juce::AudioProcessor& processor, const juce::String& name)
{
    for (auto* parameter : processor.getParameters())
        if (parameter->getName(1024) == name)
            return *dynamic_cast<juce::RangedAudioParameter*>(parameter);
    throw std::out_of_range(("no parameter " + name).toStdString());
}

// The real value of a host parameter, through the patcher's conversion.
inline double realValue(juce::AudioProcessor& processor, const juce::String& name)
{
    auto& parameter = parameterNamed(processor, name);
    return parameter.getText(parameter.getValue(), 1024).getDoubleValue();
}

class ProcessorTest : public ::testing::Test {
protected:
    static constexpr double sampleRate = 48000.0;
    static constexpr int blockSize = 256;

    void SetUp() override
    {
        processor = makeProcessor();
        processor->prepareToPlay(sampleRate, blockSize);
    }

    void TearDown() override { processor.reset(); }

    // One silent stereo block (or the given buffer) with the given MIDI.
    void runBlock(juce::MidiBuffer* midi = nullptr)
    {
        juce::AudioBuffer<float> buffer(2, blockSize);
        buffer.clear();
        juce::MidiBuffer none;
        processor->processBlock(buffer, midi != nullptr ? *midi : none);
    }

    // What the message thread does when the processor's update comes due.
    void settleMessageThread() { processor->handleAsyncUpdate(); }

    std::string stateChunk()
    {
        juce::MemoryBlock block;
        processor->getStateInformation(block);
        return block.toString().toStdString() + std::string(1, '\0');
    }

    juce::MemoryBlock stateBlock()
    {
        juce::MemoryBlock block;
        processor->getStateInformation(block);
        return block;
    }

    juce::ScopedJuceInitialiser_GUI juce;
    std::unique_ptr<CustomAudioProcessor> processor;
};

} // namespace velmora::test
