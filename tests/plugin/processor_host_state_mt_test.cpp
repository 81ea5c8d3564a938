// What a host may rely on in the processor's state, on the threads hosts really use: when setStateInformation
// returns, on whatever thread it was called, every host parameter answers the restored value; a change made while
// no block runs reaches the next save; and a save made while blocks run holds every change the saving thread made
// before it. Linux hosts call the state functions on their own UI thread, which is not JUCE's message thread; the
// test's main thread is JUCE's message thread and dispatches nothing while a test reads what the host would read.
#include "tests/support/DeviceClock.h"
#include "tests/support/ProcessorFixture.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <memory>
#include <ostream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace velmora::test {
namespace {

using namespace std::chrono_literals;

constexpr double kDeviceRate = 48000.0;
constexpr int kDeviceFrames = 256;
constexpr int kWarmUpBlocks = 8;

// Blocks on an audio thread of their own at a device's pace, from construction (after a few blocks) until
// destruction.
class DeviceBlocks {
public:
    explicit DeviceBlocks(juce::AudioProcessor& processor)
        : thread([this, &processor] {
              juce::AudioBuffer<float> buffer(2, kDeviceFrames);
              juce::MidiBuffer midi;
              DeviceClock clock(kDeviceRate, kDeviceFrames);
              while (!stop.load()) {
                  clock.waitForNextBlock();
                  buffer.clear();
                  processor.processBlock(buffer, midi);
                  blocks.fetch_add(1);
              }
          })
    {
        while (blocks.load() < kWarmUpBlocks)
            std::this_thread::sleep_for(1ms);
    }
    ~DeviceBlocks()
    {
        stop.store(true);
        thread.join();
    }

private:
    std::atomic<bool> stop { false };
    std::atomic<int> blocks { 0 };
    std::thread thread;
};

std::vector<PRT::FloatParameter*> hostParameters(juce::AudioProcessor& processor)
{
    std::vector<PRT::FloatParameter*> found;
    for (auto* parameter : processor.getParameters())
        if (auto* ours = dynamic_cast<PRT::FloatParameter*>(parameter))
            found.push_back(ours);
    return found;
}

// A chunk that sets every host parameter to the given normalised value, in the patcher's real units.
std::string chunkSetting(CustomAudioProcessor& processor, const std::vector<float>& normalised)
{
    nlohmann::json chunk = nlohmann::json::object();
    const auto parameters = hostParameters(processor);
    for (std::size_t i = 0; i < parameters.size(); ++i) {
        const auto index = parameters[i]->getParameterIndex();
        chunk[parameters[i]->getParameterID().toStdString()]["value"] = processor.getCoreObject().convertFromNormalizedParameterValue(index, normalised.at(i));
    }
    return chunk.dump();
}

void restore(juce::AudioProcessor& processor, const std::string& chunk)
{
    processor.setStateInformation(chunk.data(), static_cast<int>(chunk.size()));
}

std::string save(juce::AudioProcessor& processor)
{
    juce::MemoryBlock block;
    processor.getStateInformation(block);
    return block.toString().toStdString(); // the text before the chunk's NUL
}

double realValueInChunk(const std::string& chunk, const std::string& id)
{
    return nlohmann::json::parse(chunk).at(id).at("value").get<double>();
}

// ---- Restored values are there when setStateInformation returns.

// Every parameter gets a value away from the other set's (the enumerations at opposite ends).
const std::vector<float> kRestoredSet = { 0.125f, 0.875f, 0.25f, 0.75f, 0.375f, 1.0f, 0.625f, 0.9375f, 1.0f };
const std::vector<float> kSetBefore = { 0.875f, 0.125f, 0.75f, 0.25f, 0.625f, 0.0f, 0.375f, 0.0625f, 0.0f };

struct RestoreCase {
    const char* name;
    bool blocksRunning;
};

void PrintTo(const RestoreCase& c, std::ostream* out) { *out << c.name; }

class HostStateRestore : public ProcessorTest, public ::testing::WithParamInterface<RestoreCase> {};

TEST_P(HostStateRestore, EveryHostParameterAnswersTheRestoredValueWhenSetStateReturns)
{
    // The chunk a host saved earlier, from an instance holding the restored set.
    auto earlier = makeProcessor();
    restore(*earlier, chunkSetting(*earlier, kRestoredSet));
    const std::string saved = save(*earlier);

    // This instance holds the other set (restored on the message thread, where the host parameters follow at once).
    restore(*processor, chunkSetting(*processor, kSetBefore));
    const auto parameters = hostParameters(*processor);
    ASSERT_EQ(parameters.size(), kRestoredSet.size());
    for (std::size_t i = 0; i < parameters.size(); ++i)
        ASSERT_FLOAT_EQ(parameters[i]->getValue(), kSetBefore[i]) << parameters[i]->getParameterID();

    std::optional<DeviceBlocks> device;
    if (GetParam().blocksRunning)
        device.emplace(*processor);
    // The host's UI thread restores, then the host reads every parameter, before JUCE's message loop runs again.
    std::thread hostThread([&] { restore(*processor, saved); });
    hostThread.join();
    for (auto* parameter : parameters) {
        const std::string id = parameter->getParameterID().toStdString();
        const double expected = processor->getCoreObject().convertToNormalizedParameterValue(
            parameter->getParameterIndex(), realValueInChunk(saved, id));
        EXPECT_FLOAT_EQ(parameter->getValue(), static_cast<float>(expected)) << id;
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, HostStateRestore,
                         ::testing::Values(RestoreCase { "NoBlocksRunning", false }, RestoreCase { "BlocksRunning", true }),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- A change made while no block runs reaches the next save. Hosts stop calling process for suspended,
// deactivated or idle tracks.

struct IdleChangeCase {
    const char* name;
    bool prepared; // prepareToPlay was called (and no block since)
    bool notifyingHost; // the editor's way (setValueNotifyingHost), else the host's own (setValue)
};

void PrintTo(const IdleChangeCase& c, std::ostream* out) { *out << c.name; }

class HostStateIdleChange : public ProcessorTest, public ::testing::WithParamInterface<IdleChangeCase> {};

TEST_P(HostStateIdleChange, AChangeMadeWhileNoBlockRunsReachesTheNextSave)
{
    const IdleChangeCase& c = GetParam();
    constexpr float kDry = 0.125f; // Dry runs from 0 to 1: the real value is the normalised one
    auto fresh = makeProcessor();
    if (c.prepared)
        fresh->prepareToPlay(sampleRate, blockSize);
    auto& dry = parameterNamed(*fresh, "Dry");
    if (c.notifyingHost)
        dry.setValueNotifyingHost(kDry);
    else
        dry.setValue(kDry);

    const std::string saved = save(*fresh);
    EXPECT_DOUBLE_EQ(realValueInChunk(saved, "Dry"), kDry);
    auto restored = makeProcessor();
    restore(*restored, saved);
    EXPECT_FLOAT_EQ(parameterNamed(*restored, "Dry").getValue(), kDry);
}

INSTANTIATE_TEST_SUITE_P(Cases, HostStateIdleChange,
                         ::testing::Values(IdleChangeCase { "NeverPreparedHostSetsValue", false, false },
                                           IdleChangeCase { "NeverPreparedEditorSetsValue", false, true },
                                           IdleChangeCase { "PreparedHostSetsValue", true, false },
                                           IdleChangeCase { "PreparedEditorSetsValue", true, true }),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- A save while blocks run holds the saving thread's own last change.

using HostStateSave = ProcessorTest;

TEST_F(HostStateSave, ASaveWhileBlocksRunHoldsTheChangeTheSavingThreadMadeBeforeIt)
{
    constexpr int kSaves = 12;
    std::vector<double> set, saved;
    {
        DeviceBlocks device(*processor);
        std::thread hostThread([&] {
            auto& dry = parameterNamed(*processor, "Dry");
            for (int i = 1; i <= kSaves; ++i) {
                const float value = static_cast<float>(i) / 16.0f;
                dry.setValue(value);
                set.push_back(value);
                saved.push_back(realValueInChunk(save(*processor), "Dry"));
            }
        });
        hostThread.join();
    }
    EXPECT_EQ(saved, set);
}

} // namespace
} // namespace velmora::test
