// State chunks and programs: a saved chunk restores byte for byte, program included; chunks a host could hand over
// damaged or hostile leave the state as it was; chunks of the build before load; programs apply from copies,
// before the call returns off the audio thread and at the next block on it.
#include "tests/support/ProcessorFixture.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace velmora::test {
namespace {

using ProcessorState = ProcessorTest;

std::string bytesOf(const juce::MemoryBlock& block) { return block.toString().toStdString(); }

// The chunk's patcher state, without the program it also keeps.
std::string valuesOf(const juce::MemoryBlock& block)
{
    auto json = nlohmann::json::parse(bytesOf(block));
    json.erase("__program");
    return json.dump();
}

struct HostDisplay : juce::AudioProcessorListener {
    void audioProcessorParameterChanged(juce::AudioProcessor*, int, float) override { ++edits; }
    void audioProcessorChanged(juce::AudioProcessor*, const ChangeDetails& details) override
    {
        if (details.parameterInfoChanged)
            ++announcements;
    }
    void audioProcessorParameterChangeGestureBegin(juce::AudioProcessor*, int) override { ++edits; }
    std::atomic<int> edits { 0 };
    std::atomic<int> announcements { 0 };
};

TEST_F(ProcessorState, ChunkIsCompactJsonEndingInOneNul)
{
    const auto block = stateBlock();
    ASSERT_GT(block.getSize(), 2u);
    const auto* bytes = static_cast<const char*>(block.getData());
    EXPECT_EQ(bytes[block.getSize() - 1], '\0');
    EXPECT_EQ(bytes[0], '{');
    EXPECT_EQ(std::string(bytes).size(), block.getSize() - 1);
    EXPECT_EQ(std::string(bytes).find(' '), std::string::npos);
}

TEST_F(ProcessorState, RoundTripIntoAFreshInstanceIsByteForByte)
{
    parameterNamed(*processor, "Dry").setValueNotifyingHost(0.25f);
    parameterNamed(*processor, "Wave").setValueNotifyingHost(1.0f);
    parameterNamed(*processor, "InstrumentRange").setValueNotifyingHost(1.0f);
    runBlock();
    settleMessageThread();
    const auto saved = stateBlock();

    auto other = makeProcessor();
    other->setStateInformation(saved.getData(), static_cast<int>(saved.getSize()));
    juce::MemoryBlock again;
    other->getStateInformation(again);
    EXPECT_EQ(again, saved);
    // The host parameters follow the restored values before setStateInformation returns.
    EXPECT_FLOAT_EQ(parameterNamed(*other, "Dry").getValue(), 0.25f);
    EXPECT_EQ(parameterNamed(*other, "Wave").getCurrentValueAsText(), "Full");
    EXPECT_EQ(parameterNamed(*other, "InstrumentRange").getCurrentValueAsText(), "High");
}

TEST_F(ProcessorState, Utf16ChunkWithByteOrderMarkReadsLikeUtf8)
{
    const std::string text = R"({"Dry":{"value":0.75}})";
    for (const bool bigEndian : { false, true }) {
        std::string bytes = bigEndian ? std::string("\xFE\xFF", 2) : std::string("\xFF\xFE", 2);
        for (const char c : text) {
            if (bigEndian)
                bytes += '\0';
            bytes += c;
            if (!bigEndian)
                bytes += '\0';
        }
        bytes += std::string(2, '\0');
        parameterNamed(*processor, "Dry").setValueNotifyingHost(0.0f);
        processor->setStateInformation(bytes.data(), static_cast<int>(bytes.size()));
        EXPECT_FLOAT_EQ(parameterNamed(*processor, "Dry").getValue(), 0.75f) << bigEndian;
    }
}

TEST_F(ProcessorState, ABadChunkLeavesTheStateAsItWas)
{
    parameterNamed(*processor, "Dry").setValueNotifyingHost(0.3f);
    runBlock();
    settleMessageThread();
    const auto before = bytesOf(stateBlock());

    std::vector<std::string> chunks = {
        "",
        std::string(1, '\0'),
        "not json",
        R"({"Dry":{"value":0.9})", // truncated
        R"({"Dry":{"value":0.9}} trailing)",
        R"([{"Dry":{"value":0.9}}])", // not an object
        "null",
        "42",
        R"({"Dry":{"value":1e999}})", // overflows to infinity
        R"({"Dry":{"value":"0.9"}})", // wrong kind for the reader
        R"({"SubMix":{"value":0.9},"Dry":7})", // a later entry is bad: nothing is applied
        R"({"SubMix":{"value":0.9},"__sps":{"HPF":3}})",
        R"({"SubMix":{"value":0.9},"__sps":[]})",
        std::string("\xFF\xFE{\0\"\0\x00\xD8", 8), // UTF-16 ending inside a surrogate pair
        std::string("\xFF\xFE{\0\x00\xDC}\0", 8), // UTF-16 with an unpaired low surrogate
        "{\"Dry\":{\"value\":0.9},\"n\":\"\xC3\x28\"}", // invalid UTF-8
    };
    std::string deep;
    for (int i = 0; i < 100000; ++i)
        deep += "{\"a\":";
    chunks.push_back(deep);
    chunks.push_back(std::string(5 << 20, ' ') + R"({"Dry":{"value":0.9}})"); // too large

    for (const auto& chunk : chunks) {
        SCOPED_TRACE(chunk.substr(0, 60));
        processor->setStateInformation(chunk.data(), static_cast<int>(chunk.size()));
        EXPECT_EQ(bytesOf(stateBlock()), before);
        EXPECT_FLOAT_EQ(parameterNamed(*processor, "Dry").getValue(), 0.3f);
    }
    processor->setStateInformation(nullptr, 0);
    processor->setStateInformation(nullptr, 12);
    processor->setStateInformation(before.data(), -5);
    EXPECT_EQ(bytesOf(stateBlock()), before);

    // The processor still restores and reports afterwards: no preset bracket was left open.
    const std::string good = R"({"Dry":{"value":0.6}})";
    processor->setStateInformation(good.data(), static_cast<int>(good.size()));
    EXPECT_FLOAT_EQ(parameterNamed(*processor, "Dry").getValue(), 0.6f);
}

TEST_F(ProcessorState, ChunkWithSomeParametersKeepsTheOthers)
{
    parameterNamed(*processor, "SubMix").setValueNotifyingHost(0.2f);
    runBlock();
    const std::string chunk = R"({"Dry":{"value":0.9},"Unknown":{"value":3}})";
    processor->setStateInformation(chunk.data(), static_cast<int>(chunk.size()));
    EXPECT_FLOAT_EQ(parameterNamed(*processor, "Dry").getValue(), 0.9f);
    EXPECT_FLOAT_EQ(parameterNamed(*processor, "SubMix").getValue(), 0.2f);
}

// ---- Programs

// Off the audio thread a program applies before the call returns, as a restored state does: the host parameters
// answer its values at once, and the host and the editors hear of them once, as changed parameter info, never as
// edits. Program 0 brings back the values held at construction; choosing a program again gives the same result.
TEST_F(ProcessorState, ProgramChosenOffTheAudioThreadAppliesBeforeTheCallReturns)
{
    HostDisplay host;
    processor->addListener(&host);
    std::thread([&] {
        for (const int program : { 1, 0, 1 }) {
            processor->setCurrentProgram(program);
            EXPECT_EQ(processor->getCurrentProgram(), program);
            const double dry = program == 1 ? 1.0 : 0.5;
            EXPECT_EQ(processor->getCoreObject().getEngine().EngineCore::getParameterValue(0), dry);
            EXPECT_FLOAT_EQ(parameterNamed(*processor, "Dry").getValue(), static_cast<float>(dry));
        }
    }).join();
    settleMessageThread();
    runBlock();
    settleMessageThread();
    EXPECT_FLOAT_EQ(parameterNamed(*processor, "Dry").getValue(), 1.0f);
    EXPECT_EQ(host.edits.load(), 0);
    EXPECT_EQ(host.announcements.load(), 3);
    processor->removeListener(&host);
}

TEST_F(ProcessorState, ProgramOutsideTheListIsStoredAndAppliesNothing)
{
    runBlock();
    settleMessageThread();
    const auto before = valuesOf(stateBlock());
    for (const int index : { 2, -1, 1000 }) {
        processor->setCurrentProgram(index);
        EXPECT_EQ(processor->getCurrentProgram(), index);
        runBlock();
        settleMessageThread();
        EXPECT_EQ(valuesOf(stateBlock()), before);
    }
}

// The chunk keeps the program, so that a restored session shows it and choosing another one applies that. Chunks
// without one (saved by the build before) or naming one this build lacks restore as a fresh instance starts.
struct ProgramChunk {
    const char* name;
    std::string chunk;
    int program;
    float dry;
};

class ProgramInTheChunk : public ProcessorTest, public ::testing::WithParamInterface<ProgramChunk> {};

TEST_P(ProgramInTheChunk, RestoresWithTheChunk)
{
    const ProgramChunk& c = GetParam();
    processor->setCurrentProgram(1);
    processor->setStateInformation(c.chunk.data(), static_cast<int>(c.chunk.size()));
    EXPECT_EQ(processor->getCurrentProgram(), c.program);
    EXPECT_FLOAT_EQ(parameterNamed(*processor, "Dry").getValue(), c.dry);
}

// Written by the build before, byte for byte: a fresh instance's state, Dry moved to 0.25.
const std::string chunkOfTheBuildBefore = R"({"Dry":{"value":0.25},"HighPassFilter":{"value":0.1},"InstrumentRange":{"value":0.0},"LowPassFilter":{"value":0.0},"Range":{"value":0.32},"Sub-1":{"value":0.5},"Sub-2":{"value":0.0},"SubMix":{"value":0.5},"Wave":{"value":0.0},"__presetid":"prt","__sps":{"HPF":null,"LPF":null,"instrument_tracking_filter":null,"tracking_filters":null}})"
    + std::string(1, '\0');

INSTANTIATE_TEST_SUITE_P(
    Chunks, ProgramInTheChunk,
    ::testing::Values(ProgramChunk { "SavedProgram", R"({"Dry":{"value":0.3},"__program":1})", 1, 0.3f },
                      ProgramChunk { "ProgramZero", R"({"Dry":{"value":0.3},"__program":0})", 0, 0.3f },
                      ProgramChunk { "FromTheBuildBefore", chunkOfTheBuildBefore, 0, 0.25f },
                      ProgramChunk { "ProgramThisBuildLacks", R"({"Dry":{"value":0.3},"__program":7})", 0, 0.3f },
                      ProgramChunk { "ProgramThatIsNoInteger", R"({"Dry":{"value":0.3},"__program":"1"})", 0, 0.3f }),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ProcessorState, ChosenProgramTravelsWithTheState)
{
    processor->setCurrentProgram(1);
    parameterNamed(*processor, "SubMix").setValueNotifyingHost(0.2f);
    const auto saved = stateBlock();
    auto other = makeProcessor();
    other->setStateInformation(saved.getData(), static_cast<int>(saved.getSize()));
    EXPECT_EQ(other->getCurrentProgram(), 1);
    EXPECT_FLOAT_EQ(parameterNamed(*other, "Dry").getValue(), 1.0f);
    EXPECT_FLOAT_EQ(parameterNamed(*other, "SubMix").getValue(), 0.2f);
}

// A host's thread that runs blocks between its calls (an offline render) is the host's own: a program chosen there
// between blocks applies at once too, and again when chosen again.
TEST_F(ProcessorState, ProgramChosenBetweenBlocksOnTheBlocksThreadAppliesAtOnce)
{
    const auto dry = [this] { return processor->getCoreObject().getEngine().EngineCore::getParameterValue(0); };
    std::thread([&] {
        runBlock();
        for (const int program : { 1, 0, 1 }) {
            processor->setCurrentProgram(program);
            EXPECT_EQ(processor->getCurrentProgram(), program);
            EXPECT_EQ(dry(), program == 1 ? 1.0 : 0.5);
            runBlock();
        }
    }).join();
}

TEST(ProcessorWithoutPresets, OneUnnamedProgramThatCannotBeChosen)
{
    juce::ScopedJuceInitialiser_GUI juce;
    for (const char* presets : { "null", "{}", "[]" }) {
        const PRT::BinaryDataImpl::Map entries;
        PRT::BinaryDataImpl data(entries);
        CustomAudioProcessor processor(patcherDescription, nlohmann::json::parse(presets), data);
        EXPECT_EQ(processor.getNumPrograms(), 1);
        EXPECT_EQ(processor.getProgramName(0), "");
        processor.setCurrentProgram(0);
        processor.setCurrentProgram(3);
        EXPECT_EQ(processor.getCurrentProgram(), 0);
    }
}

} // namespace
} // namespace velmora::test
