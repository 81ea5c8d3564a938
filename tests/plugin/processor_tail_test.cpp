// The tail the processor reports covers its sound: a tone cut off into silence, through the real processor at the
// settings that ring longest, falls below -90 dBFS within getTailLengthSeconds and stays there. A host that stops
// processing a silent track after the reported tail would otherwise cut the decaying sub octave with a click.
//
// The cases are the longest renders that bench/tail_length finds (with its figures beside them); the defaults are
// there as the everyday case. A change to the chain that makes it ring longer fails here: measure again with that
// program and report a longer tail.
#include "tests/support/ProcessorFixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace velmora::test {
namespace {

constexpr double kTwoPi = 6.283185307179586;
constexpr double kQuietDbfs = -90.0;
constexpr int kBlockSize = 480;
constexpr double kHoldSeconds = 1.0; // how long the output must stay quiet after the reported tail

struct TailCase {
    const char* name;
    double sampleRate;
    double frequency; // Hz
    double levelDbfs; // of the sine on both input channels
    double toneSeconds; // rounded up to whole cycles, so the tone ends at a zero crossing
    std::vector<std::pair<const char*, float>> parameters; // normalised host values; the rest stay at their defaults
};

// The low sub at its slowest: no high-pass (5 Hz), the tracking filters at their lowest cutoff (Range 0,
// InstrumentRange "Low"), both oscillators and the whole sub in the mix.
const std::vector<std::pair<const char*, float>> kSlowest {
    { "HighPassFilter", 0.0f }, { "Range", 0.0f }, { "InstrumentRange", 0.5f }, { "Wave", 1.0f }, { "Sub-1", 1.0f }, { "Sub-2", 1.0f }, { "SubMix", 1.0f }, { "Dry", 0.0f }
};

// Beside each case, the tail bench/tail_length measured for it.
const std::vector<TailCase>& cases()
{
    static const std::vector<TailCase> all {
        { "slowest_30Hz_22k05", 22050.0, 30.0, 0.0, 0.06, kSlowest }, // 0.536 s, the longest of all
        { "slowest_30Hz_44k1", 44100.0, 30.0, 0.0, 0.06, kSlowest }, // 0.529 s
        { "slowest_30Hz_48k", 48000.0, 30.0, 0.0, 0.06, kSlowest }, // 0.528 s
        { "slowest_30Hz_96k", 96000.0, 30.0, 0.0, 0.06, kSlowest }, // 0.517 s
        { "slowest_30Hz_hot_48k", 48000.0, 30.0, 12.0, 0.06, kSlowest }, // 0.536 s, 12 dB over full scale
        { "slowest_82Hz_long_tone_48k", 48000.0, 82.4, 0.0, 0.5, kSlowest }, // 0.495 s
        { "defaults_82Hz_48k", 48000.0, 82.4, -12.0, 0.5, {} }, // 0.125 s
    };
    return all;
}

void PrintTo(const TailCase& c, std::ostream* os) { *os << c.name; }

class ProcessorTail : public ::testing::TestWithParam<TailCase> {
protected:
    juce::ScopedJuceInitialiser_GUI juce;
};

TEST_P(ProcessorTail, OutputFallsBelowMinus90DbfsWithinTheReportedTail)
{
    const TailCase& c = GetParam();
    auto processor = makeProcessor();
    processor->prepareToPlay(c.sampleRate, kBlockSize);
    for (const auto& [name, normalised] : c.parameters)
        parameterNamed(*processor, name).setValueNotifyingHost(normalised);

    const double tail = processor->getTailLengthSeconds();
    const double threshold = std::pow(10.0, kQuietDbfs / 20.0);
    const double amplitude = std::pow(10.0, c.levelDbfs / 20.0);
    const double toneCycles = std::ceil(c.toneSeconds * c.frequency);
    const auto toneFrames = static_cast<long>(std::lround(toneCycles / c.frequency * c.sampleRate));
    const auto tailEnd = toneFrames + static_cast<long>(std::ceil(tail * c.sampleRate));
    const auto renderEnd = tailEnd + static_cast<long>(kHoldSeconds * c.sampleRate);

    // One silent block first, so the settings are in place when the tone starts.
    juce::AudioBuffer<float> buffer(2, kBlockSize);
    juce::MidiBuffer midi;
    buffer.clear();
    processor->processBlock(buffer, midi);
    for (const auto& [name, normalised] : c.parameters) {
        PRT::CoreObject& core = processor->getCoreObject();
        PRT::ParameterIndex index = 0;
        while (index < core.getNumParameters() && std::string(core.getParameterId(index)) != name)
            ++index;
        const double expected = parameterNamed(*processor, name).convertFrom0to1(normalised);
        EXPECT_NEAR(core.getEngine().EngineCore::getParameterValue(index), expected, 1e-6) << name;
    }

    long lastLoud = -1;
    double peakAfterStop = 0.0;
    for (long at = 0; at < renderEnd; at += kBlockSize) {
        for (int i = 0; i < kBlockSize; ++i) {
            const long frame = at + i;
            const double turns = c.frequency * static_cast<double>(frame) / c.sampleRate;
            const float sample = frame < toneFrames
                ? static_cast<float>(amplitude * std::sin(kTwoPi * (turns - std::floor(turns))))
                : 0.0f;
            buffer.setSample(0, i, sample);
            buffer.setSample(1, i, sample);
        }
        processor->processBlock(buffer, midi);
        for (int i = 0; i < kBlockSize; ++i) {
            const long frame = at + i;
            const double level = std::max(std::fabs(buffer.getSample(0, i)), std::fabs(buffer.getSample(1, i)));
            if (frame >= toneFrames) {
                peakAfterStop = std::max(peakAfterStop, level);
                if (level > threshold)
                    lastLoud = frame;
            }
        }
    }

    // There is a tail to cover, and it ends inside the reported one.
    EXPECT_GT(peakAfterStop, threshold) << "the output stopped with the input";
    const double rang = static_cast<double>(lastLoud + 1 - toneFrames) / c.sampleRate;
    EXPECT_LT(lastLoud, tailEnd) << "above " << kQuietDbfs << " dBFS for " << rang << " s after the stop; reported "
                                 << tail << " s";
}

INSTANTIATE_TEST_SUITE_P(Settings, ProcessorTail, ::testing::ValuesIn(cases()),
                         [](const ::testing::TestParamInfo<TailCase>& info) { return std::string(info.param.name); });

} // namespace
} // namespace velmora::test
