// The top patcher's notion of time: tempo and transport state per sample of the block, the beat-time and
// time-signature histories, the offset that aligns its beat count with the host's bar/beat/unit position, and the
// five transport handlers. Every transport event is also forwarded to the subpatchers, which ignore it.

#include <algorithm>
#include <cmath>

#include "patcher/Prtmatic.h"

namespace PRT {

namespace {

using Patcher = prtmatic<EXTERNALENGINE>;

// A bar/beat/unit position counts 480 units per quarter note.
constexpr double unitsPerQuarter = 480.0;
// A beat time is tempo × elapsed milliseconds / 60000, evaluated as tempo × ms × 0.008 / 480.
constexpr double msToBeatFactor = 0.008;
// A beat-time event closer than this to the computed position is taken as a confirmation, not a jump.
constexpr double beatTimeTolerance = 0.001;
// rebaseBeatTime walks whole beats one at a time; past this many it finishes in one step, so that a tiny beat
// (an enormous denominator) or an enormous unit count cannot keep the audio thread in the loop.
constexpr int maxBeatSteps = 64;

// Index of the last entry group (pair or triple) of a history whose time is at most t. The groups are
// [values..., time]; the first group is taken when the second is already later than t or absent.
std::uint64_t lastEntryAtOrBefore(const list& history, std::uint64_t groupSize, MillisecondTime t)
{
    std::uint64_t i = groupSize;
    while (i + groupSize <= history.length && history[i + groupSize - 1] <= t)
        i += groupSize;
    return i - groupSize;
}

void keepLastEntry(list& history, std::uint64_t groupSize)
{
    if (history.length <= groupSize)
        return;
    const std::uint64_t from = history.length - groupSize;
    for (std::uint64_t k = 0; k < groupSize; ++k)
        history[k] = history[from + k];
    history.length = groupSize;
}

} // namespace

// The samples of the block that the transport arrays hold (all of it, unless the block outgrew the preparation).
std::size_t Patcher::filledLength() const { return std::min<std::size_t>(blockLength, tempoBuffer.size()); }

// Sample of the current block at which time t falls; false when it lies at or beyond the block's end.
bool Patcher::sampleIndexInBlock(MillisecondTime t, std::size_t& index)
{
    const double s = std::trunc(std::max(0.0, t - getEngine()->getCurrentTime()) * sampleRate * 0.001);
    const double limit = static_cast<double>(filledLength());
    if (!(s < limit))
        return false;
    index = static_cast<std::size_t>(s);
    return true;
}

double Patcher::tempoAt(MillisecondTime t)
{
    std::size_t s = 0;
    return sampleIndexInBlock(t, s) ? tempoBuffer[s] : currentTempo;
}

double Patcher::transportStateAt(MillisecondTime t)
{
    std::size_t s = 0;
    return sampleIndexInBlock(t, s) ? transportBuffer[s] : currentTransportState;
}

double Patcher::beatTimeAt(MillisecondTime t)
{
    const std::uint64_t i = lastEntryAtOrBefore(beatTimeHistory, 2, t);
    const double beat0 = beatTimeHistory[i];
    const double time0 = beatTimeHistory[i + 1];
    if (transportStateAt(t) == 0.0)
        return beat0;
    return beat0 + tempoAt(t) * (t - time0) * msToBeatFactor / unitsPerQuarter;
}

void Patcher::timeSignatureAt(MillisecondTime t, double& numerator, double& denominator)
{
    const std::uint64_t i = lastEntryAtOrBefore(timeSignatureHistory, 3, t);
    numerator = timeSignatureHistory[i];
    denominator = timeSignatureHistory[i + 1];
}

void Patcher::rebaseBeatTime(MillisecondTime t, double numerator, double denominator, double bars, double beats,
                             double units)
{
    const double beat = beatTimeAt(t);
    const double unitsPerBeat = 4.0 / denominator * unitsPerQuarter;
    double b = beats - 1.0;
    int steps = 0;
    while (units > unitsPerBeat && steps < maxBeatSteps) {
        units -= unitsPerBeat;
        b += 1.0;
        ++steps;
    }
    if (units > unitsPerBeat) {
        // Units equal to a whole beat stay, as in the walk above.
        const double wholeBeats = std::ceil(units / unitsPerBeat) - 1.0;
        units -= wholeBeats * unitsPerBeat;
        b += wholeBeats;
    }
    beatTimeOffset = numerator * (bars - 1.0) + b + units / unitsPerBeat - beat * (denominator * 0.25);
}

void Patcher::processTempoEvent(MillisecondTime time, double tempo)
{
    timeUpdate(time);
    const MillisecondTime t = patcherTime;
    if (tempoAt(t) == tempo)
        return;
    beatTimeHistory.push(beatTimeAt(t));
    beatTimeHistory.push(t);
    std::size_t s = 0;
    if (sampleIndexInBlock(t, s))
        std::fill(tempoBuffer.begin() + s, tempoBuffer.begin() + filledLength(), tempo);
    currentTempo = tempo;
    tempoChanged = true;
    for (patcher::Subpatcher* subpatcher : subpatchers())
        subpatcher->processTempoEvent(time, tempo);
}

void Patcher::processTransportEvent(MillisecondTime time, int32_t state)
{
    timeUpdate(time);
    const MillisecondTime t = patcherTime;
    const double value = static_cast<double>(state);
    if (transportStateAt(t) == value)
        return;
    beatTimeHistory.push(beatTimeAt(t));
    beatTimeHistory.push(t);
    std::size_t s = 0;
    if (sampleIndexInBlock(t, s))
        std::fill(transportBuffer.begin() + s, transportBuffer.begin() + filledLength(), value);
    currentTransportState = value;
    transportChanged = true;
    for (patcher::Subpatcher* subpatcher : subpatchers())
        subpatcher->processTransportEvent(time, state);
}

void Patcher::processBeatTimeEvent(MillisecondTime time, double beatTime)
{
    timeUpdate(time);
    const MillisecondTime t = patcherTime;
    const double current = beatTimeAt(t);
    const double d = std::fabs(beatTime - current);
    const bool jump = d > beatTimeTolerance;
    beatTimeHistory.push(jump ? beatTime : current);
    beatTimeHistory.push(t);
    if (!jump)
        return;
    for (patcher::Subpatcher* subpatcher : subpatchers())
        subpatcher->processBeatTimeEvent(time, beatTime);
}

void Patcher::processTimeSignatureEvent(MillisecondTime time, int64_t numerator, int64_t denominator)
{
    timeUpdate(time);
    // A signature without a positive numerator and denominator has no beats to count: it is ignored rather than
    // let into the history, where every later position would divide by it.
    if (numerator <= 0 || denominator <= 0)
        return;
    const MillisecondTime t = patcherTime;
    const double num = static_cast<double>(numerator);
    const double den = static_cast<double>(denominator);
    double curNum = 0.0;
    double curDen = 0.0;
    timeSignatureAt(t, curNum, curDen);
    if (curNum == num && curDen == den)
        return;

    // The position under the current signature, as bars, beats and units.
    const double unitsPerBeat = 4.0 / curDen * unitsPerQuarter;
    const double pos = beatTimeAt(t) * (curDen * 0.25) + beatTimeOffset;
    double bars = std::trunc(pos / curNum);
    const double rem = pos - bars * curNum;
    double beats = 0.0;
    double units = 0.0;
    if (pos >= 0.0) {
        beats = std::trunc(rem);
        units = (rem - beats) * unitsPerBeat;
    } else if (rem != 0.0) {
        const double w = std::trunc(rem);
        bars -= 1.0;
        units = (rem - w) * unitsPerBeat;
        beats = w + curNum;
        if (units != 0.0) {
            units += unitsPerBeat;
            beats -= 1.0;
        }
    }

    // The same bar, beat and unit now count in the new signature.
    rebaseBeatTime(t, num, den, bars + 1.0, beats + 1.0, units);
    timeSignatureHistory.push(num);
    timeSignatureHistory.push(den);
    timeSignatureHistory.push(t);
    for (patcher::Subpatcher* subpatcher : subpatchers())
        subpatcher->processTimeSignatureEvent(time, numerator, denominator);
}

void Patcher::processBBUEvent(MillisecondTime time, double bars, double beats, double units)
{
    timeUpdate(time);
    const MillisecondTime t = patcherTime;
    double num = 0.0;
    double den = 0.0;
    timeSignatureAt(t, num, den);
    rebaseBeatTime(t, num, den, bars, beats, units);
    for (patcher::Subpatcher* subpatcher : subpatchers())
        subpatcher->processBBUEvent(time, bars, beats, units);
}

// Fills the transport arrays from a sample to the end of the block with the values in effect.
void Patcher::fillTransportBuffers(SampleIndex from)
{
    const std::size_t end = filledLength();
    if (from >= end)
        return;
    std::fill(tempoBuffer.begin() + from, tempoBuffer.begin() + end, currentTempo);
    std::fill(transportBuffer.begin() + from, transportBuffer.begin() + end, currentTransportState);
}

void Patcher::refreshTransportAtBlockEnd()
{
    const std::size_t end = filledLength();
    if (tempoChanged) {
        std::fill(tempoBuffer.begin(), tempoBuffer.begin() + end, currentTempo);
        tempoChanged = false;
    }
    if (transportChanged) {
        std::fill(transportBuffer.begin(), transportBuffer.begin() + end, currentTransportState);
        transportChanged = false;
    }
    keepLastEntry(beatTimeHistory, 2);
    keepLastEntry(timeSignatureHistory, 3);
}

} // namespace PRT
