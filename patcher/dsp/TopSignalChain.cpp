/*
 * Runs the top patcher's signal chain over a block by cutting it into pieces no longer than the
 * prepared buffers, then each piece into runs over which all ten filter sections keep the same
 * coefficients. A run is handled either as two loops (the tracking path writing dry and sub
 * signals into dryBuffer and subBuffer, then the sub filters and the mix reading them back) or as
 * one paired loop that runs the sub path kSubLag samples behind, sharing vector lanes. Each loop
 * copies the stages' state into locals and writes it back at its end, so the next run continues
 * from it. prepare must have sized the buffers before process can produce anything but silence.
 */
#include "patcher/dsp/TopSignalChain.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cmath>
#include <new>
#include <stdexcept>

namespace PRT::dsp {

namespace {

// The two channels are summed and halved, so equal left and right give back the same level.
constexpr double kMonoScale = 0.5;
constexpr double kTrackingInputGain = 1.5;
constexpr double kLowPassSpanHz = 60.0;
constexpr double kLowPassBaseHz = 100.0;
constexpr double kTrackingSpanHz = 63.0;
constexpr double kTrackingBaseHz = 80.0;
constexpr double kHighPassSpanHz = 115.0;
constexpr double kHighPassBaseHz = 5.0;

using Lanes = double __attribute__((vector_size(16)));

// The mono sum, with a NaN or infinite sample counted as 0: it would poison every recursive filter for good.
inline double monoSample(double left, double right) noexcept
{
    const Lanes in { left, right };
    // x - x is 0 for every finite x but NaN for NaN and for either infinity, so only finite lanes
    // survive: left = inf, right = 0.4 gives {0, 0.4} and a mono sample of 0.2.
    const Lanes clean = (in - in) == Lanes {} ? in : Lanes {};
    return (clean[0] + clean[1]) * kMonoScale;
}

// Null when the pointer array is absent or holds no channel at index: with numInputs = 1, index 1
// gives null, and process then reads zeroBuffer for that side.
const double* inputChannel(const double* const* inputs, SampleIndex count, SampleIndex index) noexcept
{
    return inputs != nullptr && count > index ? inputs[index] : nullptr;
}

double* outputChannel(double* const* outputs, SampleIndex count, SampleIndex index) noexcept
{
    return outputs != nullptr && count > index ? outputs[index] : nullptr;
}

} // namespace

bool TopSignalChain::prepare(double newSampleRate, SampleIndex newMaxBlockSize, bool force)
{
    // Returns before any field or buffer is touched, so a rejected rate leaves the chain as it
    // was.
    if (!isUsableSampleRate(newSampleRate))
        return false;
    // Buffers are resized only upward, so a later prepare with a smaller size keeps the larger
    // allocation and process allocates nothing.
    if (maxBlockSize < newMaxBlockSize || !buffersAllocated) {
        try {
            // zeroBuffer is filled with zeros here and is only read afterwards, standing in for
            // any absent input.
            if (zeroBuffer.size() < newMaxBlockSize)
                zeroBuffer.resize(newMaxBlockSize, 0.0);
            for (std::vector<double>* buffer : { &scratchBuffer, &dryBuffer, &subBuffer })
                if (buffer->size() < newMaxBlockSize)
                    buffer->resize(newMaxBlockSize, 0.0);
        } catch (const std::bad_alloc&) {
            // On a failed allocation prepare returns false before the rate, the sizes or the
            // prepared flag change.
            return false;
        } catch (const std::length_error&) {
            return false;
        }
        buffersAllocated = true;
    }

    // Exact comparison: any change of rate, however small, counts as a change.
    const bool rateDiffers = newSampleRate != sampleRate;
    const bool sizeDiffers = newMaxBlockSize != maxBlockSize;
    const bool changed = rateDiffers || sizeDiffers || force;
    if (rateDiffers || sizeDiffers) {
        sampleRate = newSampleRate;
        invSampleRate = 1.0 / newSampleRate;
        maxBlockSize = newMaxBlockSize;
        // blockLength starts at the maximum size until process sets it to the actual frame count.
        blockLength = newMaxBlockSize;
    }
    // The first prepare resets these even when nothing changed, since prepared is still false.
    if (changed || !prepared) {
        envelope.resetLastInput();
        tracker.resetSmoothing();
    }
    // Every filter is prepared on each call with the same rate, size and force flag, whether or
    // not the chain itself saw a change.
    instrumentTrackingFilter.prepare(newSampleRate, newMaxBlockSize, force);
    trackingFilters.prepare(newSampleRate, newMaxBlockSize, force);
    highPassFilter.prepare(newSampleRate, newMaxBlockSize, force);
    lowPassFilter.prepare(newSampleRate, newMaxBlockSize, force);
    prepared = true;
    return true;
}

void TopSignalChain::process(const double* const* inputs, SampleIndex numInputs, double* const* outputs,
                             SampleIndex numOutputs, SampleIndex frames, MillisecondTime blockStartTime) noexcept
{
    // blockLength is the full block's frame count, not a piece's, so postTime below is the end of
    // the whole block.
    blockLength = frames;
    instrumentTrackingFilter.setBlockLength(frames);
    trackingFilters.setBlockLength(frames);
    highPassFilter.setBlockLength(frames);
    lowPassFilter.setBlockLength(frames);

    const double* in1 = inputChannel(inputs, numInputs, 0);
    const double* in2 = inputChannel(inputs, numInputs, 1);
    double* out1 = outputChannel(outputs, numOutputs, 0);
    double* out2 = outputChannel(outputs, numOutputs, 1);

    // The smallest buffer bounds every piece, since each piece indexes all four buffers from 0.
    const SampleIndex capacity = std::min({ zeroBuffer.size(), scratchBuffer.size(), dryBuffer.size(), subBuffer.size() });
    // With maxBlockSize 512 and 1200 frames the pieces are 512, 512 and 176 samples long.
    const SampleIndex piece = std::min(maxBlockSize, capacity);
    if (piece == 0) {
        // Never prepared for any block: nothing to compute with, so the outputs stay silent.
        for (double* out : { out1, out2 })
            if (out != nullptr)
                std::fill(out, out + frames, 0.0);
        return;
    }

    // The block's end time in milliseconds: at 48 kHz, 480 frames starting at 1000 ms give 1000 +
    // 10 = 1010 ms, the same for every piece.
    const MillisecondTime postTime = (invSampleRate * 1000.0) * static_cast<double>(blockLength) + blockStartTime;
    for (SampleIndex done = 0; done < frames;) {
        const SampleIndex n = std::min(piece, frames - done);
        // zeroBuffer holds at least piece samples, so a missing input reads silence for any n.
        const double* left = in1 != nullptr ? in1 + done : zeroBuffer.data();
        const double* right = in2 != nullptr ? in2 + done : zeroBuffer.data();
        // Missing outputs are written to scratchBuffer and discarded; both may point at it, which
        // only overwrites equal values.
        double* first = out1 != nullptr ? out1 + done : scratchBuffer.data();
        double* second = out2 != nullptr ? out2 + done : scratchBuffer.data();
        processPiece(left, right, first, second, n, postTime);
        done += n;
    }
}

// The per-piece constants, computed once in processPiece and passed by reference to every loop, so
// settings are read once per block.
struct TopSignalChain::Block {
    double dryGain;
    double subMixGain;
    double sub1Gain;
    double sub2Gain;
    Envelope::Settings envelope;
    FrequencyTracker::Settings tracker;
    double sampleRate;
    // Half the sample rate; the tracker's output is scaled by it and a ratio to give an oscillator
    // frequency in Hz.
    double halfRate;
    double widthA; // the pulse widths, limited
    double widthB;
    // True only when the meter interval is positive; otherwise no post is attempted.
    bool posting;
    double postStep; // samples between posts
    MillisecondTime postTime;
    MeterPostSink* sink;
};

// A section with the cutoff and sample rate its calculator gets at the start of each run.
struct TopSignalChain::SectionInput {
    BiquadSection* section;
    double cutoff;
    double sampleRate;
};

void TopSignalChain::trackingRun(const double* in1, const double* in2, SampleIndex begin, SampleIndex end,
                                 const SectionInput* sections, const Block& block) noexcept
{
    // Local copies keep every recursion in registers; the stores to the arrays cannot alias them.
    const BiquadCoefficients cInst = sections[0].section->calculator.coefficients;
    const BiquadCoefficients cA = sections[1].section->calculator.coefficients;
    const BiquadCoefficients cB = sections[2].section->calculator.coefficients;
    const BiquadCoefficients cC = sections[3].section->calculator.coefficients;
    const BiquadCoefficients cD = sections[4].section->calculator.coefficients;
    const BiquadCoefficients cE = sections[5].section->calculator.coefficients;
    const BiquadCoefficients cF = sections[6].section->calculator.coefficients;
    // Filter states are copied as well and written back after the loop, so each run continues the
    // previous one.
    BiquadState sInst = sections[0].section->state;
    BiquadState sA = sections[1].section->state;
    BiquadState sB = sections[2].section->state;
    BiquadState sC = sections[3].section->state;
    BiquadState sD = sections[4].section->state;
    BiquadState sE = sections[5].section->state;
    BiquadState sF = sections[6].section->state;
    Envelope env = envelope;
    FrequencyTracker track = tracker;
    PulseOscillator oscA = oscillatorA;
    PulseOscillator oscB = oscillatorB;
    double meterLevel = levelMeter.meterLevel;
    double* dry = dryBuffer.data();
    double* sub = subBuffer.data();

    for (SampleIndex i = begin; i < end; ++i) {
        // The dry signal is stored per index for subRun, which mixes it with the filtered sub.
        const double mono = monoSample(in1[i], in2[i]);
        dry[i] = block.dryGain * mono;

        const double instrumentOut = biquadTick(cInst, sInst, mono);
        // Only the instrument filter's output is boosted by 1.5 before the tracking filters.
        const double trackIn = instrumentOut * kTrackingInputGain;
        // Sections a and b in series feed two branches: c then d gives the envelope's source, e
        // then f the tracker's.
        const double shared = biquadTick(cB, sB, biquadTick(cA, sA, trackIn));
        const double levelSource = biquadTick(cD, sD, biquadTick(cC, sC, shared));
        const double pitchSource = biquadTick(cF, sF, biquadTick(cE, sE, shared));

        const double clipped = env.tick(levelSource, block.envelope);
        // The envelope's clipped output, doubled, scales both oscillators.
        const double gain = clipped + clipped;
        meterLevel = LevelMeter::slideLevel(meterLevel, clipped);
        if (block.posting)
            levelMeter.postIfDue(i, meterLevel, block.postStep, block.postTime, block.sink);

        const double density = track.tick(pitchSource, block.tracker, block.sampleRate);
        // For ratio 0.25, a tracker output of 0.01 and 48 kHz, fA = 0.25 × 0.01 × 24000 = 60 Hz.
        const double fA = (block.tracker.ratioA * density) * block.halfRate;
        const double fB = (block.tracker.ratioB * density) * block.halfRate;
        const double oscillatorOutA = oscA.tick(fA, block.widthA, block.sampleRate);
        const double oscillatorOutB = oscB.tick(fB, block.widthB, block.sampleRate);
        // sub2Gain scales oscillator A and sub1Gain oscillator B, matching the octave each one
        // plays.
        sub[i] = gain * (block.sub2Gain * oscillatorOutA + block.sub1Gain * oscillatorOutB);
    }

    // Written back in the same section order they were read.
    sections[0].section->state = sInst;
    sections[1].section->state = sA;
    sections[2].section->state = sB;
    sections[3].section->state = sC;
    sections[4].section->state = sD;
    sections[5].section->state = sE;
    sections[6].section->state = sF;
    envelope = env;
    tracker = track;
    oscillatorA = oscA;
    oscillatorB = oscB;
    levelMeter.meterLevel = meterLevel;
}

// Reads dry and sub only at indices trackingRun or pairedRun already wrote for this piece.
void TopSignalChain::subRun(double* out1, double* out2, SampleIndex begin, SampleIndex end,
                            const SectionInput* sections, const Block& block) noexcept
{
    const BiquadCoefficients cL1 = sections[7].section->calculator.coefficients;
    const BiquadCoefficients cL2 = sections[8].section->calculator.coefficients;
    const BiquadCoefficients cHp = sections[9].section->calculator.coefficients;
    BiquadState sL1 = sections[7].section->state;
    BiquadState sL2 = sections[8].section->state;
    BiquadState sHp = sections[9].section->state;
    const double* dry = dryBuffer.data();
    const double* sub = subBuffer.data();

    for (SampleIndex i = begin; i < end; ++i) {
        // Two low-pass sections in series, then the high-pass.
        const double lowOut = biquadTick(cL2, sL2, biquadTick(cL1, sL1, sub[i]));
        const double highOut = biquadTick(cHp, sHp, lowOut);
        const double wet = block.subMixGain * highOut;
        // Both outputs receive the same mono mix.
        out1[i] = dry[i] + wet;
        out2[i] = dry[i] + wet;
    }

    sections[7].section->state = sL1;
    sections[8].section->state = sL2;
    sections[9].section->state = sHp;
}

namespace {

// Two sections side by side in the two lanes of a vector: each lane does exactly the scalar section's operations.
struct SectionPair {
    Lanes b0, b1, b2, a1, a2;
    Lanes x1, x2, y1, y2;

    SectionPair(const BiquadSection& first, const BiquadSection& second) noexcept
    {
        const BiquadCoefficients& c = first.calculator.coefficients;
        const BiquadCoefficients& d = second.calculator.coefficients;
        b0 = Lanes { c.b0, d.b0 };
        b1 = Lanes { c.b1, d.b1 };
        b2 = Lanes { c.b2, d.b2 };
        a1 = Lanes { c.a1, d.a1 };
        a2 = Lanes { c.a2, d.a2 };
        x1 = Lanes { first.state.x1, second.state.x1 };
        x2 = Lanes { first.state.x2, second.state.x2 };
        y1 = Lanes { first.state.y1, second.state.y1 };
        y2 = Lanes { first.state.y2, second.state.y2 };
    }

    Lanes tick(Lanes x) noexcept
    {
        // y = b0·x + b1·x1 + b2·x2 − (a1·y1 + a2·y2); the grouping of the additions is part of the
        // result, since regrouping changes the rounding.
        const Lanes y = ((b1 * x1 + b0 * x) + b2 * x2) - (a2 * y2 + a1 * y1);
        x2 = x1;
        x1 = x;
        y2 = y1;
        y1 = y;
        return y;
    }

    void store(BiquadSection& first, BiquadSection& second) const noexcept
    {
        first.state = BiquadState { x1[0], x2[0], y1[0], y2[0] };
        second.state = BiquadState { x1[1], x2[1], y1[1], y2[1] };
    }
};

// A pair fed by the pair before it: its previous inputs are that pair's previous outputs, so only its own outputs
// are kept (fewer values to carry from sample to sample).
struct FedPair {
    Lanes b0, b1, b2, a1, a2;
    Lanes y1, y2;

    FedPair(const BiquadSection& first, const BiquadSection& second) noexcept
    {
        const BiquadCoefficients& c = first.calculator.coefficients;
        const BiquadCoefficients& d = second.calculator.coefficients;
        b0 = Lanes { c.b0, d.b0 };
        b1 = Lanes { c.b1, d.b1 };
        b2 = Lanes { c.b2, d.b2 };
        a1 = Lanes { c.a1, d.a1 };
        a2 = Lanes { c.a2, d.a2 };
        y1 = Lanes { first.state.y1, second.state.y1 };
        y2 = Lanes { first.state.y2, second.state.y2 };
    }

    // x1 and x2 are the feeding pair's outputs from before its latest tick, which are this pair's
    // previous inputs.
    Lanes tick(Lanes x, Lanes x1, Lanes x2) noexcept
    {
        const Lanes y = ((b1 * x1 + b0 * x) + b2 * x2) - (a2 * y2 + a1 * y1);
        y2 = y1;
        y1 = y;
        return y;
    }

    // The caller supplies the feeder's current outputs as the previous inputs, so fedBy holds on
    // the next run.
    void store(BiquadSection& first, BiquadSection& second, Lanes x1, Lanes x2) const noexcept
    {
        first.state = BiquadState { x1[0], x2[0], y1[0], y2[0] };
        second.state = BiquadState { x1[1], x2[1], y1[1], y2[1] };
    }
};

// Copies lane 0 into both lanes, for where two sections take the same input: c and e both follow
// b.
inline Lanes firstLane(Lanes v) noexcept
{
    return Lanes { v[0], v[0] };
}

// Bitwise, so a NaN state matches the same NaN and -0.0 does not match +0.0, unlike ==.
inline bool sameBits(double a, double b) noexcept
{
    return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b);
}

// Whether `next` was last fed by `previous`, as in the cascade.
inline bool fedBy(const BiquadSection& next, const BiquadSection& previous) noexcept
{
    return sameBits(next.state.x1, previous.state.y1) && sameBits(next.state.x2, previous.state.y2);
}

} // namespace

bool TopSignalChain::sectionsInCascade(const SectionInput* sections) const noexcept
{
    const BiquadSection& a = *sections[1].section;
    const BiquadSection& b = *sections[2].section;
    const BiquadSection& c = *sections[3].section;
    const BiquadSection& d = *sections[4].section;
    const BiquadSection& e = *sections[5].section;
    const BiquadSection& f = *sections[6].section;
    const BiquadSection& l2 = *sections[8].section;
    const BiquadSection& hp = *sections[9].section;
    // One check for each section whose previous inputs pairedRun takes from a feeder: b from a, c
    // and e from b, d from c, f from e, hp from l2. The others keep their own input history in
    // SectionPair.
    return fedBy(b, a) && fedBy(c, b) && fedBy(e, b) && fedBy(d, c) && fedBy(f, e) && fedBy(hp, l2);
}

void TopSignalChain::pairedRun(const double* in1, const double* in2, double* out1, double* out2, SampleIndex begin,
                               SampleIndex end, const SectionInput* sections, const Block& block) noexcept
{
    // Sample i of the tracking path runs beside sample i - kSubLag of the sub path, which the tracking path finished
    // kSubLag samples ago: the lanes never wait for each other, and ten sections cost five vector steps. The
    // sections and the scalar stages (envelope, meter, tracker, oscillators) take turns in chunks of kSubLag
    // samples, so that each loop keeps its own state in registers.
    BiquadSection& inst = *sections[0].section;
    BiquadSection& a = *sections[1].section;
    BiquadSection& b = *sections[2].section;
    BiquadSection& c = *sections[3].section;
    BiquadSection& d = *sections[4].section;
    BiquadSection& e = *sections[5].section;
    BiquadSection& f = *sections[6].section;
    BiquadSection& l1 = *sections[7].section;
    BiquadSection& l2 = *sections[8].section;
    BiquadSection& hp = *sections[9].section;
    // Lane 0 carries the tracking path, lane 1 the sub path: inst beside l1, a beside l2, b beside
    // hp, then c beside e and d beside f.
    SectionPair instL1(inst, l1), aL2(a, l2);
    FedPair bHp(b, hp), cE(c, e), dF(d, f);
    const Lanes trackingGain { kTrackingInputGain, 1.0 };

    Envelope env = envelope;
    FrequencyTracker track = tracker;
    PulseOscillator oscA = oscillatorA;
    PulseOscillator oscB = oscillatorB;
    double meterLevel = levelMeter.meterLevel;
    // The index of the next post within the piece, or kNeverDue when not posting.
    SampleIndex due = block.posting ? levelMeter.firstDueIndex() : LevelMeter::kNeverDue;
    if (due < begin)
        due = begin;
    double* dry = dryBuffer.data();
    double* sub = subBuffer.data();

    for (SampleIndex chunk = begin; chunk < end; chunk += kSubLag) {
        const SampleIndex chunkEnd = std::min(chunk + kSubLag, end);
        // The chunk's branch outputs, carried from the filter loop to the scalar loop; a chunk is
        // never longer than kSubLag.
        double levelSource[kSubLag];
        double pitchSource[kSubLag];
        for (SampleIndex i = chunk; i < chunkEnd; ++i) {
            // Since a chunk is kSubLag long, sub[j] was written by the previous chunk's second
            // loop or, for the first chunk, by trackingRun. With begin 8, i = 8..15 reads
            // sub[0..7].
            const SampleIndex j = i - kSubLag;
            const double mono = monoSample(in1[i], in2[i]);
            dry[i] = block.dryGain * mono;

            const Lanes first = instL1.tick(Lanes { mono, sub[j] });
            const Lanes aBefore1 = aL2.y1, aBefore2 = aL2.y2;
            // Lane 0 gets the 1.5 tracking gain, lane 1 (l1's output into l2) passes unscaled.
            const Lanes second = aL2.tick(first * trackingGain);
            const Lanes bBefore1 = firstLane(bHp.y1), bBefore2 = firstLane(bHp.y2);
            const Lanes third = bHp.tick(second, aBefore1, aBefore2);
            // Lane 1 of the third pair is the high-pass output, the sub sample j fully filtered.
            const double wet = block.subMixGain * third[1];
            // Writes at j trail the reads at i, so an output that is also an input is only
            // overwritten after it was read.
            out1[j] = dry[j] + wet;
            out2[j] = dry[j] + wet;
            const Lanes cBefore1 = cE.y1, cBefore2 = cE.y2;
            const Lanes branches = dF.tick(cE.tick(firstLane(third), bBefore1, bBefore2), cBefore1, cBefore2);
            levelSource[i - chunk] = branches[0];
            pitchSource[i - chunk] = branches[1];
        }
        for (SampleIndex i = chunk; i < chunkEnd; ++i) {
            const double clipped = env.tick(levelSource[i - chunk], block.envelope);
            const double gain = clipped + clipped;
            meterLevel = LevelMeter::slideLevel(meterLevel, clipped);
            // At most one post per sample: the next due index is at least i + 1.
            if (i >= due) {
                levelMeter.post(meterLevel, block.postStep, block.postTime, block.sink);
                due = std::max(levelMeter.firstDueIndex(), i + 1);
            }

            const double density = track.tick(pitchSource[i - chunk], block.tracker, block.sampleRate);
            const double fA = (block.tracker.ratioA * density) * block.halfRate;
            const double fB = (block.tracker.ratioB * density) * block.halfRate;
            const double oscillatorOutA = oscA.tick(fA, block.widthA, block.sampleRate);
            const double oscillatorOutB = oscB.tick(fB, block.widthB, block.sampleRate);
            sub[i] = gain * (block.sub2Gain * oscillatorOutA + block.sub1Gain * oscillatorOutB);
        }
    }

    // Each fed pair stores its feeder's current outputs as its previous inputs, so the cascade
    // check passes on the next run.
    instL1.store(inst, l1);
    aL2.store(a, l2);
    bHp.store(b, hp, aL2.y1, aL2.y2);
    cE.store(c, e, firstLane(bHp.y1), firstLane(bHp.y2));
    dF.store(d, f, cE.y1, cE.y2);
    envelope = env;
    tracker = track;
    oscillatorA = oscA;
    oscillatorB = oscB;
    levelMeter.meterLevel = meterLevel;
}

void TopSignalChain::processPiece(const double* in1, const double* in2, double* out1, double* out2, SampleIndex n,
                                  MillisecondTime postTime) noexcept
{
    const Settings& s = settings;
    const Block block {
        .dryGain = s.dryGain,
        .subMixGain = s.subMixGain,
        .sub1Gain = s.sub1Gain,
        .sub2Gain = s.sub2Gain,
        .envelope = s.envelope,
        .tracker = s.tracker,
        .sampleRate = sampleRate,
        .halfRate = sampleRate * 0.5,
        .widthA = PulseOscillator::limitPulseWidth(s.oscillatorA.pulseWidth),
        .widthB = PulseOscillator::limitPulseWidth(s.oscillatorB.pulseWidth),
        .posting = s.meter.intervalMs > 0.0,
        .postStep = LevelMeter::postStep(s.meter.intervalMs, sampleRate),
        .postTime = postTime,
        .sink = meterSink,
    };

    // The cutoffs (Hz) are constant signals within a block.
    const double lowCut = s.lowPassControl * kLowPassSpanHz + kLowPassBaseHz;
    // With multiplier 2 and a base cutoff of 50 Hz the instrument filter runs at 100 Hz.
    const double instrumentCut = s.instrumentFilterMultiplier * s.instrumentFilterBaseCutoff;
    // Range 0.5 and multiplier 1 give 0.5 × 63 + 80 = 111.5 Hz.
    const double trackCut = s.trackingCutoffMultiplier * (s.rangeControl * kTrackingSpanHz + kTrackingBaseHz);
    // Control 0..1 maps to 5..120 Hz; 0.2 gives 28 Hz.
    const double highCut = s.highPassControl * kHighPassSpanHz + kHighPassBaseHz;

    TrackingFilters& tf = trackingFilters;
    // Each section uses its owning filter's sample rate.
    const double hpRate = highPassFilter.sampleRate, lpRate = lowPassFilter.sampleRate;
    const double instrumentRate = instrumentTrackingFilter.sampleRate, trackRate = tf.sampleRate;
    // The index order is fixed: trackingRun reads 0 to 6, subRun 7 to 9, and pairedRun and
    // sectionsInCascade pair them by these indices.
    const SectionInput sections[] = {
        { .section = &instrumentTrackingFilter.highPass, .cutoff = instrumentCut, .sampleRate = instrumentRate },
        { .section = &tf.a, .cutoff = trackCut, .sampleRate = trackRate },
        { .section = &tf.b, .cutoff = trackCut, .sampleRate = trackRate },
        { .section = &tf.c, .cutoff = TrackingFilters::kFixedFrequency, .sampleRate = trackRate },
        { .section = &tf.d, .cutoff = trackCut, .sampleRate = trackRate },
        { .section = &tf.e, .cutoff = trackCut, .sampleRate = trackRate },
        { .section = &tf.f, .cutoff = trackCut, .sampleRate = trackRate },
        { .section = &lowPassFilter.first, .cutoff = lowCut, .sampleRate = lpRate },
        { .section = &lowPassFilter.second, .cutoff = lowCut, .sampleRate = lpRate },
        { .section = &highPassFilter.highPass, .cutoff = highCut, .sampleRate = hpRate },
    };

    // No stage looks ahead, so the stages need not finish the whole block one after the other: interleaved sample
    // by sample, each sample still sees exactly the operations in exactly the order of the stage-by-stage chain,
    // while the independent recursions overlap in the processor. The coefficient sets change only where a
    // calculator recomputes, so the piece splits into runs in which all ten are constant.
    for (SampleIndex begin = 0; begin < n;) {
        // The run ends at the first recompute of any section: with 256 samples left and one
        // calculator reporting 32, run is 32.
        SampleIndex run = n - begin;
        for (const SectionInput& section : sections)
            run = std::min(run, section.section->calculator.beginRun(section.cutoff, n - begin, section.section->settings, section.sampleRate));
        const SampleIndex end = begin + run;

        // The paired form needs more than kSubLag samples, kSubLag for trackingRun to start the
        // sub signal and kSubLag for subRun to finish it. A run of 0..100 becomes trackingRun
        // 0..8, pairedRun 8..100 with sub 0..92, then subRun 92..100.
        if (run > kSubLag && sectionsInCascade(sections)) {
            trackingRun(in1, in2, begin, begin + kSubLag, sections, block);
            pairedRun(in1, in2, out1, out2, begin + kSubLag, end, sections, block);
            subRun(out1, out2, end - kSubLag, end, sections, block);
        } else {
            trackingRun(in1, in2, begin, end, sections, block);
            subRun(out1, out2, begin, end, sections, block);
        }

        // Every calculator is told the same length that was just processed.
        for (const SectionInput& section : sections)
            section.section->calculator.endRun(run);
        begin = end;
    }
    // The meter's due index is relative to the piece, so it advances by the whole piece at its
    // end.
    if (block.posting)
        levelMeter.advance(n);
}

// Buffers, sizes, timing and the prepared flag stay as prepare left them.
void TopSignalChain::reset() noexcept
{
    instrumentTrackingFilter.reset();
    trackingFilters.reset();
    highPassFilter.reset();
    lowPassFilter.reset();
    envelope.reset();
    levelMeter.reset();
    tracker.reset();
    oscillatorA.reset();
    oscillatorB.reset();
}

} // namespace PRT::dsp
