// The processor under concurrent use as hosts use it: blocks run on one thread while other threads automate
// parameters, save and restore state and choose programs, and the message thread drains what the engine
// reports. Run under ThreadSanitizer in CI; here it also checks that everything stays in range and restorable.
#include "tests/support/ProcessorFixture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cmath>
#include <thread>
#include <vector>

namespace velmora::test {
namespace {

TEST(ProcessorThreads, BlocksWhileOthersAutomateSaveRestoreAndChoosePrograms)
{
    juce::ScopedJuceInitialiser_GUI juce;
    auto processor = makeProcessor();
    constexpr int blockSize = 128;
    processor->prepareToPlay(48000.0, blockSize);
    const auto& parameters = processor->getParameters();

    std::atomic<bool> stop { false };
    std::atomic<int> blocks { 0 };
    std::atomic<bool> badSample { false };

    std::thread audio([&] {
        juce::AudioBuffer<float> buffer(2, blockSize);
        juce::MidiBuffer midi;
        while (!stop.load()) {
            for (int c = 0; c < 2; ++c)
                for (int n = 0; n < blockSize; ++n)
                    buffer.setSample(c, n, 0.4f * std::sin(0.03f * static_cast<float>(n + blocks.load())));
            midi.addEvent(juce::MidiMessage::controllerEvent(1, 0, blocks.load() % 128), 5);
            processor->processBlock(buffer, midi);
            for (int c = 0; c < 2; ++c)
                for (int n = 0; n < blockSize; ++n)
                    if (!std::isfinite(buffer.getSample(c, n)))
                        badSample = true;
            ++blocks;
        }
    });

    std::thread automation([&] {
        for (int i = 0; !stop.load(); ++i) {
            auto* parameter = parameters[i % parameters.size()];
            parameter->setValueNotifyingHost(static_cast<float>((i * 37) % 101) / 100.0f);
            (void)parameter->getValue();
            (void)parameter->getText(0.5f, 16);
            // A host automates at a bounded rate; an unthrottled loop could queue changes faster than a starved
            // audio thread takes them and grow the queue without end.
            std::this_thread::sleep_for(std::chrono::microseconds(50));
        }
    });

    std::thread programs([&] {
        for (int i = 0; !stop.load(); ++i) {
            processor->setCurrentProgram(i % 3);
            (void)processor->getCurrentProgram();
            (void)processor->getProgramName(i % 3);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });

    std::thread state([&] {
        const std::string bad = R"({"Dry":{"value":"x"}})";
        while (!stop.load()) {
            juce::MemoryBlock block;
            processor->getStateInformation(block);
            processor->setStateInformation(block.getData(), static_cast<int>(block.getSize()));
            processor->setStateInformation(bad.data(), static_cast<int>(bad.size()));
        }
    });

    // This thread is the message thread: it drains what the engine reports, as JUCE's loop would.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    const auto giveUp = until + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < until
           || (blocks.load() < 50 && std::chrono::steady_clock::now() < giveUp)) {
        processor->handleUpdateNowIfNeeded();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    stop = true;
    audio.join();
    automation.join();
    programs.join();
    state.join();
    processor->handleUpdateNowIfNeeded();

    EXPECT_GE(blocks.load(), 50);
    EXPECT_FALSE(badSample.load());
    EXPECT_GE(blocks.load(), 50);
    for (auto* parameter : parameters) {
        const float value = parameter->getValue();
        EXPECT_TRUE(value >= 0.0f && value <= 1.0f) << parameter->getName(64);
    }

    // Still restorable afterwards.
    const std::string chunk = R"({"Dry":{"value":0.125}})";
    processor->setStateInformation(chunk.data(), static_cast<int>(chunk.size()));
    EXPECT_FLOAT_EQ(parameterNamed(*processor, "Dry").getValue(), 0.125f);
}

} // namespace
} // namespace velmora::test

namespace velmora::test {
namespace {

// Buffers given back on one thread are freed on the data-loading thread.
TEST(ProcessorThreads, ReleasedBuffersAreFreedOnTheDataLoadingThread)
{
    juce::ScopedJuceInitialiser_GUI juce;
    auto processor = makeProcessor();
    processor->prepareToPlay(48000.0, 128);
    const auto callback = processor->getDataRefReleaseCallback();
    std::thread releaser([&] {
        for (int i = 0; i < 200; ++i) {
            auto* buffer = static_cast<char*>(std::malloc(32));
            buffer[0] = static_cast<char>(i);
            callback("released", buffer);
            if (i % 50 == 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    });
    releaser.join();
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (processor->releasedBuffersWaiting() != 0 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(processor->releasedBuffersWaiting(), 0u);
}

} // namespace
} // namespace velmora::test
