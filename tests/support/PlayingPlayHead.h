// A host's play head while its transport plays: 120 BPM in 4/4, the beat position moving by a fixed step each time
// a block asks, so the processor sends a beat-time event every block. It never allocates. Ask it from one thread
// (the audio thread). `whenAsked`, when set, runs inside every block that asks, as a host's own work inside its
// process call does; set it only while no block runs.
#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>

namespace velmora::test {

class PlayingPlayHead : public juce::AudioPlayHead {
public:
    explicit PlayingPlayHead(double beatsPerBlock) : step(beatsPerBlock) {}

    juce::Optional<PositionInfo> getPosition() const override
    {
        PositionInfo info;
        info.setBpm(120.0);
        info.setTimeSignature(juce::AudioPlayHead::TimeSignature { 4, 4 });
        info.setPpqPosition(beat);
        info.setIsPlaying(true);
        beat += step;
        if (whenAsked)
            whenAsked();
        return info;
    }

    std::function<void()> whenAsked;

private:
    const double step;
    mutable double beat = 0.0;
};

} // namespace velmora::test
