// What the engine reports, as the processor hands it to the host: silent values during start-up, the user's own
// changes (only "notify" parameters) with a gesture, the host's own doing (a state or program applied inside a
// block, what the patcher made of a value set through the host parameters) announced once as changed parameter
// info when the drain ends, and a latency the patcher asks for.
#include "tests/support/ProcessorFixture.h"

#include "runtime/ParameterInterfaceAsync.h"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

namespace velmora::test {
namespace {

struct HostRecord : juce::AudioProcessorListener {
    void audioProcessorParameterChanged(juce::AudioProcessor*, int index, float value) override
    {
        changes.emplace_back(index, value);
    }
    void audioProcessorChanged(juce::AudioProcessor*, const ChangeDetails& details) override
    {
        if (details.latencyChanged)
            ++latencyNotices;
        if (details.parameterInfoChanged)
            ++announcements;
    }
    void audioProcessorParameterChangeGestureBegin(juce::AudioProcessor*, int) override { ++gestures; }
    void audioProcessorParameterChangeGestureEnd(juce::AudioProcessor*, int) override { ++gestureEnds; }

    std::vector<std::pair<int, float>> changes;
    int gestures = 0;
    int gestureEnds = 0;
    int latencyNotices = 0;
    int announcements = 0;
};

class ProcessorEvents : public ProcessorTest {
protected:
    void SetUp() override
    {
        ProcessorTest::SetUp();
        runBlock(); // start-up done
        settleMessageThread();
        processor->juce::AudioProcessor::addListener(&host);
    }
    void TearDown() override
    {
        processor->juce::AudioProcessor::removeListener(&host);
        ProcessorTest::TearDown();
    }

    void parameterEvent(PRT::ParameterIndex index, double value, const PRT::ParameterEventInterface* source = nullptr)
    {
        PRT::ParameterEvent event;
        event.index = index;
        event.value = value;
        event.source = source;
        processor->handleParameterEvent(event);
    }
    const PRT::ParameterEventInterface* ownInterface()
    {
        auto& handle = static_cast<PRT::ParameterInterfaceAsync&>(processor->getCoreObject().getParameterInterface());
        return handle.implementation().get();
    }
    void presetEvent(PRT::PresetEventType type) { processor->handlePresetEvent(PRT::PresetEvent(0.0, type)); }
    void latencyMessage(double number, PRT::MessagePayloadType type = PRT::MessagePayloadType::Number)
    {
        processor->handleMessageEvent(PRT::MessageEvent(PRT::JuceAudioProcessor::latencyTag, 0, 0.0, type, number));
    }

    HostRecord host;
};

TEST_F(ProcessorEvents, OwnChangesOfNotifyParametersReachTheHostWithAGesture)
{
    parameterEvent(0, 0.8);
    ASSERT_EQ(host.changes.size(), 1u);
    EXPECT_EQ(host.changes[0].first, 0);
    EXPECT_FLOAT_EQ(host.changes[0].second, 0.8f);
    EXPECT_EQ(host.gestures, 1);
    EXPECT_EQ(host.gestureEnds, 1);
    EXPECT_FLOAT_EQ(parameterNamed(*processor, "Dry").getValue(), 0.8f);
}

TEST_F(ProcessorEvents, DuringStartUpValuesAreSetSilently)
{
    processor->handleStartupEvent(PRT::StartupEvent { 0.0, PRT::StartupEventType::Begin });
    parameterEvent(1, 0.2);
    EXPECT_FLOAT_EQ(parameterNamed(*processor, "SubMix").getValue(), 0.2f);
    EXPECT_TRUE(host.changes.empty());
    EXPECT_EQ(host.gestures, 0);
    processor->handleStartupEvent(PRT::StartupEvent { 0.0, PRT::StartupEventType::End });
    parameterEvent(1, 0.4);
    EXPECT_EQ(host.changes.size(), 1u);
}

TEST_F(ProcessorEvents, WhatCannotBeShownIsIgnored)
{
    parameterEvent(42, 0.5); // no host parameter
    parameterEvent(0, std::numeric_limits<double>::quiet_NaN()); // not a number
    EXPECT_TRUE(host.changes.empty());
    EXPECT_FLOAT_EQ(parameterNamed(*processor, "Dry").getValue(), 0.5f);
    parameterEvent(0, 7.0); // beyond the range: the host sees the end of the range
    ASSERT_EQ(host.changes.size(), 1u);
    EXPECT_FLOAT_EQ(host.changes[0].second, 1.0f);
}

TEST_F(ProcessorEvents, PresetBracketIsTheHostsOwnAndAnnouncedOnceWhenTheDrainEnds)
{
    presetEvent(PRT::PresetEventType::SetBegin);
    parameterEvent(2, 0.6);
    parameterEvent(3, 0.1);
    presetEvent(PRT::PresetEventType::Touched); // other preset events change nothing
    presetEvent(PRT::PresetEventType::SetEnd);
    EXPECT_TRUE(host.changes.empty());
    EXPECT_EQ(host.gestures, 0);
    EXPECT_EQ(host.announcements, 0);
    settleMessageThread(); // the end of a drain
    EXPECT_EQ(host.announcements, 1);
    settleMessageThread();
    EXPECT_EQ(host.announcements, 1);
    // After the bracket the user's own changes are edits again.
    parameterEvent(0, 0.8);
    EXPECT_EQ(host.gestures, 1);
}

TEST_F(ProcessorEvents, WhatThePatcherMadeOfAHostValueIsTheHostsOwn)
{
    parameterEvent(0, 0.8, ownInterface());
    EXPECT_TRUE(host.changes.empty());
    EXPECT_EQ(host.gestures, 0);
    settleMessageThread();
    EXPECT_EQ(host.announcements, 1);
}

TEST_F(ProcessorEvents, LatencyMessageSetsTheLatencyOnce)
{
    latencyMessage(128.9);
    EXPECT_EQ(processor->getLatencySamples(), 128);
    EXPECT_EQ(host.latencyNotices, 1);
    latencyMessage(128.2);
    EXPECT_EQ(host.latencyNotices, 1);
    // Bangs and lists with the tag, and numbers that are no latency, are ignored.
    latencyMessage(0.0, PRT::MessagePayloadType::Bang);
    for (const double number : { std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                                 -1.0, 1e12 })
        latencyMessage(number);
    EXPECT_EQ(processor->getLatencySamples(), 128);
    EXPECT_EQ(host.latencyNotices, 1);
    processor->handleMessageEvent(PRT::MessageEvent(0x1234, 0, 0.0, PRT::MessagePayloadType::Number, 64.0));
    EXPECT_EQ(processor->getLatencySamples(), 128);
}

} // namespace
} // namespace velmora::test
