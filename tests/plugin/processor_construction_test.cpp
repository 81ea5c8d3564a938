// An instance as the host creates it: identity, buses, MIDI ports, the nine host parameters with their
// identifiers, ranges, defaults and texts, programs, and the bus layout's fallbacks for other descriptions.
#include "tests/support/ProcessorFixture.h"

#include "plugin/JuceAudioProcessor.h"
#include "runtime/CoreObject.h"
#include "patcher/PatcherFactory.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>

namespace velmora::test {
namespace {

using PRT::EnumParameter;
using PRT::FloatParameter;

// One row of expected facts per host parameter; interval 0 marks a continuous range and interval 1
// a stepped one, and the default is given normalised together with the text the parameter shows
// for it.
struct ExpectedParameter {
    const char* name;
    const char* hashedId;
    float minimum;
    float maximum;
    float interval;
    float defaultNormalised;
    const char* defaultText;
};

// The rows must stay in the order getParameters returns, because the test pairs row i with
// parameter i; only Wave and InstrumentRange have interval 1.
const ExpectedParameter expectedParameters[] = {
    { "Dry", "hashed_0x21ee3acb", 0, 1, 0, 0.5f, "0.50" },
    { "SubMix", "hashed_0x315aa01c", 0, 1, 0, 0.5f, "0.50" },
    { "Range", "hashed_0x995d49dd", 0, 1, 0, 0.32f, "0.32" },
    { "Sub-1", "hashed_0x79af2f44", 0, 1, 0, 0.5f, "0.50" },
    { "Sub-2", "hashed_0x79af2f45", 0, 1, 0, 0.0f, "0.00" },
    { "Wave", "hashed_0x000aee39", 0, 1, 1, 0.0f, "Half" },
    { "LowPassFilter", "hashed_0xbcf831dd", 0, 1, 0, 0.0f, "0.00" },
    { "HighPassFilter", "hashed_0xb09cc42b", 0, 1, 0, 0.1f, "0.10" },
    { "InstrumentRange", "hashed_0xae3202b6", 0, 2, 1, 0.0f, "Standard" },
};

using ProcessorConstruction = ProcessorTest;

TEST_F(ProcessorConstruction, IdentityBusesAndMidi)
{
    EXPECT_EQ(processor->getName(), "Velmora");
    // ASSERT rather than EXPECT, because the getBus calls below index bus 0 and would fail on a
    // processor with no buses.
    ASSERT_EQ(processor->getBusCount(true), 1);
    ASSERT_EQ(processor->getBusCount(false), 1);
    EXPECT_EQ(processor->getBus(true, 0)->getName(), "Input");
    EXPECT_EQ(processor->getBus(false, 0)->getName(), "Output");
    EXPECT_EQ(processor->getBus(true, 0)->getDefaultLayout(), juce::AudioChannelSet::stereo());
    EXPECT_EQ(processor->getBus(false, 0)->getDefaultLayout(), juce::AudioChannelSet::stereo());
    EXPECT_TRUE(processor->acceptsMidi());
    EXPECT_FALSE(processor->producesMidi());
    EXPECT_FALSE(processor->isMidiEffect());
    EXPECT_GT(processor->getTailLengthSeconds(), 0.0); // the figure itself: processor_tail_test.cpp
    EXPECT_TRUE(processor->hasEditor());
}

// Each row is checked against the live parameter at the same index, so a reordered patcher fails
// here even when every name still exists.
TEST_F(ProcessorConstruction, NineParametersInPatcherOrder)
{
    const auto& parameters = processor->getParameters();
    ASSERT_EQ(parameters.size(), 9);
    for (int i = 0; i < parameters.size(); ++i) {
        const auto& expected = expectedParameters[i];
        SCOPED_TRACE(expected.name);
        // ASSERT_NE inside the loop ends the whole test at the first parameter that is not a
        // FloatParameter, so the later rows go unchecked.
        auto* parameter = dynamic_cast<FloatParameter*>(parameters[i]);
        ASSERT_NE(parameter, nullptr);
        EXPECT_EQ(parameter->getName(100), expected.name);
        // The number a VST3 host sees derives from the base's identifier member: the plain identifier.
        EXPECT_EQ(parameter->paramID, expected.name);
        EXPECT_EQ(parameter->getParameterID(), expected.name);
        // The hashed identifier is compared as an opaque string from the table.
        EXPECT_EQ(parameter->getHashedParameterID().getParamID(), expected.hashedId);
        EXPECT_EQ(parameter->getHashedParameterID().getVersionHint(), 1);
        // start, end and interval are compared with exact equality because the table holds whole
        // numbers, which a float represents exactly.
        const auto& range = parameter->getNormalisableRange();
        EXPECT_EQ(range.start, expected.minimum);
        EXPECT_EQ(range.end, expected.maximum);
        EXPECT_EQ(range.interval, expected.interval);
        EXPECT_FLOAT_EQ(parameter->getDefaultValue(), expected.defaultNormalised);
        // A fresh instance must already hold its defaults, so the current value equals the default
        // value.
        EXPECT_FLOAT_EQ(parameter->getValue(), expected.defaultNormalised);
        // For a continuous parameter the text has two decimals (0.32 gives "0.32"), while a
        // stepped one names its step (Wave's 0 gives "Half").
        EXPECT_EQ(parameter->getText(parameter->getDefaultValue(), 100), expected.defaultText);
        EXPECT_TRUE(parameter->isAutomatable());
        // Every stepped parameter must be an EnumParameter, and no continuous one may be.
        EXPECT_EQ(dynamic_cast<EnumParameter*>(parameter) != nullptr, expected.interval == 1.0f);
        // Steps reach a VST3 host only through discrete parameters.
        EXPECT_EQ(parameter->isDiscrete(), expected.interval == 1.0f);
        // A stepped parameter has maximum + 1 steps, so Wave (maximum 1) has 2 and InstrumentRange
        // (maximum 2) has 3; a continuous one keeps JUCE's default step count.
        EXPECT_EQ(parameter->getNumSteps(),
                  expected.interval == 1.0f ? static_cast<int>(expected.maximum) + 1
                                            : juce::AudioProcessor::getDefaultNumParameterSteps());
    }
}

TEST_F(ProcessorConstruction, ProgramsAreTheInitialStateAndTheEmbeddedPreset)
{
    // Program 0 is the state at construction and program 1 is the preset embedded in the product,
    // so a new instance starts on program 0.
    EXPECT_EQ(processor->getNumPrograms(), 2);
    EXPECT_EQ(processor->getCurrentProgram(), 0);
    EXPECT_EQ(processor->getProgramName(0), "inital");
    EXPECT_EQ(processor->getProgramName(1), "Velmora");
    // Indices past either end yield an empty name rather than an error.
    EXPECT_EQ(processor->getProgramName(2), "");
    EXPECT_EQ(processor->getProgramName(-1), "");
}

TEST_F(ProcessorConstruction, EachInstanceWorksOnItsOwnCopies)
{
    // This snapshots the fixture's shared description and presets, so the check below shows that
    // building and editing another instance left both untouched.
    const auto before = patcherDescription.dump() + patcherPresets.dump();
    auto second = makeProcessor();
    parameterNamed(*second, "Dry").setValueNotifyingHost(0.9f);
    // The first instance keeps Dry's default of 0.5 after the second instance moves its own Dry to
    // 0.9.
    EXPECT_FLOAT_EQ(parameterNamed(*processor, "Dry").getValue(), 0.5f);
    EXPECT_EQ(patcherDescription.dump() + patcherPresets.dump(), before);
}

// ---- Bus layouts of other descriptions

struct LayoutCase {
    const char* name;
    const char* description;
    // These are the expected buses in order, each a name paired with its default channel count.
    std::vector<std::pair<std::string, int>> inputs;
    std::vector<std::pair<std::string, int>> outputs;
};

// gtest calls this to print a case in failure messages, which keeps the long JSON description out
// of them.
void PrintTo(const LayoutCase& layoutCase, std::ostream* out) { *out << layoutCase.name; }

class BusLayout : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(BusLayout, FromInletsAndOutlets)
{
    const auto& param = GetParam();
    // The core object is built with a patcher factory, so busesPropertiesFromPatcher can reach the
    // patcher for the fallback cases.
    PRT::CoreObject core(nullptr, [] { return PRT::createPatcher(); });
    const auto properties = PRT::JuceAudioProcessor::busesPropertiesFromPatcher(core, nlohmann::json::parse(param.description));
    // juce::Array::size returns int, hence the casts; ASSERT stops before the loop can index past
    // the actual buses.
    ASSERT_EQ(properties.inputLayouts.size(), static_cast<int>(param.inputs.size()));
    for (std::size_t i = 0; i < param.inputs.size(); ++i) {
        EXPECT_EQ(properties.inputLayouts[static_cast<int>(i)].busName, param.inputs[i].first.c_str());
        // The default layout's size is its channel count, for example 2 for the stereo Input of
        // the Product case.
        EXPECT_EQ(properties.inputLayouts[static_cast<int>(i)].defaultLayout.size(), param.inputs[i].second);
    }
    ASSERT_EQ(properties.outputLayouts.size(), static_cast<int>(param.outputs.size()));
    for (std::size_t i = 0; i < param.outputs.size(); ++i) {
        EXPECT_EQ(properties.outputLayouts[static_cast<int>(i)].busName, param.outputs[i].first.c_str());
        EXPECT_EQ(properties.outputLayouts[static_cast<int>(i)].defaultLayout.size(), param.outputs[i].second);
    }
}

// SIG(n) expands to one signal entry whose index is n and whose tag is "x" followed by n, so
// SIG(2) has index 2 and tag "x2".
#define SIG(n) R"({"type":"signal","index":)" #n R"(,"tag":"x)" #n R"(","meta":""})"

// In SideBus, the inlet whose meta names bus "Side" becomes a bus of its own holding one channel,
// and the single signal outlet gives a one-channel Output. In Product, the midi inlet adds no bus.
INSTANTIATE_TEST_SUITE_P(
    Descriptions, BusLayout,
    ::testing::Values(
        LayoutCase { "Product", "{\"inlets\":[" SIG(1) "," SIG(2) ",{\"type\":\"midi\"}],\"outlets\":[" SIG(1) "," SIG(2) "]}", { { "Input", 2 } }, { { "Output", 2 } } },
        // Outlets missing: the fallback from the patcher's channel counts.
        LayoutCase { "OutletsMissing", "{\"inlets\":[" SIG(1) "]}", { { "Input", 2 } }, { { "Output", 2 } } },
        LayoutCase { "SideBus", "{\"inlets\":[" SIG(1) "," SIG(2) R"(,{"type":"signal","index":3,"tag":"s","meta":{"bus":"Side"}}],"outlets":[)" SIG(1) "]}", { { "Input", 2 }, { "Side", 1 } }, { { "Output", 1 } } },
        // An empty inlet list: no input bus and no fallback.
        LayoutCase { "EmptyInlets", "{\"inlets\":[],\"outlets\":[" SIG(1) "," SIG(2) "]}", {}, { { "Output", 2 } } },
        // A numeric type: the fallback.
        LayoutCase { "NumericType", R"({"inlets":[{"type":3,"index":1,"tag":"in1"}],"outlets":[]})", { { "Input", 2 } }, { { "Output", 2 } } }),
    [](const ::testing::TestParamInfo<LayoutCase>& info) { return std::string(info.param.name); });

} // namespace
} // namespace velmora::test

namespace velmora::test {
namespace {

// A buffer the engine gives back waits for the thread "fileLoadAndDealloc", which starts with the first
// prepareToPlay and frees it within its wake interval.
TEST(ProcessorDataThread, FreesBuffersTheEngineGaveBack)
{
    // A plain TEST has no fixture, so it sets up JUCE itself for as long as the test runs.
    juce::ScopedJuceInitialiser_GUI juce;
    auto processor = makeProcessor();
    // The test does not free this block, because ownership passes to the engine with
    // setExternalData and the block comes back through the release callback.
    auto* buffer = static_cast<char*>(std::malloc(64));
    // No data reference has this name: the engine gives the buffer back at once, through the callback.
    processor->getCoreObject().setExternalData("nothing", buffer, 64,
                                               PRT::DataType { PRT::DataType::Float32AudioBuffer, 2, 48000.0 },
                                               processor->getDataRefReleaseCallback());
    EXPECT_EQ(processor->releasedBuffersWaiting(), 1u);
    processor->prepareToPlay(48000.0, 256);
    // Freeing happens on the data thread, so the test polls every 10 ms and gives up after 5 s
    // instead of waiting forever.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (processor->releasedBuffersWaiting() != 0 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(processor->releasedBuffersWaiting(), 0u);
}

// Released while the processor is being destroyed (after its thread stopped): freed, not queued.
TEST(ProcessorDataThread, CallbackOutlivingTheProcessorFreesAtOnce)
{
    juce::ScopedJuceInitialiser_GUI juce;
    auto processor = makeProcessor();
    // The copied callback stays callable after the processor that handed it out is gone.
    const PRT::ExternalDataReleaseCallback callback = processor->getDataRefReleaseCallback();
    processor.reset();
    // The test checks no value here; it passes when this call returns without touching the
    // destroyed processor.
    callback("late", static_cast<char*>(std::malloc(64)));
}

} // namespace
} // namespace velmora::test
