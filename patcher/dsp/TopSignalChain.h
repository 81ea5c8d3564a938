// The whole signal chain of the top patcher, one block at a time: stereo in, summed to mono; a dry path; the
// tracking path (instrument filter, tracking filters, envelope, level meter, frequency tracker); two band-limited
// pulse oscillators one and two octaves down, scaled by the envelope, low- and high-pass filtered and mixed with
// the dry signal into both outputs.
//
// The control side (the top patcher) owns one chain, writes `settings` from its parameters, messages and
// start-up (and the filter sections' gain and Q from its subpatchers' start-up messages), calls prepare from the
// thread that prepares the engine and process once per block on the audio thread, never both at once. Settings
// are read once per block. process allocates nothing, locks nothing and throws nothing. It computes in plain IEEE
// double; call it with denormals flushed to zero (the processor's juce::ScopedNoDenormals), or the filter tails of
// a long silence fall into subnormal numbers that x86 processes up to a few hundred times slower.
//
// This is the path the product runs: every stage's per-sample step (patcher/dsp), interleaved sample by sample.
// tests/support/DspReferenceChain.h holds the stage-by-stage form that pins it.
#pragma once

#include "patcher/dsp/DspTypes.h"
#include "patcher/dsp/Envelope.h"
#include "patcher/dsp/FilterSubpatchers.h"
#include "patcher/dsp/FrequencyTracker.h"
#include "patcher/dsp/LevelMeter.h"
#include "patcher/dsp/PulseOscillator.h"

#include <vector>

namespace PRT::dsp {

class TopSignalChain {
public:
    // What the control side writes, read once per block; the defaults are the values before start-up, whose
    // messages and parameter resends arrive before the first block.
    struct Settings {
        // From the parameters, through their setters:
        double dryGain = 0.0; // Dry: linear gain of the dry path, 0..1
        double subMixGain = 0.0; // SubMix: linear gain of the filtered sub, 0..1
        double sub1Gain = 0.0; // Sub-1: linear gain of oscillator B (one octave down), 0..1
        double sub2Gain = 1.0; // Sub-2: linear gain of oscillator A (two octaves down), 0..1
        double rangeControl = 0.0; // Range, 0..1: tracking cutoff 80..143 Hz before its factor
        double lowPassControl = 0.0; // LowPassFilter, 0..1: the sub's low-pass at 100..160 Hz
        double highPassControl = 0.0; // HighPassFilter, 0..1: the sub's high-pass at 5..120 Hz
        double trackingCutoffMultiplier = 0.0; // InstrumentRange factor on the tracking cutoff, > 0
        double instrumentFilterMultiplier = 0.0; // InstrumentRange factor on the instrument filter's cutoff, > 0
        PulseOscillator::Settings oscillatorA; // Wave, two octaves down
        PulseOscillator::Settings oscillatorB; // Wave, one octave down
        // From the start-up messages:
        double instrumentFilterBaseCutoff = 0.0; // Hz, > 0: the instrument filter's cutoff before its factor
        Envelope::Settings envelope;
        FrequencyTracker::Settings tracker;
        LevelMeter::Settings meter;
    };
    Settings settings;

    // Where the level meter posts (may be null: the posts are then dropped).
    MeterPostSink* meterSink = nullptr;

    // The four filter subpatchers (their sections' gain and Q are set by the subpatchers' start-up messages)
    // and the stages of the tracking path, with their state.
    HighPassFilter instrumentTrackingFilter;
    TrackingFilters trackingFilters;
    HighPassFilter highPassFilter;
    LowPassFilter lowPassFilter;
    Envelope envelope;
    LevelMeter levelMeter;
    FrequencyTracker tracker;
    PulseOscillator oscillatorA; // two octaves down: settings.tracker.ratioA, settings.oscillatorA
    PulseOscillator oscillatorB; // one octave down: settings.tracker.ratioB, settings.oscillatorB

    // Timing, owned by prepare and process.
    double sampleRate = kDefaultSampleRate;
    double invSampleRate = 1.0 / kDefaultSampleRate;
    SampleIndex maxBlockSize = 0;
    SampleIndex blockLength = 0;
    bool buffersAllocated = false;

    // Sizes the buffers (they only grow) and, on the first call or when the rate or the size changed or force is
    // set, resets the envelope's last input, the tracker's smoothing and the filter sections' state and update
    // intervals; after a change of rate every section recomputes its coefficients on its next sample.
    // Returns false and changes nothing when sampleRate is not finite and positive or the buffers cannot grow.
    bool prepare(double newSampleRate, SampleIndex newMaxBlockSize, bool force = false);

    // One block. inputs/outputs hold numInputs/numOutputs channel pointers (at most two of each are used; an absent
    // or null input reads silence, an absent or null output is computed and discarded). Inputs may be the outputs.
    // blockStartTime is the engine time of the block's start; the meter's posts carry the block's end time.
    // A block longer than maxBlockSize is processed in pieces of at most maxBlockSize, with the same result; before
    // any prepare (or after one with size 0) the outputs are silent. Non-finite input samples count as 0.
    void process(const double* const* inputs, SampleIndex numInputs, double* const* outputs, SampleIndex numOutputs,
                 SampleIndex frames, MillisecondTime blockStartTime = 0.0) noexcept;

    // Signal state back to new (filters, envelope, meter, tracker, oscillators); settings and sizes stay.
    void reset() noexcept;

private:
    // The per-block constants of one piece, and the ten sections with their cutoffs.
    struct Block;
    struct SectionInput;
    void processPiece(const double* in1, const double* in2, double* out1, double* out2, SampleIndex n,
                      MillisecondTime postTime) noexcept;
    // One run of samples [begin, end) with constant coefficients: the tracking path up to the sub signal, then the
    // sub's filters and the mix. Each is one loop over the run.
    void trackingRun(const double* in1, const double* in2, SampleIndex begin, SampleIndex end,
                     const SectionInput* sections, const Block& block) noexcept;
    void subRun(double* out1, double* out2, SampleIndex begin, SampleIndex end, const SectionInput* sections,
                const Block& block) noexcept;
    // Both at once, the sub path kSubLag samples behind: tracking samples [begin, end), sub samples
    // [begin - kSubLag, end - kSubLag).
    static constexpr SampleIndex kSubLag = 8;
    // pairedRun takes each section's previous inputs from the section that feeds it; true unless someone wrote
    // the sections' state from outside (then the runs above take over).
    bool sectionsInCascade(const SectionInput* sections) const noexcept;
    void pairedRun(const double* in1, const double* in2, double* out1, double* out2, SampleIndex begin,
                   SampleIndex end, const SectionInput* sections, const Block& block) noexcept;

    std::vector<double> zeroBuffer;
    std::vector<double> scratchBuffer;
    std::vector<double> dryBuffer; // the dry signal and the sub signal of the piece, between the two loops
    std::vector<double> subBuffer;
    bool prepared = false;
};

} // namespace PRT::dsp
