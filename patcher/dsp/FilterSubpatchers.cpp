/*
 * Applies the shared prepare rule and reset to whatever sections an arrangement lists, and maps
 * the tracking filters' indices to their six sections.
 */
#include "patcher/dsp/FilterSubpatchers.h"

namespace PRT::dsp {

bool FilterSubpatcher::prepare(double newSampleRate, SampleIndex newMaxBlockSize, bool force) noexcept
{
    // An unusable rate leaves every field untouched, including prepared.
    if (!isUsableSampleRate(newSampleRate))
        return false;
    const bool rateDiffers = newSampleRate != sampleRate;
    const bool sizeDiffers = newMaxBlockSize != maxBlockSize;
    const bool changed = rateDiffers || sizeDiffers || force;
    if (rateDiffers || sizeDiffers) {
        sampleRate = newSampleRate;
        invSampleRate = 1.0 / newSampleRate;
        maxBlockSize = newMaxBlockSize;
        blockLength = newMaxBlockSize;
    }
    // A forced or first prepare reloads each section's update interval and clears its state even
    // with rate and size unchanged; only a rate change also makes the calculator recompute.
    if (changed || !prepared) {
        for (std::size_t i = 0; i < sectionCount(); ++i) {
            BiquadSection& s = section(i);
            s.setUpdateInterval(blockLength);
            s.clearState();
            // Coefficients computed for another rate would put every cutoff in the wrong place.
            if (rateDiffers)
                s.calculator.rateChanged = true;
        }
    }
    prepared = true;
    return true;
}

void FilterSubpatcher::reset() noexcept
{
    for (std::size_t i = 0; i < sectionCount(); ++i)
        section(i).reset();
}

BiquadSection& TrackingFilters::section(std::size_t index) noexcept
{
    BiquadSection* const sections[] = { &a, &b, &c, &d, &e, &f };
    return *sections[index];
}

} // namespace PRT::dsp
