// The audio callback's conversions: the host's play head into transport events (sent only on change, values a
// host cannot mean ignored), host MIDI into timed runtime events (consumed, never cut apart), and the engine's
// outgoing MIDI into the host's buffer at positions inside the block.
#include "tests/support/ProcessorFixture.h"

#include "plugin/JuceAudioProcessor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <vector>

namespace velmora::test {
namespace {

class FakePlayHead : public juce::AudioPlayHead {
public:
    juce::Optional<PositionInfo> getPosition() const override
    {
        // An empty Optional stands for a host that gives no position this block.
        if (!hasPosition)
            return {};
        return info;
    }
    bool hasPosition = true;
    PositionInfo info;
};

// The processor with its transport events recorded instead of queued.
class RecordingProcessor : public CustomAudioProcessor {
public:
    using CustomAudioProcessor::CustomAudioProcessor;
    std::vector<PRT::EventVariant> transport;

protected:
    // Captures each transport event in order instead of scheduling it.
    void scheduleTransportEvent(const PRT::EventVariant& event) override { transport.push_back(event); }
};

class ProcessorBlock : public ::testing::Test {
protected:
    static constexpr double sampleRate = 48000.0;
    static constexpr int blockSize = 512;

    ProcessorBlock()
    {
        const nlohmann::json description = patcherDescription;
        const nlohmann::json presets = patcherPresets;
        const PRT::BinaryDataImpl::Map entries;
        // An empty binary-data table, so no data reference loads during construction.
        PRT::BinaryDataImpl data(entries);
        processor = std::make_unique<RecordingProcessor>(description, presets, data);
        processor->prepareToPlay(sampleRate, blockSize);
        processor->setPlayHead(&playHead);
    }

    void runBlock(juce::MidiBuffer& midi)
    {
        juce::AudioBuffer<float> buffer(2, blockSize);
        buffer.clear();
        processor->processBlock(buffer, midi);
    }
    void runBlock()
    {
        juce::MidiBuffer none;
        runBlock(none);
    }

    // Declared first, so JUCE is set up before the processor is built and torn down after it is
    // destroyed.
    juce::ScopedJuceInitialiser_GUI juce;
    FakePlayHead playHead;
    std::unique_ptr<RecordingProcessor> processor;
};

TEST_F(ProcessorBlock, FirstBlockSendsTempoSignatureAndBeatInThatOrder)
{
    playHead.info.setBpm(120.0);
    playHead.info.setTimeSignature(juce::AudioPlayHead::TimeSignature { 4, 4 });
    playHead.info.setPpqPosition(0.0);
    playHead.info.setIsPlaying(false);
    runBlock();
    ASSERT_EQ(processor->transport.size(), 3u);
    EXPECT_EQ(processor->transport[0].get<PRT::TempoEvent>().tempo, 120.0);
    EXPECT_EQ(processor->transport[1].get<PRT::TimeSignatureEvent>().numerator, 4);
    EXPECT_EQ(processor->transport[1].get<PRT::TimeSignatureEvent>().denominator, 4);
    EXPECT_EQ(processor->transport[2].get<PRT::BeatTimeEvent>().beatTime, 0.0);
    for (const auto& event : processor->transport)
        EXPECT_EQ(event.getTime(), 0.0);

    // Unchanged values send nothing; a start and a stop send one transport event each.
    processor->transport.clear();
    runBlock();
    EXPECT_TRUE(processor->transport.empty());
    playHead.info.setIsPlaying(true);
    runBlock();
    ASSERT_EQ(processor->transport.size(), 1u);
    EXPECT_EQ(processor->transport[0].get<PRT::TransportEvent>().state, 1);
    // The third block starts after two blocks of 512 samples: 1024 × 1000 / 48000 ≈ 21.333 ms.
    EXPECT_NEAR(processor->transport[0].getTime(), 2 * blockSize * 1000.0 / sampleRate, 1e-9);
    playHead.info.setIsPlaying(false);
    runBlock();
    ASSERT_EQ(processor->transport.size(), 2u);
    EXPECT_EQ(processor->transport[1].get<PRT::TransportEvent>().state, 0);
}

TEST_F(ProcessorBlock, ValuesAHostCannotMeanAreIgnored)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        std::optional<double> bpm;
        std::optional<juce::AudioPlayHead::TimeSignature> signature;
        std::optional<double> ppq;
    };
    // Non-finite, zero or negative tempos, signatures with a zero or negative part, and non-finite
    // beat positions. Each is run for two blocks, and none may produce an event.
    const Case cases[] = {
        { nan, juce::AudioPlayHead::TimeSignature { 0, 4 }, nan },
        { inf, juce::AudioPlayHead::TimeSignature { 4, 0 }, inf },
        { -inf, juce::AudioPlayHead::TimeSignature { -3, 4 }, -inf },
        { 0.0, juce::AudioPlayHead::TimeSignature { 3, -8 }, nan },
        { -120.0, std::nullopt, std::nullopt },
    };
    for (const auto& c : cases) {
        playHead.info = {};
        if (c.bpm)
            playHead.info.setBpm(*c.bpm);
        if (c.signature)
            playHead.info.setTimeSignature(*c.signature);
        if (c.ppq)
            playHead.info.setPpqPosition(*c.ppq);
        runBlock();
        runBlock();
    }
    EXPECT_TRUE(processor->transport.empty());

    // A position without a tempo leaves the cached tempo: the same tempo later is not sent again.
    playHead.info = {};
    playHead.info.setBpm(90.0);
    runBlock();
    playHead.info = {};
    // A position with no tempo must not reset the cached 90, so the third block sends nothing.
    runBlock();
    playHead.info.setBpm(90.0);
    runBlock();
    ASSERT_EQ(processor->transport.size(), 1u);
    EXPECT_EQ(processor->transport[0].get<PRT::TempoEvent>().tempo, 90.0);
}

TEST_F(ProcessorBlock, NoPositionSendsNothing)
{
    playHead.hasPosition = false;
    runBlock();
    // Neither an empty position nor a missing play head produces any event.
    processor->setPlayHead(nullptr);
    runBlock();
    EXPECT_TRUE(processor->transport.empty());
}

TEST_F(ProcessorBlock, MidiBecomesTimedEventsAndIsConsumed)
{
    runBlock(); // block start is now 512 samples in
    // The second block starts at 512 × 1000 / 48000 ≈ 10.667 ms.
    const double start = blockSize * 1000.0 / sampleRate;
    juce::MidiBuffer midi;
    // Added out of order. The buffer sorts by sample, and the two controllers at 480 keep their
    // insertion order: 64, then 1.
    midi.addEvent(juce::MidiMessage::controllerEvent(1, 0, 64), 480);
    midi.addEvent(juce::MidiMessage::noteOn(2, 40, 0.5f), 0);
    const juce::uint8 sysex[] = { 0xF0, 0x7D, 0xB0, 0x00, 0x7F, 0xF7 };
    midi.addEvent(sysex, static_cast<int>(sizeof sysex), 10);
    midi.addEvent(juce::MidiMessage::controllerEvent(1, 0, 1), 480);
    runBlock(midi);

    // The host's MIDI buffer is emptied by processBlock.
    EXPECT_TRUE(midi.isEmpty());
    const auto& events = processor->getMidiInputEvents();
    // The system-exclusive message is not cut into groups that would read as a control change.
    ASSERT_EQ(events.size(), 3u);
    // Note-on on channel 2 becomes status 0x91.
    EXPECT_EQ(events[0].data[0], 0x91);
    EXPECT_DOUBLE_EQ(events[0].time, start);
    EXPECT_EQ(events[1].data[0], 0xB0);
    EXPECT_EQ(events[1].data[2], 64);
    // Sample 480 at 48 kHz is 480 / 48 = 10 ms after the block start. The system-exclusive message
    // at sample 10 yields no event at all.
    EXPECT_DOUBLE_EQ(events[1].time, start + 10.0);
    EXPECT_EQ(events[2].data[2], 1);
    EXPECT_DOUBLE_EQ(events[2].time, start + 10.0);
    for (const auto& event : events) {
        EXPECT_EQ(event.length, 3u);
        EXPECT_EQ(event.port, 0);
    }
}

TEST_F(ProcessorBlock, OutgoingMidiLandsInsideTheBlock)
{
    // 64 kHz: half a sample is exactly 1/128 ms, so the rounding edge is tested without representation error.
    PRT::JuceAudioProcessor::BlockTiming timing;
    timing.sampleRate = 64000.0;
    timing.blockStartTime = 1000.0;
    // At 64 samples per ms, 0.5 / 64 ms is half a sample, which rounds up to sample 1, while 0.4 /
    // 64 rounds down to 0.
    timing.msPerSample = 1000.0 / 64000.0;
    timing.samplesPerMs = 64.0;
    constexpr int frames = 1024;
    auto& out = processor->getMidiOutputEvents();
    // 10 ms × 64 gives 640. Times before the block start or non-finite times give 0, and times
    // past the end are held to the last frame, 1023.
    const std::pair<double, int> cases[] = {
        { 1000.0 + 0.5 / 64.0, 1 },
        { 1000.0 + 0.4 / 64.0, 0 },
        { 1010.0, 640 },
        { 900.0, 0 },
        { 5000.0, frames - 1 },
        { std::numeric_limits<double>::quiet_NaN(), 0 },
        { std::numeric_limits<double>::infinity(), 0 },
    };
    for (const auto& [time, expected] : cases) {
        out.clear();
        PRT::MidiEvent event;
        event.time = time;
        event.length = 3;
        event.data[0] = 0x90;
        event.data[1] = 60;
        event.data[2] = 100;
        out.push_back(event);
        juce::MidiBuffer midi;
        processor->writeMidiOutput(timing, midi, frames);
        ASSERT_EQ(midi.getNumEvents(), 1) << time;
        EXPECT_EQ((*midi.begin()).samplePosition, expected) << time;
        // Writing the output consumes the engine's outgoing events.
        EXPECT_TRUE(out.empty());
    }
}

} // namespace
} // namespace velmora::test

namespace velmora::test {
namespace {

// Double-precision hosts get the same sound as float hosts, processed in place.
TEST(ProcessorPrecision, DoubleBlocksSoundLikeFloatBlocks)
{
    juce::ScopedJuceInitialiser_GUI juce;
    auto single = makeProcessor();
    auto twice = makeProcessor();
    constexpr int frames = 256;
    single->prepareToPlay(48000.0, frames);
    twice->prepareToPlay(48000.0, frames);
    EXPECT_TRUE(twice->supportsDoublePrecisionProcessing());
    double energy = 0.0;
    for (int block = 0; block < 40; ++block) {
        juce::AudioBuffer<float> floats(2, frames);
        juce::AudioBuffer<double> doubles(2, frames);
        for (int c = 0; c < 2; ++c)
            for (int n = 0; n < frames; ++n) {
                // Each sample is computed once as a float and stored in both buffers, so both
                // processors get identical input.
                const float x = 0.5f * std::sin(2.0f * juce::MathConstants<float>::pi * 110.0f * static_cast<float>(block * frames + n) / 48000.0f);
                floats.setSample(c, n, x);
                doubles.setSample(c, n, x);
            }
        juce::MidiBuffer a;
        juce::MidiBuffer b;
        single->processBlock(floats, a);
        twice->processBlock(doubles, b);
        for (int c = 0; c < 2; ++c)
            for (int n = 0; n < frames; ++n) {
                // The double output, cast to float, must equal the float output exactly, not just
                // approximately.
                ASSERT_EQ(floats.getSample(c, n), static_cast<float>(doubles.getSample(c, n)));
                energy += doubles.getSample(c, n) * doubles.getSample(c, n);
            }
    }
    // A nonzero total shows the comparison was not made on silence.
    EXPECT_GT(energy, 0.0);
}

} // namespace
} // namespace velmora::test
