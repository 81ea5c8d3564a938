// The processor's side of external data with its thread "fileLoadAndDealloc" running: this product's patcher
// declares no data references, so a description that names one, or a file an editor asks for, loads nothing and
// leaves nothing behind; an instance destroyed with loads still queued and blocks just run comes apart cleanly.
#include "plugin/EmbeddedConfiguration.h"
#include "plugin/JuceAudioProcessor.h"
#include "runtime/Logger.h"
#include "tests/support/DataRefFixtures.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;

std::atomic<int> errorsLogged { 0 };
void countErrors(PRT::LogLevel level, const char*)
{
    if (level == PRT::LogLevel::Error)
        ++errorsLogged;
}

struct ProcessorDataRefs : ::testing::Test {
    ProcessorDataRefs()
    {
        errorsLogged = 0;
        PRT::getLogger().setLoggerCallback(&countErrors);
    }
    ~ProcessorDataRefs() override { PRT::getLogger().setLoggerCallback(nullptr); }

    std::unique_ptr<PRT::JuceAudioProcessor> build(const nlohmann::json& description,
                                                   const PRT::BinaryDataImpl::Map& entries)
    {
        PRT::BinaryDataImpl table(entries);
        return std::make_unique<PRT::JuceAudioProcessor>(description, patcherPresets, table);
    }

    void runBlocks(PRT::JuceAudioProcessor& processor, int blocks)
    {
        juce::AudioBuffer<float> buffer(2, 256);
        juce::MidiBuffer midi;
        for (int i = 0; i < blocks; ++i) {
            buffer.clear();
            processor.processBlock(buffer, midi);
        }
    }

    juce::ScopedJuceInitialiser_GUI gui;
    velmora::test::TempFolder folder;
};

TEST_F(ProcessorDataRefs, TheProductLoadsNothingAtConstructionAndStartsItsThread)
{
    const PRT::BinaryDataImpl::Map none;
    auto processor = build(patcherDescription, none);
    EXPECT_EQ(processor->getCoreObject().getNumExternalDataRefs(), 0);
    EXPECT_TRUE(processor->getDataLoadThread().isThreadRunning());
    EXPECT_EQ(processor->getDataLoadThread().getThreadName(), "fileLoadAndDealloc");
    EXPECT_EQ(errorsLogged.load(), 0);
}

// A description naming a data reference the patcher does not declare: the decoded buffer is refused, freed (the
// address sanitizer checks), reported, and no file name is recorded.
TEST_F(ProcessorDataRefs, AReferenceThePatcherDoesNotDeclareIsRefusedAndFreed)
{
    const auto wav = velmora::test::encodeWav(2, 2000);
    const PRT::BinaryDataImpl::Map entries { { "kick.wav", { static_cast<const char*>(wav.getData()), wav.getSize() } } };
    auto description = patcherDescription;
    description["externalDataRefs"] = nlohmann::json::parse(R"([{"id": "kick", "file": "kick.wav"}])");
    auto processor = build(description, entries);
    runBlocks(*processor, 2);
    EXPECT_EQ(processor->getDataRefFileName("kick"), "");
    EXPECT_EQ(errorsLogged.load(), 1);
}

TEST_F(ProcessorDataRefs, DestroyedWithLoadsQueuedWhileBlocksRun)
{
    const auto file = velmora::test::writeFile(folder.getFile().getChildFile("long.wav"),
                                               velmora::test::encodeWav(2, 300000));
    for (int round = 0; round < 3; ++round) {
        auto processor = build(patcherDescription, {});
        processor->prepareToPlay(48000.0, 256);
        std::atomic<bool> running { true };
        std::thread audio([&] {
            while (running.load())
                runBlocks(*processor, 1);
        });
        for (int i = 0; i < 5; ++i)
            processor->queueDataRefLoad("kick", file.getFullPathName());
        std::this_thread::sleep_for(std::chrono::milliseconds(15 * round));
        running.store(false);
        audio.join();
        processor.reset(); // the thread stops between two chunks; nothing is killed
    }
}

} // namespace
